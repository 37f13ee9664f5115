// velmora-driver: the native core without a window, spoken to in JSON lines.
// Standard output carries only answers and events, one compact object a line.

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/run.h"
#include "app/settings_flags.h"
#include "base/text.h"
#include "platform/deep_links.h"
#include "shell/answer_once.h"
#include "shell/dispatch.h"
#include "shell/event_burst.h"
#include "shell/events.h"
#include "shell/json_files.h"
#include "shell/json_salvage.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

using namespace velmora;

namespace {

std::mutex OUTPUT_LOCK;
std::atomic<int> IN_FLIGHT{0};
// The event lines of the burst under way (under OUTPUT_LOCK), each
// {"event":...,"payload":...} with the keys in the order compact_json gives.
EventBurst& PENDING_EVENTS = *new EventBurst({"", "{\"event\":", ",\"payload\":", "}\n", "", ""});

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_line(const json& object) {
  const std::string line = compact_json(object) + "\n";
  std::lock_guard guard(OUTPUT_LOCK);
  write_out(PENDING_EVENTS.take() + line);
}

void hold_event_text(const std::string& event, std::string_view payload_text) {
  std::lock_guard guard(OUTPUT_LOCK);
  PENDING_EVENTS.hold(event, payload_text);
}

void hold_event_line(const std::string& event, const json& payload) { hold_event_text(event, compact_json(payload)); }

void write_held_events() {
  std::lock_guard guard(OUTPUT_LOCK);
  if (std::string burst = PENDING_EVENTS.take(); !burst.empty()) write_out(burst);
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "velmora-driver: %s\n", problem.c_str());
  std::fprintf(stderr, "usage: velmora-driver %s\n       [--no-setup]\n", kSettingsFlagsUsage);
  std::exit(2);
}

struct Options {
  Settings settings;
  bool setup = true;
};

Options parse_options(int argc, char** argv) {
  auto parsed = parse_settings_flags(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) usage(parsed.error());
  Options options;
  options.settings = std::move(parsed->settings);
  options.settings.headless = true;
  for (const auto& other : parsed->others) {
    if (other != "--no-setup") usage("unknown flag " + other);
    options.setup = false;
  }
  return options;
}

void answer(const json& id, const Result<json>& outcome) {
  json line = json::object();
  line["id"] = id;
  if (outcome.ok()) {
    line["ok"] = outcome.value();
  } else {
    line["err"] = outcome.error();
  }
  write_line(line);
}

std::vector<std::string> url_list(const json& value) {
  std::vector<std::string> urls;
  if (!value.is_array()) return urls;
  for (const auto& item : value) {
    if (item.is_string()) urls.push_back(item.get<std::string>());
  }
  return urls;
}

// The id of a line that does not parse, as far as the line can be read.
std::optional<json> leading_id(std::string_view line) { return leading_members(line, {"id"}).front(); }

void handle_line(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = parse_json_text(line);
  if (!parsed) {
    // Still answered when it carries an id, so the caller is never left waiting.
    const bool utf8 = is_valid_utf8(line);
    const std::string readable = utf8 ? std::string() : valid_utf8(line);
    std::optional<json> id;
    if (!utf8) {
      auto repaired = parse_json_text(readable);
      if (repaired && repaired->is_object() && repaired->contains("id")) id = (*repaired)["id"];
    }
    if (!id) id = leading_id(utf8 ? std::string_view(line) : std::string_view(readable));
    if (id) {
      answer(*id, fail(utf8 ? "The request is not valid JSON." : "The request is not valid UTF-8."));
      return;
    }
    std::fprintf(stderr, "velmora-driver: ignored a line that is not a JSON object\n");
    return;
  }
  if (!parsed->is_object()) {
    std::fprintf(stderr, "velmora-driver: ignored a line that is not a JSON object\n");
    return;
  }
  const json& request = *parsed;
  if (auto it = request.find("deep_link"); it != request.end()) {
    // The deep-link layer drops an open event that is not a list of URLs.
    // Through the handler the setup step registers, as the application's are.
    if (it->is_array()) platform::deliver_open_event(url_list(*it));
    return;
  }
  if (auto it = request.find("second_launch"); it != request.end()) {
    std::vector<std::string> arguments;
    if (it->is_array()) {
      for (const auto& item : *it) {
        if (item.is_string()) arguments.push_back(item.get<std::string>());
      }
    }
    std::error_code ec;
    on_second_launch(the_app(), arguments, std::filesystem::current_path(ec).string());
    return;
  }
  const json id = request.value("id", json());
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    if (request.contains("id")) {
      answer(id, fail("The request names no command: \"cmd\" must be a text."));
      return;
    }
    std::fprintf(stderr, "velmora-driver: ignored a line without a command name\n");
    return;
  }

  auto bytes = request.find("bytes");
  if (bytes != request.end() && !bytes->is_string()) {
    answer(id, fail("The request's \"bytes\" must be a base64 text."));
    return;
  }

  CommandCall call;
  call.name = cmd->get<std::string>();
  if (bytes != request.end()) {
    call.payload.raw_bytes = true;
  } else if (auto args = request.find("args"); args != request.end() && !args->is_null()) {
    call.payload.args = *args;
  }
  call.window = the_app().main_window();
  ++IN_FLIGHT;
  call.respond = [id](Result<json> outcome) {
    answer(id, outcome);
    --IN_FLIGHT;
  };
  const bool platform = call.name.rfind("plugin:", 0) == 0;
  const bool handled = handle_answered_once(call, [platform](CommandCall& handed) {
    return platform ? handle_platform_call(handed) : dispatch_command(handed);
  });
  if (!handled) {
    answer(id, fail(not_found_text(call.name)));
    --IN_FLIGHT;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  start_core(options.settings);
  set_event_sink(hold_event_line, write_held_events, hold_event_text);
  // An exit asked by a command ends the run like the end of input does.
  static std::atomic<bool> exit_asked{false};
  static std::atomic<int> exit_code{0};
  the_app().exit = [](int code) {
    exit_code = code;
    exit_asked = true;
  };
  // After a self-update: the exit handling, then the driver of the new
  // installation with the same flags, on the same standard streams.
  the_app().restart_into = [argv](const std::filesystem::path& program) {
    on_app_exit(the_app());
    write_held_events();
    std::fflush(stdout);
    std::string path = program.string();
    argv[0] = path.data();
    execv(path.c_str(), argv);
    std::fprintf(stderr, "velmora-driver: could not restart into %s\n", path.c_str());
    _exit(1);
  };
  if (options.setup) setup_app(the_app());

  std::atomic<bool> input_ended{false};
  // The reader only posts: every line is handled on the main loop, in order.
  start_detached([&input_ended] {
    std::string line;
    while (std::getline(std::cin, line)) {
      post_to_main([line] { handle_line(line); });
    }
    post_to_main([&input_ended] { input_ended = true; });
  });

  pump_main_until([&] { return input_ended.load() || exit_asked.load(); }, INT32_MAX);
  on_app_exit(the_app());
  // Answers still in flight get up to 5 s; then the run ends whatever is left.
  pump_main_until([] { return IN_FLIGHT.load() == 0; }, 5000);
  write_held_events();
  std::fflush(stdout);
  // Detached threads may still hold globals; skip static destructors.
  _exit(exit_asked.load() ? exit_code.load() : 0);
}
