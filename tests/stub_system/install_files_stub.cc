/*
 * Answers for a system that can install nothing: creating, opening, exchanging and changing modes
 * are refused, and the two permission questions get a no. TreeWriter::open gives no writer, so the
 * add functions have nothing to work on.
 */
#include "platform/install_files.h"
#include "stub.h"

namespace velmora::platform {

// Path and lock move together, so the new object takes over both. This is needed even here,
// because the result type of make_scratch_folder holds a ScratchFolder by value.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {}
ScratchFolder::~ScratchFolder() = default;
// The type allows for three outcomes: a folder, success without a folder, and an error. The stub
// gives the error.
Result<std::optional<ScratchFolder>> make_scratch_folder(const std::filesystem::path&, std::string_view) {
  return stub::refused();
}
ScratchSweep sweep_scratch_folders(const std::filesystem::path&, std::string_view) { return {}; }
bool may_write_in(const std::filesystem::path&) { return false; }
bool is_owner_executable(const std::filesystem::path&) { return false; }
Status make_private_folder(const std::filesystem::path&) { return stub::refused(); }
Status exchange_folders(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&) {
  return stub::refused();
}
Result<Fd> open_for_reading(const std::filesystem::path&) { return stub::refused(); }
Status rewind(const Fd&) { return stub::refused(); }
Result<TreeWriter> TreeWriter::open(const std::filesystem::path&) { return stub::refused(); }
Result<Placement> TreeWriter::add_folder(std::span<const std::string>, unsigned) { return stub::refused(); }
Result<Placement> TreeWriter::add_link(std::span<const std::string>, const std::string&) { return stub::refused(); }
Result<std::optional<Fd>> TreeWriter::add_file(std::span<const std::string>) { return stub::refused(); }
Status TreeWriter::set_root_mode(unsigned) { return stub::refused(); }
Status set_mode(const Fd&, unsigned) { return stub::refused(); }
Status copy_file_with_mode(const std::filesystem::path&, const std::filesystem::path&) { return stub::refused(); }

}  // namespace velmora::platform
