#pragma once
// What the opener (opener_posix.cc) takes from each system: the program that
// hands a target on, written in the file of the system's end (opener_xdg.cc
// on the free desktops; a macOS port writes opener_mac.cc). Any thread.

#include <string>

namespace velmora::platform::opener_system {

// The program to run for the configured opener (the settings' open_program).
std::string opener_program(const std::string& configured);

}  // namespace velmora::platform::opener_system
