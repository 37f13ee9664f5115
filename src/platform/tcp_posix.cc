/*
 * Carries bytes over one IPv4 loopback socket, owned by the connection object and closed in its
 * destructor. connect comes first; sending and receiving refuse while there is no descriptor.
 * connect and receive measure their timeout against a steady-clock deadline, so a wait repeated
 * after a signal gets only the time left. send_all has no deadline.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/posix_system.h"

namespace velmora::platform {

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackConnection::connect(int port, int timeout_ms) {
  // One object makes one attempt: once a socket is open, even after a failed connect, this
  // refuses.
  if (fd_ >= 0) return false;
  fd_ = posix_system::open_stream_socket(AF_INET);
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Non-blocking mode makes connect return at once, so that poll can bound the wait. The old flags
  // are kept to be put back.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd entry{fd_, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      break;
    }
    // A refused connection also wakes poll, so SO_ERROR has to tell success from failure.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  // Back in blocking mode, send_all waits for buffer room instead of failing with EAGAIN.
  return ::fcntl(fd_, F_SETFL, flags) == 0;
}

bool LoopbackConnection::send_all(std::string_view bytes) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, posix_system::send_flags());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // send may take only a part: after 4 of 10 bytes the next round starts at offset 4 with 6
    // left.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

LoopbackConnection::Read LoopbackConnection::receive(char* into, std::size_t capacity, int timeout_ms,
                                                     std::size_t& got) {
  got = 0;
  if (fd_ < 0) return Read::failed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Read::timed_out;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Read::failed;
    if (ready == 0) return Read::timed_out;
    const ssize_t n = ::recv(fd_, into, capacity, MSG_DONTWAIT);
    if (n < 0) {
      // Readiness from poll is no promise of data, so an empty read goes back to waiting.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Read::failed;
    }
    // Zero means the peer closed its side. A capacity of 0 would look the same, so callers pass
    // room for at least one byte.
    if (n == 0) return Read::closed;
    got = static_cast<std::size_t>(n);
    return Read::data;
  }
}

}  // namespace velmora::platform
