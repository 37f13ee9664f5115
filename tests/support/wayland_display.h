#pragma once
// A Wayland display of its own for one test or benchmark: weston's headless
// back end on a socket in a private runtime folder, drawing nothing or
// drawing in software as a desktop without a GPU does (then, when asked, its
// screen can be shot). Killed when dropped.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace velmora::testing {

class WaylandDisplay {
 public:
  // software: weston's defaults, never the user's weston.ini. shots: in
  // software too, with the screenshooter let in and no animations, so a shot
  // shows what the clients drew.
  enum class Drawing { none, software, shots };
  // The runtime folder ("run") and weston's log go under `folder`; waits up
  // to 20 s for the socket.
  explicit WaylandDisplay(const std::filesystem::path& folder, Drawing drawing = Drawing::none);
  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  bool ready() const { return ready_; }
  // weston's own log, for failure messages.
  std::string log() const;
  // The environment of a client of this display alone: WAYLAND_DISPLAY and
  // XDG_RUNTIME_DIR set, DISPLAY removed (an entry without "=" removes).
  std::vector<std::string> env() const;
  // The whole output as weston's screenshooter takes it at its next repaint,
  // as a PNG file; only with Drawing::shots.
  Status screenshot(const std::filesystem::path& png) const;

 private:
  std::filesystem::path runtime_;
  std::filesystem::path log_;
  std::filesystem::path folder_;
  std::string socket_ = "velmora-test";
  platform::Child server_;
  bool ready_ = false;
};

}  // namespace velmora::testing
