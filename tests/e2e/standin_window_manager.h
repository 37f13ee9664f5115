#pragma once
// An X11 window manager as far as a toolkit can tell, for one test: a check
// window naming itself on the root window, and the _NET_SUPPORTED list
// given. It manages nothing. Its properties go when it is dropped. (Apart
// from the other test files: X11's headers define Window and Status.)

#include <string>
#include <vector>

namespace velmora::testing {

class StandInWindowManager {
 public:
  StandInWindowManager(const std::string& display, const std::vector<std::string>& supported);
  ~StandInWindowManager();
  StandInWindowManager(const StandInWindowManager&) = delete;
  StandInWindowManager& operator=(const StandInWindowManager&) = delete;
  bool ready() const { return connection_ != nullptr; }

 private:
  void* connection_ = nullptr;  // the Display
  unsigned long check_ = 0;     // the check window
};

}  // namespace velmora::testing
