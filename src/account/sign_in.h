#pragma once
// Starting and ending the user's session with the backend. All but
// sign_in_google call the keyring or the backend and block: not on the main
// thread.

#include <string>

#include "base/result.h"
#include "engine/assistant.h"

namespace velmora {

// Said of a sign-in by a build without the backend's public key.
inline constexpr const char* kNoApiKey =
    "This copy of Velmora Studio was built without the backend's public key, so it cannot sign in.";

// The password sign-in: stores the session on success. Fails at once with
// kNoApiKey when the settings hold no public key; else with the texts of
// describe_auth_error, the reader's, "Supabase did not return a session" or
// the keyring's.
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
// then the answer). Nothing is sent.
Status sign_out_here(Assistant& assistant);

// As sign_out_here, and ends the session at the backend too (see
// end_session_at_server), within 5 s on a thread of its own: the answer does
// not wait for it, and no failure of it is seen.
Status sign_out(Assistant& assistant);

}  // namespace velmora
