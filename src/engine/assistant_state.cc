// The Assistant state, stopping its process, and writing lines to it.

#include "engine/assistant.h"
#include "engine/engine_status.h"
#include "engine/kit.h"
#include "engine/uv.h"
#include "platform/files.h"
#include "shell/json_files.h"

namespace velmora {

Assistant& the_assistant() {
  static auto* instance = new Assistant();
  return *instance;
}

void kill_tree(platform::Child& process) {
  // Child::kill signals the group with killpg() and the process with kill(),
  // only while it was not reaped (its pid may since belong to another
  // process), then reaps it.
  process.kill();
}

void stop_child(Assistant& assistant) {
  {
    std::lock_guard guard(assistant.child_lock);
    if (assistant.child) {
      AssistantChild stopped = std::move(*assistant.child);
      assistant.child.reset();
      close_input(*stopped.input);
      kill_tree(stopped.process);
      // Dropping it closes its standard input and any pipe it still holds.
    }
  }
  assistant.busy = false;
}

Status write_message(AssistantInput& input, const json& message) {
  return queue_input(input, compact_json(message) + "\n");
}

namespace {

std::optional<CodeTime> modification_time(const std::filesystem::path& path) {
  const auto state = platform::file_state(path);
  if (!state) return std::nullopt;
  return CodeTime{state->modified.seconds, state->modified.nanoseconds};
}

bool earlier(const CodeTime& a, const CodeTime& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

}  // namespace

std::optional<CodeTime> agent_code_time() {
  const auto root = kit_dir();
  const auto agent = modification_time(kit::agent_script(root));
  const auto prompt = modification_time(kit::app_prompt(root));
  if (agent && prompt) return earlier(*agent, *prompt) ? prompt : agent;
  return agent ? agent : prompt;
}

}  // namespace velmora
