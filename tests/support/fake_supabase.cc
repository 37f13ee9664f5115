// The Supabase project of FakeSupabase: what GoTrue, PostgREST and the edge
// functions' gateway answer, in their own shapes, kept to what the app sends.

#include <chrono>
#include <string_view>

#include "support/fake_backend.h"

namespace velmora::testing {

using json = nlohmann::json;

namespace {

// Packs bytes into 6-bit groups without the "=" padding, as JWTs require. "Hi" is 0x48 0x69: the
// groups 18 and 6 give "SG", and the 4 bits left over are shifted up by 2 to 36, "k", for "SGk".
// Old bits stay in the accumulator, but the mask with 63 keeps them out of the output.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decodes only when two characters follow the percent sign, so one at the very end of the text
    // is kept as it is. "a%20b" and "a+b" both give "a b".
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The query's pairs, decoded, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    // min() turns "not found" into the end of the text; start then lands past the size and ends
    // the loop. "a=1&b" gives ("a", "1") and ("b", ""), and a trailing "&" adds a pair of empty
    // strings.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    const std::size_t equals = part.find('=');
    // Decoding comes after the split, so an encoded %26 or %3D inside a value doesn't act as a
    // separator.
    pairs.emplace_back(percent_decoded(part.substr(0, equals)),
                       equals == std::string::npos ? "" : percent_decoded(part.substr(equals + 1)));
    start = end + 1;
  }
  return pairs;
}

