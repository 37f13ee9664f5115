// The desktop shell on GTK: one primary process per session bus (a second
// launch is handed to it and ends), the window made at start-up, the run loop.

#include <cstdio>
#include <cstdlib>

#include "host/gtk/desktop_gtk.h"
#include "host/gtk/host_gtk.h"
#include "platform/deep_links.h"

namespace velmora::platform {

namespace {

struct Shell {
  AppBuilder builder;
  AppContext context;
  std::vector<std::string> arguments;
  GtkApplication* application = nullptr;
  Window* main = nullptr;
  int exit_code = 0;
  bool exit_asked = false;
};

Shell& SHELL = *new Shell();

void on_startup(GApplication* application, gpointer) {
  const WindowConfig& config = SHELL.context.windows.front();
  SHELL.main = create_window(GTK_APPLICATION(application), SHELL.context, config, SHELL.builder.window_events,
                             SHELL.builder.commands);
  install_page_event_sink(SHELL.main);
  watch_system_theme([](Theme theme) {
    if (SHELL.main != nullptr && SHELL.main->gtk != nullptr && SHELL.builder.window_events) {
      SHELL.builder.window_events(SHELL.main, WindowEvent{WindowEventKind::ThemeChanged, theme});
    }
  });
  if (Status set_up = SHELL.builder.setup(the_app()); !set_up) {
    std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().c_str());
    std::exit(1);
  }
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  int count = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* folder = g_application_command_line_get_cwd(command_line);
  const std::string working_folder = folder != nullptr ? folder : "";
  if (g_application_command_line_get_is_remote(command_line)) {
    if (SHELL.builder.single_instance) SHELL.builder.single_instance(the_app(), arguments, working_folder);
    return 0;
  }
  // The program's own launch: its links are the "current" ones and form the
  // first open event (held for the page until it listens).
  auto links = scheme_links(arguments, SHELL.context.deep_link_schemes.front());
  set_launch_links(links);
  deliver_open_event(links);
  return 0;
}

void on_activate(GApplication*, gpointer) {
  if (SHELL.main != nullptr && SHELL.main->gtk != nullptr) gtk_window_present(SHELL.main->gtk);
}

GtkApplication* new_application(GApplicationFlags extra) {
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | extra);
  GtkApplication* application = gtk_application_new(SHELL.context.identifier.c_str(), flags);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  return application;
}

Status build(AppBuilder builder, const AppContext& context, const std::vector<std::string>& arguments) {
  SHELL.builder = std::move(builder);
  SHELL.context = context;
  SHELL.arguments = arguments;
  if (SHELL.context.windows.empty()) return fail("the context declares no window");
  install_gtk_window_layer();
  App& app = the_app();
  app.main_window = []() -> WindowRef {
    return SHELL.main != nullptr && SHELL.main->gtk != nullptr ? SHELL.main : nullptr;
  };
  app.exit = [](int code) {
    SHELL.exit_code = code;
    SHELL.exit_asked = true;
    if (SHELL.application != nullptr) g_application_quit(G_APPLICATION(SHELL.application));
  };
  SHELL.application = new_application(G_APPLICATION_DEFAULT_FLAGS);
  return ok_status();
}

void release_bus_name() {
  if (!g_application_get_is_registered(G_APPLICATION(SHELL.application))) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(SHELL.application));
  if (bus == nullptr) return;
  // A restarted program must find the name free, not still held by this one.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", SHELL.context.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

int run(RunEventHandler on_event) {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(SHELL.application), nullptr, &error)) {
    // No session bus: this process runs alone and hears of no later launch.
    std::fprintf(stderr, "velmora-studio: running without single-instance support: %s\n",
                 error != nullptr ? error->message : "no session bus");
    g_clear_error(&error);
    g_object_unref(SHELL.application);
    SHELL.application = new_application(G_APPLICATION_NON_UNIQUE);
  }
  std::vector<char*> argv;
  std::string program = "velmora-studio";
  argv.push_back(program.data());
  for (auto& argument : SHELL.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const bool remote = g_application_get_is_registered(G_APPLICATION(SHELL.application)) &&
                      g_application_get_is_remote(G_APPLICATION(SHELL.application));
  const int status =
      g_application_run(G_APPLICATION(SHELL.application), static_cast<int>(argv.size() - 1), argv.data());
  if (remote) return status;
  on_event(the_app(), RunEvent::Exit);
  release_bus_name();
  return SHELL.exit_asked ? SHELL.exit_code : status;
}

}  // namespace

DesktopHost gtk_desktop_host() { return DesktopHost{build, run}; }

}  // namespace velmora::platform
