#pragma once
// The one state object handed to commands: the assistant process and its
// counters. The process-handling fields live with the assistant code.

#include <atomic>
#include <cstdint>

namespace velmora {

struct AssistantProcess;  // defined by the assistant process code

struct Assistant {
  std::atomic<bool> busy{false};             // an answer is in progress
  std::atomic<std::uint64_t> generation{0};  // assistant starts
  std::atomic<std::uint64_t> turn{0};        // user messages
};

// The one instance, registered at start-up and never destroyed.
Assistant& the_assistant();

// Stops the running assistant process, if any (sign-out, removal, replacement).
void stop_child(Assistant& assistant);

}  // namespace velmora
