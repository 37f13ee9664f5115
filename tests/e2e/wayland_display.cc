/*
 * Starts a headless weston on a private socket, waits until it can be used and kills it at the
 * end. The constructor settles ready_ once, and env gives clients the same socket name and runtime
 * folder that weston was started with.
 */
#include "e2e/wayland_display.h"

#include <sys/stat.h>

#include "support/engine_kit.h"
#include "support/test_support.h"

namespace velmora::testing {

namespace fs = std::filesystem;

WaylandDisplay::WaylandDisplay(const fs::path& folder) : runtime_(folder / "run"), log_(folder / "weston.log") {
  fs::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  platform::Command weston;
  weston.program = "weston";
  weston.arguments = {"--backend=headless-backend.so", "--socket=" + socket_, "--width=1280", "--height=1024",
                      "--idle-time=0"};
  weston.environment.set("XDG_RUNTIME_DIR", runtime_.string());
  weston.environment.remove("DISPLAY");
  weston.environment.remove("WAYLAND_DISPLAY");
  weston.group = platform::Group::own;
  weston.err = platform::Stream::append_to(log_);
  weston.out = platform::Stream::append_to(log_);
  auto started = platform::spawn(weston);
  // ready_ is still false here, so a failed start shows through ready().
  if (!started) return;
  // Stored before the wait because the polled condition asks server_ whether it still runs: a
  // weston that dies early ends the wait at once instead of after 20 s.
  server_ = std::move(started.value());
  // The socket exists once the compositor takes clients; its shell starts a moment later.
  ready_ =
      wait_until([this] { return fs::exists(runtime_ / socket_) || !server_.running(); }, 20000) && server_.running();
}

WaylandDisplay::~WaylandDisplay() {
  if (server_.pid() > 0) server_.kill();
}

std::string WaylandDisplay::log() const { return read_file(log_); }

std::vector<std::string> WaylandDisplay::env() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_.string(), "DISPLAY"};
}

}  // namespace velmora::testing
