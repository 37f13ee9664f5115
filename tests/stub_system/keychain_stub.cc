/*
 * Refuses to store, look up or clear a key, under a service name of its own.
 */
#include "platform/keychain_system.h"
#include "stub.h"

namespace velmora::platform::keychain_system {

const char* const kServiceName = "the stub keychain";
Status store(const KeyEntry&, const std::string&) { return stub::refused(); }
// An error and not an empty optional, which would be a successful lookup that found no entry.
Result<std::optional<std::string>> lookup(const KeyEntry&) { return stub::refused(); }
Status clear(const KeyEntry&) { return stub::refused(); }

}  // namespace velmora::platform::keychain_system
