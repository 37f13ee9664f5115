#pragma once
// Runs the stand-in agent in this process through send_line's seams: a fake
// token and clock, python3 in place of uv, and the events collected.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/assistant_internal.h"
#include "support/test_support.h"

namespace velmora::testing {

class AgentHarness {
 public:
  AgentHarness();
  ~AgentHarness();

  Result<nlohmann::json> send(const nlohmann::json& message);
  // Events "assistant" received so far (after pumping the main loop).
  std::vector<nlohmann::json> events();
  // Pumps until an event satisfies pred; false after timeout_ms.
  bool wait_event(const std::function<bool(const nlohmann::json&)>& pred, int timeout_ms = 15000);
  bool wait_exit(int timeout_ms = 15000);
  // The lines the agents received, "<pid> <line>", once there are at least n.
  std::vector<std::string> lines(std::size_t n, int timeout_ms = 15000);
  nlohmann::json env_of(long pid);

  Assistant& assistant() { return *assistant_; }
  AssistantDeps deps;
  std::atomic<std::int64_t> clock_ns{0};
  std::string token = "token-one";
  std::optional<std::string> token_error;
  std::optional<CodeTime> code;
  std::string mode;  // AGENT_MODE
  TempDir record;

 private:
  Assistant* assistant_;  // never freed: detached readers keep using it
  std::shared_ptr<std::vector<nlohmann::json>> events_;
};

std::string standin_agent_path();
// The assistant's own command for token, with python3 running the stand-in
// agent in place of uv.
platform::Command standin_agent_command(const std::string& token);

}  // namespace velmora::testing
