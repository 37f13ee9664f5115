// Save and new set pressed in Live through System Events, by one short
// AppleScript run with osascript, its failure turned into a sentence.

#include "base/text.h"
#include "live/live.h"
#include "live/live_internal.h"
#include "platform/process.h"
#include "shell/json_files.h"
#include "shell/settings.h"

namespace velmora {

const char* const kSaveScript =
    "tell application \"System Events\"\n"
    "  set liveProcesses to every process whose bundle identifier contains \"com.ableton\"\n"
    "  if (count of liveProcesses) is 0 then error \"Ableton Live is not running.\"\n"
    "  set frontmost of item 1 of liveProcesses to true\n"
    "  delay 0.25\n"
    "  keystroke \"s\" using {command down}\n"
    "end tell";

const char* const kCloseScript =
    "tell application \"System Events\"\n"
    "  set liveProcesses to every process whose bundle identifier contains \"com.ableton\"\n"
    "  if (count of liveProcesses) is 0 then return\n"
    "  set liveProcess to item 1 of liveProcesses\n"
    "  set frontmost of liveProcess to true\n"
    "  delay 0.4\n"
    "  keystroke \"n\" using {command down}\n"
    "  delay 1.0\n"
    "  try\n"
    "    click button \"Save\" of front window of liveProcess\n"
    "    delay 0.6\n"
    "  end try\n"
    "end tell";

ScriptRun run_keystroke_script(const std::string& program, const char* script) {
  platform::Command command;
  command.program = program;
  command.arguments = {"-e", script};
  command.in = platform::Stream::to_null();
  command.out = platform::Stream::to_pipe();
  command.err = platform::Stream::to_pipe();
  ScriptRun run;
  auto completion = platform::run_to_completion(command);
  if (!completion) {
    run.start_error = completion.error();
    return run;
  }
  run.succeeded = completion->status.success();
  run.standard_error = valid_utf8(completion->err);
  return run;
}

namespace {

Status to_status(const std::optional<std::string>& failure) {
  if (failure) return fail(*failure);
  return ok_status();
}

}  // namespace

std::optional<std::string> save_failure_text(const ScriptRun& run) {
  if (run.start_error) return "Could not talk to macOS: " + *run.start_error;
  if (run.succeeded) return std::nullopt;
  const std::string& err = run.standard_error;
  if (err.find("1743") != std::string::npos) {
    return "macOS has not allowed Velmora Studio to control System Events. Open System Settings > Privacy & "
           "Security > Automation, switch System Events on under Velmora Studio, then try again.";
  }
  if (err.find("1719") != std::string::npos || err.find("not allowed") != std::string::npos ||
      err.find("assistive") != std::string::npos) {
    return "macOS has not granted Velmora Studio permission to press keys. Open System Settings > Privacy & "
           "Security > Accessibility, switch Velmora Studio on, then try again.";
  }
  // A standard error that ends in blank lines still names its failure.
  return last_text_line(err).value_or("Could not save in Live");
}

std::optional<std::string> close_failure_text(const ScriptRun& run) {
  if (run.start_error) return "Could not talk to macOS: " + *run.start_error;
  if (run.succeeded) return std::nullopt;
  return last_text_line(run.standard_error).value_or("Could not close the set");
}

Status press_save_in_live() {
  return to_status(save_failure_text(run_keystroke_script(settings().osascript, kSaveScript)));
}

Status close_set_in_live() {
  return to_status(close_failure_text(run_keystroke_script(settings().osascript, kCloseScript)));
}

}  // namespace velmora
