/*
 * Drives the assistant inside the test process while a Python script plays the agent. Each send
 * goes through send_line_with with deps, whose functions read the harness's public fields, so a
 * test steers token, clock and mode by setting them. Events come back through the global event
 * sink into a shared list, which fills as the main loop is pumped. What the agent saw is read from
 * files in the record folder, by polling.
 */
#include "support/agent_harness.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/program.h"
#include "shell/events.h"
#include "shell/main_loop.h"

namespace velmora::testing {

using json = nlohmann::json;

std::string standin_agent_path() { return std::string(VELMORA_SOURCE_DIR) + "/tests/support/agent_standin.py"; }

// Starts from the real command, so its environment is kept and only the program and arguments
// change.
platform::Command standin_agent_command(const std::string& token) {
  platform::Command command = assistant_command(token);
  command.program = "python3";
  command.arguments = {standin_agent_path()};
  return command;
}

AgentHarness::AgentHarness() : assistant_(new Assistant()), events_(std::make_shared<std::vector<json>>()) {
  // As the program does first thing: a write to an agent that ended fails
  // with a text instead of ending the tests.
  platform::ignore_broken_pipes();
  // The sink holds its own share of the list, so the list lives as long as the sink does.
  auto events = events_;
  set_event_sink([events](const std::string& name, const json& payload) {
    if (name == "assistant") events->push_back(payload);
  });
  const auto base = std::chrono::steady_clock::now();
  // Time stands still unless a test moves clock_ns.
  deps.now = [this, base] { return base + std::chrono::nanoseconds(clock_ns.load()); };
  deps.token = [this]() -> Result<std::string> {
    if (token_error) return fail(*token_error);
    return token;
  };
  deps.code_time = [this] { return code; };
  deps.command = [this](const std::string& given) {
    platform::Command command = standin_agent_command(given);
    command.environment.set("AGENT_RECORD", record.path().string());
    if (!mode.empty()) command.environment.set("AGENT_MODE", mode);
    return command;
  };
}

AgentHarness::~AgentHarness() {
  // Noted before stop_child, since afterwards a running child could no longer be told from none.
  const bool had_child = [&] {
    std::lock_guard guard(assistant_->child_lock);
    return assistant_->child && assistant_->child->process.running();
  }();
  stop_child(*assistant_);
  // Let the reader finish so that its events do not reach the next test.
  if (had_child) wait_exit(5000);
  pump_main_until([] { return false; }, 20);
  set_event_sink(nullptr);
}

Result<json> AgentHarness::send(const json& message) {
  App app;
  return send_line_with(app, *assistant_, message, deps);
}

std::vector<json> AgentHarness::events() {
  pump_main_until([] { return false; }, 1);
  return *events_;
}

// Looks from the first event ever received, so one that came before the call also counts. Within a
// call each event is tested once.
bool AgentHarness::wait_event(const std::function<bool(const json&)>& pred, int timeout_ms) {
  std::size_t looked = 0;
  return pump_main_until(
      [&] {
        for (; looked < events_->size(); ++looked) {
          if (pred((*events_)[looked])) return true;
        }
        return false;
      },
      timeout_ms);
}

bool AgentHarness::wait_exit(int timeout_ms) {
  return wait_event([](const json& e) { return e.is_object() && e.value("type", "") == "exit"; }, timeout_ms);
}

// After the timeout it returns what there is, which may be fewer than n lines.
std::vector<std::string> AgentHarness::lines(std::size_t n, int timeout_ms) {
  std::vector<std::string> found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    found.clear();
    std::istringstream text(read_file(record.path() / "lines"));
    for (std::string line; std::getline(text, line);) found.push_back(line);
    if (found.size() >= n || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A file that does not parse yet gives a discarded value and is read again; after 15 seconds that
// value is returned.
json AgentHarness::env_of(long pid) {
  const auto path = record.path() / ("env-" + std::to_string(pid) + ".json");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    json value = json::parse(read_file(path), nullptr, false);
    if (!value.is_discarded() || std::chrono::steady_clock::now() > deadline) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmora::testing
