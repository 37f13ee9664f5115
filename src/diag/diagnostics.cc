/*
 * Gathers the JSON bundle of a problem report from the studio files, the system's names and the
 * ends of the logs. Log text passes from read_end, which reads blocks backwards, through
 * tail_lines, which drops a partial first line and repairs the encoding, to join_lines and mask.
 * Live's log is also filtered line by line before it is cut to length. Parts that cannot be read
 * become null or empty text, and no state is kept between calls.
 */
#include "diag/diagnostics.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "diag/log.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/system_features.h"
#include "platform/system_info.h"
#include "shell/json_files.h"
#include "shell/paths.h"

namespace velmora::diag {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kAppLogLines = 300;
constexpr std::size_t kQuickAddLogLines = 80;
// Filtering comes before the cut: up to 6000 lines are examined, and the newest 150 of those kept
// are sent.
constexpr std::size_t kLiveLogExamined = 6000;
constexpr std::size_t kLiveLogSent = 150;
constexpr std::size_t kBlock = 64 * 1024;
// A log is read from its end; a growing Quick Add log or Live log costs no
// more than this.
constexpr std::size_t kMostTailBytes = 16u * 1024 * 1024;

// The end of a regular file holding at least `count` whole lines (or the
// whole file), and whether it starts at the file's start.
std::optional<std::string> read_end(const fs::path& path, std::size_t count, bool& from_start) {
  // Opened without blocking: a FIFO in place of a log must not hang the report.
  const auto file = platform::File::open(path);
  if (!file) return std::nullopt;
  // Asked of the open file rather than the path, so kind and size belong to the file that is read
  // even if the log is renamed meanwhile.
  const auto state = file->state();
  if (!state || state->kind != platform::FileKind::regular) return std::nullopt;

  // The size is taken once; what is appended while reading is left out.
  std::uint64_t position = state->size;
  std::vector<std::string> blocks;  // from the end backwards
  std::size_t total = 0, line_feeds = 0;
  // True only for the file's very last byte, so it must live outside the block loop.
  bool last_byte = true;
  // As many line feeds as lines wanted: the piece before the first may be
  // partial and is dropped.
  while (position > 0 && total < kMostTailBytes && line_feeds < count) {
    // The minimum is taken in 64 bits before narrowing. A file of 150000 bytes is read as 65536,
    // 65536 and then 18928.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(position, kBlock));
    position -= length;
    std::string block(length, '\0');
    if (!file->read_at(block.data(), length, position)) return std::nullopt;
    // For "a\nb\nc\n" and a count of 2, the final line feed is skipped and the other two are
    // counted; dropping the piece before the first leaves "b" and "c".
    for (std::size_t k = length; k-- > 0;) {
      // A final line feed ends the last line; it starts none.
      if (block[k] == '\n' && !last_byte) ++line_feeds;
      last_byte = false;
    }
    total += length;
    blocks.push_back(std::move(block));
  }
  std::string data;
  data.reserve(total);
  // The blocks were collected last one first, so walking them in reverse restores the file's
  // order.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) data += *it;
  from_start = position == 0;
  return data;
}

// Blank lines are kept, but a final line feed adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> tail_lines(const fs::path& path, std::size_t count) {
  if (count == 0) return {};
  bool from_start = false;
  auto data = read_end(path, count, from_start);
  if (!data) return {};
  std::string_view whole = *data;
  if (!from_start) {
    // The piece before the first line feed may be the end of a longer line.
    const std::size_t first = whole.find('\n');
    // Without any line feed, the bytes read are all part of one longer line, and nothing is
    // returned.
    whole = first == std::string_view::npos ? std::string_view() : whole.substr(first + 1);
  }
  // Repaired after the cut, so a character split by the start of the first block goes with the
  // partial line and leaves no replacement mark.
  auto lines = split_lines(valid_utf8(whole));
  // Whole blocks are read, so they often hold more lines than were asked for; the oldest go.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// Live's log says a lot; only what concerns Velmora, start-ups and failures
// is sent, never its connection chatter.
bool kept_live_line(std::string_view line) {
  // The dropped phrases are tested first and win: a line with both "Client handler" and "Error" is
  // not kept.
  for (std::string_view dropped :
       {"Received command", "Client handler", "Connection accepted", "Client disconnected"}) {
    if (contains(line, dropped)) return false;
  }
  for (std::string_view wanted : {"Velmora", "Started: Live", "Traceback", "Error", "Exception"}) {
    if (contains(line, wanted)) return true;
  }
  return false;
}

// Null means the file could not be read, which keeps it apart from a count of zero.
json count_or_null(const std::optional<json>& file, const std::function<json(const json&)>& count) {
  return file ? count(*file) : json(nullptr);
}

}  // namespace

