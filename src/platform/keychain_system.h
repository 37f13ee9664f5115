#pragma once
// What the keychain seam takes from each system: the three calls on its
// store, written in the file of the system's end (keychain_secret.cc on the
// free desktops; a macOS port writes keychain_mac.cc on Keychain Services).
// keychain.cc runs them on its one thread under its wait, and puts the
// call's prefix ("Could not save to the keyring: ") before a failure's text.
// Called on the keychain's thread only; they may block.

#include <optional>
#include <string>

#include "base/result.h"
#include "platform/keychain.h"

namespace velmora::platform::keychain_system {

// How the texts name the store that does not answer ("the Secret Service").
extern const char* const kServiceName;

// Stores the secret under the entry, replacing one stored before. Fails with
// the store's own text.
Status store(const KeyEntry& entry, const std::string& secret);

// The secret stored under the entry; nothing when there is none. Fails with
// the store's own text.
Result<std::optional<std::string>> lookup(const KeyEntry& entry);

// Removes the entry's secret; succeeds when there was none. Fails with the
// store's own text.
Status clear(const KeyEntry& entry);

}  // namespace velmora::platform::keychain_system
