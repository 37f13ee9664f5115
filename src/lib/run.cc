#include "lib/run.h"

#include <csignal>

#include "engine/startup.h"
#include "lib/commands.h"
#include "studio/auto_snapshot.h"
#include "shell/events.h"

namespace velmora {

App& the_app() {
  static auto* instance = new App();
  return *instance;
}

void start_core(Settings settings) {
  install_settings(std::move(settings));
  // Writing to the pipe of a child that has ended must fail with a text,
  // not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  register_all_commands();
}

void setup_app(App& app) {
  start_engine(app);
  start_auto_snapshots();
}

void on_app_exit(App&) { stop_menu(); }

void forward_deep_link(const std::vector<std::string>& urls) {
  for (const auto& url : urls) emit_event("deep-link", url);
}

void on_second_launch(App& app) {
  (void)app;
}

bool handle_platform_call(CommandCall&) { return false; }

}  // namespace velmora
