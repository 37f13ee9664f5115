// Conversation threads per Live project, in "threads" of the user data folder.

#include "studio/threads.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/clock.h"
#include "base/text.h"
#include "live/live.h"
#include "platform/files.h"
#include "shell/json_files.h"
#include "shell/paths.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Per thread; past this the oldest messages are dropped first.
constexpr std::size_t kMaxMessages = 200;
constexpr std::size_t kMaxNotes = 25;
// The answer when a file parses but has the wrong shape; the change stops before store, so the
// file stays as it was.
constexpr const char* kBroken = "broken chat file";

// The name given to a never-saved set, unset until first needed. The lock guards it because chat
// commands run as pool jobs.
struct UnsavedThread {
  std::mutex lock;
  std::optional<std::string> name;
};

// Allocated on first use and never freed, so the mutex stays usable while the process shuts down.
UnsavedThread& UNSAVED_THREAD() {
  static auto* instance = new UnsavedThread();
  return *instance;
}

// Held around each read-change-write of a thread file: the page sends the
// next append without waiting for the last, and two overlapping changes
// must not lose one of them.
std::mutex& THREAD_FILES() {
  static auto* instance = new std::mutex();
  return *instance;
}

// Both arrays must be present from the start: appending refuses a thread without "messages",
// remembering one without "memo".
json default_thread(const std::string& name) {
  return json{{"project", name}, {"memo", json::array()}, {"messages", json::array()}};
}

// The name goes back into chat_path, where a '/' would be taken as a folder separator.
std::string stem_text(const fs::path& path) {
  std::string text = valid_utf8(path.stem().native());
  for (char& c : text) {
    if (c == '/') c = '-';
  }
  return text;
}

// A shortened file name leads back to the same file: its stem is at most 233 + 17 = 250 bytes,
// which thread_file_name keeps in plain form.
std::string newest_thread() {
  const auto kept =
      platform::newest_entry(user_dir() / "threads", [](const fs::path& entry) -> std::optional<std::uint64_t> {
        if (entry.extension() != ".json") return std::nullopt;
        return platform::mtime_secs(entry);
      });
  return kept ? stem_text(*kept) : "Untitled";
}

std::string unsaved_thread() {
  UnsavedThread& unsaved = UNSAVED_THREAD();
  std::lock_guard guard(unsaved.lock);
  if (!unsaved.name) {
    // Takes the first number without a file: with sets 1 and 2 on disk, the name is "Unsaved set
    // 3". It is then kept, so the thread does not move to another number once its own file exists.
    for (unsigned long n = 1;; ++n) {
      std::string candidate = "Unsaved set " + std::to_string(n);
      std::error_code ec;
      if (!fs::exists(chat_path(candidate), ec)) {
        unsaved.name = std::move(candidate);
        break;
      }
    }
  }
  return *unsaved.name;
}

// Success answers null; the path that write_json reports is dropped.
Result<json> store(const std::string& name, const json& thread) {
  auto written = write_json(chat_path(name), thread);
  if (!written) return fail(written.error());
  return json(nullptr);
}

}  // namespace

std::string trim_unicode_space(std::string_view text) { return trim_white_space(text); }

std::string thread_file_name(const std::string& name) {
  constexpr std::size_t kNameMax = 255;  // bytes per path component
  constexpr std::string_view kExtension = ".json";
  // Names of up to 250 bytes fit unchanged, as 250 + 5 = 255.
  if (name.size() + kExtension.size() <= kNameMax) return name + std::string(kExtension);
  // FNV-1a: stable across runs and builds, so the thread is found again.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ull;
  // "-", 16 hex digits and the terminating zero.
  char tag[18];
  std::snprintf(tag, sizeof tag, "-%016llx", static_cast<unsigned long long>(hash));
  // 255 - 5 - 17 = 233 bytes of the name remain. The name has at least 251 bytes here, so
  // name[keep] below is always in range.
  std::size_t keep = kNameMax - kExtension.size() - (sizeof tag - 1);
  // Never in the middle of a character.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + tag + std::string(kExtension);
}

fs::path chat_path(const std::string& name) { return user_dir() / "threads" / thread_file_name(name); }

