#include "platform/opener.h"

#include <thread>

#include "platform/process.h"
#include "shell/settings.h"

namespace velmora::platform {

namespace {

// The compiled-in default names the macOS program; on this platform the
// desktop's own opener stands in for it. A replacement given in the settings
// (the driver's --open) is used as it is.
std::string opener_program() {
  const std::string& configured = settings().open_program;
  if (configured.empty() || configured == "/usr/bin/open") return "xdg-open";
  return configured;
}

}  // namespace

Status open_url(const std::string& url) {
  Command command;
  command.program = opener_program();
  command.arguments = {url};
  // Standard output may be the driver's answer channel: the opener gets none.
  command.in = Stream::to_null();
  command.out = Stream::to_null();
  command.err = Stream::to_null();
  auto child = spawn(command);
  if (!child) return fail(child.error());
  std::thread([started = std::move(child.value())]() mutable {
    try {
      started.wait();
    } catch (...) {
    }
  }).detach();
  return ok_status();
}

Status reveal_in_file_manager(const std::filesystem::path& item) {
  std::error_code ec;
  if (!std::filesystem::exists(item, ec)) return fail("The item to show does not exist.");
  if (!item.is_absolute()) return fail("The item to show must be given by an absolute path.");
  const auto folder = std::filesystem::is_directory(item, ec) ? item : item.parent_path();
  return open_url(folder.string());
}

}  // namespace velmora::platform
