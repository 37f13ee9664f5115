/*
 * Gives the process an empty home folder and a loopback port just released, and puts the earlier
 * HOME and settings back on destruction. Both are saved before they are changed, so nested
 * instances must end in reverse order. The live set cache is dropped after each change of
 * settings.
 */
#pragma once
// A temporary HOME with Live closed, for the length of one benchmark.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "live/live.h"
#include "shell/settings.h"

namespace velmora {

// Binding to port 0 lets the kernel pick a free port; it must be read back before the close.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The benchmarks run one at a time, before any other thread reads HOME.
class BenchHome {
 public:
  BenchHome() : saved_settings_(settings()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", path_.c_str(), 1);
    Settings changed = saved_settings_;
    changed.live_port = closed_port();
    install_settings(changed);
    forget_live_set_cache();
  }
  ~BenchHome() {
    install_settings(saved_settings_);
    forget_live_set_cache();
    // An unset HOME is kept apart from an empty one, so it ends up unset again.
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> saved_home_;
  Settings saved_settings_;
};

}  // namespace velmora
