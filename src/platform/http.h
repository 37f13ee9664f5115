#pragma once
// The blocking HTTPS client of the backend requests. A new connection for
// every request; certificates are checked against the built-in public roots
// (plus the request's extra CA file). Plain http is allowed only to
// 127.0.0.1, and only for a request that allows it (the caller's configured
// backend is itself plain http there: the tests' fake).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::platform {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST or PUT
  std::string url;             // may carry a fixed query of its own
  Pairs query;                 // appended URL-encoded, in this order
  Pairs headers;
  std::optional<std::string> body;
  // A longer answer is a transport failure (a peer that never stops).
  std::size_t max_answer_bytes = 16u << 20;
  // A shorter limit on the whole request than the process-wide one (the
  // caller's, for a request that holds the main thread).
  std::optional<std::chrono::milliseconds> time_limit;
  // Certificates to trust beside the built-in roots (the settings' CA file);
  // none when empty.
  std::string ca_file;
  // Whether plain http to 127.0.0.1 is taken at all.
  bool loopback_http = false;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// A request that did not end in a reply below 400.
struct HttpFailure {
  enum class Kind { transport, refused };
  Kind kind = Kind::transport;
  long status = 0;   // refused only
  std::string body;  // refused only
  std::string text;  // the client's one-line description

  bool refused() const { return kind == Kind::refused; }
};

class HttpResult {
 public:
  HttpResult(HttpReply reply) : state_(std::move(reply)) {}
  HttpResult(HttpFailure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const HttpReply& reply() const { return std::get<0>(state_); }
  const HttpFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<HttpReply, HttpFailure> state_;
};

// Connection attempts give up after 30 s; a whole request after 60 s, or
// after its own time limit when that is shorter. Redirects (at most 5) are
// followed only within the request's own origin (scheme, host, port); a
// redirect elsewhere is answered as a refusal with its own status, and
// nothing is sent there.
HttpResult http_send(const HttpRequest& request);

// For tests: the limit on a whole request (60 s unless changed).
void set_request_time_limit(std::chrono::milliseconds limit);

// Whether the URL is plain http on 127.0.0.1 (the tests' fake backend).
bool is_loopback_http(std::string_view url);

// The URL with the pairs appended, percent-encoded, in order.
std::string url_with_query(const std::string& url, const Pairs& query);

}  // namespace velmora::platform
