#pragma once
// The account as such: whether an address has one, the overview the account
// page shows, the signed-in address, and the deletion.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

// The backend's "status" text for the trimmed address, or "limited" when it
// cannot be learned. Never fails; the public key is its bearer (no user is
// signed in for it). Blocks; a pool thread.
std::string account_status(const std::string& email);

// {email, provider, profile}: the user record and the first of the signed-in
// user's profile rows (by the id in the access token, else the record's),
// read at the same time on two threads. Fails with the texts of
// fresh_access_token, the user read's, the profiles read's, or "No profile
// found.", in this order. Blocks; a pool thread.
Result<nlohmann::json> account_overview();

// The signed-in e-mail address. Fails with the texts of supabase_get or "No
// email on this account.". Blocks; a pool thread.
Result<std::string> whoami();

// Asks the backend to delete the account (bearer token only, no apikey).
// Fails with the texts of fresh_access_token (nothing sent) or of
// http_error. Blocks; a pool thread (the delete_account command then signs
// out on the main thread, and only after this succeeded).
Status send_account_deletion(const std::optional<std::string>& reason, const std::optional<std::string>& comment);

}  // namespace velmora
