// Installation of the shipped engine into the app data folder and of the
// Live remote script into Live's User Library.

#include <fstream>
#include <iterator>

#include "base/os_error.h"
#include "base/text.h"
#include "engine/engine_setup.h"
#include "platform/files.h"
#include "platform/folder_tree.h"
#include "platform/install_files.h"
#include "shell/paths.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string text_of(const std::error_code& ec) { return os_error_text(ec.value()); }

// An empty file gives an empty string, not nothing, so callers can tell it from a file that could
// not be opened.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A version file's text; nothing when missing, unreadable or not UTF-8.
std::optional<std::string> version_text(const fs::path& path) {
  // The bytes count as UTF-8 only if valid_utf8 hands them back unchanged. Nothing is trimmed, so
  // a trailing newline is part of the version.
  auto bytes = read_bytes(path);
  if (!bytes || valid_utf8(*bytes) != *bytes) return std::nullopt;
  return bytes;
}

// A reader never sees half of Live's script: the bytes go to "<name>.tmp"
// beside it, which is renamed over it.
Status replace_whole(const fs::path& target, const std::string& bytes) {
  return platform::replace_file(target, target.parent_path() / (target.filename().string() + ".tmp"), bytes,
                                platform::Durability::none);
}

}  // namespace

namespace engine {

// Copies depth first and stops at the first failure, leaving what was already copied in the
// target. A caller that needs all or nothing must copy into a staging folder, as init does.
Status copy_dir(const fs::path& source, const fs::path& target) {
  if (auto made = platform::make_folders(target); !made) return made;
  std::error_code ec;
  fs::directory_iterator listing(source, ec);
  if (ec) return fail(text_of(ec));
  for (const fs::directory_iterator end; listing != end; listing.increment(ec)) {
    const fs::path& entry = listing->path();
    const fs::path entry_target = target / entry.filename();
    // The entry itself, not what a link points at, decides.
    const bool folder = listing->symlink_status(ec).type() == fs::file_type::directory;
    if (ec) return fail(text_of(ec));
    // A file is copied with its permission bits, a link to one as the file.
    Status copied = folder ? copy_dir(entry, entry_target) : platform::copy_file_with_mode(entry, entry_target);
    if (!copied) return copied;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete. Only this check tells a partly read folder from a finished one.
  if (ec) return fail(text_of(ec));
  return ok_status();
}

Result<LiveScript> sync_live_script() {
  const fs::path user_library = user_library_dir();
  const Engine* engine = ENGINE.load();
  std::error_code ec;
  // A developer kit (managed is false) never touches Live's script, and a missing User Library is
  // no error: the answer is "unchanged" in both cases.
  if (!engine || !engine->managed || user_library.empty() || !fs::is_directory(user_library, ec)) {
    return LiveScript::unchanged;
  }
  const auto fresh = read_bytes(kit::live_script(engine->dir));
  if (!fresh) return LiveScript::unchanged;
  const fs::path target = live_script_dir() / "__init__.py";
  const auto current = read_bytes(target);
  // The contents decide, not a version number. A script that is there but cannot be read counts as
  // absent: it gets no backup, and the result is "installed".
  if (current && *current == *fresh) return LiveScript::unchanged;

  const std::string prefix = "Could not write Velmora's script into Live's User Library: ";
  if (auto made = platform::make_folders(target.parent_path()); !made) return fail(prefix + made.error());
  // Only one older script is kept: when C replaces B, the backup of A gives way to B. A failed
  // backup is ignored and does not hold up the update.
  if (current) (void)replace_whole(target.parent_path() / "__init__.py.previous", *current);
  if (auto written = replace_whole(target, *fresh); !written) return fail(prefix + written.error());
  // Python keeps compiled modules here. Without the folder, the next import compiles the new
  // source instead of reusing the old bytecode.
  platform::remove_tree(target.parent_path() / "__pycache__");
  return current ? LiveScript::updated : LiveScript::installed;
}

// Takes the first that applies: the engine already recorded, the shipped engine, a developer kit,
// else an error. It does not fill ENGINE itself; the caller stores the result.
Result<Engine> init() {
  const fs::path resources = resources_dir();
  const fs::path data = app_data_dir();
  fs::path candidate = kit_dir();
  const bool developer_kit = present(candidate / kit::kDeveloperMarker);
  if (const Engine* engine = ENGINE.load()) return *engine;

  const fs::path shipped = resources / "engine";
  // With an empty resources path, "shipped" would be the relative path "engine" and be looked up
  // in the working folder.
  if (!resources.empty() && present(shipped / kit::kVersionFile)) {
    const fs::path installed = engine_root_dir();
    const auto installed_version = version_text(installed / kit::kVersionFile);
    const auto shipped_version = version_text(shipped / kit::kVersionFile);
    // Any difference triggers the copy, so an older shipped version also replaces a newer
    // installed one. With no version installed, nothing differs from "1.2" and the engine is
    // copied.
    if (installed_version != shipped_version) {
      const std::string prefix = "Could not set up Velmora's engine: ";
      const fs::path staged = data / "engine.new";
      platform::remove_tree(staged);
      if (auto copied = copy_dir(shipped, staged); !copied) return fail(prefix + copied.error());
      // The old engine goes only once the full copy is staged, so a failed copy leaves it
      // untouched. If the program ends before the rename, the version file is missing and the next
      // start installs again.
      platform::remove_tree(installed);
      if (auto renamed = platform::rename_path(staged, installed); !renamed) return fail(prefix + renamed.error());
    }
    return Engine{installed, data, true};
  }
  if (developer_kit) return Engine{candidate, data, false};
  return fail("Velmora's engine is missing from this copy of the app. Reinstall Velmora Studio.");
}

}  // namespace engine
}  // namespace velmora
