/*
 * Checks unpack_package against archives from three sources: member lists that ReleaseKit packs,
 * the real tar and gzip programs, and headers built byte by byte. The package goes in as a string
 * of bytes, and the tests then compare the unpacked files or the exact error text. The
 * table-driven refusal tests pack all their lists in one call and match archives to cases by
 * index, so both must keep the same order. The memory test runs in a child process because it
 * lowers a limit of the whole process.
 */
#include "update/archive.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/process.h"
#include "support/process_probe.h"
#include "support/release_kit.h"
#include "update/update_testing.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The top folder's own name is dropped on unpacking: top/bin/run ends up as new/bin/run.
TEST(UpdateArchive, UnpacksTheTopFolderWithModesAndInsideLinks) {
  ReleaseKit kit;
  TempDir dir;
  fs::create_directory(dir / "new");
  // The list has no entries for top/bin and top/lib. One link stays in its folder and the other
  // climbs with "..", but both targets are still inside top.
  const std::string package = kit.package({{"top", "dir", "", 0755},
                                           {"top/bin/run", "file", "#!/bin/sh\n", 0755},
                                           {"top/lib/data.txt", "file", "data", 0600},
                                           {"top/lib/current", "symlink", "data.txt"},
                                           {"top/bin/data", "symlink", "../lib/data.txt"}});
  ASSERT_TRUE(unpack_package(package, dir / "new"));
  // Reading through the link shows that "../lib/data.txt" still resolves once the top folder's
  // name is gone.
  EXPECT_EQ(read_file(dir / "new" / "bin" / "data"), "data");
  // Only the owner's execute bit is compared, so the outcome does not hang on the other permission
  // bits.
  EXPECT_EQ(fs::status(dir / "new" / "bin" / "run").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(dir / "new" / "lib" / "current"), "data.txt");
}

TEST(UpdateArchive, RefusesEveryUnsafeShape) {
  ReleaseKit kit;
  // A refusal for one member ends with that member's name; a refusal for the archive's overall
  // shape names none.
  const std::string kUnsafe = "The update package holds an unsafe member: ";
  const std::string kOne = "The update package must hold exactly one top-level folder.";
  struct Case {
    const char* name;
    std::vector<ArchiveMember> members;
    std::string error;
  };
  // In "link up after down", a/../x looks like top/x as text, but a is itself a link, so the
  // system would follow it first and then go up, out of top. In the last two cases the name is
  // made fit to print: newline, escape and backslash become \x0a, \x1b and \x5c, and a 304-byte
  // name is cut to 200 bytes, "top/" and 196 p's, before the ellipsis.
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
      {"control bytes in the name", {{"top/p\n\x1b[2J\\", "fifo", ""}}, kUnsafe + "top/p\\x0a\\x1b[2J\\x5c"},
      {"a long name", {{"top/" + std::string(300, 'p'), "fifo", ""}}, kUnsafe + "top/" + std::string(196, 'p') + "…"},
  };
  std::vector<std::vector<ArchiveMember>> lists;
  for (const Case& c : cases) lists.push_back(c.members);
  // Added after the cases so that the indices still match; archives.back() below relies on it
  // being last.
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
    // Without its top folder, top/../../evil would go from new up to dir and then to dir's parent,
    // which is where this looks.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
  }
  TempDir dir;
  EXPECT_EQ(unpack_package("not gzip", dir.path()).error(), "The update package is not a valid .tar.gz archive.");
  // Half of a good package begins as valid gzip but ends in the middle of the stream, unlike the
  // text above, which fails from its first bytes.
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
  // 150 bytes do not fit the 100-byte name field of a tar header, so GNU tar has to write a
  // separate long-name record.
  const std::string long_name(150, 'n');
  write_file(dir / "stage" / "velmora-studio-0.2.0" / "velmora-studio", "program");
  write_file(dir / "stage" / "velmora-studio-0.2.0" / "engine" / long_name, "long");
  platform::Command tar;
  tar.program = "tar";
  // --hard-dereference stores hard-linked files as plain files; the unpacker refuses hard link
  // members.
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

