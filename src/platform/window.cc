/*
 * Holds the process-wide table of window operations and a record of background requests. The table
 * starts out with the missing-window answers, and window_layer hands it out by reference, so
 * whoever assigns to it changes what later callers reach. apply_background writes the record first
 * and then calls the table. The mutex guards the record alone.
 */
#include "platform/window.h"

#include <mutex>

#include "platform/system_features.h"

namespace velmora::platform {

namespace {

// Sets every member, since calling an empty std::function would throw.
WindowLayer missing_window_layer() {
  WindowLayer layer;
  auto none = [](WindowRef) -> Status { return fail(missing_window_text()); };
  layer.set_theme = [](WindowRef, std::optional<Theme>) -> Status { return fail(missing_window_text()); };
  layer.theme = [](WindowRef) -> std::optional<Theme> { return std::nullopt; };
  layer.set_keep_above = [](WindowRef, bool) -> Status { return fail(missing_window_text()); };
  layer.unminimize = none;
  layer.show = none;
  layer.focus = none;
  layer.start_dragging = none;
  layer.toggle_maximize = none;
  // Without a window nothing can be picked: as if the dialog were dismissed.
  layer.open_dialog = [](WindowRef, const FolderDialog&, DialogDone done) { done(nlohmann::json()); };
  layer.apply_background = [](WindowRef, const Background&) -> Status {
    if (kThisSystem.window_material) return fail(missing_window_text());
    return fail("This system has no translucent window material.");
  };
  layer.announce = [](WindowRef, const Announcement&) -> Status { return fail(missing_window_text()); };
  return layer;
}

std::mutex& requests_lock() {
  // Allocated and never freed, so the mutex stays usable while statics are destroyed at exit.
  static auto* lock = new std::mutex();
  return *lock;
}

std::vector<BackgroundRequest>& requests() {
  static auto* list = new std::vector<BackgroundRequest>();
  return *list;
}

}  // namespace

WindowLayer& window_layer() {
  static auto* layer = new WindowLayer(missing_window_layer());
  return *layer;
}

void reset_window_layer() { window_layer() = missing_window_layer(); }

std::string missing_window_text() { return "The window is not available."; }

std::vector<BackgroundRequest> background_requests() {
  std::lock_guard guard(requests_lock());
  // The copy is made before the guard lets go.
  return requests();
}

void clear_background_requests() {
  std::lock_guard guard(requests_lock());
  requests().clear();
}

Status apply_background(WindowRef window, const Background& background) {
  {
    // The inner block drops the lock before the layer runs, so an operation that reads the record
    // cannot deadlock.
    std::lock_guard guard(requests_lock());
    requests().push_back({window, background});
  }
  return window_layer().apply_background(window, background);
}

}  // namespace velmora::platform
