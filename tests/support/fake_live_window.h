#pragma once
// A stand-in for Live's X11 window under Wine: a top-level window titled as
// Live on a given X display, served by a thread of the test with its own
// connection, that records the keys it receives. On Ctrl+N it can ask its
// save question in a second window, as Live does for an unsaved set.

#include <xcb/xcb.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class FakeLiveWindow {
 public:
  // Who puts up a window after Ctrl+N: nobody; Live itself (a dialog of its
  // main window, of the same process); another program.
  enum class Question { none, live, stranger };

  struct Options {
    std::string title = "Untitled - Ableton Live 12 Suite";
    Question question = Question::none;
    // Called on the window's thread with each key as recorded.
    std::function<void(const std::string& key)> on_key;
  };

  FakeLiveWindow(const std::string& display, Options options);
  ~FakeLiveWindow();
  FakeLiveWindow(const FakeLiveWindow&) = delete;
  FakeLiveWindow& operator=(const FakeLiveWindow&) = delete;

  bool ready() const { return thread_.joinable(); }

  // Every key received so far, as "<window> <key>": the window "main",
  // "question" or "stranger"; the key "ctrl+s", "ctrl+n", "Return", with
  // "ctrl+" when Control was held. Waits until each key pressed before the
  // call has arrived (a mark sent behind them comes back), at most 10 s.
  std::vector<std::string> keys();

 private:
  bool wait_until_shown();
  void serve();
  void record(xcb_window_t window, xcb_keycode_t code, uint16_t state);
  xcb_window_t make_window(const std::string& title, xcb_window_t owner, uint32_t pid);
  void send_to_self(xcb_atom_t type);

  Options options_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0, main_ = 0, question_ = 0;
  xcb_atom_t mark_ = 0, stop_ = 0, net_wm_name_ = 0, utf8_ = 0, net_wm_pid_ = 0;
  std::vector<xcb_keysym_t> keysyms_;  // the first column, from the lowest keycode
  int min_keycode_ = 0, per_keycode_ = 1;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> keys_;
  int marks_seen_ = 0, marks_sent_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
