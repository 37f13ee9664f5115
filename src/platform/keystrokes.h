#pragma once
// Live's own keys, pressed in Live's window: Save, and New set (answering
// Live's question to save first). Each system presses them its own way (on
// Linux through XTest in the X11 window of Live running under Wine, on
// macOS through System Events); the AppleScript form that System Events
// runs is kept here for every system, so a configured osascript selects it.
// No state: each call blocks its thread until the keys are pressed (delays
// included) and may run on any thread but the main one.

#include <optional>
#include <string>

#include "base/result.h"

namespace velmora::platform {

// `osascript` is the configured osascript (the settings' osascript): the
// compiled-in default ("/usr/bin/osascript", which Linux does not have) or
// none stands for this system's own way; any other program runs the
// AppleScript form.

// Save in Live. Fails with "Ableton Live is not running." when no window of
// Live is there, or with a sentence saying why the keys could not be
// pressed.
Status press_live_save(const std::string& osascript);

// New set in Live, then Live's question to save the set first answered with
// Save. Succeeds doing nothing when Live is not running; fails with a
// sentence saying why the keys could not be pressed.
Status press_live_new_set(const std::string& osascript);

// This system's own way (keystrokes_linux.cc on Linux; a macOS port runs the
// AppleScript form with "/usr/bin/osascript"). Texts as above.
Status press_live_save_here();
Status press_live_new_set_here();

// ---- the AppleScript form (System Events), on every system ----------------

// How one osascript run ended: could not start (start_error set), or
// succeeded or not with its standard error.
struct ScriptRun {
  std::optional<std::string> start_error;
  bool succeeded = false;
  std::string standard_error;
};

// Runs program with "-e" and the script, standard input not connected,
// collecting its output; blocks until it ends.
ScriptRun run_keystroke_script(const std::string& program, const char* script);

// Pure: "Could not talk to macOS: " and the OS text, a permission sentence
// (the save only), or the last line of standard error ("Could not save in
// Live" / "Could not close the set" without one); nothing for a run that
// succeeded.
std::optional<std::string> save_failure_text(const ScriptRun& run);
std::optional<std::string> close_failure_text(const ScriptRun& run);

// The AppleScript texts.
extern const char* const kSaveScript;
extern const char* const kCloseScript;

// Pure: whether a window title is that of Live's main window, as Live writes
// it on Windows: "Ableton Live" and its version, alone or after the set's
// name and " - " ("Untitled - Ableton Live 12 Suite").
bool is_live_window_title(const std::string& title);

}  // namespace velmora::platform
