#include "studio/saved_chats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "studio/json_fields.h"
#include "studio/paths.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

fs::path chat_file(const std::string& id) { return chats_dir() / (id + ".json"); }

json summary_of(const json& content) {
  return {{"id", key_or_null(content, "id")},
          {"started_at", key_or_null(content, "started_at")},
          {"title", key_or_null(content, "title")}};
}

// The reads of one file: its head and its tail are enough for a file that
// write_json wrote, whose keys come sorted: id first, started_at and title
// last, the long messages between them.
constexpr std::size_t kEdge = 4096;

bool read_at(int fd, std::string& out, std::size_t size, off_t offset) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A value of the top-level object in the pretty form: the text between the
// key's line start and `until`, parsed on its own.
std::optional<json> value_between(std::string_view text, std::size_t from, std::size_t until) {
  if (from > until || until > text.size()) return std::nullopt;
  return parse_json_text(text.substr(from, until - from));
}

// {id, started_at, title} from the edges of a file in write_json's form;
// nothing when the edges do not have exactly that shape.
std::optional<json> summary_from_edges(std::string_view head, std::string_view tail) {
  constexpr std::string_view kHead = "{\n  \"id\": ";
  constexpr std::string_view kStarted = "\n  \"started_at\": ";
  constexpr std::string_view kTitle = ",\n  \"title\": ";
  constexpr std::string_view kEnd = "\n}";
  if (head.substr(0, kHead.size()) != kHead) return std::nullopt;
  const std::size_t id_end = head.find(",\n  \"", kHead.size());
  if (id_end == std::string_view::npos) return std::nullopt;
  auto id = value_between(head, kHead.size(), id_end);
  if (!id || !id->is_string()) return std::nullopt;

  if (tail.size() < kEnd.size() || tail.substr(tail.size() - kEnd.size()) != kEnd) return std::nullopt;
  const std::size_t title = tail.rfind(kTitle);
  if (title == std::string_view::npos) return std::nullopt;
  const std::size_t started = tail.rfind(kStarted, title);
  if (started == std::string_view::npos || started == 0 || tail[started - 1] != ',') return std::nullopt;
  auto started_at = value_between(tail, started + kStarted.size(), title);
  auto title_value = value_between(tail, title + kTitle.size(), tail.size() - kEnd.size());
  // Anything else between the keys (another key, a nested value) fails to
  // parse on its own and sends the file to the whole parse.
  if (!started_at || !started_at->is_string() || !title_value || !title_value->is_string()) return std::nullopt;
  return json{{"id", std::move(*id)}, {"started_at", std::move(*started_at)}, {"title", std::move(*title_value)}};
}

// The summary of one entry of the folder; nothing for an entry that is no
// regular file or holds no JSON. Never blocks on a FIFO.
std::optional<json> summarise(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<json> summary;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    std::string head, tail;
    if (size > 2 * kEdge && read_at(fd, head, kEdge, 0) && read_at(fd, tail, kEdge, info.st_size - kEdge)) {
      summary = summary_from_edges(head, tail);
    }
    if (!summary) {
      std::string whole;
      // Short reads (a file that shrank meanwhile) leave it out.
      if (read_at(fd, whole, size, 0)) {
        if (auto content = parse_json_text(whole)) summary = summary_of(*content);
      }
    }
  }
  ::close(fd);
  return summary;
}

// Leftovers of a write that never finished ("<id>.json.tmp-<pid>-<n>").
bool is_leftover(std::string_view name) { return name.find(".json.tmp") != std::string_view::npos; }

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
  if (::unlink(chat_file(id).c_str()) != 0) return fail(platform::last_os_error());
  return json(nullptr);
}

json list_chats() {
  std::vector<json> summaries;
  const int folder = ::open(chats_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    if (DIR* listing = ::fdopendir(::dup(folder))) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || entry->d_type == DT_DIR || is_leftover(name)) continue;
        if (auto summary = summarise(folder, entry->d_name)) summaries.push_back(std::move(*summary));
      }
      ::closedir(listing);
    }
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
