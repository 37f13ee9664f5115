#pragma once
// The small window layer the core reaches its window through. The desktop
// host installs its operations; until then (the driver, tests) every
// operation answers as for a missing window.
//
// The layer's operations touch the window: main thread only. Another thread
// posts them to the main loop (as bring_to_front does).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

// The window a call came from; null when there is no window (the driver).
// The desktop host defines it.
struct Window;
using WindowRef = Window*;

}  // namespace velmora

namespace velmora::platform {

enum class Theme { Light, Dark };

// One event of a window, as the window-event handler sees it.
enum class WindowEventKind { ThemeChanged, Resized, Moved, CloseRequested, Focused, ScaleChanged, DragDrop, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
  Theme theme = Theme::Dark;  // the new theme of a ThemeChanged event
};

// The translucent material behind the page (visual-effect numbering).
struct Background {
  int material = 0;  // 12 window background, 13 HUD window
  int state = 0;     // 1 active
  double radius = 0;
};

inline constexpr int kMaterialWindowBackground = 12;
inline constexpr int kMaterialHudWindow = 13;
inline constexpr int kStateActive = 1;
inline constexpr double kCornerRadius = 14.0;

struct FolderDialog {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
};

// How soon a reader should say an announcement: after what it is saying
// (polite) or at once (assertive), as the page's two live regions.
enum class Politeness { Polite, Assertive };

// A sentence of the page for a screen reader, which the window presents as
// an object of its own: readers that skip the page's live regions hear it too.
struct Announcement {
  std::string text;
  Politeness politeness = Politeness::Polite;
};

// Answers the chosen path text, an array of them, or null when dismissed.
using DialogDone = std::function<void(Result<nlohmann::json>)>;

// Each Status operation but apply_background fails with
// missing_window_text() when there is no window or it is gone.
struct WindowLayer {
  // No theme: follow the system.
  std::function<Status(WindowRef, std::optional<Theme>)> set_theme;
  // The theme the window shows now; none when it cannot tell.
  std::function<std::optional<Theme>(WindowRef)> theme;
  std::function<Status(WindowRef, bool)> set_keep_above;
  std::function<Status(WindowRef)> unminimize;
  std::function<Status(WindowRef)> show;
  std::function<Status(WindowRef)> focus;
  std::function<Status(WindowRef)> start_dragging;
  std::function<Status(WindowRef)> toggle_maximize;
  // done is called once, on the main thread; the missing-window layer calls
  // it at once, as dismissed.
  std::function<void(WindowRef, const FolderDialog&, DialogDone)> open_dialog;
  // Applies the translucent background. Where the system has no such
  // material (kThisSystem.window_material, Linux) the missing-window layer
  // says so ("This system has no translucent window material."), elsewhere
  // it fails with missing_window_text().
  std::function<Status(WindowRef, const Background&)> apply_background;
  // Hands the announcement to the screen readers of the desktop.
  std::function<Status(WindowRef, const Announcement&)> announce;
};

// The installed layer (the missing-window answers by default). The host
// installs it on the main thread before its run loop starts; not locked.
WindowLayer& window_layer();

// Puts the missing-window answers back (for tests), on the main thread while
// no call runs.
void reset_window_layer();

// "The window is not available." Any thread.
std::string missing_window_text();

// Every background request in the order made, whatever the platform answered,
// so tests can see what was asked for. Any thread: the record has a lock of
// its own.
struct BackgroundRequest {
  WindowRef window;
  Background background;
};
std::vector<BackgroundRequest> background_requests();
void clear_background_requests();

// Records the request, then hands it to the layer: main thread only. Fails
// with the layer's text.
Status apply_background(WindowRef window, const Background& background);

}  // namespace velmora::platform
