/*
 * Answers questions about processes by reading /proc afresh on each call, so every result is a
 * snapshot that may be out of date at once. Files that can't be read give an empty, zero or false
 * answer instead of an exception, as a process may end at any moment. process_alive() builds on
 * status_field(), and group_has_live_members() on processes().
 */
#include "support/process_probe.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/text.h"

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

fs::path process_folder(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

}  // namespace

// The count includes the descriptor the iterator itself holds on the folder, so compare two counts
// rather than rely on one.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

std::optional<std::string> status_field(pid_t pid, std::string_view key) {
  std::ifstream status(process_folder(pid) / "status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the key directly: "Vm" does not match "VmSize:". The size test keeps
    // line[key.size()] in range.
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
      const std::size_t start = line.find_first_not_of(" \t", key.size() + 1);
      if (start == std::string::npos) return std::string();
      // For "VmSize:\t  123456 kB" start is 10 and the last non-blank is at 18, so 9 characters
      // are taken.
      return line.substr(start, line.find_last_not_of(" \t") + 1 - start);
    }
  }
  return std::nullopt;
}

bool has_descriptor(pid_t pid, int fd) {
  std::error_code ec;
  // Looks at the link itself, so a descriptor counts even when its target is a socket or a deleted
  // file.
  return fs::exists(fs::symlink_status(process_folder(pid) / "fd" / std::to_string(fd), ec));
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  const auto state = status_field(pid, "State");
  return state && state->find('Z') == std::string::npos;
}

bool group_has_live_members(pid_t group) {
  for (const ProcessEntry& entry : processes()) {
    if (entry.group == group && entry.state != 'Z') return true;
  }
  return false;
}

std::vector<ProcessEntry> processes() {
  std::vector<ProcessEntry> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!all_digits(name)) continue;
    std::ifstream file(it->path() / "stat");
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string stat = whole.str();
    // The name in parentheses may hold blanks and parentheses of its own.
    const auto close = stat.rfind(')');
    // The file of a process that has just ended reads as empty and is skipped here. For "42 (a) b)
    // S 1 42" the last parenthesis is at 8, so the fields start at 10 with "S 1 42".
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream fields(stat.substr(close + 2));
    ProcessEntry entry;
    entry.pid = static_cast<pid_t>(std::stol(name));
    long parent = 0, group = 0;
    if (!(fields >> entry.state >> parent >> group)) continue;
    entry.parent = static_cast<pid_t>(parent);
    entry.group = static_cast<pid_t>(group);
    found.push_back(entry);
  }
  return found;
}

}  // namespace velmora::testing
