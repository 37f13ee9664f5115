/*
 * Gives tests throwaway folders, scoped changes to process-wide state, file helpers, and a way to
 * call a command and wait for its answer. TempDir, ScopedEnv and GermanLocale do their work in the
 * constructor and undo it in the destructor, so overlapping scopes on the same variable or locale
 * must end in reverse order. isolated_env returns entries in the form apply_env reads, and
 * log_folder has to stay under the same state folder that isolated_env names.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "shell/main_loop.h"

namespace velmora::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and path_ is
  // taken from it only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // getenv points into the environment that setenv may change, hence the copy. A variable that was
  // set but empty is kept as an empty string, so it is restored and not unset.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

GermanLocale::GermanLocale() {
  if (const char* current = std::setlocale(LC_ALL, nullptr)) previous_ = current;
  ready_ = std::setlocale(LC_ALL, kName) != nullptr;
}

GermanLocale::~GermanLocale() { std::setlocale(LC_ALL, previous_.empty() ? "C" : previous_.c_str()); }

Result<json> call_command(const std::string& name, json args, int timeout_ms) {
  auto outcome = std::make_shared<std::optional<Result<json>>>();
  CommandCall call;
  call.name = name;
  call.payload.args = std::move(args);
  // The callback shares ownership of the slot, so an answer that comes after the timeout still has
  // a place to land.
  call.respond = [outcome](Result<json> answer) { outcome->emplace(std::move(answer)); };
  if (!dispatch_command(call)) return fail(not_found_text(name));
  if (!pump_main_until([&] { return outcome->has_value(); }, timeout_ms)) return fail("no answer");
  return std::move(**outcome);
}

std::optional<std::string> read_line_from(int fd, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0) continue;
    char c;
    // One byte per read leaves whatever follows the newline in the descriptor for the next reader.
    // At end of input, a line without its newline is dropped.
    if (::read(fd, &c, 1) <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

void apply_env(platform::Environment& environment, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      environment.remove(entry);
    } else {
      // The first equals sign splits: "A=b=c" sets A to "b=c", and "A=" sets A to an empty value.
      environment.set(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
}

std::vector<std::string> isolated_env(const TempDir& home) {
  return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
          "XDG_STATE_HOME=" + (home.path() / "state").string()};
}

std::filesystem::path log_folder(const TempDir& home) {
  return home.path() / "state" / "app.velmora-studio.studio" / "logs";
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void set_mtime(const std::filesystem::path& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void make_chain(const std::filesystem::path& top, int depth, const std::string& bottom) {
  std::filesystem::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "nest", 0755), 0);
    // The next folder is opened relative to the current one before that one is closed, so no path
    // grows with depth.
    const int next = ::openat(fd, "nest", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, bottom.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace velmora::testing
