// The engine start-up thread: the Live remote script, the Python
// environments of the installed engine, then the Quick Add helper.

#include "base/text.h"
#include "engine/engine_setup.h"
#include "engine/startup.h"
#include "platform/folder_tree.h"
#include "shell/paths.h"
#include "shell/settings.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Python ends with a non-zero status when an import fails, so an environment that was created but
// never filled fails the test too. Blocks until the interpreter ends.
bool import_test(const fs::path& data, const char* environment, const char* modules) {
  const fs::path python = venv_python(data / "venvs" / environment);
  if (!present(python)) return false;
  platform::Command command;
  command.program = python.string();
  command.arguments = {"-c", modules};
  auto finished = platform::run_to_completion(command);
  return finished && finished->status.success();
}

// Builds from an empty folder each time. If the install step fails, the interpreter exists but the
// import test still fails, so the next start begins again here.
Status prepare_environment(const fs::path& folder, const char* create_label, const char* install_label,
                           const std::vector<std::string>& packages) {
  platform::remove_tree(folder);
  if (auto made = engine::run(engine::uv_cmd({"venv", path_text(folder)}), create_label); !made) return made;
  // Naming the interpreter ties the install to this environment rather than to one uv would find
  // by itself.
  std::vector<std::string> arguments = {"pip", "install", "--python", path_text(venv_python(folder))};
  arguments.insert(arguments.end(), packages.begin(), packages.end());
  return engine::run(engine::uv_cmd(std::move(arguments)), install_label);
}

}  // namespace

fs::path venv_python(const fs::path& environment) { return environment / "bin" / "python"; }

bool analyser_ready(const fs::path& data) {
  // These are import names; prepare lists the packages that provide them. An import added here
  // without its package would fail every time and have the environment rebuilt at each start.
  return import_test(data, "analyser", "import numpy, scipy, soundfile, mcp");
}

bool menu_ready(const fs::path& data) {
  // tkinter comes with the Python interpreter, not from the packages prepare installs, so this
  // also tests the interpreter itself.
  return import_test(data, "menu", "import Quartz, AppKit, ApplicationServices, tkinter");
}

bool needs_setup() {
  const Engine* engine = ENGINE.load();
  if (!engine || !engine->managed) return false;
  if (!present(venv_python(engine->data / "venvs" / "base"))) return true;
  if (!analyser_ready(engine->data)) return true;
  // Where the helper cannot run, its environment is never made.
  return settings().quick_add_helper && !menu_ready(engine->data);
}

// The base environment is synced on every call; the other two are rebuilt only when their import
// test fails. The first failure ends the work, so an analyser error leaves Quick Add unprepared.
Status prepare() {
  const Engine* engine = ENGINE.load();
  if (!engine || !engine->managed) return ok_status();
  const fs::path venvs = engine->data / "venvs";
  auto base = engine::run(engine::uv_cmd({"sync", "--directory", path_text(kit::base_project(engine->dir))}),
                          "Preparing Velmora's server");
  if (!base) return base;
  if (!analyser_ready(engine->data)) {
    auto analyser =
        prepare_environment(venvs / "analyser", "Preparing the audio analyser", "Installing the audio analyser",
                            {"numpy", "scipy", "soundfile", "matplotlib", "mcp<2"});
    if (!analyser) return analyser;
  }
  if (settings().quick_add_helper && !menu_ready(engine->data)) {
    auto menu = prepare_environment(
        venvs / "menu", "Preparing Quick Add", "Installing Quick Add",
        {"pyobjc-framework-Quartz", "pyobjc-framework-Cocoa", "pyobjc-framework-ApplicationServices"});
    if (!menu) return menu;
  }
  return ok_status();
}

void engine_startup(App&) {
  // A failure here is reported under its own key and does not stop the set-up below. An unchanged
  // script sends no patch, so "live_script" keeps its earlier value.
  auto live_script = engine::sync_live_script();
  if (!live_script) {
    set_engine_status({{"live_script", nullptr}, {"live_script_error", live_script.error()}});
  } else if (*live_script == engine::LiveScript::installed) {
    set_engine_status({{"live_script", "installed"}});
  } else if (*live_script == engine::LiveScript::updated) {
    set_engine_status({{"live_script", "updated"}});
  }
  if (needs_setup()) {
    // Sent before prepare, which blocks while uv works. When no set-up is needed, "setup" is not
    // patched at all.
    set_engine_status({{"setup", "running"}});
    if (auto prepared = prepare(); prepared) {
      set_engine_status({{"setup", "done"}});
    } else {
      set_engine_status({{"setup", "error"}, {"message", prepared.error()}});
    }
  }
  // Comes last because prepare may delete and rebuild the helper's environment. It also runs after
  // a failed set-up, since start_menu checks for its interpreter itself.
  start_menu();
}

}  // namespace velmora
