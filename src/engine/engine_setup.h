#pragma once
// The engine's start-up steps, shared by start_engine and its tests.

#include <filesystem>
#include <string>

#include "engine/engine_status.h"
#include "engine/kit.h"
#include "engine/uv.h"
#include "shell/app.h"

namespace velmora {

// Whether the path's metadata can be read, links followed.
inline bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

namespace engine {

// The decision of the engine root (ENGINE itself is filled by the caller).
Result<Engine> init();

// Copies a folder tree, keeping permission bits; a link to a folder (or
// anything else that is not a regular file once links are followed) fails
// the copy. The OS error text of the first failure.
Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

enum class LiveScript { unchanged, installed, updated };

// Installs or refreshes the Live remote script into live_script_dir(); the
// error text "Could not write Velmora's script into Live's User Library:
// <OS text>" on failure.
Result<LiveScript> sync_live_script();

}  // namespace engine

// The body of the detached engine start-up thread.
void engine_startup(App& app);

bool needs_setup();
bool analyser_ready(const std::filesystem::path& data);
bool menu_ready(const std::filesystem::path& data);
std::filesystem::path venv_python(const std::filesystem::path& environment);
Status prepare();

}  // namespace velmora
