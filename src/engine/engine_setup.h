#pragma once
// The engine's start-up steps, shared by start_engine and its tests.

#include <filesystem>
#include <string>

#include "engine/engine.h"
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

}  // namespace engine

// The body of the detached engine start-up thread.
void engine_startup(App& app);

bool needs_setup();
bool analyser_ready(const std::filesystem::path& data);
bool menu_ready(const std::filesystem::path& data);
std::filesystem::path venv_python(const std::filesystem::path& environment);
Status prepare();

}  // namespace velmora
