/*
 * Runs the windowed program as a child, follows its page script through the lines it prints, and
 * measures pictures of its window with command-line tools. A reader thread splits standard output
 * into lines_ under lock_ and wakes waiters through arrived_, while next_of marks on the caller's
 * thread which lines are taken. drive builds on these: it serves a shot or ask line and answers
 * through resume, so the page and the test move in turn. finish closes standard input, clears the
 * process group and then joins the reader. The X and picture functions run their tools through
 * output_of.
 */
#include "e2e/window_harness.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/process_probe.h"
#include "support/test_support.h"

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

// Runs a tool to its end and gives its standard output. A tool that cannot start and one that
// exits with a failure both become an error, the second with the tool's own error text.
Result<std::string> output_of(std::vector<std::string> command, const std::string& display = {}) {
  platform::Command run;
  run.program = command.front();
  run.arguments.assign(command.begin() + 1, command.end());
  if (!display.empty()) run.environment.set("DISPLAY", display);
  run.out = platform::Stream::to_pipe();
  run.err = platform::Stream::to_pipe();
  auto done = platform::run_to_completion(run);
  if (!done) return fail(done.error());
  if (!done->status.success()) return fail(command.front() + " failed: " + done->err);
  return done->out;
}

}  // namespace

std::string page_script(const std::string& scenario) {
  const fs::path folder = fs::path(VELMORA_SOURCE_DIR) / "tests" / "e2e" / "page";
  // The line break keeps a prelude that ends without one, perhaps in a // comment, from swallowing
  // the scenario's first line.
  return read_file(folder / "prelude.js") + "\n" + read_file(folder / scenario);
}

WindowApp::WindowApp(std::vector<std::string> flags, std::vector<std::string> env, const fs::path& err_log) {
  platform::Command app;
  app.program = VELMORA_E2E_HOST_PATH;
  app.arguments = std::move(flags);
  apply_env(app.environment, env);
  // WebKit's own processes and every helper share the group: one killpg ends all.
  app.group = platform::Group::own;
  app.in = platform::Stream::to_pipe();
  app.out = platform::Stream::to_pipe();
  app.err = platform::Stream::append_to(err_log);
  auto started = platform::spawn(app);
  if (!started) {
    std::fprintf(stderr, "cannot start %s: %s\n", VELMORA_E2E_HOST_PATH, started.error().c_str());
    return;
  }
  // The reader uses child_.out, so the thread starts only after child_ is in place. After a failed
  // spawn there is no thread, and finish returns -1.
  child_ = std::move(started.value());
  reader_ = std::thread([this] { read_output(); });
}

WindowApp::~WindowApp() { finish(5000); }

void WindowApp::read_output() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    // The blocking read happens without lock_, so next_of and output can work while the program is
    // silent.
    const ssize_t n = ::read(child_.out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::lock_guard guard(lock_);
    // One read may hold several lines or part of one: "ab\ncd" adds "ab" and leaves "cd" in
    // pending for the next read. lines_ and taken_ grow together, since next_of uses one index for
    // both.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      lines_.push_back(pending.substr(0, end));
      taken_.push_back(false);
      pending.erase(0, end + 1);
    }
    arrived_.notify_all();
  }
  std::lock_guard guard(lock_);
  ended_ = true;
  arrived_.notify_all();
}

std::optional<std::string> WindowApp::next(const std::string& prefix, int timeout_ms) {
  auto found = next_of({prefix}, timeout_ms);
  if (!found) return std::nullopt;
  return found->second;
}

