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
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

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
  // Sent as it stands in place of an HTTP answer: a peer that breaks the
  // protocol.
  std::optional<std::string> raw;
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

// GoTrue's refusal since 2024: {"code": status, "error_code": ..., "msg": ...}.
FakeResponse gotrue_refusal(int status, const std::string& error_code, const std::string& msg);

// A Supabase project on a FakeBackend, answering in the shapes of the public
// servers: GoTrue under /auth/v1 (password and refresh-token grants with
// rotation, logout, the user, recovery codes, its refusals), PostgREST's
// profiles under /rest/v1 (every row readable, as with a public-profiles
// policy, unless filtered by id=eq.), and the account-status function under
// /functions/v1 behind the gateway's JWT check. Every request needs the
// project's apikey. Access tokens are JWTs whose "sub" is the user's id.
// Routes scripted on the backend afterwards replace these.
class FakeSupabase {
 public:
  FakeSupabase(FakeBackend& backend, std::string api_key);
  FakeSupabase(const FakeSupabase&) = delete;
  FakeSupabase& operator=(const FakeSupabase&) = delete;

  // A user who may sign in with this password; the user's id.
  std::string add_user(const std::string& email, const std::string& password, bool confirmed = true);
  // A row of the profiles table.
  void add_profile(const nlohmann::json& row);
  // The server's rule for a new password (GoTrue's minimum length).
  void set_min_password_length(std::size_t length);
  // Every sign-in is refused with 429 as over the request rate limit.
  void limit_sign_ins(bool limited);
  // Every access token issued so far is past its expiry at the server, as
  // after the client's machine slept past the hour.
  void expire_access_tokens();
  // Every session ends at the server, as a sign-out elsewhere with the
  // global scope ends them.
  void end_sessions();

  // The code of the last recovery e-mail to the address.
  std::optional<std::string> code_for(const std::string& email) const;
  // Every refresh token issued, in order, and whether the server still takes
  // it for a refresh.
  std::vector<std::string> issued_refresh_tokens() const;
  bool refresh_token_valid(const std::string& token) const;
  std::optional<std::string> password_of(const std::string& email) const;

 private:
  struct User {
    std::string id;
    std::string email;
    std::string password;
    bool confirmed = true;
  };
  struct Session {
    std::string user_id;
    bool ended = false;
  };
  struct RefreshToken {
    std::string session_id;
    bool used = false;
  };
  struct AccessToken {
    std::string session_id;
    bool expired = false;
  };

  // A new session, or new tokens of an existing one. Caller holds lock_.
  FakeResponse issue_session(const std::string& user_id, std::string session_id = "");
  // The user and session of a bearer token, or the server's refusal.
  std::variant<std::pair<User*, std::string>, FakeResponse> bearer_user(const FakeRequest& request);
  FakeResponse token(const FakeRequest& request);
  FakeResponse logout(const FakeRequest& request);
  FakeResponse user(const FakeRequest& request);
  FakeResponse update_user(const FakeRequest& request);
  FakeResponse recover(const FakeRequest& request);
  FakeResponse verify(const FakeRequest& request);
  FakeResponse profiles(const FakeRequest& request);
  FakeResponse account_status(const FakeRequest& request);
  std::optional<FakeResponse> refuse_without_apikey(const FakeRequest& request) const;

  std::string api_key_;
  mutable std::mutex lock_;
  std::map<std::string, User> users_;  // by e-mail
  std::vector<nlohmann::json> profiles_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, RefreshToken> refresh_tokens_;
  std::vector<std::string> refresh_order_;
  std::map<std::string, AccessToken> access_tokens_;
  std::map<std::string, std::string> codes_;  // by e-mail, unspent
  std::size_t min_password_length_ = 6;
  bool limited_ = false;
  int next_ = 0;
};

}  // namespace velmora::testing