// The first pair of that name wins. An absent name gives none, which callers can tell from a name
// sent with an empty value.
std::optional<std::string> query_value(const FakeRequest& request, const std::string& name) {
  for (const auto& [key, value] : query_pairs(request.query)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Malformed JSON, or JSON that isn't an object, becomes an empty object. Its fields then read as
// "" through text_in(), and the request runs into the handler's usual refusals instead of an
// exception.
json body_of(const FakeRequest& request) {
  json body = json::parse(request.body, nullptr, false);
  return body.is_object() ? body : json::object();
}

std::string text_in(const json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

FakeResponse answer(int status, const json& body) { return FakeResponse{status, body.dump()}; }

}  // namespace

FakeResponse gotrue_refusal(int status, const std::string& error_code, const std::string& msg) {
  return answer(status, json{{"code", status}, {"error_code", error_code}, {"msg", msg}});
}

// The routes keep a plain pointer to this object, so it must live for as long as the backend may
// still call them. The apikey check runs ahead of each handler and needs no lock, since api_key_
// doesn't change after construction; each handler then takes lock_ itself.
FakeSupabase::FakeSupabase(FakeBackend& backend, std::string api_key) : api_key_(std::move(api_key)) {
  auto route = [&](const char* method, const char* path, FakeResponse (FakeSupabase::*handler)(const FakeRequest&)) {
    backend.on(method, path, [this, handler](const FakeRequest& request) {
      if (auto refused = refuse_without_apikey(request)) return *refused;
      return (this->*handler)(request);
    });
  };
  route("POST", "/auth/v1/token", &FakeSupabase::token);
  route("POST", "/auth/v1/logout", &FakeSupabase::logout);
  route("GET", "/auth/v1/user", &FakeSupabase::user);
  route("PUT", "/auth/v1/user", &FakeSupabase::update_user);
  route("POST", "/auth/v1/recover", &FakeSupabase::recover);
  route("POST", "/auth/v1/verify", &FakeSupabase::verify);
  route("GET", "/rest/v1/profiles", &FakeSupabase::profiles);
  route("POST", "/functions/v1/account-status", &FakeSupabase::account_status);
}

std::string FakeSupabase::add_user(const std::string& email, const std::string& password, bool confirmed) {
  std::lock_guard guard(lock_);
  // next_ also numbers sessions, tokens and codes, so no number is handed out twice. The large
  // base keeps the last group at twelve digits: the first user of a fresh project ends in
  // 100000000001.
  const std::string id = "5d1c0e2a-0000-4000-8000-" + std::to_string(100000000000 + ++next_);
  // Adding an address again replaces its user under a new id; access tokens of the former id then
  // get user_not_found.
  users_[email] = User{id, email, password, confirmed};
  return id;
}

void FakeSupabase::add_profile(const json& row) {
  std::lock_guard guard(lock_);
  profiles_.push_back(row);
}

void FakeSupabase::set_min_password_length(std::size_t length) {
  std::lock_guard guard(lock_);
  min_password_length_ = length;
}

void FakeSupabase::limit_sign_ins(bool limited) {
  std::lock_guard guard(lock_);
  limited_ = limited;
}

void FakeSupabase::expire_access_tokens() {
  std::lock_guard guard(lock_);
  // Only the server's record changes: the "exp" claim inside the token still lies ahead, refresh
  // tokens go on working, and tokens issued later are not affected.
  for (auto& [token, access] : access_tokens_) access.expired = true;
}

void FakeSupabase::end_sessions() {
  std::lock_guard guard(lock_);
  // The tokens stay in their maps; they fail because each lookup also checks whether their session
  // has ended.
  for (auto& [id, session] : sessions_) session.ended = true;
}

std::optional<std::string> FakeSupabase::code_for(const std::string& email) const {
  std::lock_guard guard(lock_);
  auto found = codes_.find(email);
  if (found == codes_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> FakeSupabase::issued_refresh_tokens() const {
  std::lock_guard guard(lock_);
  return refresh_order_;
}

bool FakeSupabase::refresh_token_valid(const std::string& token) const {
  std::lock_guard guard(lock_);
  auto found = refresh_tokens_.find(token);
  // The conditions of the refresh grant in token(), tested here without spending the token.
  if (found == refresh_tokens_.end() || found->second.used) return false;
  auto session = sessions_.find(found->second.session_id);
  return session != sessions_.end() && !session->second.ended;
}

std::optional<std::string> FakeSupabase::password_of(const std::string& email) const {
  std::lock_guard guard(lock_);
  auto found = users_.find(email);
  if (found == users_.end()) return std::nullopt;
  return found->second.password;
}

std::optional<FakeResponse> FakeSupabase::refuse_without_apikey(const FakeRequest& request) const {
  // A missing header is an empty optional, which never equals the key, so it is refused just like
  // a wrong one.
  if (request.header("apikey") == api_key_) return std::nullopt;
  // The API gateway's answer, before any server sees the request.
  return answer(401, json{{"message", "No API key found in request"},
                          {"hint", "No `apikey` request header or url param was found."}});
}

// An empty session_id starts a session; a given one gets further tokens, as in a refresh. Access
// tokens issued earlier for that session stay valid.
FakeResponse FakeSupabase::issue_session(const std::string& user_id, std::string session_id) {
  if (session_id.empty()) {
    session_id = "session-" + std::to_string(++next_);
    sessions_[session_id] = Session{user_id};
  }
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const json claims = {{"sub", user_id}, {"session_id", session_id}, {"exp", now + 3600}, {"role", "authenticated"}};
  // The third part is plain text, not a real signature: the server recognises a token by looking
  // up the whole string. next_ rises with each refresh token below, so two tokens differ even when
  // issued for one session within the same second. In a fresh project with one user, the first
  // sign-in makes session-2, signature-2 and rt3x7Kq.
  const std::string access = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) + "." +
                             base64url("signature-" + std::to_string(next_));
  const std::string refresh = "rt" + std::to_string(++next_) + "x7Kq";
  access_tokens_[access] = AccessToken{session_id};
  refresh_tokens_[refresh] = RefreshToken{session_id};
  refresh_order_.push_back(refresh);
  json user_record = json::object();
  // users_ is keyed by e-mail, so finding a user by id takes a scan.
  for (const auto& [email, user] : users_) {
    if (user.id == user_id) user_record = {{"id", user.id}, {"email", user.email}, {"aud", "authenticated"}};
  }
  return answer(200, json{{"access_token", access},
                          {"token_type", "bearer"},
                          {"expires_in", 3600},
                          {"expires_at", now + 3600},
                          {"refresh_token", refresh},
                          {"user", user_record}});
}

// The caller must hold lock_, and go on holding it while using the returned pointer, which points
// into users_. The checks run from header to token to session to user, and the first that fails
// picks the refusal.
std::variant<std::pair<FakeSupabase::User*, std::string>, FakeResponse> FakeSupabase::bearer_user(
    const FakeRequest& request) {
  const std::string authorization = request.header("Authorization").value_or("");
  if (authorization.rfind("Bearer ", 0) != 0) {
    return gotrue_refusal(401, "no_authorization", "This endpoint requires a Bearer token");
  }
  auto found = access_tokens_.find(authorization.substr(7));
  // An unknown token and an expired one get the same answer.
  if (found == access_tokens_.end() || found->second.expired) {
    return gotrue_refusal(
        403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired");
  }
  auto session = sessions_.find(found->second.session_id);
  if (session == sessions_.end() || session->second.ended) {
    return gotrue_refusal(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  }
  for (auto& [email, user] : users_) {
    if (user.id == session->second.user_id) return std::make_pair(&user, found->second.session_id);
  }
  return gotrue_refusal(403, "user_not_found", "User from sub claim in JWT does not exist");
}

FakeResponse FakeSupabase::token(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  const json body = body_of(request);
  const auto grant = query_value(request, "grant_type").value_or("");
  if (grant == "password") {
    // Tested before the credentials, so even a correct password gets 429. Refresh grants are not
    // limited.
    if (limited_) return gotrue_refusal(429, "over_request_rate_limit", "Request rate limit reached");
    auto found = users_.find(text_in(body, "email"));
    // An unknown address and a wrong password are answered alike. An unconfirmed address is
    // reported only after the password has matched.
    if (found == users_.end() || found->second.password != text_in(body, "password")) {
      return gotrue_refusal(400, "invalid_credentials", "Invalid login credentials");
    }
    if (!found->second.confirmed) return gotrue_refusal(400, "email_not_confirmed", "Email not confirmed");
    return issue_session(found->second.id);
  }
  if (grant == "refresh_token") {
    auto found = refresh_tokens_.find(text_in(body, "refresh_token"));
    if (found == refresh_tokens_.end()) {
      return gotrue_refusal(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    }
    // Tested before the session, so a spent token reports "already used" even when its session has
    // ended too. Presenting it again doesn't end the session.
    if (found->second.used) {
      return gotrue_refusal(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    auto session = sessions_.find(found->second.session_id);
    if (session == sessions_.end() || session->second.ended) {
      return gotrue_refusal(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    }
    // Marked before the new pair is issued, so each refresh token works once. Inserting into a
    // std::map leaves the iterators found and session valid.
    found->second.used = true;
    // A rotation: the new pair belongs to the same session.
    return issue_session(session->second.user_id, session->first);
  }
  return gotrue_refusal(400, "validation_failed", "Unsupported grant type");
}

FakeResponse FakeSupabase::logout(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  auto who = bearer_user(request);
  if (auto* refused = std::get_if<FakeResponse>(&who)) return *refused;
  const auto& [user, session_id] = std::get<0>(who);
  const std::string scope = query_value(request, "scope").value_or("global");
  for (auto& [id, session] : sessions_) {
    // With sessions A and B and a token of A, "local" ends A, "others" ends B, and any other
    // scope, or none, ends both.
    const bool chosen = scope == "local" ? id == session_id : scope == "others" ? id != session_id : true;
    // The user check is needed because sessions_ holds the sessions of all users.
    if (session.user_id == user->id && chosen) session.ended = true;
  }
  return FakeResponse{204, "", "application/json"};
}

FakeResponse FakeSupabase::user(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  auto who = bearer_user(request);
  if (auto* refused = std::get_if<FakeResponse>(&who)) return *refused;
  const User& user = *std::get<0>(who).first;
  return answer(200, json{{"id", user.id},
                          {"aud", "authenticated"},
                          {"role", "authenticated"},
                          {"email", user.email},
                          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                          {"user_metadata", json::object()}});
}

FakeResponse FakeSupabase::update_user(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  auto who = bearer_user(request);
  if (auto* refused = std::get_if<FakeResponse>(&who)) return *refused;
  User& user = *std::get<0>(who).first;
  const std::string password = text_in(body_of(request), "password");
  // A missing password reads as "" and so, under the default minimum of 6, gets this refusal too.
  if (password.size() < min_password_length_) {
    json refusal = {{"code", 422},
                    {"error_code", "weak_password"},
                    {"msg", "Password should be at least " + std::to_string(min_password_length_) + " characters."},
                    {"weak_password", {{"reasons", {"length"}}}}};
    return answer(422, refusal);
  }
  // Sessions and tokens carry on; the change shows at the next sign-in with a password.
  user.password = password;
  return answer(200, json{{"id", user.id}, {"email", user.email}});
}

FakeResponse FakeSupabase::recover(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  // A known address gets a new code in place of any unspent one, while an unknown one gets none,
  // as code_for() shows. With next_ at 1 the code is 314159 + 7 * 2 = 314173.
  const std::string email = text_in(body_of(request), "email");
  // Alike for every address, known or not.
  if (users_.count(email)) codes_[email] = std::to_string(314159 + 7 * ++next_);
  return answer(200, json::object());
}

FakeResponse FakeSupabase::verify(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  const json body = body_of(request);
  const std::string email = text_in(body, "email");
  auto code = codes_.find(email);
  // No code, a wrong code and a wrong type share one refusal, and a failed try leaves the code
  // usable.
  if (code == codes_.end() || code->second != text_in(body, "token") || text_in(body, "type") != "recovery") {
    return gotrue_refusal(403, "otp_expired", "Token has expired or is invalid");
  }
  codes_.erase(code);  // a code is good once
  // at() finds the user because recover() stores codes only for known addresses and users are
  // never removed. The new session lets the client set a password through update_user() without
  // knowing the old one.
  return issue_session(users_.at(email).id);
}

FakeResponse FakeSupabase::profiles(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  // Whatever bearer_user() refused, the reply takes PostgREST's form instead of GoTrue's.
  if (std::holds_alternative<FakeResponse>(bearer_user(request))) {
    return answer(401, json{{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", "JWT expired"}});
  }
  json rows = json::array();
  const auto filter = query_value(request, "id");
  for (const json& row : profiles_) {
    // For id=eq.abc the rows whose id is "abc" pass. A filter that doesn't start with "eq."
    // matches no row, while a query without id returns them all.
    if (!filter || (filter->rfind("eq.", 0) == 0 && row.value("id", "") == filter->substr(3))) rows.push_back(row);
  }
  return answer(200, rows);
}

FakeResponse FakeSupabase::account_status(const FakeRequest& request) {
  std::lock_guard guard(lock_);
  // The gateway checks a JWT before the function runs: the public key is one.
  const std::string authorization = request.header("Authorization").value_or("");
  if (authorization.rfind("Bearer ", 0) != 0) {
    return answer(401, json{{"code", 401}, {"message", "Missing authorization header"}});
  }
  const std::string bearer = authorization.substr(7);
  // An access token only has to have been issued here; its expiry and its session play no part in
  // this check.
  if (bearer != api_key_ && !access_tokens_.count(bearer)) {
    return answer(401, json{{"code", 401}, {"message", "Invalid JWT"}});
  }
  return answer(200, json{{"status", users_.count(text_in(body_of(request), "email")) ? "active" : "none"}});
}

}  // namespace velmora::testing
