#include "diag/log.h"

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
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);

  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  if (!size_error && size > kRotateAbove) {
    std::filesystem::path rotated = path;
    rotated.replace_extension("log.1");
    std::filesystem::rename(path, rotated, ignored);
  }

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const std::string line = std::to_string(seconds < 0 ? 0 : seconds) + " [" + line_tag + "] " + line_message + "\n";

  // The log has nowhere to tell its own failure.
  (void)platform::append_to_file(path, line);
}

}  // namespace velmora::diag
