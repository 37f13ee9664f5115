#include "diag/log.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"
#include "shell/paths.h"

namespace velmora::diag {

namespace {

// `diag::WRITE`: the last lock of the program; taken by nothing it calls.
std::mutex& WRITE() {
  static auto* lock = new std::mutex();
  return *lock;
}

constexpr std::uintmax_t kRotateAbove = 2u * 1024 * 1024;
// One entry, its newline included, takes at most this much: a flood on one
// line costs a little of the 2 MiB, never both files.
constexpr std::size_t kMaxEntry = 64u * 1024;

// The entry, cut to kMaxEntry bytes with a marker that says how much of the
// message went; the cut never splits a UTF-8 sequence.
std::string entry(long long seconds, std::string_view tag, std::string_view message) {
  const std::string head = std::to_string(seconds) + " [" + std::string(tag) + "] ";
  if (head.size() + message.size() + 1 <= kMaxEntry) return head + std::string(message) + "\n";
  // Room for the marker with the longest count a message can have.
  constexpr std::size_t kMarkerRoom = 40;
  std::size_t keep = kMaxEntry > head.size() + kMarkerRoom ? kMaxEntry - head.size() - kMarkerRoom : 0;
  keep = std::min(keep, message.size());
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  return head + std::string(message.substr(0, keep)) + " [" + std::to_string(message.size() - keep) +
         " more bytes cut]\n";
}

// Lines of the engine's own chatter that say nothing worth keeping.
bool chatter(std::string_view message) {
  return message.find(" - INFO - ") != std::string_view::npos ||
         message.find("Processing request of type") != std::string_view::npos;
}

}  // namespace

std::filesystem::path log_path() {
  const auto folder = log_dir();
  return folder ? *folder / "velmora.log" : std::filesystem::path();
}

void log(std::string_view tag, std::string_view message) {
  const std::string trimmed = trim_white_space_end(message);
  if (trimmed.empty() || chatter(trimmed)) return;
  const std::string line_tag = redact(tag);
  const std::string line_message = redact(trimmed);

  std::lock_guard guard(WRITE());
  const std::filesystem::path path = log_path();
  if (path.empty()) return;
  if (path.has_parent_path()) (void)platform::make_folders(path.parent_path());

  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  if (!size_error && size > kRotateAbove) {
    std::filesystem::path rotated = path;
    rotated.replace_extension("log.1");
    (void)platform::rename_path(path, rotated);
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::string line = entry(seconds < 0 ? 0 : seconds, line_tag, line_message);

  // The log has nowhere to tell its own failure.
  (void)platform::append_to_file(path, line);
}

}  // namespace velmora::diag
