#pragma once
// Shared by the snapshot tests: a temporary HOME, a stand-in Live on
// 127.0.0.1 wired into the settings, and small file helpers.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/live.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "support/fake_backend.h"
#include "support/fake_live.h"
#include "support/test_support.h"

namespace velmora::testing {

namespace fs = std::filesystem;

inline void set_mtime(const fs::path& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names in a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline LiveReply session_path(const fs::path& path) { return LiveReply::result({{"path", path.string()}}); }

// A temporary HOME and a stand-in Live for tests that call the store in
// this process.
class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() : home_env_("HOME", home.path().string()), saved_(settings()) {
    Settings changed = saved_;
    changed.live_port = live.port();
    install_settings(changed);
    forget_live_set_cache();
  }
  ~SnapshotTest() override {
    install_settings(saved_);
    forget_live_set_cache();
  }

  // What Live reports as its open set; an empty path: an unsaved set.
  void live_has(const fs::path& set) {
    live.on("get_session_path", session_path(set));
    forget_live_set_cache();
  }
  void live_has_unsaved_set() { live_has(fs::path()); }
  void live_closed() {
    Settings changed = settings();
    changed.live_port = testing::unused_port();
    install_settings(changed);
    forget_live_set_cache();
  }

  fs::path snapshots() const { return user_dir() / "snapshots"; }

  // A set file with these bytes and modification time.
  fs::path make_set(const std::string& name, const std::string& bytes, time_t mtime) {
    const fs::path set = home / "Projects" / name;
    write_file(set, bytes);
    set_mtime(set, mtime);
    return set;
  }

  TempDir home;
  FakeLive live;

 private:
  ScopedEnv home_env_;
  Settings saved_;
};

}  // namespace velmora::testing
