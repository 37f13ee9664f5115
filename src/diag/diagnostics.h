#pragma once
// The diagnostics bundle of a problem report: versions, the Live and engine
// statuses, counts from the studio files and the last lines of three logs
// with the home folder written as "~". Nothing here fails: a part that cannot
// be read is empty or null. Any thread; takes no lock.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::diag {

struct DiagnosticsInput {
  std::string app_version;
  std::filesystem::path user_folder;                 // holds profile.json and the catalogues
  std::optional<std::filesystem::path> engine_root;  // none before an engine was chosen
  nlohmann::json live;                               // as ableton_status answers
  nlohmann::json engine_status;                      // as engine_status answers
};

// {app, engine, os, live, engine_status, studio, app_log, quick_add_log,
// live_log}. The texts are masked but not redacted: the report redacts the
// whole body it sends.
nlohmann::json diagnostics(const DiagnosticsInput& input);

// The file's last `count` lines joined by line feeds: invalid UTF-8 replaced,
// a carriage return before a line feed dropped, no empty line after a final
// line feed. Only regular files are read, from their end and at most 16 MiB
// of it; anything unreadable gives "".
std::string tail(const std::filesystem::path& path, std::size_t count);

// The text with every occurrence of HOME replaced by "~"; unchanged when HOME
// is unset or shorter than 2 bytes.
std::string mask(std::string_view text);

// {live: the Live preference folder, lines: its Log.txt's kept lines} for the
// newest Log.txt under HOME/Library/Preferences/Ableton; null when there is
// none (or HOME is not an absolute path).
nlohmann::json live_log();

// The system's name ("Linux "), its release (the PRETTY_NAME of os-release),
// " " and the machine's name.
std::string os_text();

// The four counts of the studio files; `profile` is profile.json as read.
nlohmann::json studio_counts(const std::filesystem::path& user_folder, const std::optional<nlohmann::json>& profile);

}  // namespace velmora::diag
