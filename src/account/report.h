#pragma once
// Problem reports: the producer's words, optionally the diagnostics bundle,
// and an excerpt of a conversation, posted as the signed-in user.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

// The message is trimmed; an empty one fails with "Say in a few words what
// happened." before anything is asked or sent. With details the bundle is
// built (asking Live) before the access token is asked for. Every text of
// the report is redacted, the message then cut to 4000 code points. Fails
// with "Sign in to send a report, or email support.", "Reports cannot be
// received yet. Email support instead." (404) or "The report could not be
// sent: " and the text of http_error. Blocks; a pool thread.
Status report_problem(const std::string& message, bool details, const std::optional<nlohmann::json>& excerpt);

// The report's body before redaction: {message, app_version, diagnostics,
// excerpt}. Asks Live and reads the files when details is true.
nlohmann::json problem_report(const std::string& message, bool details, const std::optional<nlohmann::json>& excerpt);

}  // namespace velmora
