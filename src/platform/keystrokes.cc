// The choice between this system's own keystrokes and a configured
// osascript, and the AppleScript form: Save and new set pressed in Live
// through System Events by one short script run with osascript, its failure
// turned into a sentence. A macOS port presses its own keys with this form.

#include "platform/keystrokes.h"

#include "base/text.h"
#include "platform/process.h"

namespace velmora::platform {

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

namespace {

const char* const kDefaultOsascript = "/usr/bin/osascript";

bool own_way(const std::string& osascript) { return osascript.empty() || osascript == kDefaultOsascript; }

Status to_status(const std::optional<std::string>& failure) {
  if (failure) return fail(*failure);
  return ok_status();
}

}  // namespace

Status press_live_save(const std::string& osascript) {
  if (own_way(osascript)) return press_live_save_here();
  return to_status(save_failure_text(run_keystroke_script(osascript, kSaveScript)));
}

Status press_live_new_set(const std::string& osascript) {
  if (own_way(osascript)) return press_live_new_set_here();
  return to_status(close_failure_text(run_keystroke_script(osascript, kCloseScript)));
}

ScriptRun run_keystroke_script(const std::string& program, const char* script) {
  Command command;
  command.program = program;
  command.arguments = {"-e", script};
  command.in = Stream::to_null();
  command.out = Stream::to_pipe();
  command.err = Stream::to_pipe();
  ScriptRun run;
  auto completion = run_to_completion(command);
  if (!completion) {
    run.start_error = completion.error();
    return run;
  }
  run.succeeded = completion->status.success();
  run.standard_error = valid_utf8(completion->err);
  return run;
}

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

bool is_live_window_title(const std::string& title) {
  // Another program's window may name Live ("Ableton Live manual - a
  // browser"); Live's own ends with its name and version.
  const auto dash = title.rfind(" - ");
  const std::string name = dash == std::string::npos ? title : title.substr(dash + 3);
  const std::string live = "Ableton Live";
  if (name == live) return true;
  return name.size() > live.size() + 1 && name.starts_with(live + " ") && name[live.size() + 1] >= '0' &&
         name[live.size() + 1] <= '9';
}

}  // namespace velmora::platform
