#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "support/test_support.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::write_file;

// One test: the lock, once held, is kept for the life of the test program.
TEST(FolderLock, HeldByAnotherItIsRefusedThenTakenAndKept) {
  TempDir home;
  // Another holder (another open of the folder counts as another process for flock).
  const fs::path taken = home / "taken";
  fs::create_directories(taken);
  Fd other(::open(taken.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  auto refused = hold_folder_lock(taken);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(*refused);

  // A file where the folder must be: the system's text.
  write_file(home / "file", "x");
  EXPECT_FALSE(hold_folder_lock(home / "file"));

  // A free folder, made when missing: taken, and kept against another holder.
  const fs::path mine = home / "Music" / "Velmora";
  auto held = hold_folder_lock(mine);
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(*held);
  EXPECT_TRUE(fs::is_directory(mine));
  Fd second(::open(mine.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(second);
  EXPECT_NE(::flock(second.get(), LOCK_EX | LOCK_NB), 0) << "the lock is held";
  auto again = hold_folder_lock(mine);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace velmora::platform
