// The request client of the Live remote script: one compact JSON request per
// TCP connection to 127.0.0.1, the reply taken as soon as it is one whole
// JSON value.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "live/live.h"
#include "live/live_internal.h"
#include "shell/json_files.h"
#include "shell/settings.h"

namespace velmora {

namespace {

constexpr int kConnectMs = 600;
constexpr int kReadMs = 1500;
constexpr std::size_t kChunk = 4096;
// A script that keeps sending pieces that never complete a value would keep
// the caller (the window, for an undo) reading for ever; no real reply comes
// near either bound.
constexpr std::size_t kMaxReply = 8u << 20;
constexpr auto kWholeExchange = std::chrono::seconds(5);
// A bare number or word has no closing mark; while short it is simply parsed.
constexpr std::size_t kShortScalar = 256;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool connect_within(int fd, int port, int timeout_ms) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd entry{fd, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool set_read_timeout(int fd, int timeout_ms) {
  timeval value{};
  value.tv_sec = timeout_ms / 1000;
  value.tv_usec = (timeout_ms % 1000) * 1000;
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReplyScanner::State ReplyScanner::feed(std::string_view bytes) {
  for (const char c : bytes) {
    ++seen_;
    if (state_ == State::broken) return state_;
    if (state_ == State::whole) {
      if (!is_blank(c)) state_ = State::broken;  // only blanks may follow the value
      continue;
    }
    switch (kind_) {
      case Kind::none:
        if (is_blank(c)) break;
        if (c == '{' || c == '[') {
          kind_ = Kind::container;
          depth_ = 1;
        } else if (c == '"') {
          kind_ = Kind::string;
          in_string_ = true;
        } else {
          kind_ = Kind::scalar;
        }
        break;
      case Kind::scalar:
        if (is_blank(c)) close();
        break;
      case Kind::container:
      case Kind::string:
        if (in_string_) {
          if (escaped_) {
            escaped_ = false;
          } else if (c == '\\') {
            escaped_ = true;
          } else if (c == '"') {
            in_string_ = false;
            if (kind_ == Kind::string) close();
          }
        } else if (c == '"') {
          in_string_ = true;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if (c == '}' || c == ']') {
          if (--depth_ == 0) close();
        }
        break;
    }
  }
  return state_;
}

void ReplyScanner::close() { state_ = State::whole; }

bool ReplyScanner::short_scalar() const { return kind_ == Kind::scalar && seen_ <= kShortScalar; }

bool ReplyScanner::is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<json> ask_ableton_on(int port, const std::string& type, const json& params) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::nullopt;
  if (!connect_within(socket.fd(), port, kConnectMs)) return std::nullopt;
  if (!set_read_timeout(socket.fd(), kReadMs)) return std::nullopt;

  json request = json::object();
  request["params"] = params;
  request["type"] = type;
  if (!write_all(socket.fd(), compact_json(request))) return std::nullopt;

  // Nesting and strings are followed across reads and the text is parsed
  // once, when its value has closed: parsing the growing buffer after every
  // read made a large slow reply cost minutes.
  const auto deadline = std::chrono::steady_clock::now() + kWholeExchange;
  ReplyScanner scanner;
  std::string buffer;
  char chunk[kChunk];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd entry{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, kReadMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;  // the read time-out or the whole bound
    const ssize_t n = ::recv(socket.fd(), chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // a read error, the time-out among them
    }
    if (n == 0) return parse_json_text(buffer);
    if (buffer.size() + static_cast<std::size_t>(n) > kMaxReply) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
    const auto state = scanner.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    if (state == ReplyScanner::State::broken) return std::nullopt;
    if (state == ReplyScanner::State::whole || scanner.short_scalar()) {
      if (auto reply = parse_json_text(buffer)) return reply;
      // A closed value that does not parse never will.
      if (state == ReplyScanner::State::whole) return std::nullopt;
    }
  }
}

std::optional<json> ask_ableton_with(const std::string& type, const json& params) {
  return ask_ableton_on(settings().live_port, type, params);
}

std::optional<json> ask_ableton() { return ask_ableton_with("get_session_info", json::object()); }

json ableton_status_from(const std::optional<json>& reply) {
  if (!reply || !reply->is_object() || !reply->contains("result")) return json{{"connected", false}};
  const json& result = (*reply)["result"];
  json status = json::object();
  status["connected"] = true;
  status["tempo"] = result.is_object() && result.contains("tempo") ? result["tempo"] : json(nullptr);
  status["tracks"] = result.is_object() && result.contains("track_count") ? result["track_count"] : json(nullptr);
  return status;
}

}  // namespace velmora
