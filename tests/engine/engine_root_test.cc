// The engine helpers that need no engine decision (ENGINE stays empty in
// this test binary; everything that fills it runs through the driver).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/engine_setup.h"
#include "engine/engine_status.h"
#include "engine/kit.h"
#include "engine/uv.h"
#include "shell/paths.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(EngineRootTest, LastLineOfOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> line;
  };
  // Lines that are empty or hold only whitespace are passed over from the end, so "boom\n  \r\n"
  // gives "boom" and "\n" alone gives no line. A carriage return is dropped only in front of a
  // newline; the one inside "a\rb" stays. The byte 0xff is not valid UTF-8 and comes back as
  // U+FFFD, the three bytes EF BF BD.
  for (const Case& c :
       {Case{"", std::nullopt}, Case{"one", "one"}, Case{"one\ntwo\n", "two"},
        Case{"warning\r\nerror: no wheel\r\n", "error: no wheel"}, Case{"a\n\n", "a"}, Case{"\n", std::nullopt},
        Case{"boom\n  \r\n", "boom"}, Case{"a\rb", "a\rb"}, Case{"bad \xff byte\n", "bad \xEF\xBF\xBD byte"}}) {
    EXPECT_EQ(engine::last_line(c.output), c.line) << c.output;
  }
}

TEST(EngineRootTest, RunLabelsEveryFailure) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string expected;  // empty: success
  };
  // The text after the label is the last line of standard error, so the printf case ends in "two".
  // Without such a line it is "failed", even if standard output had text, as in the case that
  // prints "out" and then kills itself. A program that cannot be started gives the system's error
  // text instead.
  for (const Case& c : {
           Case{"/bin/sh", {"-c", "exit 0"}, ""},
           Case{"/bin/sh", {"-c", "exit 2"}, "Label: failed"},
           Case{"/bin/sh", {"-c", "printf 'one\\r\\ntwo\\r\\n' >&2; exit 1"}, "Label: two"},
           Case{"/bin/sh", {"-c", "echo out; kill -KILL $$"}, "Label: failed"},
           Case{"/nonexistent/uv", {}, "Label: No such file or directory"},
       }) {
    platform::Command command;
    command.program = c.program;
    command.arguments = c.arguments;
    command.err = platform::Stream::to_pipe();
    auto result = engine::run(command, "Label");
    EXPECT_EQ(result.ok() ? "" : result.error(), c.expected) << c.arguments.back();
  }
}

TEST(EngineRootTest, KitDirFallbacks) {
  TempDir temp;
  const fs::path kit = temp / "kit";
  write_file(kit / "velmora_server.py", "");
  const fs::path bare = temp / "bare";
  fs::create_directories(bare);
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> install;  // install.json content
    fs::path expected;
  };
  const fs::path downloads = temp / "Downloads" / "Velmora";
  // The variable wins over install.json, even when it is set but empty: the result is then an
  // empty path. The folder named in install.json counts only if it holds velmora_server.py, which
  // bare lacks. A value of the wrong type, broken JSON and a missing file all end at the Downloads
  // folder under HOME.
  const std::vector<Case> cases = {
      {bare.string(), std::nullopt, bare},  // no marker check for the variable
      {"", std::nullopt, ""},
      {std::nullopt, json{{"kit", kit.string()}}.dump(), kit},
      {std::nullopt, json{{"kit", bare.string()}}.dump(), downloads},
      {std::nullopt, R"({"kit": 42})", downloads},
      {std::nullopt, "{broken", downloads},
      {std::nullopt, std::nullopt, downloads},
  };
  ScopedEnv home("HOME", temp.path().string());
  for (const Case& c : cases) {
    ScopedEnv variable("VELMORA_KIT", c.variable);
    const fs::path install = user_dir() / "install.json";
    // The file of the previous case must go first, or a case without install.json would read the
    // old one.
    fs::remove(install);
    if (c.install) write_file(install, *c.install);
    EXPECT_EQ(kit_dir(), c.expected) << c.variable.value_or("-") << " " << c.install.value_or("-");
  }
}

