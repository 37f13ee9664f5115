#pragma once
// Seams of the Live link for its own tests: the port and the clock given
// explicitly instead of taken from the settings and the system. Any thread,
// as the functions they stand for; the asks block on the loopback connection
// (ask_ableton_with's bounds), so not on the main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

// ask_ableton_with against an explicit port.
std::optional<nlohmann::json> ask_ableton_on(int port, const std::string& type, const nlohmann::json& params);

// Follows a reply's text across reads: where its one JSON value closes, and
// whether anything but blanks follows it. A bare scalar (a number, a word)
// has no closing mark and ends at a blank or when the peer closes. Not
// locked: one reader feeds it.
class ReplyScanner {
 public:
  enum class State { open, whole, broken };
  State feed(std::string_view bytes);
  // A top-level scalar short enough to be parsed after every read.
  bool short_scalar() const;

 private:
  enum class Kind { none, container, string, scalar };
  void close();
  static bool is_blank(char c);
  State state_ = State::open;
  Kind kind_ = Kind::none;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t seen_ = 0;
};

// live_set_path_uncached against an explicit port.
std::optional<std::filesystem::path> live_set_path_uncached_on(int port);

// The set path answer for one "get_session_path" reply (or none).
std::optional<std::filesystem::path> set_path_from(const std::optional<nlohmann::json>& reply);

// live_set_path with the clock and the uncached question given. The cache's
// lock is held only to read or store an answer, never across ask, so two
// callers at once may both ask.
std::optional<std::filesystem::path> cached_live_set_path(
    const std::function<std::chrono::steady_clock::time_point()>& now,
    const std::function<std::optional<std::filesystem::path>()>& ask);

}  // namespace velmora
