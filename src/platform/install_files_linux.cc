// The swap of the installation on Linux: one atomic exchange of the two
// folders where the file system offers it (renameat2), two renames where it
// does not.

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/install_files.h"

namespace velmora::platform {

namespace fs = std::filesystem;

Status exchange_folders(const fs::path& fresh, const fs::path& installation, const fs::path& spare) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, installation.c_str(), RENAME_EXCHANGE) == 0) {
    return ok_status();
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(last_os_error());
  if (::rename(installation.c_str(), spare.c_str()) != 0) return fail(last_os_error());
  if (::rename(fresh.c_str(), installation.c_str()) != 0) {
    const std::string text = last_os_error();
    (void)::rename(spare.c_str(), installation.c_str());
    return fail(text);
  }
  return ok_status();
}

}  // namespace velmora::platform
