#include "platform/files.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFile, EitherDurabilityReplacesTheTargetAndAFailureKeepsItAndLeavesNoTemporary) {
  for (const Durability durability : {Durability::none, Durability::synced}) {
    TempDir dir;
    write_file(dir / "target", "old");
    ASSERT_TRUE(replace_file(dir / "target", dir / ".staged", "new", durability).ok());
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"target"});

    fs::create_directories(dir / "folder" / "inside");  // a folder with content is never replaced
    const Status refused = replace_file(dir / "folder", dir / ".staged", "new", durability);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Is a directory");
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"folder", "target"}));

    const Status unwritable = replace_file(dir / "target", dir / "missing" / ".staged", "newer", durability);
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error(), "No such file or directory");
    EXPECT_EQ(read_file(dir / "target"), "new");
  }
}

}  // namespace
}  // namespace velmora::platform
