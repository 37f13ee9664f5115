/*
 * Walks and removes folder chains far deeper than the number of folders the walk may keep open.
 * The stack enters folders by name, closes some on the way down and must reach them again on the
 * way up; removal has to cope with the same depth.
 */
#include "platform/folder_tree.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/process_probe.h"
#include "support/test_support.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> out;
  for (const FolderEntry& entry : entries) out.push_back(entry.name);
  return out;
}

TEST(FolderStack, AWalkDeeperThanTheBudgetHoldsAtMostItsDescriptorsAndComesBack) {
  TempDir temp;
  const fs::path chain = temp / "chain";
  velmora::testing::make_chain(chain, 100, "bottom");
  // Counted before the stack exists, so the later check measures only the descriptors the walk
  // itself adds.
  const std::size_t before = velmora::testing::open_descriptor_count();

  FolderStack stack(Links::keep);
  ASSERT_TRUE(stack.open_root(chain, Links::keep));
  const FileIdentity root = stack.top_identity();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(stack.enter("nest")) << i;
  EXPECT_EQ(names(stack.list_top()), std::vector<std::string>{"bottom"});
  EXPECT_LE(velmora::testing::open_descriptor_count(), before + kOpenFolders);

  while (stack.depth() > 1) stack.leave();
  // Equal identity shows that the way back ended in the very folder it started from.
  EXPECT_EQ(stack.top_identity(), root);
  EXPECT_EQ(names(stack.list_top()), std::vector<std::string>{"nest"});
  EXPECT_FALSE(stack.enter("bottom"));  // not in the root
}

TEST(RemoveTree, ADeepChainGoesWhole) {
  TempDir temp;
  const fs::path chain = temp / "chain";
  velmora::testing::make_chain(chain, 5000, "bottom.wav");
  // Siblings part of the way down make the walk come back to closed folders.
  fs::path forty = chain;
  // The side folder hangs 40 levels down, in the middle of the chain.
  for (int i = 0; i < 40; ++i) forty /= "nest";
  velmora::testing::write_file(forty / "side" / "t.wav", "");
  remove_tree(chain);
  EXPECT_FALSE(fs::exists(fs::symlink_status(chain)));
}

}  // namespace
}  // namespace velmora::platform
