#pragma once
// What differs per system and is not a call, decided once at compile time:
// one row per system, side by side, and the row of the system this program
// is built for, which the system's branch in cmake/platform_seams.cmake
// names (VELMORA_SYSTEM_LINUX, VELMORA_SYSTEM_MACOS). A port adds its row
// here and names it in its branch. The folders of each system stand side by
// side in src/shell/paths.cc. Constants: read on any thread.

namespace velmora::platform {

enum class System { Linux, macOS };

struct SystemTraits {
  // The name that opens the system's line in a problem report.
  const char* name;
  // The first half of the key of this system's package in a release
  // manifest's "platforms" ("linux" in "linux-x86_64").
  const char* update_system;
  // Whether its windows have a translucent material the page can ask for;
  // without one the request fails with "This system has no translucent
  // window material.".
  bool window_material;
  // The engine's Quick Add helper is a macOS program: it and the Python
  // packages of its "menu" environment (pyobjc's Quartz, AppKit and
  // ApplicationServices) exist on macOS only.
  bool quick_add_helper_runs;
};

inline constexpr SystemTraits kLinuxTraits{"Linux", "linux", false, false};
inline constexpr SystemTraits kMacosTraits{"macOS", "darwin", true, true};

constexpr const SystemTraits& traits_of(System system) { return system == System::macOS ? kMacosTraits : kLinuxTraits; }

#if defined(VELMORA_SYSTEM_MACOS)
inline constexpr System kSystem = System::macOS;
#elif defined(VELMORA_SYSTEM_LINUX)
inline constexpr System kSystem = System::Linux;
#else
#error \
    "The system's branch in cmake/platform_seams.cmake names no system row (VELMORA_SYSTEM_LINUX, VELMORA_SYSTEM_MACOS)."
#endif

inline constexpr const SystemTraits& kThisSystem = traits_of(kSystem);
inline constexpr bool kQuickAddHelperRuns = kThisSystem.quick_add_helper_runs;

}  // namespace velmora::platform
