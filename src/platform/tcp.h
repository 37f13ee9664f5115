#pragma once
// A TCP connection to a port on this machine (127.0.0.1), for peers that
// speak short request-reply exchanges. The socket is close-on-exec, and a
// peer that went away never raises SIGPIPE. Any thread; one connection
// belongs to one.

#include <cstddef>
#include <string_view>

namespace velmora::platform {

class LoopbackConnection {
 public:
  LoopbackConnection() = default;
  ~LoopbackConnection();
  LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LoopbackConnection& operator=(LoopbackConnection&&) = delete;
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Connects to 127.0.0.1:port within timeout_ms. False when nothing
  // listens there or it takes longer.
  bool connect(int port, int timeout_ms);

  // Sends every byte; false when the peer closed or the send failed.
  bool send_all(std::string_view bytes);

  enum class Read { data, closed, timed_out, failed };
  // Waits up to timeout_ms for bytes and reads at most `capacity` of them
  // into `into`; `got` holds how many on Read::data.
  Read receive(char* into, std::size_t capacity, int timeout_ms, std::size_t& got);

 private:
  int fd_ = -1;
};

}  // namespace velmora::platform
