#pragma once
// The application log: Library/Logs/Velmora Studio/velmora.log in the home folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::diag {

// Appends one time-stamped line "<secs> [<tag>] <message>"; tags are
// "engine", "assistant" and "report". Failures are ignored.
void log(std::string_view tag, std::string_view message);

// Removes secrets (bearer tokens, JWT-shaped texts) from a text before it is
// written anywhere.
std::string redact(std::string_view text);

// HOME (alone; relative to the working folder without it) / Library / Logs /
// Velmora Studio / velmora.log. Computed on every call; touches nothing.
std::filesystem::path log_path();

}  // namespace velmora::diag
