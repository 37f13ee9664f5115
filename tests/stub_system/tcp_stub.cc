/*
 * Stands for a system where no loopback connection succeeds: connecting, sending and receiving
 * each report failure without waiting.
 */
#include "platform/tcp.h"

namespace velmora::platform {

LoopbackConnection::~LoopbackConnection() = default;
bool LoopbackConnection::connect(int, int) { return false; }
bool LoopbackConnection::send_all(std::string_view) { return false; }
LoopbackConnection::Read LoopbackConnection::receive(char*, std::size_t, int, std::size_t& got) {
  // Set even on failure, so the caller does not read an uninitialised count.
  got = 0;
  return Read::failed;
}

}  // namespace velmora::platform
