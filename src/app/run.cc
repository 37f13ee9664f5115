#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "account/session.h"
#include "app/commands.h"
#include "app/platform_operations.h"
#include "diag/log.h"
#include "engine/assistant.h"
#include "engine/startup.h"
#include "platform/deep_links.h"
#include "platform/program.h"
#include "platform/window.h"
#include "shell/appearance.h"
#include "shell/events.h"
#include "shell/main_loop.h"
#include "studio/auto_snapshot.h"
#include "update/self_update.h"

namespace velmora {

void start_core(Settings settings) {
  install_settings(std::move(settings));
  // Writing to the pipe of a child that has ended must fail with a text,
  // not end the program.
  platform::ignore_broken_pipes();
  set_assistant_token_source(fresh_access_token);
  register_all_commands();
  // Every log line and report is redacted; the rules compile here, once,
  // rather than on the first thread that writes one.
  start_detached(diag::prepare_redaction);
}

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const AssetTable* assets;
  AppContext context;
};

void build_context_job(ContextJob& job) {
  try {
    job.context = build_app_context(*job.assets);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-studio: could not build the application context: %s\n", e.what());
    platform::end_now(101);
  } catch (...) {
    std::fprintf(stderr, "velmora-studio: could not build the application context\n");
    platform::end_now(101);
  }
}

bool RESTART_REQUESTED = false;
// Set after a self-update: the program of the same name in the new
// installation (/proc/self/exe still names the old one).
std::string RESTART_PROGRAM;

[[noreturn]] void restart_process(char* program_name) {
  if (!RESTART_PROGRAM.empty()) {
    (void)platform::exec_program(RESTART_PROGRAM, RESTART_PROGRAM);
    std::fprintf(stderr, "velmora-studio: could not restart\n");
    platform::end_now(1);
  }
  // The launch links of this run are not handed on: they were delivered.
  (void)platform::exec_self(program_name);
  std::fprintf(stderr, "velmora-studio: could not restart\n");
  platform::end_now(1);
}

}  // namespace

AppContext build_context_on_thread(const AssetTable& assets) {
  ContextJob job{&assets, {}};
  if (!platform::run_on_thread_with_stack(kContextStack, [&job] { build_context_job(job); })) {
    std::fprintf(stderr, "velmora-studio: could not start the context thread\n");
    std::exit(1);
  }
  return std::move(job.context);
}

int run(const DesktopHost& shell, const AssetTable& assets, int argc, char** argv) {
  start_core(compiled_settings());
  AppBuilder builder;                          // the shell's defaults
  builder.single_instance = on_second_launch;  // first plug-in
  builder.window_events = on_theme_changed;    // every window event
  builder.setup = [](App& app) -> Status {
    setup_app(app);
    return ok_status();
  };
  builder.commands = handle_page_call;

  AppContext context = build_context_on_thread(assets);
  install_app_context(context);

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  if (Status built = shell.build(std::move(builder), app_context(), arguments); !built) {
    std::fprintf(stderr, "error while running Velmora Studio: %s\n", built.error().c_str());
    return 1;
  }
  App& app = the_app();
  app.restart = [&app] {
    RESTART_REQUESTED = true;
    app.exit(0);
  };
  app.restart_into = [&app](const std::filesystem::path& program) {
    RESTART_PROGRAM = program.string();
    RESTART_REQUESTED = true;
    app.exit(0);
  };
  const int status = shell.run([](App& running, RunEvent event) { on_app_exit(running, event); });
  if (RESTART_REQUESTED) restart_process(argv[0]);
  return status;
}

void setup_app(App& app) {
  start_engine(app);
  platform::set_open_handler(forward_deep_link);
  if (WindowRef window = app.main_window()) {
    // Linux has no such material; the request is kept and the answer ignored.
    (void)platform::apply_background(window,
                                     {platform::kMaterialHudWindow, platform::kStateActive, platform::kCornerRadius});
  }
  start_auto_snapshots();
  start_watching_updates(app);
}

void on_app_exit(App&, RunEvent event) {
  if (event == RunEvent::Exit) stop_menu_at_exit();
}

void forward_deep_link(const std::vector<std::string>& urls) {
  // The page checks the prefix of the printed form ("velmora-studio:").
  for (const auto& url : urls) emit_event("deep-link", platform::printed_url(url).value_or(url));
}

void focus_main_window(App& app, const std::vector<std::string>&, const std::string&) {
  WindowRef window = app.main_window();
  if (window == nullptr) return;
  auto& layer = platform::window_layer();
  (void)layer.unminimize(window);
  (void)layer.show(window);
  (void)layer.focus(window);
}

void on_second_launch(App& app, const std::vector<std::string>& arguments, const std::string& working_folder) {
  const auto links = platform::scheme_links(arguments, app_context().deep_link_schemes.front());
  if (links.empty()) {
    focus_main_window(app, arguments, working_folder);
    return;
  }
  forward_deep_link(links);
}

bool handle_platform_call(CommandCall& call) {
  if (!is_platform_operation(call.name)) return false;
  handle_page_call(call, CallSite{"main", "main", true});
  return true;
}

void handle_page_call(CommandCall& call, const CallSite& site) {
  if (check_access(*app_context().access, call.name, site) == Access::Refused) {
    if (call.respond) call.respond(fail(not_allowed_text(call.name)));
    return;
  }
  if (is_platform_operation(call.name)) {
    run_platform_operation(call, the_app());
    return;
  }
  Responder respond = call.respond;
  if (!dispatch_command(call) && respond) respond(fail(not_found_text(call.name)));
}

}  // namespace velmora
