#pragma once
// A Wayland display of its own for one test: weston's headless back end on a
// socket in a private runtime folder. Killed when dropped.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velmora::testing {

class WaylandDisplay {
 public:
  // The runtime folder and weston's log go under `folder`.
  explicit WaylandDisplay(const std::filesystem::path& folder);
  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  bool ready() const { return ready_; }
  // weston's own log, for failure messages.
  std::string log() const;
  // The environment of a client of this display alone: WAYLAND_DISPLAY and
  // XDG_RUNTIME_DIR set, DISPLAY removed (an entry without "=" removes).
  std::vector<std::string> env() const;

 private:
  std::filesystem::path runtime_;
  std::filesystem::path log_;
  std::string socket_ = "velmora-test";
  platform::Child server_;
  bool ready_ = false;
};

}  // namespace velmora::testing
