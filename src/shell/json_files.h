#pragma once
// The JSON file helpers every subsystem keeps its files with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/result.h"

namespace velmora {

using json = nlohmann::json;

// Nothing for a missing, unreadable, empty, non-UTF-8, BOM-prefixed, too deeply
// nested or unparsable file, and for anything but a regular file (a FIFO or
// a device is never opened for blocking reads). A file holding `null` gives
// the value null.
std::optional<json> read_json(const std::filesystem::path& path);

// Parses text with the same rules as read_json.
std::optional<json> parse_json_text(std::string_view text);

// Replaces the file in one step; answers the path as text or the OS error text.
Result<std::string> write_json(const std::filesystem::path& path, const json& value);

// The on-disk form: two-space indentation, sorted keys, no final newline,
// invalid UTF-8 replaced rather than thrown on.
std::string format_json(const json& value);

// Compact one-line form for the wire; never throws on invalid UTF-8.
std::string compact_json(const json& value);

// The name of the temporary sibling a write goes through, before the part
// that makes it unique to one write: "profile.json" -> "profile.json.tmp".
std::string temporary_name_base(const std::filesystem::path& target);

// Whole seconds since the epoch of the file's modification time (links
// followed); 0 on any error or before the epoch.
std::uint64_t mtime_secs(const std::filesystem::path& path);

// Deeper nesting than this is refused before parsing.
inline constexpr int kMaxJsonDepth = 256;

}  // namespace velmora
