/*
 * Refuses to give random bytes instead of returning predictable ones.
 */
#include "platform/random.h"
#include "stub.h"

namespace velmora::platform {

Result<std::string> random_bytes(std::size_t) { return stub::refused(); }

}  // namespace velmora::platform
