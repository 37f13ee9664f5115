// The Quick Add helper: started at the end of the engine start-up and when
// Quick Add is switched on, stopped when it is switched off and at exit.

#include <cctype>
#include <cstdint>
#include <mutex>

#include "base/text.h"
#include "engine/engine_status.h"
#include "engine/kit.h"
#include "engine/startup.h"
#include "engine/uv.h"
#include "platform/files.h"
#include "platform/program.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "shell/settings.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

struct MenuSlot {
  std::mutex lock;
  std::optional<platform::Child> child;
  bool exiting = false;  // the program is ending: nothing may start any more
};

// Never destroyed: the start-up thread may use it while the process ends.
MenuSlot& MENU = *new MenuSlot();

bool switched_off() {
  const auto state = read_json(user_dir() / "enhance_state.json");
  if (!state || !state->is_object()) return false;
  const auto enabled = state->find("enabled");
  return enabled != state->end() && enabled->is_boolean() && !enabled->get<bool>();
}

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A process number as pgrep prints it: an optional "+", digits, within 32 bits.
bool is_process_number(std::string_view line) {
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  if (line.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : line) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT32_MAX) return false;
  }
  return true;
}

// Whether pgrep finds a helper of this user already running.
bool helper_found() {
  platform::Command command;
  command.program = "pgrep";
  command.arguments = {"-u", std::to_string(platform::own_user_id()), "-f", "fastloader/menu_daemon.py"};
  command.out = platform::Stream::to_pipe();
  auto finished = platform::run_to_completion(command);
  if (!finished) return false;
  const std::string output = valid_utf8(finished->out);
  std::size_t start = 0;
  while (start <= output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (is_process_number(trimmed(std::string_view(output).substr(start, end - start)))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void start_menu() {
  // The switch is still stored; only the helper needs macOS.
  if (!settings().quick_add_helper) return;
  if (switched_off()) return;
  std::lock_guard hold(MENU.lock);
  if (MENU.exiting) return;
  if (MENU.child && MENU.child->running()) return;
  if (helper_found()) return;
  const Engine* engine = ENGINE.load();
  if (!engine) return;
  const fs::path python =
      engine->managed ? engine->data / "venvs" / "menu" / "bin" / "python" : kit::developer_python(engine->dir);
  std::error_code ec;
  if (!fs::exists(python, ec)) return;

  const auto logs = log_dir();
  // Without a log folder the helper's output goes nowhere rather than into
  // the working folder.
  const fs::path log = logs ? *logs / "VelmoraQuickAdd.log" : fs::path("/dev/null");
  if (logs) (void)platform::make_folders(*logs);
  platform::Command command;
  command.program = python.string();
  command.arguments = {kit::menu_daemon(engine->dir).string()};
  command.in = platform::Stream::to_null();
  command.out = platform::Stream::append_to(log);
  command.err = platform::Stream::append_to(log);
  auto started = platform::spawn(command);
  // A record held before (a helper that ended) is dropped unsignalled.
  MENU.child.reset();
  if (started) MENU.child = std::move(*started);
}

void stop_menu_at_exit() {
  {
    std::lock_guard hold(MENU.lock);
    // The start-up thread may still be preparing; its later start_menu must
    // not leave a helper behind the ended program.
    MENU.exiting = true;
  }
  stop_menu();
}

void stop_menu() {
  std::lock_guard hold(MENU.lock);
  if (!MENU.child) return;
  platform::Child child = std::move(*MENU.child);
  MENU.child.reset();
  child.kill();
}

}  // namespace velmora
