#include "studio/saved_chats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/os_error.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "studio/names.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

fs::path chat_file(const std::string& id) { return chats_dir() / (id + ".json"); }

// What tells one state of a file from another: a rewrite through write_json
// gives a new inode, one in place a new change time at the least.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileState of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }
  bool operator==(const FileState& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The summaries of the last listing, by file name, so that a listing parses
// only the files that changed since. Bounded by the folder: names the last
// listing did not see are dropped, and past the caps nothing more is kept.
struct SummaryCache {
  struct Entry {
    FileState state;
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

bool read_whole(int fd, std::string& out, std::size_t size) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The summary of a file opened for reading, parsed whole with read_json's
// rules; nothing for an entry that is no regular file of a size read_json
// takes, or holds no JSON.
std::optional<json> summarise(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > static_cast<off_t>(kMaxJsonFile)) {
    return std::nullopt;
  }
  std::string whole;
  // Short reads (a file that shrank meanwhile) leave it out.
  if (!read_whole(fd, whole, static_cast<std::size_t>(info.st_size))) return std::nullopt;
  // Only the three keys are built: the messages are checked, not kept.
  static const std::vector<std::string_view> kKeys = {"id", "started_at", "title"};
  auto members = top_level_members(whole, kKeys);
  if (!members) return std::nullopt;
  return json{
      {"id", std::move((*members)[0])}, {"started_at", std::move((*members)[1])}, {"title", std::move((*members)[2])}};
}

// The summary of one entry of the folder, from the cache when the file is as
// it was then. Never blocks on a FIFO. Called with the cache's lock held.
std::optional<json> summary_for(SummaryCache& cache, int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, 0) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  auto found = cache.entries.find(name);
  if (found != cache.entries.end() && found->second.state == FileState::of(info)) {
    found->second.seen = cache.listings;
    return found->second.summary;
  }
  // Taken before the read: a file whose change time is older than this is
  // told apart from any later change of it, which the file system stamps
  // with this clock or a later reading.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<json> summary;
  const bool examined = ::fstat(fd, &info) == 0;
  if (examined) summary = summarise(fd, info);
  ::close(fd);

  if (found != cache.entries.end()) {
    cache.bytes -= found->second.bytes;
    cache.entries.erase(found);
  }
  // A file changed within the clock's last tick could change again unseen.
  if (!examined || !before(info.st_ctim, now)) return summary;
  const std::size_t bytes = std::string_view(name).size() + (summary ? compact_json(*summary).size() : 0);
  if (cache.entries.size() >= kMaxCachedFiles || cache.bytes + bytes > kMaxCachedBytes) return summary;
  cache.entries.emplace(name, SummaryCache::Entry{FileState::of(info), summary, bytes, cache.listings});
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

json load_chat(const std::string& id) {
  if (!is_plain_component(id)) return nullptr;
  if (auto content = read_json(chat_file(id))) return *content;
  return nullptr;
}

Result<json> delete_chat(const std::string& id) {
  if (!is_plain_component(id)) return fail(kBadChatId);
  if (::unlink(chat_file(id).c_str()) != 0) return fail(last_os_error());
  return json(nullptr);
}

json list_chats() {
  std::vector<json> summaries;
  const fs::path folder_path = chats_dir();
  const int folder = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    SummaryCache& cache = SUMMARIES;
    std::lock_guard guard(cache.lock);
    if (cache.folder != folder_path.native()) {
      cache.entries.clear();
      cache.bytes = 0;
      cache.folder = folder_path.native();
    }
    ++cache.listings;
    if (DIR* listing = ::fdopendir(::dup(folder))) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || entry->d_type == DT_DIR || is_write_temporary(name)) continue;
        if (auto summary = summary_for(cache, folder, entry->d_name)) summaries.push_back(std::move(*summary));
      }
      ::closedir(listing);
    }
    forget_unseen(cache);
    ::close(folder);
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
