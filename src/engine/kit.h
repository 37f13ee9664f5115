#pragma once
// The engine kit: the record of the engine root in use, how the root is
// found, and the layout of files inside a kit.

#include <atomic>
#include <filesystem>

namespace velmora {

struct Engine {
  std::filesystem::path dir;   // the engine root in use
  std::filesystem::path data;  // the app data folder
  bool managed = false;        // true: the installed copy of the shipped engine
};

// Filled at most once, on the main thread, before the engine start-up thread
// exists; never changed or emptied afterwards. Null while empty. Read it
// without a lock: `if (const Engine* engine = ENGINE.load()) ...`.
extern std::atomic<const Engine*> ENGINE;

// The engine root: ENGINE's dir; else VELMORA_KIT as it stands; else the
// "kit" of "install.json" when that folder holds "velmora_server.py"; else
// home/Downloads/Velmora. Never fails, creates nothing, any thread.
std::filesystem::path kit_dir();

// Relative paths of the engine kit.
namespace kit {
inline constexpr const char* kVersionFile = "ENGINE_VERSION";
inline constexpr const char* kDeveloperMarker = "velmora_server.py";
std::filesystem::path base_project(const std::filesystem::path& root);      // base
std::filesystem::path live_script(const std::filesystem::path& root);       // live/Velmora/__init__.py
std::filesystem::path agent_script(const std::filesystem::path& root);      // velmora/assistant/agent.py
std::filesystem::path app_prompt(const std::filesystem::path& root);        // velmora/assistant/APP_PROMPT.md
std::filesystem::path fastloader_dir(const std::filesystem::path& root);    // velmora/fastloader
std::filesystem::path menu_daemon(const std::filesystem::path& root);       // .../menu_daemon.py
std::filesystem::path index_samples(const std::filesystem::path& root);     // .../index_samples.py
std::filesystem::path index_plugins(const std::filesystem::path& root);     // .../index_plugins.py
std::filesystem::path plugin_catalogue(const std::filesystem::path& root);  // .../plugins.json
std::filesystem::path developer_python(const std::filesystem::path& root);  // audio_tools/.venv/bin/python
}  // namespace kit

}  // namespace velmora
