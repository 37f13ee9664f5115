#include "studio/saved_chats.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "studio/json_scan.h"
#include "studio/names.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

fs::path chat_file(const std::string& id) { return chats_dir() / (id + ".json"); }

// The file a call addresses: the listing's file name when the page gives
// one, else the id's; nothing (with the error text) for a name that would
// leave the folder.
Result<fs::path> addressed_file(const std::string& id, const std::optional<std::string>& file) {
  if (file) {
    if (!is_plain_component(*file)) return fail(kBadChatFile);
    return chats_dir() / *file;
  }
  if (!is_plain_component(id)) return fail(kBadChatId);
  return chat_file(id);
}

// The summaries of the last listing, by file name, so that a listing parses
// only the files that changed since. Bounded by the folder: names the last
// listing did not see are dropped, and past the caps nothing more is kept.
struct SummaryCache {
  struct Entry {
    // A rewrite through write_json gives a new inode, one in place a new
    // change time at the least.
    platform::FileState state;
    std::optional<json> summary;  // nothing: the file holds no JSON
    std::size_t bytes = 0;
    std::uint64_t seen = 0;  // the listing that last met the name
  };
  std::mutex lock;
  std::string folder;
  std::unordered_map<std::string, Entry> entries;
  std::size_t bytes = 0;
  std::uint64_t listings = 0;
};

constexpr std::size_t kMaxCachedFiles = 20000;
constexpr std::size_t kMaxCachedBytes = 16u << 20;

SummaryCache& SUMMARIES = *new SummaryCache();  // never destroyed, like the other process-wide state

// The summary of a file opened for reading, parsed whole with read_json's
// rules; nothing for an entry that is no regular file of a size read_json
// takes, or holds no JSON.
std::optional<json> summarise(const platform::File& file, const platform::FileState& state) {
  if (state.kind != platform::FileKind::regular || state.size == 0 || state.size > kMaxJsonFile) return std::nullopt;
  std::string whole(static_cast<std::size_t>(state.size), '\0');
  // Short reads (a file that shrank meanwhile) leave it out.
  if (!file.read_at(whole.data(), whole.size(), 0)) return std::nullopt;
  // Only the three keys are built: the messages are checked, not kept.
  static const std::vector<std::string_view> kKeys = {"id", "started_at", "title"};
  auto members = top_level_members(whole, kKeys);
  if (!members) return std::nullopt;
  return json{
      {"id", std::move((*members)[0])}, {"started_at", std::move((*members)[1])}, {"title", std::move((*members)[2])}};
}

// The summary of one entry of the folder, from the cache when the file is as
// it was then. Never blocks on a FIFO. Called with the cache's lock held.
std::optional<json> summary_for(SummaryCache& cache, const platform::Folder& folder, const std::string& name) {
  auto state = folder.state_of(name);
  if (!state || state->kind != platform::FileKind::regular) return std::nullopt;
  auto found = cache.entries.find(name);
  if (found != cache.entries.end() && found->second.state == *state) {
    found->second.seen = cache.listings;
    return found->second.summary;
  }
  // Taken before the read: a file whose change time is older than this is
  // told apart from any later change of it, which the file system stamps
  // with this clock or a later reading.
  const platform::FileTime now = platform::coarse_now();
  std::optional<json> summary;
  {
    const auto file = folder.open_file(name);
    if (!file) return std::nullopt;
    state = file->state();
    if (state) summary = summarise(*file, *state);
  }

  if (found != cache.entries.end()) {
    cache.bytes -= found->second.bytes;
    cache.entries.erase(found);
  }
  // A file changed within the clock's last tick could change again unseen.
  if (!state || !platform::later_change_shows(*state, now)) return summary;
  const std::size_t bytes = name.size() + (summary ? compact_json(*summary).size() : 0);
  if (cache.entries.size() >= kMaxCachedFiles || cache.bytes + bytes > kMaxCachedBytes) return summary;
  cache.entries.emplace(name, SummaryCache::Entry{*state, summary, bytes, cache.listings});
  cache.bytes += bytes;
  return summary;
}

// Drops the names the listing just made did not meet.
void forget_unseen(SummaryCache& cache) {
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    if (it->second.seen == cache.listings) {
      ++it;
    } else {
      cache.bytes -= it->second.bytes;
      it = cache.entries.erase(it);
    }
  }
}

}  // namespace

fs::path chats_dir() { return user_dir() / "chats"; }

Result<json> save_chat(const std::string& id, const std::string& title, const std::string& started_at,
                       const json& messages) {
  if (!is_plain_component(id)) return fail(kBadChatId);
  const json record = {{"id", id}, {"title", title}, {"started_at", started_at}, {"messages", messages}};
  if (auto written = write_json(chat_file(id), record); !written) return fail(written.error());
  return json(nullptr);
}

json load_chat(const std::string& id, const std::optional<std::string>& file) {
  auto path = addressed_file(id, file);
  if (!path) return nullptr;
  if (auto content = read_json(*path)) return *content;
  return nullptr;
}

Result<json> delete_chat(const std::string& id, const std::optional<std::string>& file) {
  auto path = addressed_file(id, file);
  if (!path) return fail(path.error());
  if (auto removed = platform::remove_file(*path); !removed) return fail(removed.error());
  return json(nullptr);
}

json list_chats() {
  std::vector<json> summaries;
  const fs::path folder_path = chats_dir();
  if (const auto folder = platform::Folder::open(folder_path)) {
    SummaryCache& cache = SUMMARIES;
    std::lock_guard guard(cache.lock);
    if (cache.folder != folder_path.native()) {
      cache.entries.clear();
      cache.bytes = 0;
      cache.folder = folder_path.native();
    }
    ++cache.listings;
    for (const platform::FolderEntry& entry : folder->entries()) {
      if (entry.kind == platform::FileKind::folder || is_write_temporary(entry.name)) continue;
      if (auto summary = summary_for(cache, *folder, entry.name)) {
        (*summary)["file"] = entry.name;
        summaries.push_back(std::move(*summary));
      }
    }
    forget_unseen(cache);
  }
  std::stable_sort(summaries.begin(), summaries.end(), [](const json& a, const json& b) {
    const json& first = a["started_at"];
    const json& second = b["started_at"];
    if (!first.is_string()) return false;
    if (!second.is_string()) return true;
    return first.get_ref<const std::string&>() > second.get_ref<const std::string&>();
  });
  json answer = json::array();
  for (json& summary : summaries) answer.push_back(std::move(summary));
  return answer;
}

}  // namespace velmora
