#include "shell/json_files.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "base/os_error.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Nesting depth of a JSON text, counting brackets outside strings.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<json> parse_json_text(std::string_view text) {
  // The parser would skip a byte-order mark; the files never carry one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  // JSON never holds a raw NUL byte; the parser would stop at one and take
  // "123\0junk" for 123.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<json> read_json(const fs::path& path) {
  const auto text = platform::read_regular_file(path, kMaxJsonFile);
  if (!text) return std::nullopt;
  return parse_json_text(*text);
}

std::string format_json(const json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

namespace {

std::atomic<std::uint64_t> WRITE_COUNTER{0};
constexpr std::string_view kTemporaryPrefix = ".velmora-";
constexpr std::string_view kTemporarySuffix = ".json.tmp";

// The process number in a temporary name of a write: ours
// (".velmora-<pid>-<n>.json.tmp") or the earlier "<target>.json.tmp-<pid>-<n>".
std::optional<std::int64_t> temporary_owner(std::string_view name) {
  std::string_view middle;
  if (name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix && name.size() > kTemporarySuffix.size() &&
      name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix) {
    middle = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  } else if (const auto at = name.rfind(".json.tmp-"); at != std::string_view::npos) {
    middle = name.substr(at + 10);
  } else {
    return std::nullopt;
  }
  return platform::temporary_pid(middle);
}

// Removes the temporary files that writes of ended processes left in the
// folder (a write killed between creating and renaming). Looked at once per
// folder and run: a leftover of this run is removed by its own write.
void remove_stale_temporaries(const fs::path& folder) {
  static auto* lock = new std::mutex();
  static auto* seen = new std::set<std::string>();
  {
    std::lock_guard guard(*lock);
    if (!seen->insert(folder.native()).second) return;
  }
  platform::remove_files_of_ended_processes(folder, temporary_owner);
}

}  // namespace

bool is_write_temporary(std::string_view name) { return temporary_owner(name).has_value(); }

Result<std::string> write_json(const fs::path& path, const json& value) {
  // Serialised before anything touches the disk, so that a value read_json
  // could never read back leaves the folder as it was.
  const std::string bytes = format_json(value);
  if (bytes.size() > kMaxJsonFile) return fail(kTooLargeToStore);

  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = platform::make_folders(parent); !made) return fail(made.error());
  }

  remove_stale_temporaries(parent);
  // Each write has a short name of its own: two overlapping writes of one
  // target never rename a half-written file into place, and a long target
  // name (near the 255-byte limit) still leaves room for it.
  const std::string unique = std::string(kTemporaryPrefix) + std::to_string(platform::process_id()) + "-" +
                             std::to_string(WRITE_COUNTER.fetch_add(1) + 1) + std::string(kTemporarySuffix);
  const fs::path temporary = parent.empty() ? fs::path(unique) : parent / unique;
  // A failed write removes its own temporary file: with unique names nothing
  // else would ever replace it.
  if (auto written = platform::replace_file(path, temporary, bytes, platform::Durability::none); !written) {
    return fail(written.error());
  }
  return path_text(path);
}

}  // namespace velmora