namespace velmora::testing {
namespace {

// Archives as GNU tar and gzip write them: what is safe is read as tar reads
// it, what the reader does not understand is refused.
TEST(UpdateArchive, ReadsWhatTarWritesAndRefusesWhatItCannotHold) {
  const std::string kSparse = "The update package holds a sparse file, which is not supported.";
  const std::string kOne = "The update package must hold exactly one top-level folder.";
  // Each script runs in a folder holding stage/top/{run,lib/data.txt} and
  // writes p.tar.gz there.
  struct Case {
    const char* name;
    const char* script;
    std::string error;  // empty: unpacks top's contents
  };
  // Four bytes written at offset 4,194,304 (4 MiB) of an 8 MiB file leave holes on both sides,
  // which --sparse then records.
  const std::string kSparseFile =
      "truncate -s 8M stage/top/big.bin && printf data | dd of=stage/top/big.bin bs=1 seek=4194304 conv=notrunc "
      "status=none && ";
  // The two-member case cuts the tar at 1,536 bytes, three 512-byte blocks, so a reader that
  // stopped after the first gzip member would miss the rest. With "./" in front, the stage still
  // shows top as its one folder, while top's own contents put run and lib side by side at the top
  // level and are refused.
  const std::vector<Case> cases = {
      {"pax sparse file", "tar --format=pax --sparse -czf p.tar.gz -C stage top", kSparse},
      {"pax sparse file, map in the data", "tar --format=pax --sparse --sparse-version=1.0 -czf p.tar.gz -C stage top",
       kSparse},
      {"old GNU sparse file", "tar --format=gnu --sparse -czf p.tar.gz -C stage top", kSparse},
      {"two gzip members",
       "tar -cf t.tar -C stage top && head -c 1536 t.tar | gzip > p.tar.gz && tail -c +1537 t.tar | gzip >> p.tar.gz",
       ""},
      {"the stage's contents with ./", "tar -czf p.tar.gz -C stage .", ""},
      {"the folder's contents with ./", "tar -czf p.tar.gz -C stage/top .", kOne},
      // GNU headers keep times where ustar has its prefix, and each folder
      // comes as a listing of its entries.
      {"an incremental archive", "tar -G -czf p.tar.gz -C stage top", ""},
      {"a listed incremental archive", "tar -g snapshot.snar -czf p.tar.gz -C stage top", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "stage" / "top" / "run", "program");
    write_file(dir / "stage" / "top" / "lib" / "data.txt", "data");
    // Only the cases that expect the sparse error get the big file; the others pack just run and
    // lib/data.txt.
    const bool sparse = c.error == kSparse;
    platform::Command make;
    make.program = "sh";
    // The argument after the script becomes $0, so the folder's path reaches the shell as a value
    // and needs no quoting inside the script text.
    make.arguments = {"-c", "cd \"$0\" && " + (sparse ? kSparseFile : std::string()) + c.script, dir.path().string()};
    auto made = platform::run_to_completion(make);
    ASSERT_TRUE(made && made->status.success());
    fs::create_directory(dir / "new");
    const Status unpacked = unpack_package(read_file(dir / "p.tar.gz"), dir / "new");
    // Comparing text, with "" for success, makes a failure print the error that came back.
    EXPECT_EQ(unpacked ? "" : unpacked.error(), c.error);
    if (unpacked && c.error.empty()) {
      EXPECT_EQ(read_file(dir / "new" / "run"), "program");
      EXPECT_EQ(read_file(dir / "new" / "lib" / "data.txt"), "data");
    }
  }
}

// The archive is read as it comes: a file far larger than the memory the
// unpacker may take still unpacks.
TEST(UpdateArchiveDeathTest, UnpacksAFileLargerThanTheMemoryItMayTake) {
  // The threadsafe style runs the test binary anew for the child, so the child does not start as a
  // fork of a process with other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The package is built before the address space is measured, so its bytes do not use up the 128
  // MiB of headroom, while the 320 MiB file could not fit in it. The expected size is kSize + 4,
  // for the four bytes of "head". Exit code 0 means a whole file, 1 a refused or cut one, 3 a
  // limit that could not be set and 4 an unreadable VmSize.
  EXPECT_EXIT(
      {
        constexpr unsigned long long kSize = 320ull << 20;
        const std::string package =
            ReleaseKit().package({{"top", "dir", "", 0755}, {"top/big.bin", "file", "head", 0644, kSize}});
        auto dir = std::make_unique<TempDir>();
        fs::create_directory(*dir / "new");
        // The address space as it stands, and 128 MiB more.
        const auto kib = status_field(::getpid(), "VmSize");
        if (!kib) _exit(4);
        const rlim_t size = std::stoull(*kib) * 1024 + (rlim_t{128} << 20);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = size;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        const Status unpacked = unpack_package(package, *dir / "new");
        std::error_code ec;
        const bool whole = fs::file_size(*dir / "new" / "big.bin", ec) == kSize + 4;
        std::fprintf(stderr, "%s\n", !unpacked ? unpacked.error().c_str() : whole ? "unpacked" : "cut");
        dir.reset();  // _exit runs no destructor
        _exit(unpacked && whole ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "unpacked");
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// One header block as GNU tar writes it (magic "ustar  "), with `times` in
// the access and change time fields, where POSIX ustar keeps a name prefix.
std::string gnu_header(const std::string& name, char type, std::size_t size, const std::string& times) {
  std::string header(512, '\0');
  // Copies at most 100 bytes and adds no terminator; the zero fill ends shorter names.
  name.copy(header.data(), 100);
  std::snprintf(&header[100], 8, "%07o", 0755u);
  std::snprintf(&header[108], 8, "%07o", 0u);
  std::snprintf(&header[116], 8, "%07o", 0u);
  // Numbers are octal text: a size of 4 becomes "00000000004", 11 digits and a closing zero byte
  // that fill the 12-byte field.
  std::snprintf(&header[124], 12, "%011zo", size);
  std::snprintf(&header[136], 12, "%011o", 1700000000u);
  header[156] = type;
  // Eight bytes are seven characters and the literal's closing zero, covering the magic and
  // version fields together.
  std::memcpy(&header[257], "ustar  ", 8);
  times.copy(&header[345], 24);
  // The checksum is taken with its own field full of spaces and covers the whole header, so this
  // must come after every other field is written.
  std::memset(&header[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  // Six digits and a zero byte take seven of the eight bytes; the last keeps its space.
  std::snprintf(&header[148], 7, "%06o", sum);
  return header;
}

std::string run_with_input(const std::string& program, std::vector<std::string> arguments, const std::string& input) {
  platform::Command command;
  command.program = program;
  command.arguments = std::move(arguments);
  command.in = platform::Stream::to_pipe();
  command.out = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(command, input);
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
  // program that fails still hands back its output; one that could not be run gives an empty
  // string.
  EXPECT_TRUE(done && done->status.success()) << program;
  return done ? done->out : std::string();
}

// Bytes in a GNU header's time fields are no part of the name: tar lists
// the member as pkg/tool, and so it unpacks.
TEST(UpdateArchive, AGnuHeaderHasNoNamePrefix) {
  // Type '5' is a folder and '0' a regular file. Read as a prefix, "hidden" would turn the second
  // name into hidden/pkg/tool.
  std::string tar = gnu_header("pkg/", '5', 0, "") + gnu_header("pkg/tool", '0', 4, "hidden");
  // Data is padded to a full block, 4 + 508 = 512 bytes, and two zero blocks (1,024 bytes) end the
  // archive.
  tar += std::string("tool") + std::string(508, '\0') + std::string(1024, '\0');
  const std::string package = run_with_input("gzip", {"-c", "-n"}, tar);
  // tar's own listing confirms that the handmade header is well formed before the unpacker is
  // judged by it.
  EXPECT_EQ(run_with_input("tar", {"-tzf", "-"}, package), "pkg/\npkg/tool\n");
  TempDir dir;
  fs::create_directory(dir / "new");
  const Status unpacked = unpack_package(package, dir / "new");
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(read_file(dir / "new" / "tool"), "tool");
  EXPECT_FALSE(fs::exists(dir / "new" / "hidden"));
}

// "top/", then `folders` folders named by name_length d's, then "file".
std::string nested(std::size_t folders, std::size_t name_length = 1) {
  // nested(2) gives "top/d/d/file"; nested(0) gives "top/file".
  std::string name = "top/";
  for (std::size_t i = 0; i < folders; ++i) name += std::string(name_length, 'd') + "/";
  return name + "file";
}

TEST(UpdateArchive, NamesDeeperThanTheBoundAreRefused) {
  ReleaseKit kit;
  const std::string kDeep =
      "The update package holds a member nested too deeply (more than 64 folders or 4,096 bytes): ";
  // 63 folders below top make 64 above the file; 39 folders of 100 bytes
  // and top/ make 4,096 bytes.
  const std::string longest = nested(39, 100) + std::string(4096 - nested(39, 100).size(), 'f');
  struct Case {
    const char* name;
    std::string member;
    std::string error;  // empty: unpacks
  };
  // Each limit is tried at its last allowed value and one past it. nested(39, 100) has 4 + 39 *
  // 101 + 4 = 3,947 bytes, so longest adds 149 f's to reach 4,096. nested(64) is 136 bytes long
  // and appears whole in its error, while longer names are cut at 200 bytes.
  const std::vector<Case> cases = {
      {"64 folders", nested(63), ""},
      {"65 folders", nested(64), kDeep + nested(64)},
      {"1,100 folders", nested(1099), kDeep + nested(1099).substr(0, 200) + "…"},
      {"4,096 bytes", longest, ""},
      {"4,097 bytes", longest + "f", kDeep + longest.substr(0, 200) + "…"},
  };
  std::vector<std::vector<ArchiveMember>> lists;
  // The top folder comes first in each list, so an empty new folder after a refusal shows that the
  // unpacker did not leave even earlier members behind.
  for (const Case& c : cases) lists.push_back({{"top", "dir", "", 0755}, {c.member, "file", "x"}});
  const auto archives = kit.packages(lists);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    TempDir dir;
    fs::create_directory(dir / "new");
    const Status unpacked = unpack_package(archives[i], dir / "new");
    EXPECT_EQ(unpacked ? "" : unpacked.error(), cases[i].error);
    // Refused before anything of it is written.
    EXPECT_EQ(fs::is_empty(dir / "new"), !cases[i].error.empty());
    // The 4,096-byte name is not read back this way: without "top/" it still has 4,092 bytes, and
    // the folder in front would take it past the system's path limit.
    if (cases[i].member == nested(63)) {
      EXPECT_EQ(read_file(dir / "new" / nested(63).substr(4)), "x");
    }
  }
}

}  // namespace
}  // namespace velmora::testing