std::string tail(const fs::path& path, std::size_t count) { return join_lines(tail_lines(path, count)); }

std::string mask(std::string_view text) {
  // Repaired in the same way as the log text, so that both spell the folder with the same bytes.
  const std::string home = valid_utf8(platform::environment_variable("HOME").value_or(""));
  // An empty HOME would match at every position without moving on, and the loop would not end; a
  // HOME of "/" would turn every slash into "~".
  if (home.size() < 2) return std::string(text);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(home, start);
    if (found == std::string_view::npos) break;
    out.append(text.substr(start, found - start));
    out += '~';
    // The search resumes behind the match: with HOME "/Users/me", "/Users/me/a" becomes "~/a".
    start = found + home.size();
  }
  out.append(text.substr(start));
  return out;
}

json live_log() {
  const auto home = absolute_home();
  if (!home) return nullptr;
  std::error_code error;
  // The error_code forms here and in the loop report failure without throwing.
  fs::directory_iterator it(*home / "Library" / "Preferences" / "Ableton", error);
  if (error) return nullptr;
  std::optional<fs::path> chosen;
  platform::FileTime chosen_time;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // A listing that breaks off part way still leaves the newest log found so far in use.
    if (error) break;
    const fs::path candidate = it->path() / "Log.txt";
    const auto state = platform::file_state(candidate);
    if (!state) continue;
    // Later entries win ties, as the listing order gives them.
    if (!chosen || state->modified >= chosen_time) {
      chosen = candidate;
      chosen_time = state->modified;
    }
  }
  if (!chosen) return nullptr;

  std::vector<std::string> kept;
  for (auto& line : tail_lines(*chosen, kLiveLogExamined)) {
    // Filtered before masking, so the phrases are compared with the text as Live wrote it.
    if (kept_live_line(line)) kept.push_back(std::move(line));
  }
  if (kept.size() > kLiveLogSent) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kLiveLogSent));
  return json{{"live", path_text(chosen->parent_path().filename())}, {"lines", mask(join_lines(kept))}};
}

std::string os_text() {
  return std::string(platform::kThisSystem.name) + " " + valid_utf8(platform::system_release()) + " " +
         valid_utf8(platform::machine_name());
}

json studio_counts(const fs::path& user_folder, const std::optional<json>& profile) {
  json studio = json::object();
  // Says only that the file could be read; its shape is checked below.
  studio["has_profile"] = profile.has_value();
  studio["plugins_in_catalogue"] = count_or_null(read_json(user_folder / "plugins.json"), [](const json& catalogue) {
    return json(catalogue.is_array() ? catalogue.size() : 0);
  });
  studio["samples_indexed"] = count_or_null(read_json(user_folder / "sample_index.json"), [](const json& index) {
    if (!index.is_object()) return json(0);
    const auto found = index.find("file_count");
    if (found == index.end()) return json(0);
    // Only whole numbers from zero up pass; a negative, a fraction or a text counts as 0.
    if (found->is_number_unsigned()) return *found;
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return *found;
    return json(0);
  });
  // Stays null both without a profile and when "sample_banks" is not a list, unlike the counts
  // above, which give 0 for a wrong shape.
  json banks = nullptr;
  if (profile && profile->is_object()) {
    const auto found = profile->find("sample_banks");
    if (found != profile->end() && found->is_array()) banks = found->size();
  }
  studio["sample_banks"] = banks;
  return studio;
}

json diagnostics(const DiagnosticsInput& input) {
  const auto profile = read_json(input.user_folder / "profile.json");
  json bundle = json::object();
  bundle["app"] = input.app_version;
  json engine = nullptr;
  if (input.engine_root) {
    // The file is parsed as JSON and its whole value goes into the bundle; without an engine
    // folder or a readable file, the entry stays null.
    if (auto version = read_json(*input.engine_root / "ENGINE_VERSION")) engine = std::move(*version);
  }
  bundle["engine"] = std::move(engine);
  bundle["os"] = os_text();
  bundle["live"] = input.live;
  bundle["engine_status"] = input.engine_status;
  bundle["studio"] = studio_counts(input.user_folder, profile);
  const fs::path app_log = log_path();
  // An empty path means there is no log folder, so nothing is opened.
  bundle["app_log"] = app_log.empty() ? std::string() : mask(tail(app_log, kAppLogLines));
  const auto logs = log_dir();
  bundle["quick_add_log"] = logs ? mask(tail(*logs / "VelmoraQuickAdd.log", kQuickAddLogLines)) : std::string();
  // Not masked here, because live_log masks its own lines.
  bundle["live_log"] = live_log();
  return bundle;
}

}  // namespace velmora::diag
