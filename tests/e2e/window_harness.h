#pragma once
// The real window for end-to-end tests: a virtual display of its own, the
// test-only windowed variant on the real page with the driver's settings
// flags and a page script, its report lines, and screenshots of the window.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/process.h"
#include "support/virtual_display.h"

namespace velmora::testing {

// The page scripts: tests/e2e/page/prelude.js, then the scenario's file.
std::string page_script(const std::string& scenario);

// The windowed variant in a process group of its own. Its standard output
// carries the script's "e2e: ..." lines and the page's console.
class WindowApp {
 public:
  // env: NAME=VALUE entries to set, and bare NAMEs to remove.
  WindowApp(std::vector<std::string> flags, std::vector<std::string> env, const std::filesystem::path& err_log);
  ~WindowApp();
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  bool started() const { return child_.pid() > 0; }
  pid_t pid() const { return child_.pid(); }
  // The text after "e2e: <prefix>" of the first such line not yet taken, or
  // none after timeout_ms or once the program ended.
  std::optional<std::string> next(const std::string& prefix, int timeout_ms = 60000);
  // The same for the first line with any of the prefixes: {prefix, text}.
  std::optional<std::pair<std::string, std::string>> next_of(const std::vector<std::string>& prefixes,
                                                             int timeout_ms = 60000);
  // Runs the page script to its end, taking each screenshot it asks for as
  // <folder>/<name>.png and doing each step it asks of the test (E2E.ask)
  // with on_ask: "done", or what went wrong.
  std::string drive(const std::string& display, const std::filesystem::path& folder,
                    const std::function<void(const std::string&)>& on_ask = {}, int timeout_ms = 180000);
  // Answers the page's E2E.resume(line) wait.
  void resume(const std::string& line);
  // Ends the run (end of standard input), waits up to timeout_ms, then kills
  // whatever of its group is left. The exit status; -1 when it was killed.
  int finish(int timeout_ms = 20000);
  // Every line of standard output so far.
  std::vector<std::string> output() const;
  // The page's console errors and the script's "page-error" reports.
  std::vector<std::string> page_errors() const;

 private:
  void read_output();

  platform::Child child_;
  std::thread reader_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
  bool ended_ = false;
  std::optional<int> status_;
};

// The X id of the top-level window named "Velmora Studio" on that display, or none.
std::optional<std::string> window_id(const std::string& display);
// The colour depth of that window's visual: 32 for the translucent one, or
// none when there is no such window.
std::optional<int> window_depth(const std::string& display);
// `import -window` of the window into a PNG file.
Status screenshot(const std::string& display, const std::filesystem::path& png);

// What a screenshot holds. The window's transparent parts come out black.
struct ShotFigures {
  int width = 0, height = 0;
  double covered = 0;  // share of pixels that are not black (over 1% grey)
  double bright = 0;   // share of pixels over 50% grey: text and controls
  int colours = 0;
};
Result<ShotFigures> shot_figures(const std::filesystem::path& png);

// The share of pixels in which two screenshots of one size differ by more
// than `fuzz` (a share of the full scale, so anti-aliasing noise passes).
Result<double> differing_share(const std::filesystem::path& first, const std::filesystem::path& second,
                               double fuzz = 0.03);

// The folder for screenshots under the build folder, created.
std::filesystem::path shots_folder();

// Whether every named program is found on PATH.
bool have_programs(const std::vector<std::string>& programs);

}  // namespace velmora::testing
