#pragma once
// The application log: velmora.log in the log folder (shell/paths.h).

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

// log_dir() / velmora.log; empty (nothing is logged) without a log folder.
// Computed on every call; touches nothing.
std::filesystem::path log_path();

}  // namespace velmora::diag
