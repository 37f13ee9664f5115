// Which saved set Live has open, asked of the remote script, with a short
// cache because studio work asks several times within one piece of work.

#include <mutex>
#include <system_error>

#include "live/live.h"
#include "live/live_internal.h"
#include "platform/files.h"
#include "shell/json_files.h"
#include "shell/settings.h"

namespace velmora {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An absent answer is stored like a present one, so an entry without a path means Live was asked
// and gave none, while no entry means nothing is remembered.
struct LiveSetEntry {
  Clock::time_point at;
  std::optional<fs::path> answer;
};

struct LiveSetCache {
  std::mutex lock;
  std::optional<LiveSetEntry> entry;
};

// Allocated once and never destroyed, so the lock stays valid for threads still running while the
// process exits.
LiveSetCache& LIVE_SET() {
  static auto* instance = new LiveSetCache();
  return *instance;
}

// Exactly "als", lower case, after the last "." of the last component.
bool has_als_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  // A name that is just ".als" passes, while "Song.als.bak" fails because only the text after the
  // last dot counts.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "als") == 0;
}

std::optional<fs::path> newest_set_in(const fs::path& folder) {
  return platform::newest_entry(folder, [](const fs::path& entry) -> std::optional<std::uint64_t> {
    if (!has_als_extension(entry)) return std::nullopt;
    return platform::mtime_secs(entry);
  });
}

}  // namespace

// The reply's path may name a set or a folder. "/a/Song.als" is returned if it exists, and
// "/a/Song" is searched as a folder for its newest set. A missing or wrongly typed field gives
// nothing.
std::optional<fs::path> set_path_from(const std::optional<json>& reply) {
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) return std::nullopt;
  const auto path_value = result->find("path");
  if (path_value == result->end() || !path_value->is_string()) return std::nullopt;
  const std::string& text = path_value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  const fs::path path(text);
  if (has_als_extension(path)) {
    // With the error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    return std::nullopt;
  }
  return newest_set_in(path);
}

std::optional<fs::path> live_set_path_uncached_on(int port) {
  return set_path_from(ask_ableton_on(port, "get_session_path", json::object()));
}

std::optional<fs::path> live_set_path_uncached() { return live_set_path_uncached_on(settings().live_port); }

std::optional<fs::path> cached_live_set_path(const std::function<Clock::time_point()>& now,
                                             const std::function<std::optional<fs::path>()>& ask) {
  LiveSetCache& cache = LIVE_SET();
  {
    std::lock_guard guard(cache.lock);
    if (cache.entry) {
      // The cast drops the fraction: an answer 2.9 s old has age 2 and is reused, one of 3.0 s is
      // asked again.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now() - cache.entry->at).count();
      if (age <= 2) return cache.entry->answer;
    }
  }
  auto answer = ask();
  // Read after ask, which can block for seconds; dating the answer from before it would use up its
  // short life early. When two callers ask at once, the later store replaces the earlier.
  const auto arrived = now();
  std::lock_guard guard(cache.lock);
  cache.entry = LiveSetEntry{arrived, answer};
  return answer;
}

std::optional<fs::path> live_set_path() {
  return cached_live_set_path([] { return Clock::now(); }, [] { return live_set_path_uncached(); });
}

void forget_live_set_cache() {
  std::lock_guard guard(LIVE_SET().lock);
  LIVE_SET().entry.reset();
}

}  // namespace velmora
