#pragma once
// Saved conversations: one file "chats/<id>.json" in the user data folder per
// conversation, listed newest first, read back and deleted. Main thread.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

// The error of save_chat and delete_chat for an id that is not one plain
// path component.
inline constexpr const char* kBadChatId = "That conversation's identifier is not valid.";

// user_dir() / "chats".
std::filesystem::path chats_dir();

// Replaces the conversation's file with {id, title, started_at, messages}.
// Fails with kBadChatId or write_json's text.
Result<json> save_chat(const std::string& id, const std::string& title, const std::string& started_at,
                       const json& messages);

// The error of delete_chat for a file name that is not one plain path
// component.
inline constexpr const char* kBadChatFile = "That conversation's file name is not valid.";

// The stored value unchanged; null for a bad id or file name, a missing or
// broken file. With a file (the name a listing gave), that file of the
// folder is read; else "<id>.json", whatever id the content holds.
json load_chat(const std::string& id, const std::optional<std::string>& file = std::nullopt);

// Deletes the file that load_chat would read; kBadChatId, kBadChatFile, or
// the OS text (also when it is gone).
Result<json> delete_chat(const std::string& id, const std::optional<std::string>& file = std::nullopt);

// [{file, id, started_at, title}] of every file that read_json would read
// whole (file: its name in the folder, which load_chat and delete_chat take,
// as a file's content may name another id), newest started_at first; the
// rest in listing order. write_json's own
// temporary files are left out. Never fails. The summaries are kept in memory
// (behind a lock, bounded by the folder) with each file's identity, size and
// times: a later listing parses only the files that changed since.
json list_chats();

}  // namespace velmora
