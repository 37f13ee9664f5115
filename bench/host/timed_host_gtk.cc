// The benchmark variant of the desktop host (never shipped): the monotonic
// time of each call from the page is appended to the file named by
// VELMORA_HOST_TIMINGS, and a call whose arguments hold "stream": N is
// followed by N "assistant" text events from a thread of their own. The time
// of the window's first frame with the page drawn goes to the file named by
// VELMORA_HOST_FIRST_FRAME.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/desktop.h"
#include "host/gtk/host_gtk.h"
#include "shell/app.h"
#include "shell/events.h"
#include "shell/main_loop.h"

namespace velmora::bench {

namespace {

int TIMINGS_FD = -1;
int FIRST_FRAME_FD = -1;

void stamp(int fd) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[32];
  const int length =
      std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000);
  (void)!write(fd, line, static_cast<std::size_t>(length));
}

// The host marks the page drawn while it paints the frame that holds it:
// the frame is handed to the display right after.
void on_after_paint(GdkFrameClock* clock, gpointer data) {
  if (!static_cast<Window*>(data)->page_drawn) return;
  stamp(FIRST_FRAME_FD);
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), data);
}

// The window exists once the run loop turns; until then, look again.
gboolean watch_first_frame(gpointer) {
  WindowRef window = the_app().main_window();
  GdkFrameClock* clock = window != nullptr ? gtk_widget_get_frame_clock(GTK_WIDGET(window->gtk)) : nullptr;
  if (clock == nullptr) return G_SOURCE_CONTINUE;
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), window);
  return G_SOURCE_REMOVE;
}

// A streamed answer as the assistant's reader hands it over: "assistant"
// events emitted from a thread of their own, as fast as they come.
void stream_answer(long lines) {
  start_detached([lines] {
    for (long i = 0; i < lines; ++i) {
      emit_event("assistant",
                 nlohmann::json{{"delta", "line " + std::to_string(i) + ": 0123456789abcdef0123456789abcdef"},
                                {"type", "text"}});
    }
  });
}

}  // namespace

// Wraps the shell so every call from the page is timed before it goes on to
// the commands; without VELMORA_HOST_TIMINGS the shell is left as it is.
DesktopHost timed_host(DesktopHost shell) {
  const char* file = std::getenv("VELMORA_HOST_TIMINGS");
  if (file == nullptr || *file == '\0') return shell;
  TIMINGS_FD = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (TIMINGS_FD < 0) return shell;
  auto build = shell.build;
  shell.build = [build](AppBuilder builder, const AppContext& context,
                        const std::vector<std::string>& arguments) -> Status {
    builder.commands = [commands = std::move(builder.commands)](CommandCall& call, const CallSite& site) {
      stamp(TIMINGS_FD);
      // The benchmark page asks for a streamed answer with {"stream": N}.
      const json& args = call.payload.args;
      if (auto lines = args.find("stream"); lines != args.end() && lines->is_number_integer())
        stream_answer(lines->get<long>());
      commands(call, site);
    };
    return build(std::move(builder), context, arguments);
  };
  const char* first_frame = std::getenv("VELMORA_HOST_FIRST_FRAME");
  if (first_frame != nullptr && *first_frame != '\0') {
    FIRST_FRAME_FD = open(first_frame, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    auto run = shell.run;
    shell.run = [run](RunEventHandler on_event) {
      g_timeout_add(5, watch_first_frame, nullptr);
      return run(std::move(on_event));
    };
  }
  return shell;
}

}  // namespace velmora::bench
