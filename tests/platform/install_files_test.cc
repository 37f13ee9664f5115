/*
 * Checks a tree writer and the removal of scratch folders against real folders on disk. Each tree
 * test opens a TreeWriter on a temporary root, adds entries through it by lists of path parts,
 * then looks at the disk with std::filesystem. An entry in the way is an ordinary answer and not
 * an error, so those checks unwrap two layers: first that the call worked, then what it placed.
 * The scratch folder test lowers this process's descriptor limit while it builds and removes very
 * deep trees.
 */
#include "platform/install_files.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/engine_kit.h"
#include "support/test_support.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// Each shape already on disk puts the next entry in the way, and nothing is
// written through a link, even to a folder outside the tree.
TEST(TreeWriter, AnEntryInTheWayIsReportedAndNothingIsWrittenThroughALink) {
  enum class Kind { file, folder, link };
  // The before step runs ahead of TreeWriter::open, so the writer meets a root where the entry
  // already stands.
  struct Case {
    std::string name;
    std::function<void(const fs::path& root, const fs::path& outside)> before;
    Kind kind;
    std::vector<std::string> path;
  };
  const std::vector<Case> cases = {
      {"a file where a folder must be", [](auto& root, auto&) { write_file(root / "a", "x"); }, Kind::file, {"a", "b"}},
      {"a link to a folder on the way",
       [](auto& root, auto& outside) { fs::create_directory_symlink(outside, root / "a"); },
       Kind::file,
       {"a", "b"}},
      {"a link to a folder as the folder",
       [](auto& root, auto& outside) { fs::create_directory_symlink(outside, root / "a"); },
       Kind::folder,
       {"a"}},
      {"a file as the folder", [](auto& root, auto&) { write_file(root / "a", "x"); }, Kind::folder, {"a"}},
      {"an existing file", [](auto& root, auto&) { write_file(root / "a", "x"); }, Kind::file, {"a"}},
      {"a dangling link as the file",
       [](auto& root, auto& outside) { fs::create_symlink(outside / "made", root / "a"); },
       Kind::file,
       {"a"}},
      {"an existing link as the link",
       [](auto& root, auto& outside) { fs::create_symlink(outside, root / "a"); },
       Kind::link,
       {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, outside;
    c.before(root.path(), outside.path());
    auto tree = TreeWriter::open(root.path());
    ASSERT_TRUE(tree.ok()) << tree.error();
    if (c.kind == Kind::file) {
      // An empty optional inside a good result means the path was taken, while a failed result
      // would mean the system refused.
      auto file = tree->add_file(c.path);
      ASSERT_TRUE(file.ok()) << file.error();
      EXPECT_FALSE(file->has_value());
    } else {
      auto placed = c.kind == Kind::folder ? tree->add_folder(c.path, 0755) : tree->add_link(c.path, "elsewhere");
      ASSERT_TRUE(placed.ok()) << placed.error();
      EXPECT_EQ(*placed, Placement::in_the_way);
    }
    // Checked for each kind: had the dangling link been followed, for example, a file named made
    // would now stand in the outside folder.
    EXPECT_TRUE(fs::is_empty(outside.path()));
  }
}

TEST(TreeWriter, WritesFilesFoldersAndLinksBelowTheRootWithTheirModes) {
  TempDir root;
  auto tree = TreeWriter::open(root.path());
  ASSERT_TRUE(tree.ok()) << tree.error();
  // The folder deep is never added by itself, so add_file has to make the missing folders on the
  // way to tool.
  const std::vector<std::string> bin = {"bin"}, tool = {"bin", "deep", "tool"}, link = {"bin", "deep", "alias"};
  ASSERT_EQ(*tree->add_folder(bin, 0750), Placement::placed);
  // The second call also sets the mode again: bin goes from 0750 to 0700, which the permission
  // check below expects.
  EXPECT_EQ(*tree->add_folder(bin, 0700), Placement::placed);  // an existing folder counts
  auto file = tree->add_file(tool);
  ASSERT_TRUE(file.ok() && file->has_value());
  ASSERT_TRUE(write_all((*file)->get(), "#!/bin/sh\n").ok());
  ASSERT_TRUE(set_mode(**file, 0755).ok());
  // The target is relative to the link's own folder, so alias leads to bin/deep/tool and reading
  // it gives the script's text.
  ASSERT_EQ(*tree->add_link(link, "tool"), Placement::placed);
  ASSERT_TRUE(tree->set_root_mode(0700).ok());

  EXPECT_EQ(read_file(root.path() / "bin" / "deep" / "alias"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(root.path() / "bin").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(root.path() / "bin" / "deep" / "tool").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(root.path()).permissions(), fs::perms(0700));
}

TEST(TreeWriter, ARootThatIsALinkIsNotOpened) {
  TempDir place;
  fs::create_directory(place.path() / "real");
  fs::create_directory_symlink(place.path() / "real", place.path() / "link");
  auto tree = TreeWriter::open(place.path() / "link");
  ASSERT_FALSE(tree.ok());
  // The root itself must be a real folder, even though the link here leads to one.
  EXPECT_EQ(tree.error(), "Not a directory");  // O_DIRECTORY | O_NOFOLLOW on a link
}

// A tree deeper than the descriptors a process may open, and longer than a
// path may be, goes with its scratch folder, dropped or swept.
TEST(ScratchFolder, ATreeOfAnyDepthGoesWithIt) {
  TempDir parent;
  // Declared after parent, so it is destroyed first and the old limit is back before the temporary
  // folder is removed.
  struct FewDescriptors {
    rlimit saved{};
    FewDescriptors() {
      ::getrlimit(RLIMIT_NOFILE, &saved);
      rlimit low = saved;
      // Only the soft limit drops, to 256 at most, because a process may raise that again up to
      // its hard limit without privileges. The chains of 1100 then cannot be removed with one open
      // descriptor for each level.
      low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
      ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  } few;
  {
    auto made = make_scratch_folder(parent.path(), ".scratch-");
    // The inner check matters too, since a good result may still hold no folder.
    ASSERT_TRUE(made && *made);
    velmora::testing::make_chain((*made)->path() / "new", 1100, "tool");
  }
  const pid_t dead = velmora::testing::reaped_pid();
  ASSERT_GT(dead, 0);
  // The name carries the id of a process that has already ended, as a folder left by a dead run
  // would. The lock file written below is held by nobody in this test, so the sweep may take the
  // folder.
  const fs::path left = parent / (".scratch-" + std::to_string(dead) + "-aaaaaa");
  velmora::testing::make_chain(left / "new", 1100, "tool");
  write_file(left / "lock", "");
  (void)sweep_scratch_folders(parent.path(), ".scratch-");
  // Covers both ways out: the folder dropped at the end of its scope and the one that was swept.
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

}  // namespace
}  // namespace velmora::platform
