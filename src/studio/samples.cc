/*
 * Counts audio files in sample folders and runs the engine's sample indexer. walk_audio does the
 * counting for both count_audio and detect_sample_banks, going through folders with an explicit
 * stack instead of recursion. index_samples lets the indexer write the index file, then answers
 * the same short summary that sample_index_info reads without a run. INDEXING keeps two runs from
 * overlapping.
 */
#include "studio/samples.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "engine/kit.h"
#include "platform/folder_tree.h"
#include "shell/json_files.h"
#include "shell/paths.h"
#include "studio/indexer_run.h"
#include "studio/json_fields.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

BusyFlag& INDEXING = *new BusyFlag();  // never destroyed: pool jobs may outlive main

// lower must already be in lower case, since only text is folded: "WAV" matches "wav", but nothing
// containing a capital in lower could match.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

struct KnownFolder {
  const char* relative;  // below the home folder, or absolute
  const char* label;
};

// Banks are listed in this order. Two rows may share a label, as both Splice folders do, and each
// one found becomes a bank of its own.
constexpr KnownFolder kKnownFolders[] = {
    {"Splice/sounds", "Splice"},
    {"Documents/Splice/sounds", "Splice"},
    {"Music/Ableton/User Library/Samples", "Ableton User Library"},
    {"Documents/Ableton/User Library/Samples", "Ableton User Library"},
    {"Documents/Native Instruments", "Native Instruments"},
    {"Music/Audio Music Apps", "Logic / Audio Music Apps"},
    {"/Applications/FL Studio 20.app/Contents/Resources/FL/Data/Patches/Packs", "FL Studio packs"},
};

json summary_of(const json& index) {
  return {{"banks", key_or_null(index, "banks")},
          {"file_count", key_or_null(index, "file_count")},
          {"updated", key_or_null(index, "updated")}};
}

fs::path sample_index_path() { return user_dir() / "sample_index.json"; }

}  // namespace

// "Kick.WAV" and "a.b.flac" pass; "wav" has no dot and "loop.wav.asd" ends in another extension,
// so both fail.
bool is_audio_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  return equals_ascii_lower(extension, "wav") || equals_ascii_lower(extension, "aif") ||
         equals_ascii_lower(extension, "aiff") || equals_ascii_lower(extension, "flac");
}

void walk_audio(const fs::path& folder, std::uint64_t& counter, std::uint64_t limit) {
  using platform::Links;
  platform::FolderStack stack(Links::follow);
  if (!stack.open_root(folder, Links::follow)) return;
  std::set<platform::FileIdentity> seen;
  // The root counts as seen from the start, so a link further down that leads back to it is not
  // walked again.
  seen.insert(stack.top_identity());

  // The folders still to enter below each folder of the stack.
  std::vector<std::vector<std::string>> pending;
  // Counts the top folder's files and notes its folders; false once the
  // limit is reached.
  auto take_top = [&]() -> bool {
    std::vector<std::string> folders;
    for (const platform::FolderEntry& entry : stack.list_top()) {
      // Checked before each entry, so a counter that arrives at or above limit adds nothing.
      // Returning false ends the whole walk, which is why pending need not be filled in that case.
      if (counter >= limit) return false;
      if (entry.name.front() == '.') continue;
      if (stack.is_folder(entry, Links::follow)) {
        folders.push_back(entry.name);
      } else if (is_audio_name(entry.name)) {
        ++counter;
      }
    }
    pending.push_back(std::move(folders));
    return true;
  };

  if (!take_top()) return;
  // pending and stack keep the same depth: each entered folder gets one list, and both are popped
  // together. With a.wav and a folder d in the root, and b.aiff and a link to the root in d, the
  // counter goes to 1, then 2; the link is entered, found in seen and left, and both lists run
  // empty.
  while (!pending.empty()) {
    auto& folders = pending.back();
    if (folders.empty()) {
      pending.pop_back();
      stack.leave();
      continue;
    }
    // The name is moved out before take_top runs, because its push_back may reallocate pending and
    // leave the folders reference dangling.
    const std::string name = std::move(folders.back());
    folders.pop_back();
    if (!stack.enter(name)) continue;
    // No list was pushed for this folder yet, so only the stack steps back.
    if (!seen.insert(stack.top_identity()).second) {
      stack.leave();
      continue;
    }
    if (!take_top()) return;
  }
}

// An empty path answers 0. An answer of 80000 means the limit was reached, and the folder may hold
// more.
json count_audio(const std::string& path) {
  std::uint64_t counter = 0;
  if (!path.empty()) walk_audio(fs::path(path), counter, kAudioFileLimit);
  return counter;
}

json detect_sample_banks() {
  const fs::path home = home_dir();
  json banks = json::array();
  for (const KnownFolder& known : kKnownFolders) {
    const fs::path relative(known.relative);
    const fs::path folder = relative.is_absolute() ? relative : home / relative;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    // Starts afresh for each folder, so the limit applies to each bank alone and not to their sum.
    std::uint64_t counter = 0;
    walk_audio(folder, counter, kAudioFileLimit);
    if (counter == 0) continue;
    banks.push_back({{"path", path_text(folder)}, {"label", known.label}, {"files", counter}, {"enabled", true}});
  }
  return banks;
}

json sample_index_info() {
  auto index = read_json(sample_index_path());
  if (!index) return nullptr;
  return summary_of(*index);
}

Result<json> index_samples() {
  BusyHold hold(INDEXING);
  if (!hold.held()) return fail("Your samples are already being indexed.");
  IndexerRun run;
  run.root = kit_dir();
  run.script = kit::index_samples(run.root);
  run.told = Told::by_stderr;
  run.start_failure = "Could not index your samples: ";
  run.fallback = "Could not index your samples.";
  if (auto ran = run_indexer(run); !ran) return fail(ran.error());
  auto index = read_json(sample_index_path());
  if (!index) return fail("The sample index could not be read back.");
  return summary_of(*index);
}

}  // namespace velmora
