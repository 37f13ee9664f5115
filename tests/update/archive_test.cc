#include "update/archive.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/release_kit.h"
#include "update/update_testing.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

TEST(UpdateArchive, UnpacksTheTopFolderWithModesAndInsideLinks) {
  ReleaseKit kit;
  TempDir dir;
  fs::create_directory(dir / "new");
  const std::string package = kit.package({{"top", "dir", "", 0755},
                                           {"top/bin/run", "file", "#!/bin/sh\n", 0755},
                                           {"top/lib/data.txt", "file", "data", 0600},
                                           {"top/lib/current", "symlink", "data.txt"},
                                           {"top/bin/data", "symlink", "../lib/data.txt"}});
  ASSERT_TRUE(unpack_package(package, dir / "new"));
  EXPECT_EQ(read_file(dir / "new" / "bin" / "data"), "data");
  EXPECT_EQ(fs::status(dir / "new" / "bin" / "run").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(dir / "new" / "lib" / "current"), "data.txt");
}

TEST(UpdateArchive, RefusesEveryUnsafeShape) {
  ReleaseKit kit;
  const std::string kUnsafe = "The update package holds an unsafe member: ";
  const std::string kOne = "The update package must hold exactly one top-level folder.";
  struct Case {
    const char* name;
    std::vector<ArchiveMember> members;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"two top folders", {{"a/x", "file", "1"}, {"b/y", "file", "2"}}, kOne},
      {"a file at the top", {{"top/x", "file", "1"}, {"README", "file", "2"}}, kOne},
      {"empty", {}, kOne},
      {"../ member", {{"top/x", "file", "1"}, {"top/../../evil", "file", "2"}}, kUnsafe + "top/../../evil"},
      {"absolute member", {{"/top/x", "file", "1"}}, kUnsafe + "/top/x"},
      {"link out of the folder", {{"top/x", "symlink", "../../etc/passwd"}}, kUnsafe + "top/x"},
      {"absolute link", {{"top/x", "symlink", "/etc"}}, kUnsafe + "top/x"},
      {"link up after down", {{"top/a", "symlink", "."}, {"top/l", "symlink", "a/../x"}}, kUnsafe + "top/l"},
      {"write through a link", {{"top/d", "symlink", "."}, {"top/d/f", "file", "x"}}, kUnsafe + "top/d/f"},
      {"hard link", {{"top/x", "file", "1"}, {"top/y", "hardlink", "top/x"}}, kUnsafe + "top/y"},
      {"pipe", {{"top/p", "fifo", ""}}, kUnsafe + "top/p"},
      {"duplicate", {{"top/x", "file", "1"}, {"top/x", "file", "2"}}, kUnsafe + "top/x"},
  };
  std::vector<std::vector<ArchiveMember>> lists;
  for (const Case& c : cases) lists.push_back(c.members);
  lists.push_back({{"top/x", "file", std::string(5000, 'x')}});
  const auto archives = kit.packages(lists);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "new");
    auto unpacked = unpack_package(archives[i], dir / "new");
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), c.error);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
  }
  TempDir dir;
  EXPECT_EQ(unpack_package("not gzip", dir.path()).error(), "The update package is not a valid .tar.gz archive.");
  const std::string& cut = archives.back();
  EXPECT_EQ(unpack_package(cut.substr(0, cut.size() / 2), dir.path()).error(),
            "The update package is not a valid .tar.gz archive.");
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// The archive as scripts/package makes it, with GNU tar, long names included.
TEST(UpdateArchive, UnpacksWhatThePackageScriptBuilds) {
  TempDir dir;
  const std::string long_name(150, 'n');
  write_file(dir / "stage" / "velmora-studio-0.2.0" / "velmora-studio", "program");
  write_file(dir / "stage" / "velmora-studio-0.2.0" / "engine" / long_name, "long");
  platform::Command tar;
  tar.program = "tar";
  tar.arguments = {"--format=gnu",
                   "--hard-dereference",
                   "--owner=0",
                   "--group=0",
                   "--numeric-owner",
                   "-czf",
                   (dir / "p.tar.gz").string(),
                   "-C",
                   (dir / "stage").string(),
                   "velmora-studio-0.2.0"};
  auto made = platform::run_to_completion(tar);
  ASSERT_TRUE(made && made->status.success());
  fs::create_directory(dir / "new");
  ASSERT_TRUE(unpack_package(read_file(dir / "p.tar.gz"), dir / "new"));
  EXPECT_EQ(read_file(dir / "new" / "velmora-studio"), "program");
  EXPECT_EQ(read_file(dir / "new" / "engine" / long_name), "long");
}

}  // namespace
}  // namespace velmora::testing
