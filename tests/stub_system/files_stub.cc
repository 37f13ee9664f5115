/*
 * Answers as a system on which no file or folder can be found. Opening and looking up give
 * nullopt, listings are empty, and changes to the disk are refused. Since File::open and
 * Folder::open yield no object, the member functions mainly complete the interface.
 */
#include "platform/files.h"
#include "stub.h"

namespace velmora::platform {

FileTime coarse_now() { return {}; }
bool later_change_shows(const FileState&, FileTime) { return false; }
std::optional<FileState> file_state(const std::filesystem::path&, Links) { return std::nullopt; }
std::optional<File> File::open(const std::filesystem::path&) { return std::nullopt; }
std::optional<FileState> File::state() const { return std::nullopt; }
// The buffer is left as it was, so the false is all that tells a caller it holds no data.
bool File::read_at(char*, std::size_t, std::uint64_t) const { return false; }
// nullopt keeps this apart from an empty string, which would stand for a file that was read and
// has no bytes.
std::optional<std::string> read_regular_file(const std::filesystem::path&, std::size_t) { return std::nullopt; }
std::optional<Folder> Folder::open(const std::filesystem::path&) { return std::nullopt; }
std::vector<FolderEntry> Folder::entries() const { return {}; }
std::optional<FileState> Folder::state_of(const std::string&) const { return std::nullopt; }
std::optional<File> Folder::open_file(const std::string&) const { return std::nullopt; }
std::vector<FolderEntry> list_folder(int) { return {}; }
Status replace_file(const std::filesystem::path&, const std::filesystem::path&, std::string_view, Durability) {
  return stub::refused();
}
// There is no return value to refuse with, so it does nothing, and the callback is not called.
void remove_files_of_ended_processes(const std::filesystem::path&, std::optional<std::int64_t> (*)(std::string_view)) {}
Status append_to_file(const std::filesystem::path&, std::string_view) { return stub::refused(); }
Status remove_file(const std::filesystem::path&) { return stub::refused(); }
Status make_folders(const std::filesystem::path&) { return stub::refused(); }
Status rename_path(const std::filesystem::path&, const std::filesystem::path&) { return stub::refused(); }

}  // namespace velmora::platform
