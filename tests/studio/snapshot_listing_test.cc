// Listing the current project's snapshots and the projects' sizes, and the
// two deletions, hostile names among them.

#include "studio/snapshot_listing.h"

#include "shell/paths.h"
#include "studio/names.h"
#include "studio/snapshot_store.h"
#include "studio/snapshot_testing.h"

namespace velmora {
namespace {

using testing::LiveReply;
using testing::names_in;
using testing::read_file;
using testing::set_mtime;
using testing::SnapshotTest;
using testing::write_file;
namespace fs = std::filesystem;

TEST(PlainComponent, RefusesEverythingButOneName) {
  // A dot is harmless inside a name. Even a leading dot or three dots in a row make an ordinary
  // file name, so a blanket refusal of dots would break this half.
  for (std::string_view name : {"1700000000.als", "Beat- Take 2", ".hidden", "...", "a.b"}) {
    EXPECT_TRUE(is_plain_component(name)) << name;
  }
  // The explicit lengths keep the NUL byte inside the view. Built without them, "a\0" would end at
  // the NUL and become "a", an ordinary name, and the refusal expected here would fail.
  for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                std::string_view("../x"), std::string_view("a/b"), std::string_view("/abs"),
                                std::string_view("x/"), std::string_view("..\0x", 4), std::string_view("a\0", 2)}) {
    EXPECT_FALSE(is_plain_component(name)) << name;
  }
}

