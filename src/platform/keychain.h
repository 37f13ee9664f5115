#pragma once
// One secret per service and account in the Secret Service (libsecret).
// There is no plain-text fallback: without a reachable Secret Service every
// call fails with its own text.

#include <optional>
#include <string>

#include "base/result.h"

namespace velmora::platform {

struct KeyEntry {
  std::string service;
  std::string account;
};

// Builds the handle; touches nothing. Fails for empty names.
Result<KeyEntry> make_key_entry(const std::string& service, const std::string& account);

// Creates or replaces the item's secret.
Status key_set(const KeyEntry& entry, const std::string& secret);

// The secret, or none when there is no item.
Result<std::optional<std::string>> key_read(const KeyEntry& entry);

// Deletes the item; a missing item is no error.
Status key_delete(const KeyEntry& entry);

}  // namespace velmora::platform
