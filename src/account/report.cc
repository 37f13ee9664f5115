/*
 * Builds a problem report from the user's words, an optional diagnostics bundle and an optional
 * conversation excerpt, then posts it with the signed-in user's token. The words are trimmed,
 * redacted and cut before problem_report wraps them, and the whole report is redacted again before
 * sending. The access token is requested only after the report is complete.
 */
#include "account/report.h"

#include "account/session.h"
#include "base/text.h"
#include "context/app_context.h"
#include "diag/diagnostics.h"
#include "diag/log.h"
#include "engine/engine_status.h"
#include "engine/kit.h"
#include "live/live.h"
#include "shell/paths.h"

namespace velmora {

namespace {

constexpr std::size_t kLongestMessage = 4000;

}  // namespace

json problem_report(const std::string& message, bool details, const std::optional<json>& excerpt) {
  const std::string version = app_context().version;
  json bundle = json{{"app", version}};
  if (details) {
    diag::DiagnosticsInput input;
    input.app_version = version;
    input.user_folder = user_dir();
    // With no engine loaded the pointer is null and engine_root keeps its default.
    if (const Engine* engine = ENGINE.load()) input.engine_root = engine->dir;
    input.live = ableton_status_from(ask_ableton());
    input.engine_status = engine_status();
    bundle = diag::diagnostics(input);
  }
  return json{{"message", message},
              {"app_version", version},
              {"diagnostics", std::move(bundle)},
              {"excerpt", excerpt ? *excerpt : json(nullptr)}};
}

Status report_problem(const std::string& message, bool details, const std::optional<json>& excerpt) {
  const std::string trimmed = trim_white_space(message);
  // Input of only spaces or line breaks trims to nothing and stops here, before Live or the
  // backend is asked.
  if (trimmed.empty()) return fail("Say in a few words what happened.");
  // Redacted before the cut, so a secret cut in half is still recognised.
  const std::string words = first_code_points(diag::redact(trimmed), kLongestMessage);
  // This pass also covers the diagnostics and the excerpt, which the first redaction never saw.
  json report = diag::redact_json(problem_report(words, details, excerpt));
  // A second pass may lengthen a hidden value that the cut left in half.
  report["message"] = first_code_points(report["message"].get<std::string>(), kLongestMessage);

  auto token = fresh_access_token();
  if (!token) return fail("Sign in to send a report, or email support.");

  BackendRequest request;
  request.method = "POST";
  request.path = "/rest/v1/problem_reports";
  request.bearer = *token;
  // Asks the REST endpoint not to send the inserted row back, as success is judged without reading
  // a body.
  request.extra_headers = {{"Prefer", "return=minimal"}};
  request.body = report;
  auto outcome = backend_send(request);
  if (outcome) {
    diag::log("report", "sent a problem report");
    return ok_status();
  }
  const auto& failure = outcome.failure();
  // A 404 means the backend has no such table to post to, so the user is pointed to email instead
  // of a retry.
  if (failure.refused() && failure.status == 404) return fail("Reports cannot be received yet. Email support instead.");
  return fail("The report could not be sent: " + http_error(failure));
}

}  // namespace velmora
