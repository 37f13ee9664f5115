#pragma once
// The application log: Library/Logs/Velmora Studio/velmora.log in the home folder.

#include <string>
#include <string_view>

namespace velmora::diag {

// Appends one time-stamped line "<secs> [<tag>] <message>"; tags are
// "engine", "assistant" and "report". Failures are ignored.
void log(std::string_view tag, std::string_view message);

// Removes secrets (bearer tokens, JWT-shaped texts) from a text before it is
// written anywhere.
std::string redact(std::string_view text);

}  // namespace velmora::diag
