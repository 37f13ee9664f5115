// How Linux names the running executable: the /proc/self/exe link, which
// keeps naming the file the process runs even after a self-update swapped its
// folder away.

#include <string_view>
#include <system_error>

#include "platform/program.h"

namespace velmora::platform {

namespace {

constexpr const char* kSelf = "/proc/self/exe";

}  // namespace

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink(kSelf, ec);
  if (ec) return {};
  return path;
}

std::string running_program_name() {
  std::string name = executable_path().filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

Error exec_self(const std::string& first_argument) { return exec_program(kSelf, first_argument); }

}  // namespace velmora::platform
