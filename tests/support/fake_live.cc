/*
 * Each accepted connection gets its own thread, which reads until the bytes parse as JSON, records
 * the request and plays back a scripted reply: a queued one first, then the standing one, then an
 * error. One mutex guards the scripts, the records and the list of threads. Shutdown goes through
 * a pipe: the destructor writes one byte that no thread reads, so the pipe stays readable and
 * wakes every poll on it, current or later.
 */
#include "support/fake_live.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace velmora::testing {

using json = nlohmann::json;

LiveReply LiveReply::result(const json& result) { return value(json{{"status", "success"}, {"result", result}}); }

LiveReply LiveReply::error(const std::string& message) {
  return value(json{{"status", "error"}, {"message", message}});
}

LiveReply LiveReply::value(const json& value) { return raw(value.dump()); }

LiveReply LiveReply::raw(std::string bytes) {
  LiveReply reply;
  reply.pieces.push_back(std::move(bytes));
  return reply;
}

LiveReply LiveReply::split(const json& value, int parts, int gap_ms) {
  const std::string text = value.dump();
  LiveReply reply;
  reply.gap_ms = gap_ms;
  // Rounded up, so there are at most `parts` pieces: 10 bytes in 4 parts give a size of 3 and
  // pieces of 3, 3, 3 and 1, while 5 bytes in 4 parts give only 2, 2 and 1. parts must be at least
  // 1.
  const std::size_t size = (text.size() + parts - 1) / parts;
  for (std::size_t at = 0; at < text.size(); at += size) reply.pieces.push_back(text.substr(at, size));
  return reply;
}

LiveReply LiveReply::silent() {
  LiveReply reply;
  reply.hold_open = true;
  return reply;
}

LiveReply LiveReply::slow(const json& value, int delay_ms) {
  LiveReply reply = LiveReply::value(value);
  reply.delay_ms = delay_ms;
  return reply;
}

// With no pieces and no hold_open, serve() still reads and records the request, then goes straight
// to the close.
LiveReply LiveReply::closed() { return LiveReply{}; }

FakeLive::FakeLive() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake live: socket");
  // sin_port stays 0, so the kernel picks a free port; getsockname then writes the chosen one back
  // into this struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("fake live: bind");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeLive::~FakeLive() {
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  // The acceptor has to end first: after that nothing can add to handlers_, and the swap below
  // catches every thread.
  acceptor_.join();
  std::vector<std::thread> handlers;
  {
    std::lock_guard guard(lock_);
    handlers.swap(handlers_);
  }
  // Joined without lock_, because a handler may still need it to record its request or fetch its
  // reply.
  for (auto& handler : handlers) handler.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FakeLive::on(const std::string& type, LiveReply reply) {
  std::lock_guard guard(lock_);
  standing_[type] = std::move(reply);
}

void FakeLive::queue(const std::string& type, LiveReply reply) {
  std::lock_guard guard(lock_);
  queued_[type].push_back(std::move(reply));
}

std::vector<json> FakeLive::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<std::string> FakeLive::raw_requests() const {
  std::lock_guard guard(lock_);
  return raw_;
}

std::size_t FakeLive::count(const std::string& type) const {
  std::lock_guard guard(lock_);
  std::size_t n = 0;
  for (const auto& request : requests_) {
    // Compared as JSON values, so a request whose type is missing or not a string simply doesn't
    // match.
    if (request.is_object() && request.value("type", json()) == type) ++n;
  }
  return n;
}

bool FakeLive::wait_for_requests(std::size_t n, int timeout_ms) const {
  std::unique_lock guard(lock_);
  return arrived_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

LiveReply FakeLive::reply_for(const std::string& type) {
  std::lock_guard guard(lock_);
  auto queued = queued_.find(type);
  if (queued != queued_.end() && !queued->second.empty()) {
    // A queued reply is moved out and serves once; the standing one below is copied, so it can
    // serve again.
    LiveReply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  auto standing = standing_.find(type);
  if (standing != standing_.end()) return standing->second;
  return LiveReply::error("Unknown command: " + type);
}

void FakeLive::accept_loop() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard guard(lock_);
    handlers_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// Waits up to ms for the stop pipe; true when the server is stopping.
bool stopping_within(int wake, int ms) {
  // poll returns 0 when the time passes and more once the stop byte is there, which makes this a
  // sleep that shutdown cuts short.
  pollfd entry{wake, POLLIN, 0};
  return ::poll(&entry, 1, ms) > 0;
}

}  // namespace

void FakeLive::serve(int fd) {
  // Read until the bytes form one JSON value: the client sends no terminator
  // and keeps its side open.
  std::string bytes;
  json request;
  bool parsed = false;
  while (!parsed) {
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) <= 0 || entries[1].revents) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    // With exceptions off, a text that is still incomplete comes back as discarded and the loop
    // reads on; each new chunk has the whole text parsed again.
    request = json::parse(bytes, nullptr, false);
    parsed = !request.is_discarded();
  }
  if (!parsed) {
    ::close(fd);
    return;
  }
  // A request that is no object, or has no string type, is still recorded and gets the reply for
  // the empty type.
  std::string type;
  if (request.is_object() && request.contains("type") && request["type"].is_string()) type = request["type"];
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    raw_.push_back(bytes);
  }
  // Sent before the reply goes out, so wait_for_requests() can return while the client is still
  // waiting for its answer.
  arrived_.notify_all();
  LiveReply reply = reply_for(type);
  if (reply.delay_ms > 0 && stopping_within(wake_[0], reply.delay_ms)) {
    ::close(fd);
    return;
  }
  for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
    if (i > 0 && reply.gap_ms > 0 && stopping_within(wake_[0], reply.gap_ms)) break;
    const std::string& piece = reply.pieces[i];
    // MSG_NOSIGNAL turns a write to a client that has gone into an error; otherwise SIGPIPE could
    // end the test process.
    if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
  }
  if (reply.hold_open) {
    // Until the client gives up (its read time-out) or the server stops.
    for (;;) {
      pollfd entries[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(entries, 2, -1) <= 0 || entries[1].revents) break;
      char chunk[256];
      // Further bytes from the client are read and dropped; 0 means that it closed its side.
      if (::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
    }
  }
  ::close(fd);
}

}  // namespace velmora::testing
