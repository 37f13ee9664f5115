#pragma once
// The link to Ableton Live: requests to the Velmora remote script over TCP on
// 127.0.0.1 (the settings' Live port), the open set's path, and the keys
// pressed in Live's window (platform/keystrokes.h).

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

// One request per connection; the whole reply exactly as received, or nothing
// when Live could not be asked or gave no complete JSON value. Blocks (at most
// 0.6 s to connect, 1.5 s per read, 5 s from the request on); a reply over
// 8 MiB counts as none. Callable from any thread.
std::optional<nlohmann::json> ask_ableton_with(const std::string& type, const nlohmann::json& params);

// ask_ableton_with("get_session_info", {}).
std::optional<nlohmann::json> ask_ableton();

// The answer of ableton_status for one reply (or none):
// {"connected": true, "tempo", "tracks"} or {"connected": false}.
nlohmann::json ableton_status_from(const std::optional<nlohmann::json>& reply);

// The saved set open in Live, asked every time; nothing when Live does not
// answer or names nothing that exists.
std::optional<std::filesystem::path> live_set_path_uncached();

// As live_set_path_uncached, reusing an answer (present or absent) while its
// age in whole seconds is at most 2.
std::optional<std::filesystem::path> live_set_path();

// Save in Live (Ctrl+S under Wine, Command-S on macOS; the settings'
// osascript, when one is given, runs the AppleScript form); the user's
// sentence on failure. Blocks; any thread but the main one.
Status press_save_in_live();

// New set in Live (answering Live's question to save first); succeeds when
// Live is not running. Blocks; any thread but the main one.
Status close_set_in_live();

// For tests: forgets the cached set path.
void forget_live_set_cache();

}  // namespace velmora
