#pragma once
// A small scriptable HTTP/1.1 server on 127.0.0.1 that stands in for the
// backend. Each test scripts answers by method and path (status, body,
// headers, delay) and reads back every request it received.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::testing {

struct FakeRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // as sent, still URL-encoded, without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case), or none.
  std::optional<std::string> header(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;  // waits before answering (cut short when the server stops)
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeBackend {
 public:
  FakeBackend();  // listens on an unused port
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the value for the driver's --backend.
  std::string url() const;

  // The answer for a method and path (without query); a later call replaces
  // an earlier one. Unscripted requests get 404 {"error":"not scripted"}.
  void on(const std::string& method, const std::string& path, FakeResponse response);
  void on(const std::string& method, const std::string& path, FakeHandler handler);

  std::vector<FakeRequest> requests() const;
  // The requests to that path, in arrival order.
  std::vector<FakeRequest> requests_to(const std::string& path) const;

 private:
  void accept_loop();
  void serve(int connection);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::condition_variable stop_signal_;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes_;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int unused_port();

}  // namespace velmora::testing
