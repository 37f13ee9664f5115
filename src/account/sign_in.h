#pragma once
// Starting and ending the user's session with the backend. All but
// sign_in_google call the keyring or the backend and block: not on the main
// thread.

#include <string>

#include "base/result.h"
#include "engine/assistant.h"

namespace velmora {

// The password sign-in: stores the session on success.
Status sign_in_blocking(const std::string& email, const std::string& password);

// Hands the browser sign-in page to the desktop's opener.
Status sign_in_google();

// Drops the cached access token and stores the refresh token as given; the
// keyring's text on failure.
Status store_session(const std::string& refresh_token);

// True when a refresh token is stored. Never fails, makes no request; false
// when the keyring cannot be read or does not answer.
bool has_account();

// Forgets the access token, deletes the stored refresh token and stops the
// assistant process (also when the item cannot be addressed, whose text is
// then the answer).
Status sign_out(Assistant& assistant);

}  // namespace velmora