TEST(SamePath, IgnoresSpellingButNotMeaning) {
  // Nothing here creates a file under /a, so spelling alone decides: the doubled slash and the "."
  // segment drop out, and so does the trailing slash in the next pair.
  EXPECT_TRUE(same_path("/a/b/Song.als", "/a//b/./Song.als"));
  EXPECT_TRUE(same_path("/a/b/", "/a/b"));
  EXPECT_FALSE(same_path("/a/b/Song.als", "/a/b/song.als"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  testing::TempDir dir;
  write_file(dir / "real" / "Song.als", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // As text these two paths differ in any normal form. They match because the link is resolved on
  // disk, which is why the folder, the file and the link are created first.
  EXPECT_TRUE(same_path(dir / "link" / "Song.als", dir / "real" / "Song.als")) << "the same file on disk";
  // The folder x does not exist, so the ".." runs through a missing part. The path still comes
  // down to Song.als in the same folder, which is not Other.als.
  EXPECT_FALSE(same_path(dir / "real" / "x" / ".." / "Song.als", dir / "real" / "Other.als"));
}

// Lets a test write a project's index by hand, so that it can choose times and odd entries that a
// real snapshot would not produce.
class SnapshotListing : public SnapshotTest {
 protected:
  // Writes the index but no copies: an entry may name a file that is not on disk until the test
  // writes it. The returned folder is where such copies belong.
  fs::path project(const std::string& name, const json& index) {
    const fs::path folder = snapshots() / name;
    fs::create_directories(folder);
    EXPECT_TRUE(write_json(folder / "index.json", index));
    return folder;
  }
  static json entry(const std::string& file, std::uint64_t taken_at) {
    return {{"file", file}, {"taken_at", taken_at}, {"reason", "auto"}};
  }
};

TEST_F(SnapshotListing, ListWithLiveClosedAndNothingStored) {
  live_closed();
  // Whole objects are compared, so the absence of project, source and folder is checked too, and
  // an empty list has to be an array, not null.
  EXPECT_EQ(list_snapshots(),
            json({{"connected", false}, {"unsaved", false}, {"live_open", false}, {"snapshots", json::array()}}));
}

TEST_F(SnapshotListing, ListWithAnUnsavedSetOrARefusingScript) {
  live_has_unsaved_set();
  EXPECT_EQ(list_snapshots(),
            json({{"connected", true}, {"unsaved", true}, {"live_open", false}, {"snapshots", json::array()}}));
  // A script that answers with an error has still answered, so the listing must report a
  // connection.
  live.on("get_session_path", LiveReply::error("busy"));
  // Without this the answer remembered from the listing above could be used again, and the error
  // reply would never be asked for.
  forget_live_set_cache();
  EXPECT_EQ(list_snapshots()["connected"], true);
}

TEST_F(SnapshotListing, ListShowsTheCurrentProjectsIndex) {
  const fs::path set = make_set("Song.als", "bytes", 1'700'000'000);
  live_has(set);
  // A real snapshot fills the index, so the listing is compared with what the store itself writes
  // and not with a hand-made entry.
  ASSERT_TRUE(snapshot_file(set, "auto", false));
  const json index = read_index(project_dir(set));
  EXPECT_EQ(list_snapshots(), json({{"connected", true},
                                    {"unsaved", false},
                                    {"live_open", true},
                                    {"project", "Song.als"},
                                    {"source", set.string()},
                                    {"folder", project_dir(set).string()},
                                    {"snapshots", index["snapshots"]}}));

  // A current folder without an index.
  fs::remove(project_dir(set) / "index.json");
  // The copy taken above still lies in the folder, yet the list comes back empty: entries are read
  // from the index, not gathered from the files. Project and source come back null along with it.
  const json bare = list_snapshots();
  EXPECT_TRUE(bare["project"].is_null());
  EXPECT_TRUE(bare["source"].is_null());
  EXPECT_EQ(bare["snapshots"], json::array());
}

TEST_F(SnapshotListing, ProjectsWithSizesNewestFirst) {
  live_has_unsaved_set();
  // The newest snapshots are 100 for A, 500 for B, 300 for C and D, and none for E. That gives the
  // order B, then C and D as they tie, then A, then E.
  const fs::path a = project("A", {{"snapshots", {entry("1.als", 100)}}});
  const fs::path b = project("B", {{"snapshots", {entry("2.als", 300), entry("3.als", 500)}}});
  const fs::path c = project("C", {{"snapshots", {entry("4.als", 300)}}});
  const fs::path d = project("D", {{"snapshots", {entry("5.als", 300)}}});
  // E has a copy but no index, so it counts 0 snapshots while its 5 bytes still show in the size.
  fs::create_directories(snapshots() / "E");
  write_file(snapshots() / "E" / "9.als", "12345");
  write_file(b / "2.als", "abc");
  write_file(snapshots() / "stray.als", "not a project");
  // Fixed times keep the choice of the current project independent of how fast the indexes were
  // written. A gets 900, so it is current although its snapshot is the oldest: the two orderings
  // do not depend on each other.
  for (const fs::path& written : {b, c, d}) set_mtime(written / "index.json", 100);
  set_mtime(a / "index.json", 900);  // the current project when Live holds no saved set

  const json answer = snapshot_projects();
  std::vector<std::string> order;
  std::uint64_t total = 0;
  for (const auto& p : answer["projects"]) {
    order.push_back(p["name"]);
    total += p["size"].get<std::uint64_t>();
  }
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], "B");
  // C and D tie on their newest snapshot and keep the listing's order.
  std::vector<std::string> listed;
  // The order of a directory iterator is unspecified, so the expected order of the tied pair is
  // read from the same folder and not assumed to be alphabetical.
  for (const auto& e : fs::directory_iterator(snapshots())) {
    const auto name = e.path().filename().string();
    if (name == "C" || name == "D") listed.push_back(name);
  }
  EXPECT_EQ((std::vector<std::string>{order[1], order[2]}), listed);
  EXPECT_EQ(order[3], "A");
  EXPECT_EQ(order[4], "E") << "a project without snapshots comes last";
  EXPECT_EQ(answer["total"], total);
  for (const auto& p : answer["projects"]) {
    const fs::path folder = snapshots() / p["name"].get<std::string>();
    EXPECT_EQ(p["size"], folder_size(folder));
    EXPECT_EQ(p["current"], p["name"] == "A");
  }
  EXPECT_EQ(answer["projects"][0]["count"], 2);
  EXPECT_EQ(answer["projects"][0]["last"], 500) << "the last entry is the newest";
  EXPECT_EQ(answer["projects"][4], json({{"name", "E"}, {"count", 0}, {"size", 5}, {"last", 0}, {"current", false}}));
}

TEST_F(SnapshotListing, NoSnapshotsFolderListsNothing) {
  live_closed();
  // The folder was never created, and that is an empty answer with a total of 0, not an error.
  EXPECT_EQ(snapshot_projects(), json({{"projects", json::array()}, {"total", 0}}));
}

TEST_F(SnapshotListing, FolderSizeCountsOnlyDirectEntries) {
  const fs::path folder = home / "sized";
  write_file(folder / "a", "1234");
  write_file(folder / "sub" / "big", std::string(10000, 'x'));
  fs::create_symlink("a", folder / "link");
  // The size a directory reports for itself differs between file systems, so it is measured here
  // and not written as a number.
  struct stat sub {};
  ASSERT_EQ(::lstat((folder / "sub").c_str(), &sub), 0);
  // The sum is 4 bytes for a, the subfolder's own size without the 10000 bytes inside it, and 1
  // for the link. A link's size is the length of its target text, here "a", so following it would
  // add 4 instead.
  EXPECT_EQ(folder_size(folder), 4u + static_cast<std::uint64_t>(sub.st_size) + 1u);
  EXPECT_EQ(folder_size(home / "missing"), 0u);
}

TEST_F(SnapshotListing, DeleteSnapshotDropsEveryEntryOfThatName) {
  live_has_unsaved_set();
  // The name 1.als is listed twice, and one entry has a number as its file. The deletion must drop
  // both matches, step over the number without failing, and keep the unrelated key "other".
  const fs::path folder = project(
      "P", {{"snapshots", {entry("1.als", 1), entry("2.als", 2), entry("1.als", 3), {{"file", 5}}}}, {"other", true}});
  write_file(folder / "1.als", "x");
  write_file(folder / "2.als", "y");
  auto deleted = delete_snapshot("1.als");
  ASSERT_TRUE(deleted) << deleted.error();
  // Success carries a JSON null, so the check for an error and the check of the value are
  // separate.
  EXPECT_TRUE(deleted->is_null());
  EXPECT_EQ(read_index(folder), json({{"snapshots", {entry("2.als", 2), {{"file", 5}}}}, {"other", true}}));
  EXPECT_FALSE(fs::exists(folder / "1.als"));
  // A copy already gone: the entry goes all the same.
  fs::remove(folder / "2.als");
  ASSERT_TRUE(delete_snapshot("2.als"));
  EXPECT_EQ(read_index(folder)["snapshots"], json::array({{{"file", 5}}}));
}

TEST_F(SnapshotListing, DeleteSnapshotRefusesHostileNamesAndTouchesNothing) {
  live_has_unsaved_set();
  const fs::path folder = project("P", {{"snapshots", {entry("1.als", 1)}}});
  write_file(folder / "1.als", "x");
  // This file makes "../Other/1.als" a path that really exists once joined to the folder. Other
  // has no index, so P remains the project last written and is the one the deletion works on.
  write_file(snapshots() / "Other" / "1.als", "other project");
  write_file(user_dir() / "profile.json", "{}");
  const std::string index_bytes = read_file(folder / "index.json");
  // Most of these are not plain names, but "index.json" is one: it is refused because the index
  // does not list it. The length 6 keeps the NUL in "1.als\0"; without it the name would be the
  // listed one and the deletion would succeed.
  for (const std::string& file : {std::string(""), std::string("."), std::string(".."), std::string("../index.json"),
                                  std::string("../Other/1.als"), std::string("/etc/passwd"), std::string("index.json"),
                                  std::string("1.als\0", 6), std::string("..\0x", 4)}) {
    auto refused = delete_snapshot(file);
    ASSERT_FALSE(refused) << file;
    EXPECT_EQ(refused.error(), "That snapshot file is gone.");
  }
  // Comparing bytes also catches a rewrite that leaves the same entries in another layout.
  EXPECT_EQ(read_file(folder / "index.json"), index_bytes);
  EXPECT_TRUE(fs::exists(folder / "1.als"));
  EXPECT_TRUE(fs::exists(snapshots() / "Other" / "1.als"));
  EXPECT_TRUE(fs::exists(user_dir() / "profile.json"));
}

TEST_F(SnapshotListing, DeleteSnapshotWithoutProjectOrWithADamagedIndex) {
  live_has_unsaved_set();
  // There is no snapshots folder yet, so the answer speaks of the project and not of the file.
  auto none = delete_snapshot("1.als");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No snapshots for this project.");

  const fs::path folder = snapshots() / "P";
  // This is valid JSON but an array, not an object. The deletion must fail before it touches
  // either the index or the copy.
  write_file(folder / "index.json", "[1, 2]");
  write_file(folder / "1.als", "x");
  auto damaged = delete_snapshot("1.als");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(read_file(folder / "index.json"), "[1, 2]");
  EXPECT_TRUE(fs::exists(folder / "1.als"));

  // A null index, unlike the array above, does not stop the deletion, and afterwards the index
  // reads as an empty object.
  write_file(folder / "index.json", "null");
  ASSERT_TRUE(delete_snapshot("1.als"));
  EXPECT_EQ(read_index(folder), json::object());
}

TEST_F(SnapshotListing, DeleteProjectAnswersItsSize) {
  const fs::path folder = project("Song", {{"snapshots", {entry("1.als", 1), entry("2.als", 2)}}});
  write_file(folder / "1.als", "12345");
  write_file(folder / "2.als", "123");
  // The index counts towards the size along with the 8 bytes of copies. It has to be measured now,
  // because the folder is gone after the call.
  const std::uint64_t expected = 5 + 3 + fs::file_size(folder / "index.json");
  auto deleted = delete_project_snapshots("Song");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, json(expected));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(snapshots()));
}

