#pragma once
// What the system this program is built for can run, decided once at
// compile time, so that a macOS build keeps what a Linux build leaves out.
// Constants: read on any thread.

namespace velmora::platform {

// The engine's Quick Add helper is a macOS program: it and the Python
// packages of its "menu" environment (pyobjc's Quartz, AppKit and
// ApplicationServices) exist on macOS only.
#if defined(__APPLE__)
inline constexpr bool kQuickAddHelperRuns = true;
#else
inline constexpr bool kQuickAddHelperRuns = false;
#endif

}  // namespace velmora::platform
