#pragma once
// A stand-in for the Live remote script: a TCP server on 127.0.0.1 (a free
// port) that reads one JSON request per connection, records it and answers
// with the reply scripted for its type.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

// What the server does with one connection once the request has arrived.
struct LiveReply {
  std::vector<std::string> pieces;  // written in order, each a write of its own
  int delay_ms = 0;                 // before the first piece (a slow reply)
  int gap_ms = 0;                   // between pieces
  bool hold_open = false;           // after writing, keep the connection until the client closes it

  // {"status": "success", "result": result}.
  static LiveReply result(const nlohmann::json& result);
  // {"status": "error", "message": message}.
  static LiveReply error(const std::string& message);
  // Any JSON value, compact, in one write.
  static LiveReply value(const nlohmann::json& value);
  // Bytes as given, then the connection is closed.
  static LiveReply raw(std::string bytes);
  // The compact text of value cut into `parts` writes, gap_ms apart.
  static LiveReply split(const nlohmann::json& value, int parts, int gap_ms = 30);
  // Accepts, reads the request and never writes.
  static LiveReply silent();
  // The value after delay_ms.
  static LiveReply slow(const nlohmann::json& value, int delay_ms);
  // Closes the connection at once, writing nothing.
  static LiveReply closed();
};

class FakeLive {
 public:
  FakeLive();
  ~FakeLive();
  FakeLive(const FakeLive&) = delete;
  FakeLive& operator=(const FakeLive&) = delete;

  int port() const { return port_; }
  std::string port_flag() const { return std::to_string(port_); }

  // The reply to every request of this type (replaces an earlier one).
  void on(const std::string& type, LiveReply reply);
  // One-off replies, used in order before the one set with on().
  void queue(const std::string& type, LiveReply reply);
  // Types without any reply get {"status": "error", "message": "Unknown command: <type>"}.

  // Every request that parsed, in arrival order.
  std::vector<nlohmann::json> requests() const;
  // The bytes of every request as received.
  std::vector<std::string> raw_requests() const;
  std::size_t count(const std::string& type) const;
  // Waits until at least n requests arrived; false after timeout_ms.
  bool wait_for_requests(std::size_t n, int timeout_ms = 10000) const;

 private:
  void accept_loop();
  void serve(int fd);
  LiveReply reply_for(const std::string& type);

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to stop every thread
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<std::thread> handlers_;
  std::map<std::string, LiveReply> standing_;
  std::map<std::string, std::deque<LiveReply>> queued_;
  std::vector<nlohmann::json> requests_;
  std::vector<std::string> raw_;
};

}  // namespace velmora::testing