TEST_F(SnapshotListing, DeleteProjectRefusesHostileNamesAndTouchesNothing) {
  project("Song", {{"snapshots", json::array()}});
  write_file(snapshots() / "stray.txt", "x");
  write_file(user_dir() / "profile.json", "{}");
  write_file(home / "keep.txt", "x");
  // "Song/.." would lead back to the snapshots folder itself, and "../.." out of it. "stray.txt"
  // and "Missing" are plain names that fail for another reason: one is a file, the other does not
  // exist.
  for (const std::string& name :
       {std::string(""), std::string("."), std::string(".."), std::string("../.."), std::string("Song/.."),
        std::string("a/b"), std::string("/"), std::string("stray.txt"), std::string("Missing"), std::string("..\0x", 4),
        std::string(".\0", 2)}) {
    auto refused = delete_project_snapshots(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "No such snapshot folder.");
  }
  EXPECT_TRUE(fs::exists(snapshots() / "Song" / "index.json"));
  EXPECT_TRUE(fs::exists(snapshots() / "stray.txt"));
  EXPECT_TRUE(fs::exists(user_dir() / "profile.json"));
  EXPECT_TRUE(fs::exists(home / "keep.txt"));
}

TEST_F(SnapshotListing, DeleteProjectThroughALinkKeepsTheTarget) {
  write_file(home / "elsewhere" / "precious.als", "keep me");
  fs::create_directories(snapshots());
  fs::create_directory_symlink(home / "elsewhere", snapshots() / "Linked");
  ASSERT_TRUE(delete_project_snapshots("Linked"));
  // symlink_status looks at the link itself. A plain exists follows the link, so it would report
  // on the target and could not show whether the link was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(snapshots() / "Linked")));
  EXPECT_EQ(read_file(home / "elsewhere" / "precious.als"), "keep me");
}

}  // namespace
}  // namespace velmora
