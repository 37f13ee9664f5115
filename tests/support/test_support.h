#pragma once
// Small helpers shared by the tests: temporary folders, environment
// overrides, and calling commands through the real dispatcher.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/process.h"
#include "shell/dispatch.h"

namespace velmora::testing {

using json = nlohmann::json;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets the C locale's categories to a German one for one scope, as the
// window host's setlocale does under LANG=de_DE.UTF-8; ready() says
// whether the system has it (scripts/install-deps generates it). Test
// thread only: the C locale belongs to the whole process.
class GermanLocale {
 public:
  GermanLocale();
  ~GermanLocale();
  GermanLocale(const GermanLocale&) = delete;
  GermanLocale& operator=(const GermanLocale&) = delete;
  bool ready() const { return ready_; }
  static constexpr const char* kName = "de_DE.UTF-8";

 private:
  std::string previous_;
  bool ready_ = false;
};

// Calls a command through dispatch_command and runs the main loop until it
// answers (or timeout_ms passes: then an error "no answer").
Result<json> call_command(const std::string& name, json args = json::object(), int timeout_ms = 20000);

// One line read from a descriptor, waiting up to timeout_ms in all; nothing
// at its end or after the wait.
std::optional<std::string> read_line_from(int fd, int timeout_ms);

// Applies NAME=VALUE entries (set) and bare NAMEs (removed) to an environment.
void apply_env(platform::Environment& environment, const std::vector<std::string>& entries);

// HOME, XDG_DATA_HOME and XDG_STATE_HOME of a driver run inside one temporary
// folder; the logs land in log_folder(home).
std::vector<std::string> isolated_env(const TempDir& home);
std::filesystem::path log_folder(const TempDir& home);

// Writes a whole file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Sets the file's access and modification times to whole seconds since the
// epoch; a failure fails the test.
void set_mtime(const std::filesystem::path& path, time_t seconds);

// Makes a chain of `depth` nested folders named "nest" below top, with an
// empty file `bottom` in the deepest, by descriptors, since the whole path
// is longer than the system's path limit; a failure fails the test.
void make_chain(const std::filesystem::path& top, int depth, const std::string& bottom);

}  // namespace velmora::testing
