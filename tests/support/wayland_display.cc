#include "support/wayland_display.h"

#include <sys/stat.h>

#include "support/engine_kit.h"
#include "support/test_support.h"

namespace velmora::testing {

namespace fs = std::filesystem;

WaylandDisplay::WaylandDisplay(const fs::path& folder, Drawing drawing)
    : runtime_(folder / "run"), log_(folder / "weston.log"), folder_(folder) {
  fs::create_directories(runtime_);
  ::chmod(runtime_.c_str(), 0700);
  platform::Command weston;
  weston.program = "weston";
  weston.arguments = {"--backend=headless-backend.so", "--socket=" + socket_, "--width=1280", "--height=1024",
                      "--idle-time=0"};
  // The headless back end draws nothing unless told.
  if (drawing != Drawing::none) weston.arguments.push_back("--use-pixman");
  if (drawing == Drawing::software) weston.arguments.push_back("--no-config");
  if (drawing == Drawing::shots) {
    // --debug lets a client (the screenshooter) read the output. No fade-in
    // of the desktop or zoom of a window: a shot shows what the clients drew.
    weston.arguments.push_back("--debug");
    write_file(folder / "weston.ini", "[shell]\nstartup-animation=none\nanimation=none\nclose-animation=none\n");
    weston.arguments.push_back("--config=" + (folder / "weston.ini").string());
  }
  weston.environment.set("XDG_RUNTIME_DIR", runtime_.string());
  weston.environment.remove("DISPLAY");
  weston.environment.remove("WAYLAND_DISPLAY");
  weston.group = platform::Group::own;
  weston.err = platform::Stream::append_to(log_);
  weston.out = platform::Stream::append_to(log_);
  auto started = platform::spawn(weston);
  if (!started) return;
  server_ = std::move(started.value());
  // The socket exists once the compositor takes clients; its shell starts a moment later.
  ready_ =
      wait_until([this] { return fs::exists(runtime_ / socket_) || !server_.running(); }, 20000) && server_.running();
}

WaylandDisplay::~WaylandDisplay() {
  if (server_.pid() > 0) server_.kill();
}

std::string WaylandDisplay::log() const { return read_file(log_); }

Status WaylandDisplay::screenshot(const fs::path& png) const {
  // It names its file by the time, in its working folder: one folder per shot.
  const fs::path scratch = folder_ / "shooting";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  platform::Command shoot;
  shoot.program = "weston-screenshooter";
  shoot.working_dir = scratch;
  apply_env(shoot.environment, env());
  shoot.err = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(shoot);
  if (!done) return fail(done.error());
  if (!done->status.success()) return fail("weston-screenshooter failed: " + done->err);
  for (const auto& entry : fs::directory_iterator(scratch)) {
    if (entry.path().extension() != ".png") continue;
    fs::rename(entry.path(), png);
    return ok_status();
  }
  return fail("weston-screenshooter wrote no picture: " + done->err);
}

std::vector<std::string> WaylandDisplay::env() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_.string(), "DISPLAY"};
}

}  // namespace velmora::testing
