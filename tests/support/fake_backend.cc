/*
 * Serves scripted HTTP answers on a loopback port chosen by the system. An acceptor thread gives
 * each connection its own worker, which reads one request, records it, looks up a handler by
 * method and path, replies and closes. lock_ guards the routes, the recorded requests and the
 * worker list, which the test's thread and the workers share. stopping_ ends the loops, which wake
 * at least every 100 ms to check it.
 */
#include "support/fake_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace velmora::testing {

namespace {

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // Clients go by the number, so a status such as 418 is simply sent as "418 Status".
      return "Status";
  }
}

int listen_on_loopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so parallel tests do not collide; getsockname then
  // reports which one it was.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // With MSG_NOSIGNAL a client that has hung up causes an error return; a SIGPIPE would end the
    // whole test process. The rest of the reply is then dropped quietly.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

// Header names are compared without regard to case, and the first match wins when a name is
// repeated.
std::optional<std::string> FakeRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

FakeBackend::FakeBackend() {
  // The socket must be listening before the thread starts, as accept_loop() polls listener_ at
  // once. Clients can connect as soon as the constructor returns.
  listener_ = listen_on_loopback(&port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeBackend::~FakeBackend() {
  stopping_ = true;
  stop_signal_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  // The acceptor has been joined, so no worker can be added any more. The list is moved out under
  // the lock but joined without it, because a worker may need lock_ to finish.
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(lock_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

std::string FakeBackend::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeBackend::on(const std::string& method, const std::string& path, FakeResponse response) {
  on(method, path, [response](const FakeRequest&) { return response; });
}

// A second call for the same method and path replaces the first. The path must come without a
// query, since serve() cuts that off before the lookup.
void FakeBackend::on(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard guard(lock_);
  routes_[{method, path}] = std::move(handler);
}

// Returns a copy, as workers may append while the caller goes through the list.
std::vector<FakeRequest> FakeBackend::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<FakeRequest> FakeBackend::requests_to(const std::string& path) const {
  std::vector<FakeRequest> found;
  for (auto& request : requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

void FakeBackend::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard guard(lock_);
    // Finished threads stay in the list until the destructor joins them.
    workers_.emplace_back([this, connection] {
      serve(connection);
      ::close(connection);
    });
  }
}

void FakeBackend::serve(int connection) {
  std::string data;
  char buffer[65536];
  // Appends whatever has arrived to data. False means the client closed, the read failed or the
  // server is stopping, and serve() then gives up without a reply.
  auto read_more = [&]() {
    pollfd waiting{connection, POLLIN, 0};
    while (!stopping_) {
      const int ready = ::poll(&waiting, 1, 100);
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) break;
    }
    if (stopping_) return false;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
  };

  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  FakeRequest request;
  const std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from 4:
  // path "/a", query "b=1". A line with fewer than two spaces is dropped.
  const size_t space1 = request_line.find(' ');
  const size_t space2 = request_line.rfind(' ');
  if (space1 == std::string::npos || space2 == space1) return;
  request.method = request_line.substr(0, space1);
  const std::string target = request_line.substr(space1 + 1, space2 - space1 - 1);
  const size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = target.substr(question + 1);
  size_t content_length = 0;
  // line_end points at the line break before the next header, hence the steps of 2. It becomes
  // npos after the last header, or at once when there are none.
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t next = head.find("\r\n", line_end + 2);
    const std::string line =
        head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    line_end = next;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    const std::string value = trim(line.substr(colon + 1));
    if (lower(name) == "content-length") content_length = std::stoul(value);
    request.headers.emplace_back(name, value);
  }
  const size_t body_start = head_end + 4;
  // Part of the body may have come with the head, so only the rest is awaited. Without a
  // Content-Length the body is taken as empty.
  while (data.size() < body_start + content_length) {
    if (!read_more()) return;
  }
  request.body = data.substr(body_start, content_length);

  FakeHandler handler;
  {
    std::lock_guard guard(lock_);
    // Recorded before the handler runs, so a client that has its answer can rely on the request
    // being listed, scripted or not.
    requests_.push_back(request);
    auto found = routes_.find({request.method, request.path});
    // The handler is copied and called after the lock is released, so it may itself call on() or
    // requests(), and a slow one does not hold up other connections.
    if (found != routes_.end()) handler = found->second;
  }
  FakeResponse response;
  if (handler) {
    response = handler(request);
  } else {
    response.status = 404;
    response.body = R"({"error":"not scripted"})";
  }
  if (response.delay_ms > 0) {
    std::unique_lock guard(lock_);
    // Waiting releases lock_, so other requests are served during the delay.
    stop_signal_.wait_for(guard, std::chrono::milliseconds(response.delay_ms), [this] { return stopping_.load(); });
    if (stopping_) return;
  }
  // Raw bytes replace the entire reply, status line included, which lets a test send a broken or
  // cut-off answer.
  if (response.raw) {
    send_all(connection, *response.raw);
    return;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  reply += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) reply += name + ": " + value + "\r\n";
  reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += response.body;
  send_all(connection, reply);
}

// Nothing listens on the port once it is closed, so a connection to it should be refused. The
// number is not reserved, and another process may take it later.
int unused_port() {
  int port = 0;
  const int fd = listen_on_loopback(&port);
  ::close(fd);
  return port;
}

}  // namespace velmora::testing
