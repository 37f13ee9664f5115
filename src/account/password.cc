#include "account/password.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "account/session.h"
#include "base/text.h"
#include "platform/clock.h"
#include "shell/main_loop.h"

namespace velmora {

namespace {

// How long the session an e-mailed code gave waits for a password the
// backend takes.
constexpr std::chrono::minutes kCodeSessionLife{15};

// The verified session of a code whose password the backend refused (too
// short for its rule, found in a leak): the card's next try needs no new
// code, the code being spent. In memory only, never logged.
struct CodeSession {
  std::string email;   // trimmed, as verified
  std::string digits;  // the code's digits, as sent
  json answer;         // the verify answer
  std::chrono::nanoseconds until{};
  std::uint64_t generation = 0;
};

struct HeldCodeSession {
  std::mutex lock;
  std::optional<CodeSession> value;
  std::uint64_t generation = 0;
};

HeldCodeSession& HELD() {
  static auto* instance = new HeldCodeSession();
  return *instance;
}

std::optional<json> held_answer(const std::string& email, const std::string& digits) {
  std::lock_guard guard(HELD().lock);
  auto& held = HELD().value;
  if (!held) return std::nullopt;
  if (platform::time_since_boot() >= held->until) {
    held.reset();
    return std::nullopt;
  }
  if (held->email != email || held->digits != digits) return std::nullopt;
  return held->answer;
}

void hold(const std::string& email, const std::string& digits, const json& answer) {
  std::uint64_t generation;
  {
    std::lock_guard guard(HELD().lock);
    generation = ++HELD().generation;
    HELD().value = CodeSession{email, digits, answer, platform::time_since_boot() + kCodeSessionLife, generation};
  }
  // Gone after its time even when the card never tries again.
  try {
    start_detached([generation] {
      std::this_thread::sleep_for(kCodeSessionLife);
      std::lock_guard guard(HELD().lock);
      if (HELD().value && HELD().value->generation == generation) HELD().value.reset();
    });
  } catch (const std::system_error&) {
    // Then the next try finds it expired.
  }
}

platform::HttpResult put_password(const std::string& access_token, const std::string& new_password) {
  BackendRequest request;
  request.method = "PUT";
  request.path = "/auth/v1/user";
  request.bearer = access_token;
  request.body = json{{"password", new_password}};
  return backend_send(request);
}

std::string verify_error(const platform::HttpFailure& failure) {
  if (failure.refused() && failure.status == 429) return "Too many tries. Wait a minute, then try again.";
  if (failure.refused() && failure.status >= 400 && failure.status <= 499) {
    return "This code is wrong or has expired. Ask for a new one.";
  }
  return "Could not reach the login server: " + failure.text;
}

}  // namespace

std::string code_digits(const std::string& code) {
  std::string digits;
  for (char c : code) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

Status request_password_reset_blocking(const std::string& email) {
  // A new code replaces the one whose session may be held.
  forget_code_session();
  BackendRequest request;
  request.method = "POST";
  request.path = "/auth/v1/recover";
  request.query = {{"redirect_to", "velmora-studio://auth-callback"}};
  request.body = json{{"email", email}};
  auto outcome = backend_send(request);
  if (!outcome) return fail(http_error(outcome.failure()));
  return ok_status();
}

Status set_password_with_code(const std::string& email, const std::string& code, const std::string& new_password) {
  const std::string address = trim_white_space(email);
  const std::string digits = code_digits(code);
  std::optional<json> answer = held_answer(address, digits);
  if (!answer) {
    BackendRequest verify;
    verify.method = "POST";
    verify.path = "/auth/v1/verify";
    verify.body = json{{"email", address}, {"token", digits}, {"type", "recovery"}};
    auto outcome = backend_send(verify);
    if (!outcome) return fail(verify_error(outcome.failure()));
    auto read = read_json_answer(outcome.reply().body);
    if (!read) return fail(read.error());
    answer = std::move(*read);
  }
  const auto access_token = text_at(*answer, "access_token");
  if (!access_token) return fail("This code did not work. Ask for a new one.");

  auto changed = put_password(*access_token, new_password);
  if (!changed) {
    const auto& failure = changed.failure();
    // A session the backend no longer takes is of no use for the next try.
    const bool session_refused = failure.refused() && (failure.status == 401 || failure.status == 403);
    if (session_refused) {
      forget_code_session();
    } else {
      hold(address, digits, *answer);
    }
    return fail(http_error(failure));
  }
  forget_code_session();

  const auto refresh_token = text_at(*answer, "refresh_token");
  if (!refresh_token) return fail("Supabase did not return a session");
  return store_new_session(*answer, *refresh_token);
}

void forget_code_session() {
  std::lock_guard guard(HELD().lock);
  HELD().value.reset();
}

Status set_new_password(const std::string& access_token, const std::string& new_password) {
  auto outcome = put_password(access_token, new_password);
  if (!outcome) return fail(http_error(outcome.failure()));
  return ok_status();
}

Status change_password(const std::string& new_password) {
  auto token = fresh_access_token();
  if (!token) return fail(token.error());
  return set_new_password(*token, new_password);
}

}  // namespace velmora
