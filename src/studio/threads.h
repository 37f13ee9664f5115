#pragma once
// Each Live project's conversation thread on this computer: the file
// "threads/<name>.json" in the user data folder, with its messages and the
// project's memory notes, and which thread is the current one.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/paths.h"

namespace velmora {

// "<name>.json"; when that would pass the 255 bytes of a file name, the name
// cut at a character boundary, "-" and 16 hex digits of a hash of the whole
// name, then ".json". Shorter names keep their plain form.
std::string thread_file_name(const std::string& name);

// user_dir()/threads/thread_file_name(name); looks at nothing.
std::filesystem::path chat_path(const std::string& name);

// The file's JSON value as stored (any kind), or the default thread when it
// is missing, unreadable or not JSON.
nlohmann::json read_chat(const std::string& name);

// The thread of the set open in Live, else the newest thread file, else
// "Untitled"; a never-saved set gets one "Unsaved set N" for the whole run.
// Never fails.
std::string current_chat_name();

// The commands, each resolving the current thread anew.
nlohmann::json chat_history();
Result<nlohmann::json> chat_append(const std::string& role, const std::string& text);
Result<nlohmann::json> chat_remember(const std::string& note);
Result<nlohmann::json> chat_forget_thread();

// The same changes for a named thread (the commands resolve the name first).
// Changes of thread files are serialised, so overlapping calls lose nothing.
nlohmann::json history_of(const std::string& name);
Result<nlohmann::json> append_to_thread(const std::string& name, const std::string& role, const std::string& text);
Result<nlohmann::json> remember_in_thread(const std::string& name, std::string_view trimmed_note);
Result<nlohmann::json> forget_thread(const std::string& name);

// The note without Unicode White_Space at either end.
std::string trim_unicode_space(std::string_view text);

}  // namespace velmora
