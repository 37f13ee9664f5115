// velmora-driver: the native core without a window, spoken to in JSON lines.
// Standard output carries only answers and events, one compact object a line.

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "lib/run.h"
#include "shell/dispatch.h"
#include "shell/events.h"
#include "shell/json_files.h"
#include "shell/main_loop.h"
#include "shell/settings.h"

using namespace velmora;

namespace {

std::mutex OUTPUT_LOCK;
std::atomic<int> IN_FLIGHT{0};

void write_line(const json& object) {
  const std::string line = compact_json(object) + "\n";
  std::lock_guard guard(OUTPUT_LOCK);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "velmora-driver: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: velmora-driver [--backend URL] [--apikey KEY] [--ca FILE] [--resources DIR]\n"
               "       [--binaries DIR] [--live-port N] [--osascript PATH] [--open PATH]\n"
               "       [--update-endpoint URL] [--update-pubkey BASE64] [--no-setup]\n");
  std::exit(2);
}

struct Options {
  Settings settings;
  bool setup = true;
};

Options parse_options(int argc, char** argv) {
  Options options;
  Settings& s = options.settings;
  s.backend_url = "http://127.0.0.1:9";  // nothing listens there: no test reaches the internet
  s.headless = true;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-setup") {
      options.setup = false;
      continue;
    }
    if (i + 1 >= argc) usage("missing value for " + flag);
    const std::string value = argv[++i];
    if (flag == "--backend") {
      s.backend_url = value;
      while (!s.backend_url.empty() && s.backend_url.back() == '/') s.backend_url.pop_back();
    } else if (flag == "--apikey") {
      s.api_key = value;
    } else if (flag == "--ca") {
      s.ca_file = value;
    } else if (flag == "--resources") {
      s.resources_dir = value;
    } else if (flag == "--binaries") {
      s.binaries_dir = value;
    } else if (flag == "--live-port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 1 || port > 65535) usage("bad --live-port " + value);
      s.live_port = static_cast<int>(port);
    } else if (flag == "--osascript") {
      s.osascript = value;
    } else if (flag == "--open") {
      s.open_program = value;
    } else if (flag == "--update-endpoint") {
      s.update_endpoint = value;
    } else if (flag == "--update-pubkey") {
      s.update_pubkey = value;
    } else {
      usage("unknown flag " + flag);
    }
  }
  if (s.update_endpoint.empty()) {
    s.update_endpoint = s.backend_url + "/storage/v1/object/public/app-releases/latest.json";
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

void handle_line(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = parse_json_text(line);
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "velmora-driver: ignored a line that is not a JSON object\n");
    return;
  }
  const json& request = *parsed;
  if (auto it = request.find("deep_link"); it != request.end()) {
    // The deep-link layer drops an open event that is not a list of URLs.
    if (it->is_array()) forward_deep_link(url_list(*it));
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
    std::fprintf(stderr, "velmora-driver: ignored a line without a command name\n");
    return;
  }

  CommandCall call;
  call.name = cmd->get<std::string>();
  if (request.contains("bytes")) {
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
  const bool handled = platform ? handle_platform_call(call) : dispatch_command(call);
  if (!handled) {
    answer(id, fail(not_found_text(call.name)));
    --IN_FLIGHT;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  start_core(options.settings);
  set_event_sink([](const std::string& event, const json& payload) {
    json line = json::object();
    line["event"] = event;
    line["payload"] = payload;
    write_line(line);
  });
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

  pump_main_until([&] { return input_ended.load(); }, INT32_MAX);
  on_app_exit(the_app());
  // Answers still in flight get up to 5 s; then the run ends whatever is left.
  pump_main_until([] { return IN_FLIGHT.load() == 0; }, 5000);
  std::fflush(stdout);
  // Detached threads may still hold globals; skip static destructors.
  _exit(0);
}
