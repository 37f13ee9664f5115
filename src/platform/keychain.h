#pragma once
// One secret per service and account in the system's keychain (on the free
// desktops the Secret Service, through libsecret).
// There is no plain-text fallback: without a reachable Secret Service every
// call fails with its own text.
//
// Every call runs on the keyring's one thread, in the order the calls came,
// and its caller waits at most kKeyringWait for it: a Secret Service that
// takes the name but does not answer would otherwise hold the caller for
// D-Bus's 25 s at every call. A call that outlives the wait fails with "…:
// the Secret Service does not answer.", and so does every call made while it
// is still under way, at once; such a call may still take effect when the
// Secret Service answers it at last. Blocks: never on the main thread.

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"

namespace velmora::platform {

inline constexpr std::chrono::milliseconds kKeyringWait{5000};

struct KeyEntry {
  std::string service;
  std::string account;
};

// Builds the handle; touches nothing. Fails for empty names.
Result<KeyEntry> make_key_entry(const std::string& service, const std::string& account);

// Creates or replaces the item's secret. "Could not save to the keyring: "
// and the reason.
Status key_set(const KeyEntry& entry, const std::string& secret);

// The secret, or none when there is no item. "Could not read the keyring: "
// and the reason.
Result<std::optional<std::string>> key_read(const KeyEntry& entry);

// Deletes the item; a missing item is no error. "Could not delete from the
// keyring: " and the reason.
Status key_delete(const KeyEntry& entry);

}  // namespace velmora::platform