// Lines are tried oldest first, and the prefixes in their given order within a line. A line that
// matches none stays untaken for a later call, which is why the scan restarts at 0 after a
// wake-up.
std::optional<std::pair<std::string, std::string>> WindowApp::next_of(const std::vector<std::string>& prefixes,
                                                                      int timeout_ms) {
  std::unique_lock guard(lock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (taken_[i] || lines_[i].rfind("e2e: ", 0) != 0) continue;
      // "e2e: shot main" gives "shot main" here; with the prefix "shot" the result is {"shot",
      // "main"}. The prefix is compared as plain text, not as a whole word.
      const std::string said = lines_[i].substr(5);
      for (const auto& prefix : prefixes) {
        if (said.rfind(prefix, 0) != 0) continue;
        taken_[i] = true;
        std::string rest = said.substr(prefix.size());
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        return std::make_pair(prefix, rest);
      }
    }
    // Checked after the scan, so lines that came in before the program ended can still be taken.
    if (ended_) return std::nullopt;
    if (arrived_.wait_until(guard, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::string WindowApp::drive(const std::string& display, const fs::path& folder,
                             const std::function<void(const std::string&)>& on_ask, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // timeout_ms covers the whole script, not a single step. Past the deadline the wait is still 1
    // ms, never negative, and next_of looks through the lines already there before it waits.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto said =
        next_of({"shot", "ask", "done", "fail", "script-error"}, static_cast<int>(std::max<long>(left.count(), 1)));
    if (!said) return "the page script never ended";
    if (said->first == "done") return "done";
    if (said->first == "ask") {
      if (!on_ask) return "the page asked for " + said->second + " and the test has no steps";
      on_ask(said->second);
      resume("ask-done " + said->second);
      continue;
    }
    // What is left is "fail" or "script-error", returned with its text.
    if (said->first != "shot") return said->first + " " + said->second;
    const std::string& name = said->second;
    const fs::path png = folder / (name + ".png");
    // Under Xvfb a grab taken mid-repaint can come out nearly blank; such a
    // picture says nothing about the page, so it is taken again a few times.
    for (int attempt = 0;; ++attempt) {
      // Up to five grabs, attempts 0 to 4, with 400 ms between them. The fifth is kept whatever it
      // shows, so a page that really is blank still leaves its picture. Figures that cannot be
      // measured count as not painted.
      if (Status taken = screenshot(display, png); !taken) return taken.error();
      auto figures = shot_figures(png);
      const bool painted = figures && figures->covered > 0.9 && figures->bright > 0.005;
      if (painted || attempt == 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    // Sent after the last grab, since the page waits for this answer and may change its picture
    // once it has it.
    resume("shot-done " + name);
  }
}

void WindowApp::resume(const std::string& line) {
  // The result is dropped: a program that has gone shows up in next_of as the end of its output.
  // After finish there is no standard input left and the call does nothing.
  if (child_.in) (void)platform::write_all(child_.in.get(), line + "\n");
}

int WindowApp::finish(int timeout_ms) {
  // The first result is kept, so the destructor's call after a test's own finish returns at once.
  if (status_) return *status_;
  if (child_.pid() <= 0) return -1;
  child_.in.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (child_.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = -1;
  if (!child_.reaped()) {
    child_.kill();  // the whole group, then the wait
  } else if (child_.exit_status() && child_.exit_status()->exited) {
    status = child_.exit_status()->code;
  }
  // WebKit's helpers end a moment after the program. While any member is
  // left the group's id stays taken, so it still names this group.
  const pid_t group = child_.pid();
  for (int i = 0; i < 100 && group_has_live_members(group); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Must come before the join: the reader stops at the end of the pipe, which a surviving helper
  // holding the write end would put off.
  if (group_has_live_members(group)) ::killpg(group, SIGKILL);
  if (reader_.joinable()) reader_.join();
  status_ = status;
  return status;
}

std::vector<std::string> WindowApp::output() const {
  std::lock_guard guard(lock_);
  return lines_;
}

std::vector<std::string> WindowApp::page_errors() const {
  std::vector<std::string> errors;
  // output() takes lock_ and returns a copy. Locking here as well would deadlock, as std::mutex is
  // not recursive.
  for (const auto& line : output()) {
    if (line.rfind("e2e: page-error", 0) == 0 || line.find(": CONSOLE ERROR ") != std::string::npos) {
      errors.push_back(line);
    }
  }
  return errors;
}

std::optional<std::string> window_id(const std::string& display) {
  auto tree = output_of({"xwininfo", "-root", "-tree"}, display);
  if (!tree) return std::nullopt;
  // GTK names its helper windows (the selection's owner among them: 1 x 1,
  // never shown) after the application too: the largest one is the window.
  std::optional<std::string> found;
  long largest = -1;
  std::istringstream lines(*tree);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"Velmora Studio\": (") == std::string::npos) continue;
    std::istringstream words(line);
    std::string id;
    words >> id;
    if (id.rfind("0x", 0) != 0) continue;
    long width = 0, height = 0;
    const auto size = line.find(")  ");
    // A line such as 0x1e00003 "Velmora Studio": ("a" "b")  1280x800+0+0 has its size right after
    // the bracket and two spaces, so +3 lands on 1280.
    if (size != std::string::npos) std::sscanf(line.c_str() + size + 3, "%ldx%ld", &width, &height);
    // largest starts at -1, so a window whose size could not be read, area 0, is still found when
    // there is no other. Of equal areas the first stays.
    if (width * height > largest) {
      largest = width * height;
      found = id;
    }
  }
  return found;
}

std::optional<int> window_depth(const std::string& display) {
  auto id = window_id(display);
  if (!id) return std::nullopt;
  auto info = output_of({"xwininfo", "-id", *id}, display);
  if (!info) return std::nullopt;
  const auto at = info->find("Depth:");
  if (at == std::string::npos) return std::nullopt;
  // Skips the six characters of "Depth:"; atoi passes over the space before the number.
  return std::atoi(info->c_str() + at + 6);
}

Status screenshot(const std::string& display, const fs::path& png) {
  auto id = window_id(display);
  if (!id) {
    // Asked again only for the message, to show which windows the display did have.
    auto tree = output_of({"xwininfo", "-root", "-tree"}, display);
    return fail("no \"Velmora Studio\" window on " + display + ":\n" + (tree ? *tree : tree.error()));
  }
  auto taken = output_of({"import", "-window", *id, png.string()}, display);
  if (!taken) return fail(taken.error());
  return ok_status();
}

Result<ShotFigures> shot_figures(const fs::path& png) {
  auto size = output_of({"convert", png.string(), "-format", "%w %h %k", "info:"});
  if (!size) return fail(size.error());
  // The threshold turns each grey pixel into 0 or 1, so the mean is the share of pixels above it:
  // 3 bright pixels of 4 give 0.75.
  auto share = [&png](const char* grey) -> Result<double> {
    auto mean = output_of(
        {"convert", png.string(), "-colorspace", "gray", "-threshold", grey, "-format", "%[fx:mean]", "info:"});
    if (!mean) return fail(mean.error());
    char* end = nullptr;
    const double value = std::strtod(mean->c_str(), &end);
    // strtod gives 0 for text without a number, which would pass for a black picture; an end that
    // has not moved tells the two apart.
    if (end == mean->c_str()) return fail("convert gave no figure: " + *mean);
    return value;
  };
  auto covered = share("1%");
  auto bright = share("50%");
  if (!covered) return fail(covered.error());
  if (!bright) return fail(bright.error());
  ShotFigures figures;
  std::istringstream in(*size);
  in >> figures.width >> figures.height >> figures.colours;
  figures.covered = *covered;
  figures.bright = *bright;
  return figures;
}

Result<double> differing_share(const fs::path& first, const fs::path& second, double fuzz) {
  auto mean =
      output_of({"convert", first.string(), second.string(), "-compose", "difference", "-composite", "-colorspace",
                 "gray", "-threshold", std::to_string(fuzz * 100) + "%", "-format", "%[fx:mean]", "info:"});
  if (!mean) return fail(mean.error());
  char* end = nullptr;
  const double value = std::strtod(mean->c_str(), &end);
  if (end == mean->c_str()) return fail("convert gave no figure: " + *mean);
  return value;
}

fs::path shots_folder() {
  const fs::path folder = VELMORA_E2E_SHOTS;
  fs::create_directories(folder);
  return folder;
}

bool have_programs(const std::vector<std::string>& programs) {
  for (const auto& program : programs) {
    // command -v is built into the shell, hence std::system and not a spawned program. An empty
    // list gives true.
    if (std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) != 0) return false;
  }
  return true;
}

}  // namespace velmora::testing