TEST(EngineRootTest, AppDataFolder) {
  struct Case {
    std::optional<std::string> xdg, home, userprofile;
    fs::path expected;
  };
  // An XDG_DATA_HOME that is not absolute is ignored in favour of HOME. USERPROFILE counts once
  // HOME is missing too, and the folder then has a shorter, dotted name. With none of the three
  // the result is a relative path.
  for (const Case& c : {
           Case{"/x/data", "/h", std::nullopt, "/x/data/app.velmora-studio.studio"},
           Case{"relative", "/h", std::nullopt, "/h/.local/share/app.velmora-studio.studio"},
           Case{std::nullopt, "/h", std::nullopt, "/h/.local/share/app.velmora-studio.studio"},
           Case{std::nullopt, std::nullopt, "/u", "/u/.velmora-studio"},
           Case{std::nullopt, std::nullopt, std::nullopt, ".velmora-studio"},
       }) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home), userprofile("USERPROFILE", c.userprofile);
    EXPECT_EQ(app_data_dir(), c.expected);
  }
}

// Without an engine decision a uv command gets UV alone and loses VIRTUAL_ENV.
TEST(EngineRootTest, ApplyEnvWithoutEngine) {
  auto environment = platform::Environment::empty();
  environment.set("VIRTUAL_ENV", "/somewhere");
  environment.set("KEEP", "1");
  engine::apply_env(environment);
  EXPECT_EQ(environment.get("UV"), engine::uv().string());
  EXPECT_EQ(environment.get("VIRTUAL_ENV"), std::nullopt);
  EXPECT_EQ(environment.get("KEEP"), "1");
  // UV and KEEP make two, so nothing else was added to the empty environment.
  EXPECT_EQ(environment.entries().size(), 2u);
}

TEST(EngineRootTest, CopyDirKeepsPermissionsAndFollowsFileLinks) {
  TempDir temp;
  const fs::path source = temp / "source";
  write_file(source / "run.sh", "#!/bin/sh\n");
  ::chmod((source / "run.sh").c_str(), 0750);
  write_file(source / "nested" / "deeper" / "data.txt", "data");
  fs::create_symlink(source / "nested" / "deeper" / "data.txt", source / "link.txt");
  // The old text has 26 bytes and the new one 10, so a copy that did not truncate the target would
  // leave 16 old bytes at the end.
  write_file(temp / "target" / "run.sh", "old content that is longer");

  ASSERT_TRUE(engine::copy_dir(source, temp / "target").ok());
  struct stat info;
  ASSERT_EQ(::stat((temp / "target" / "run.sh").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. The target existed before the copy, so this
  // also shows that the mode of an existing file is replaced.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(testing::read_file(temp / "target" / "run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(testing::read_file(temp / "target" / "nested" / "deeper" / "data.txt"), "data");
  EXPECT_FALSE(fs::is_symlink(temp / "target" / "link.txt"));
  EXPECT_EQ(testing::read_file(temp / "target" / "link.txt"), "data");
}

TEST(EngineRootTest, CopyDirFailsOnALinkToAFolderOrADanglingLink) {
  struct Case {
    bool folder_link;
    std::string text;
  };
  // A link to a folder is neither followed nor recreated but ends the copy with the error for
  // reading a folder as a file. The other link points to "gone", which is never created.
  for (const Case& c : {Case{true, "Is a directory"}, Case{false, "No such file or directory"}}) {
    TempDir temp;
    const fs::path source = temp / "source";
    write_file(source / "file", "x");
    fs::create_directories(temp / "elsewhere");
    fs::create_symlink(c.folder_link ? temp / "elsewhere" : temp / "gone", source / "link");
    auto copied = engine::copy_dir(source, temp / "target");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error(), c.text);
  }
  TempDir temp;
  auto missing = engine::copy_dir(temp / "nothing", temp / "target");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace velmora