json read_chat(const std::string& name) {
  if (auto stored = read_json(chat_path(name))) return *stored;
  return default_thread(name);
}

// Tries the open set's path first and queries Live only when that gives no stem. Without a usable
// reply it cannot tell whether the set was ever saved, so it falls back to the newest thread.
std::string current_chat_name() {
  if (auto set = live_set_path()) {
    if (set->has_stem()) return stem_text(*set);
  }
  const auto reply = ask_ableton_with("get_session_path", json::object());
  if (!reply || !reply->is_object()) return newest_thread();
  const auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) return newest_thread();
  const auto path = result->find("path");
  // A non-empty path means the set has been saved, so it must not get an "Unsaved set" name; a
  // missing or empty one leads to unsaved_thread.
  if (path != result->end() && path->is_string() && !path->get_ref<const std::string&>().empty()) {
    return newest_thread();
  }
  return unsaved_thread();
}

// Shapes the stored value for reading and writes nothing back. A stored null gives only the
// project name, another non-object gives empty lists without a name, and an object keeps its other
// keys.
json history_of(const std::string& name) {
  json thread = read_chat(name);
  if (thread.is_null()) return json{{"project", name}};
  if (!thread.is_object()) return json{{"memo", json::array()}, {"messages", json::array()}};
  thread["project"] = name;
  return thread;
}

// The lock spans reading, changing and storing; taking it only around the store would let two
// appends start from the same old messages.
Result<json> append_to_thread(const std::string& name, const std::string& role, const std::string& text) {
  std::lock_guard guard(THREAD_FILES());
  json thread = read_chat(name);
  if (!thread.is_object()) return fail(kBroken);
  thread["project"] = name;
  auto messages = thread.find("messages");
  if (messages == thread.end() || !messages->is_array()) return fail(kBroken);
  messages->push_back(json{{"at", now_secs()}, {"role", role}, {"text", text}});
  // With 201 messages the first one goes; a longer stored list is cut to its last 200 in one step.
  if (messages->size() > kMaxMessages) {
    messages->erase(messages->begin(),
                    messages->begin() + static_cast<std::ptrdiff_t>(messages->size() - kMaxMessages));
  }
  return store(name, thread);
}

Result<json> remember_in_thread(const std::string& name, std::string_view trimmed_note) {
  std::lock_guard guard(THREAD_FILES());
  json thread = read_chat(name);
  if (!thread.is_object()) return fail(kBroken);
  thread["project"] = name;
  auto memo = thread.find("memo");
  if (memo == thread.end() || !memo->is_array()) return fail(kBroken);
  // Rebuilds the list without copies of this note, then adds it at the end. Repeating a note
  // therefore makes it the newest, and the last to be dropped by the limit.
  json kept = json::array();
  for (auto& note : *memo) {
    if (note.is_string() && note.get_ref<const std::string&>() == trimmed_note) continue;
    kept.push_back(std::move(note));
  }
  kept.push_back(std::string(trimmed_note));
  if (kept.size() > kMaxNotes) {
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - kMaxNotes));
  }
  *memo = std::move(kept);
  return store(name, thread);
}

// Clears only the messages; the memory notes and other keys of a stored object survive. A stored
// null is treated as an empty object, where append and remember refuse it.
Result<json> forget_thread(const std::string& name) {
  std::lock_guard guard(THREAD_FILES());
  json thread = read_chat(name);
  if (thread.is_null()) thread = json::object();
  if (!thread.is_object()) return fail(kBroken);
  thread["messages"] = json::array();
  return store(name, thread);
}

json chat_history() { return history_of(current_chat_name()); }

// The name is resolved before append_to_thread takes the file lock, so a slow reply from Live does
// not hold up other changes.
Result<json> chat_append(const std::string& role, const std::string& text) {
  return append_to_thread(current_chat_name(), role, text);
}

Result<json> chat_remember(const std::string& note) {
  const std::string trimmed = trim_unicode_space(note);
  // A blank note succeeds without querying Live or touching a file.
  if (trimmed.empty()) return json(nullptr);
  return remember_in_thread(current_chat_name(), trimmed);
}

Result<json> chat_forget_thread() { return forget_thread(current_chat_name()); }

}  // namespace velmora
