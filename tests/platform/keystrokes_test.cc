// Save and new set through a stand-in osascript: its arguments, and how its
// failures become the user's sentences.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/keystrokes.h"
#include "support/test_support.h"

namespace velmora::platform {
namespace {

using testing::TempDir;

// Compared word for word, so a change to the sentence shown to the user has to be made here too.
const std::string kAutomation =
    "macOS has not allowed Velmora Studio to control System Events. Open System Settings > Privacy & Security > "
    "Automation, switch System Events on under Velmora Studio, then try again.";
const std::string kAccessibility =
    "macOS has not granted Velmora Studio permission to press keys. Open System Settings > Privacy & Security > "
    "Accessibility, switch Velmora Studio on, then try again.";

// A stand-in osascript that records its arguments and fails as told.
std::string standin(const TempDir& dir, const std::string& stderr_text, int code) {
  // The error text goes through a file that the script prints with cat, so quotes and line breaks
  // in it need no escaping for the shell.
  const auto path = dir / "osascript";
  testing::write_file(dir / "err.txt", stderr_text);
  // Writes the argument count and the first argument to args, one on each line, and the second
  // argument to script without an added line break, so that file can be compared with the whole
  // script text.
  testing::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + (dir / "args").string() +
                                "'\nprintf '%s' \"$2\" > '" + (dir / "script").string() + "'\ncat '" +
                                (dir / "err.txt").string() + "' >&2\nexit " + std::to_string(code) + "\n");
  // The path is run directly as a program, which needs the execute bit.
  chmod(path.c_str(), 0755);
  return path.string();
}

TEST(Keystrokes, RunsOsascriptWithMinusEAndTheWholeScript) {
  TempDir dir;
  const auto program = standin(dir, "", 0);
  EXPECT_TRUE(save_failure_text(run_keystroke_script(program, kSaveScript)) == std::nullopt);
  // Two arguments, the first of them -e. A script split into several arguments would raise the
  // count.
  EXPECT_EQ(testing::read_file(dir / "args"), "2\n-e\n");
  EXPECT_EQ(testing::read_file(dir / "script"), kSaveScript);
  EXPECT_TRUE(close_failure_text(run_keystroke_script(program, kCloseScript)) == std::nullopt);
  EXPECT_EQ(testing::read_file(dir / "script"), kCloseScript);
}

// One error output with the two sentences made from it. They differ where a refused permission is
// recognised, since only the save turns that into advice about System Settings.
struct FailureCase {
  const char* name;
  std::string err;
  std::string save_text;
  std::string close_text;
};

class KeystrokeFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(KeystrokeFailures, BecomeTheUsersSentence) {
  TempDir dir;
  // The exit code is 1 in each case, so the sentences can differ only through the error text.
  const auto program = standin(dir, GetParam().err, 1);
  EXPECT_EQ(save_failure_text(run_keystroke_script(program, kSaveScript)), GetParam().save_text);
  EXPECT_EQ(close_failure_text(run_keystroke_script(program, kCloseScript)), GetParam().close_text);
}

// Without a known permission error, the last line that is not blank becomes the sentence: first
// and second with CRLF endings give second, with no carriage return left. In automation_first both
// permissions are hinted at, and the save must pick Automation although the other hint comes
// later. When no line has text, each action falls back on its own general sentence.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeystrokeFailures,
    ::testing::Values(FailureCase{"not_running", "0:120: execution error: Ableton Live is not running. (-2700)\n",
                                  "0:120: execution error: Ableton Live is not running. (-2700)",
                                  "0:120: execution error: Ableton Live is not running. (-2700)"},
                      FailureCase{"automation_first", "Not authorised (-1743)\nassistive access\n", kAutomation,
                                  "assistive access"},
                      FailureCase{"keys_refused", "execution error: System Events got an error (-1719)\n",
                                  kAccessibility, "execution error: System Events got an error (-1719)"},
                      FailureCase{"not_allowed", "osascript is not allowed to send keystrokes.", kAccessibility,
                                  "osascript is not allowed to send keystrokes."},
                      FailureCase{"two_lines", "first\r\nsecond\r\n", "second", "second"},
                      FailureCase{"empty", "", "Could not save in Live", "Could not close the set"},
                      // The reason stands before blank lines; blanks alone name none.
                      FailureCase{"blank_last_line", "execution error: no window\n\n", "execution error: no window",
                                  "execution error: no window"},
                      FailureCase{"blanks_only", "\n  \r\n", "Could not save in Live", "Could not close the set"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keystrokes, AMissingOsascriptGivesTheOsText) {
  // The program never starts, so there is no error output to quote. The run has to carry the
  // system's reason instead, and both actions word it alike.
  const ScriptRun run = run_keystroke_script("/nonexistent/osascript", kSaveScript);
  EXPECT_EQ(save_failure_text(run), "Could not talk to macOS: No such file or directory");
  EXPECT_EQ(close_failure_text(run), "Could not talk to macOS: No such file or directory");
}

TEST(Keystrokes, InvalidUtf8InStandardErrorIsReplaced) {
  TempDir dir;
  const auto program = standin(dir, "bad \xff byte\n", 1);
  // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, and the text
  // around it stays.
  EXPECT_EQ(save_failure_text(run_keystroke_script(program, kSaveScript)), "bad \xEF\xBF\xBD byte");
}

}  // namespace
}  // namespace velmora::platform
