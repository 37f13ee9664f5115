// The engine root, the app data folder, uv and the environment of uv commands.

#include "base/text.h"
#include "engine/engine_setup.h"
#include "platform/program.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "shell/settings.h"

namespace velmora {

namespace fs = std::filesystem;

std::atomic<const Engine*> ENGINE{nullptr};

namespace {}  // namespace

// Tries the sources in falling priority and returns the first that applies. Only the folder from
// install.json is checked on disk here; VELMORA_KIT and the Downloads default are returned even
// when no such folder exists.
fs::path kit_dir() {
  if (const Engine* engine = ENGINE.load()) return engine->dir;
  if (auto kit = platform::environment_variable("VELMORA_KIT")) return fs::path(*kit);
  if (auto info = read_json(user_dir() / "install.json"); info && info->is_object()) {
    const auto found = info->find("kit");
    if (found != info->end() && found->is_string()) {
      fs::path folder(found->get<std::string>());
      // A recorded folder that was since moved or emptied lacks the marker, and the search goes on
      // to the default.
      if (present(folder / kit::kDeveloperMarker)) return folder;
    }
  }
  return home_dir() / "Downloads" / "Velmora";
}

namespace kit {
namespace {
fs::path assistant_dir(const fs::path& root) { return root / "velmora" / "assistant"; }
}  // namespace
fs::path base_project(const fs::path& root) { return root / "base"; }
fs::path live_script(const fs::path& root) { return root / "live" / "Velmora" / "__init__.py"; }
fs::path agent_script(const fs::path& root) { return assistant_dir(root) / "agent.py"; }
fs::path app_prompt(const fs::path& root) { return assistant_dir(root) / "APP_PROMPT.md"; }
fs::path fastloader_dir(const fs::path& root) { return root / "velmora" / "fastloader"; }
fs::path menu_daemon(const fs::path& root) { return fastloader_dir(root) / "menu_daemon.py"; }
fs::path index_samples(const fs::path& root) { return fastloader_dir(root) / "index_samples.py"; }
fs::path index_plugins(const fs::path& root) { return fastloader_dir(root) / "index_plugins.py"; }
fs::path plugin_catalogue(const fs::path& root) { return fastloader_dir(root) / "plugins.json"; }
fs::path developer_python(const fs::path& root) { return root / "audio_tools" / ".venv" / "bin" / "python"; }
}  // namespace kit

namespace engine {

fs::path uv() {
  const fs::path first = binaries_dir();
  // With an empty folder the joined path would be the relative "uv", matched against the working
  // directory, hence the first test.
  if (!first.empty() && present(first / "uv")) return first / "uv";
  for (const char* fixed : {"/opt/homebrew/bin/uv", "/usr/local/bin/uv"}) {
    if (present(fixed)) return fixed;
  }
  const fs::path local = fs::path(platform::environment_variable("HOME").value_or("")) / ".local" / "bin" / "uv";
  if (present(local)) return local;
  return "uv";
}

void apply_env(platform::Environment& environment) {
  environment.set("UV", uv().string());
  // A virtual environment active in the launching shell must not influence which one uv works
  // with.
  environment.remove("VIRTUAL_ENV");
  const Engine* engine = ENGINE.load();
  // An engine that is not the installed copy keeps uv's usual folders; the installed one has its
  // environment, cache and Python below the app data folder, apart from the user's own.
  if (!engine || !engine->managed) return;
  environment.set("UV_PROJECT_ENVIRONMENT", (engine->data / "venvs" / "base").string());
  environment.set("UV_PYTHON_PREFERENCE", "only-managed");
  environment.set("UV_CACHE_DIR", (engine->data / "uv-cache").string());
  environment.set("UV_PYTHON_INSTALL_DIR", (engine->data / "python").string());
  const fs::path analyser = engine->data / "venvs" / "analyser" / "bin" / "python";
  // Set only when the analyser's environment already has its Python, so this never adds a path
  // that was missing at the check.
  if (present(analyser)) environment.set("VELMORA_ANALYSER_PYTHON", analyser.string());
}

platform::Command uv_cmd(std::vector<std::string> arguments) {
  platform::Command command;
  command.program = uv().string();
  command.arguments = std::move(arguments);
  command.in = platform::Stream::to_null();
  command.out = platform::Stream::to_null();
  // run quotes the last line of stderr in its failure text, so without the pipe that reason would
  // be lost.
  command.err = platform::Stream::to_pipe();
  apply_env(command);
  return command;
}

std::optional<std::string> last_line(std::string_view output) { return last_text_line(valid_utf8(output)); }

// With the label "sync" and stderr ending in "no network", the error reads "sync: no network";
// with no line on stderr it reads "sync: failed".
Status run(const platform::Command& command, std::string_view label) {
  auto finished = platform::run_to_completion(command);
  if (!finished) return fail(std::string(label) + ": " + finished.error());
  if (finished->status.success()) return ok_status();
  const auto line = last_line(finished->err);
  return fail(std::string(label) + ": " + line.value_or("failed"));
}

}  // namespace engine
}  // namespace velmora
