#pragma once
// Hands a URL or a file to the desktop's default handler (xdg-open), the one
// place that maps the configured macOS opener to this platform's.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace velmora::platform {

// How one run of the opener ended.
struct OpenerRun {
  bool succeeded = false;       // exit status 0, or still running at the bound
  std::string last_error_line;  // its last standard-error line that is not blank
};

// `program` is the configured opener (the settings' open_program): the
// compiled-in macOS default ("/usr/bin/open", which on Debian may be openvt)
// or none stands for the desktop's own, xdg-open; any other is run as given.

// Runs the opener with the target as its one argument and waits for it, at
// most 10 s (xdg-open ends once it has handed the target on; one that takes
// longer is left to finish and counts as success). Its standard output goes
// nowhere, so it never reaches the driver's protocol stream. Fails with the
// OS text when the opener cannot start. Blocks; any thread.
Result<OpenerRun> run_opener(const std::string& program, const std::string& target);

// run_opener as the commands answer it: null, the opener's last error line
// for a failing opener, or "The system could not open the link." when that
// is empty; the OS text when it cannot start.
Status open_url(const std::string& program, const std::string& url);

// Shows the folder that holds the item in the file manager (the folder itself
// for a folder), through the same opener.
Status reveal_in_file_manager(const std::string& program, const std::filesystem::path& item);

}  // namespace velmora::platform
