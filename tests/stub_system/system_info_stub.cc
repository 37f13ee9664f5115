/*
 * Gives fixed answers: process id 1 and empty names.
 */
#include "platform/system_info.h"

namespace velmora::platform {

std::int64_t process_id() { return 1; }
std::string machine_name() { return ""; }
std::string system_release() { return ""; }

}  // namespace velmora::platform
