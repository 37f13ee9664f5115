#include "shell/json_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/os_error.h"
#include "shell/text.h"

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
  if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<json> read_json(const fs::path& path) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Only a regular file: a device such as /dev/zero never ends.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxJsonFile)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // a read error
    }
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxJsonFile) {  // it grew while being read
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return parse_json_text(text);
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

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process number in a temporary name of a write: ours
// (".velmora-<pid>-<n>.json.tmp") or the earlier "<target>.json.tmp-<pid>-<n>".
std::optional<pid_t> temporary_owner(std::string_view name) {
  std::string_view middle;
  if (name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix && name.size() > kTemporarySuffix.size() &&
      name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix) {
    middle = name.substr(kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  } else if (const auto at = name.rfind(".json.tmp-"); at != std::string_view::npos) {
    middle = name.substr(at + 10);
  } else {
    return std::nullopt;
  }
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos || !all_digits(middle.substr(0, dash)) || !all_digits(middle.substr(dash + 1))) {
    return std::nullopt;
  }
  if (dash > 9) return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(middle.substr(0, dash))));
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
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const auto owner = temporary_owner(it->path().filename().native());
    if (!owner || *owner <= 0 || *owner == ::getpid()) continue;
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;  // it may still be writing
    ::unlink(it->path().c_str());
  }
}

Status write_all(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(platform::last_os_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      return fail(platform::os_error_text(saved));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(platform::last_os_error());
  return ok_status();
}

}  // namespace

Result<std::string> write_json(const fs::path& path, const json& value) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
  }
  std::string bytes;
  bytes.reserve(128);
  bytes = format_json(value);

  remove_stale_temporaries(parent);
  // Each write has a short name of its own: two overlapping writes of one
  // target never rename a half-written file into place, and a long target
  // name (near the 255-byte limit) still leaves room for it.
  const std::string unique = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                             std::to_string(WRITE_COUNTER.fetch_add(1) + 1) + std::string(kTemporarySuffix);
  const fs::path temporary = parent.empty() ? fs::path(unique) : parent / unique;
  // A failed write removes its own temporary file: with unique names nothing
  // else would ever replace it.
  if (auto written = write_all(temporary, bytes); !written) {
    ::unlink(temporary.c_str());
    return fail(written.error());
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return fail(platform::os_error_text(saved));
  }
  return path_text(path);
}

std::uint64_t mtime_secs(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace velmora
