// The benchmark variant of the desktop host (never shipped): the monotonic
// time of each call from the page is appended to the file named by
// VELMORA_HOST_TIMINGS, and a call whose arguments hold "stream": N is
// followed by N "assistant" text events from a thread of their own.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/desktop.h"
#include "shell/events.h"
#include "shell/main_loop.h"

namespace velmora::bench {

namespace {

int TIMINGS_FD = -1;

void stamp() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[32];
  const int length =
      std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000);
  (void)!write(TIMINGS_FD, line, static_cast<std::size_t>(length));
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
      stamp();
      // The benchmark page asks for a streamed answer with {"stream": N}.
      const json& args = call.payload.args;
      if (auto lines = args.find("stream"); lines != args.end() && lines->is_number_integer())
        stream_answer(lines->get<long>());
      commands(call, site);
    };
    return build(std::move(builder), context, arguments);
  };
  return shell;
}

}  // namespace velmora::bench
