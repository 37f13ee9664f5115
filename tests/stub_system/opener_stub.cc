/*
 * Refuses to run an opener, open an address or reveal a file; no process is started.
 */
#include "platform/opener.h"
#include "stub.h"

namespace velmora::platform {

Result<OpenerRun> run_opener(const std::string&, const std::string&) { return stub::refused(); }
Status open_url(const std::string&, const std::string&) { return stub::refused(); }
Status reveal_in_file_manager(const std::string&, const std::filesystem::path&) { return stub::refused(); }

}  // namespace velmora::platform
