#pragma once
// Binds the commands whose bodies live in src/account: session, sign-in and
// sign-out, passwords, the account itself and problem reports.
// Called once by register_all_commands, on the main thread.

namespace velmora {

void register_account_commands();

}  // namespace velmora
