#include "diag/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "shell/paths.h"

namespace velmora::diag {

namespace {

// `diag::WRITE`: the last lock of the program; taken by nothing it calls.
std::mutex& WRITE() {
  static auto* lock = new std::mutex();
  return *lock;
}

constexpr std::uintmax_t kRotateAbove = 2u * 1024 * 1024;

// Length of the White_Space character that ends `text`, or 0.
size_t trailing_space_length(std::string_view text) {
  if (text.empty()) return 0;
  const unsigned char last = static_cast<unsigned char>(text.back());
  if (last == ' ' || (last >= 0x09 && last <= 0x0D)) return 1;
  auto ends = [&](std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
  };
  if (ends("\xC2\x85") || ends("\xC2\xA0")) return 2;
  if (ends("\xE1\x9A\x80") || ends("\xE2\x80\xA8") || ends("\xE2\x80\xA9") || ends("\xE2\x80\xAF") ||
      ends("\xE2\x81\x9F") || ends("\xE3\x80\x80")) {
    return 3;
  }
  if (text.size() >= 3 && text.substr(text.size() - 3, 2) == "\xE2\x80") {
    const unsigned char low = static_cast<unsigned char>(text.back());
    if (low >= 0x80 && low <= 0x8A) return 3;  // U+2000 to U+200A
  }
  return 0;
}

std::string_view trim_end(std::string_view text) {
  while (size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

// Lines of the engine's own chatter that say nothing worth keeping.
bool chatter(std::string_view message) {
  return message.find(" - INFO - ") != std::string_view::npos ||
         message.find("Processing request of type") != std::string_view::npos;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::filesystem::path log_path() {
  const auto folder = log_dir();
  return folder ? *folder / "velmora.log" : std::filesystem::path();
}

void log(std::string_view tag, std::string_view message) {
  const std::string_view trimmed = trim_end(message);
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

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, line);
  ::close(fd);
}

}  // namespace velmora::diag
