#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::read_file;
using velmora::testing::TempDir;

constexpr off_t kLength = off_t{2} << 30;

// A file of kLength bytes holding only the given pieces at their offsets;
// the rest is holes.
void make_sparse(const fs::path& path, const std::vector<std::pair<off_t, std::string>>& pieces) {
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  ASSERT_EQ(::ftruncate(file.get(), kLength), 0);
  for (const auto& [offset, bytes] : pieces) {
    ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
}

struct stat stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

std::string bytes_at(const fs::path& path, off_t offset, std::size_t size) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string bytes(size, '\xff');
  EXPECT_EQ(::pread(file.get(), bytes.data(), size, offset), static_cast<ssize_t>(size));
  return bytes;
}

FreeBytes fixed(std::uint64_t bytes) {
  return [bytes](const fs::path&) -> Result<std::uint64_t> { return bytes; };
}

// A temporary file's name tells its process; a name of another form ties
// the file to none, so no sweep removes it.
TEST(StagedCopyName, NamesTheProcessThatOnlyItsOwnFormTellsBack) {
  EXPECT_EQ(staged_copy_name(4194304, 7), ".velmora-copy-4194304-7.part");
  EXPECT_EQ(staged_copy_owner(staged_copy_name(4194304, 7)), 4194304);
  EXPECT_EQ(staged_copy_owner(staged_copy_name(1, 0)), 1);
  for (const char* other : {".velmora-copy-x-1.part", ".velmora-copy-12-.part", ".velmora-copy--1.part",
                            ".velmora-copy-12.part", ".velmora-copy-1234567890-1.part", ".velmora-copy-1-2.part.old",
                            "velmora-copy-1-2.part", ".velmora-copy-+1-2.part", ".velmora-copy-.part", "notes.part"}) {
    EXPECT_EQ(staged_copy_owner(other), std::nullopt) << other;
  }
}

// A set that names 2 GiB but holds 12 KiB costs 12 KiB, with the same bytes
// wherever they are read, and is not refused by a disk with 100 MB free.
TEST(StageCopy, HolesStayHoles) {
  TempDir dir;
  const std::vector<std::pair<off_t, std::string>> pieces = {
      {0, std::string(4096, 'a')}, {off_t{1} << 30, std::string(4096, 'b')}, {kLength - 4096, std::string(4096, 'c')}};
  make_sparse(dir / "big.als", pieces);
  auto staged = stage_copy(dir / "big.als", dir.path(), Durability::none, {}, fixed(100'000'000));
  ASSERT_TRUE(staged) << staged.error();
  const struct stat copy = stat_of(staged->path());
  EXPECT_EQ(copy.st_size, kLength);
  EXPECT_LT(copy.st_blocks * 512, 1 << 20);
  for (const auto& [offset, bytes] : pieces) EXPECT_EQ(bytes_at(staged->path(), offset, bytes.size()), bytes);
  EXPECT_EQ(bytes_at(staged->path(), off_t{512} << 20, 4096), std::string(4096, '\0'));
}

// A file that ends in a hole keeps its length; one without holes is copied
// whole, and an empty one needs no free space at all.
TEST(StageCopy, KeepsTheLengthAndEveryByte) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string data;
    off_t length;
  };
  const std::vector<Case> cases = {
      {"data then a hole", "head", 1 << 20},
      {"no hole", std::string(300'000, 'x'), 300'000},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / "source";
    velmora::testing::write_file(source, c.data);
    fs::resize_file(source, static_cast<std::uintmax_t>(c.length));
    auto staged = stage_copy(source, dir.path(), Durability::synced, {}, fixed(c.data.empty() ? 0 : 1'000'000'000));
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(read_file(staged->path()), read_file(source));
  }
}

// The figure comes from the seam: a copy that does not fit, with room to
// spare for the index and the log, is refused before a byte is written.
TEST(StageCopy, ACopyLargerThanTheFreeSpaceIsRefused) {
  TempDir dir;
  make_sparse(dir / "big.als", {{0, std::string(3 << 20, 'a')}});
  struct Case {
    std::uint64_t free;
    std::string error;  // empty: copied
  };
  const std::vector<Case> cases = {
      {1 << 20, "Not enough free space on the disk (the copy needs 19.9 MB, 1.0 MB is free)"},
      {(19 << 20) - 1, "Not enough free space on the disk (the copy needs 19.9 MB, 19.9 MB is free)"},
      {19 << 20, ""},
      {25'000'000'000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    fs::create_directories(dir / "copies");
    auto staged = stage_copy(dir / "big.als", dir / "copies", Durability::none, {}, fixed(c.free));
    EXPECT_EQ(staged ? "" : staged.error(), c.error);
    if (!staged) {
      EXPECT_TRUE(fs::is_empty(dir / "copies")) << "no temporary is left";
    }
    fs::remove_all(dir / "copies");
  }
  EXPECT_GT(*free_bytes(dir.path()), 0u);
  EXPECT_FALSE(free_bytes(dir / "missing"));
}

// The window host sets the locale from LANG; the refusal stays English.
TEST(StageCopy, TheRefusalKeepsEnglishNumbersUnderAGermanLocale) {
  velmora::testing::GermanLocale german;
  if (!german.ready()) {
    GTEST_SKIP() << velmora::testing::GermanLocale::kName << " is not installed (scripts/install-deps makes it)";
  }
  TempDir dir;
  make_sparse(dir / "big.als", {{0, std::string(3 << 20, 'a')}});
  auto staged = stage_copy(dir / "big.als", dir.path(), Durability::none, {}, fixed(1 << 20));
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "Not enough free space on the disk (the copy needs 19.9 MB, 1.0 MB is free)");
}

}  // namespace
}  // namespace velmora::platform
