#pragma once
// Setting a password on the backend: the reset e-mail, the e-mailed code, the
// access token of a recovery or invitation link, and the signed-in change.

#include <string>

#include "base/result.h"

namespace velmora {

// POST /auth/v1/recover for the e-mail as given. Fails with the text of
// http_error. Blocks; a pool thread.
Status request_password_reset_blocking(const std::string& email);

// Verifies the code (its ASCII digits only) for the trimmed e-mail, sets the
// password with the session it returns, then stores that session. When the
// backend refuses the password (its own rule), the verified session is kept
// in memory for a next try with the same address and code, so the spent code
// is not sent again; forget_code_session, a set password, a new code or 15
// minutes end it. Fails with
// "Too many tries. Wait a minute, then try again.", "This code is wrong or has
// expired. Ask for a new one.", "Could not reach the login server: ...", the
// reader's text, "This code did not work. Ask for a new one.", the text of
// http_error for the password request, "Supabase did not return a session" or
// the Keychain's text; nothing is stored on a failure before the Keychain's.
// Blocks; a pool thread.
Status set_password_with_code(const std::string& email, const std::string& code, const std::string& new_password);

// Drops the verified session a code gave (the card was closed). Any thread.
void forget_code_session();

// PUT /auth/v1/user with the given access token; stores nothing. Fails with
// the text of http_error. Blocks; a pool thread.
Status set_new_password(const std::string& access_token, const std::string& new_password);

// set_new_password with the session's own access token, on a pool thread.
// Fails with the texts of fresh_access_token (no request then) or of
// http_error.
Status change_password(const std::string& new_password);

// The ASCII digits of a typed code, in their order.
std::string code_digits(const std::string& code);

}  // namespace velmora
