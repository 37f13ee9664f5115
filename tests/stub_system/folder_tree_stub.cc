/*
 * Stands for a system with no folder tree to walk: open_root and enter fail, top gives -1 and
 * listings are empty. Of the functions that remove things only remove_whole_tree can report a
 * refusal; remove_tree and empty_folder silently do nothing.
 */
#include "platform/folder_tree.h"
#include "stub.h"

namespace velmora::platform {

FolderStack::~FolderStack() = default;
bool FolderStack::open_root(const std::filesystem::path&, Links) { return false; }
bool FolderStack::enter(const std::string&) { return false; }
void FolderStack::leave() {}
int FolderStack::top() { return -1; }
std::vector<FolderEntry> FolderStack::list_top() { return {}; }
bool FolderStack::is_folder(const FolderEntry&, Links) { return false; }
void remove_tree(const std::filesystem::path&) {}
Status remove_whole_tree(const std::filesystem::path&) { return stub::refused(); }
void empty_folder(const std::filesystem::path&, std::string_view) {}

}  // namespace velmora::platform
