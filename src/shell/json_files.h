#pragma once
// The JSON file helpers every subsystem keeps its files with. Any thread: no
// lock is held across the disk, and two writes of one file never mix (each
// has a temporary of its own; the later rename wins). read_json and
// write_json block on the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

// Nothing for a missing, unreadable, empty, non-UTF-8, BOM-prefixed, too deeply
// nested or unparsable file, for anything but a regular file (a FIFO, a
// device, a folder) and for a file over kMaxJsonFile bytes. A file holding
// `null` gives the value null.
std::optional<json> read_json(const std::filesystem::path& path);

// Parses text with the same rules as read_json: one value and blanks around
// it; a NUL byte anywhere (which the parser takes for the end) is refused.
std::optional<json> parse_json_text(std::string_view text);

// Replaces the file in one step, through a temporary file of its own in the
// same folder (".velmora-<pid>-<n>.json.tmp"); answers the path as text or the
// OS error text. A value whose text would pass kMaxJsonFile, which read_json
// could not read back, fails with kTooLargeToStore and touches nothing. The
// first write into a folder in a run removes the temporary files that writes
// of ended processes left there.
Result<std::string> write_json(const std::filesystem::path& path, const json& value);

// Whether a file name is one of write_json's temporary names (or the
// "<target>.json.tmp-<pid>-<n>" of earlier versions); never a name that ends
// in ".json".
bool is_write_temporary(std::string_view name);

// The on-disk form: two-space indentation, sorted keys, no final newline,
// invalid UTF-8 replaced rather than thrown on.
std::string format_json(const json& value);

// Compact one-line form for the wire; never throws on invalid UTF-8.
std::string compact_json(const json& value);

// The largest file read_json reads (64 MiB), and so the largest write_json
// writes; no file of the program comes near.
inline constexpr std::size_t kMaxJsonFile = 64u << 20;

// write_json's refusal of a value over kMaxJsonFile.
inline constexpr const char* kTooLargeToStore = "The data is too large to store (over 64 MiB).";

// Deeper nesting than this is refused before parsing.
inline constexpr int kMaxJsonDepth = 256;

}  // namespace velmora
