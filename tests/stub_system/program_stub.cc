#include <cstdlib>

#include "platform/program.h"
#include "stub.h"

namespace velmora::platform {

uid_t own_user_id() { return 0; }
// The C++ library's reading, so HOME still names the folders a write would land in.
std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}
std::filesystem::path executable_path() { return {}; }
std::string running_program_name() { return "velmora-driver"; }
void ignore_broken_pipes() {}
Status run_on_thread_with_stack(std::size_t, const std::function<void()>&) { return stub::refused(); }
void end_now(int status) { std::_Exit(status); }
Error exec_program(const std::filesystem::path&, const std::string&) { return stub::refused(); }
Error exec_self(const std::string&) { return stub::refused(); }

}  // namespace velmora::platform
