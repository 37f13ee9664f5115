// The desktop host on GTK: one running core per user's data (a second launch
// is handed to the first over the session bus and ends; one that cannot hand
// over says so and ends), the window made at start-up, the run loop.

#include <cstdio>
#include <cstdlib>

#include "host/gtk/desktop_gtk.h"
#include "host/gtk/host_gtk.h"
#include "platform/deep_links.h"
#include "platform/folder_lock.h"
#include "shell/paths.h"

namespace velmora::host {

namespace {

struct HostState {
  AppBuilder builder;
  AppContext context;
  std::vector<std::string> arguments;
  GtkApplication* application = nullptr;
  Window* main = nullptr;
  int exit_code = 0;
  bool exit_asked = false;
};

HostState& HOST = *new HostState();

// The product's name for the desktop and for a screen reader. The toolkit
// names the application's accessible root by the program file (its class
// answers g_get_prgname(), whatever name is set on it); the program name
// itself stays, since the window's app id and class match the desktop entry
// by it. The root is the toolkit's one object of its class.
void name_application() {
  g_set_application_name(HOST.context.product_name.c_str());
  AtkObject* root = atk_get_root();
  if (root == nullptr) return;
  ATK_OBJECT_GET_CLASS(root)->get_name = [](AtkObject*) -> const gchar* { return HOST.context.product_name.c_str(); };
}

void on_startup(GApplication* application, gpointer) {
  name_application();
  const WindowConfig& config = HOST.context.windows.front();
  HOST.main = create_window(GTK_APPLICATION(application), HOST.context, config, HOST.builder.window_events,
                            HOST.builder.commands);
  install_page_event_sink(HOST.main);
  watch_system_theme([](Theme theme) {
    if (HOST.main != nullptr && HOST.main->gtk != nullptr && HOST.builder.window_events) {
      HOST.builder.window_events(HOST.main, WindowEvent{WindowEventKind::ThemeChanged, theme});
    }
  });
  if (Status set_up = HOST.builder.setup(the_app()); !set_up) {
    std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().c_str());
    std::exit(1);
  }
}

// A compositor raises a window only for the launch that asked, by the token
// the desktop started that launch with. The toolkit of the second launch
// takes DESKTOP_STARTUP_ID out of its environment and sends it apart.
std::string activation_token(GApplicationCommandLine* command_line) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const gchar* token = g_application_command_line_getenv(command_line, name);
    if (token != nullptr && *token != '\0') return token;
  }
  std::string token;
  if (GVariant* data = g_application_command_line_get_platform_data(command_line)) {
    const gchar* sent = nullptr;
    if (g_variant_lookup(data, "desktop-startup-id", "&s", &sent) && sent != nullptr) token = sent;
    g_variant_unref(data);
  }
  return token;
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
    if (HOST.main != nullptr) HOST.main->activation_token = activation_token(command_line);
    if (HOST.builder.single_instance) HOST.builder.single_instance(the_app(), arguments, working_folder);
    return 0;
  }
  // The program's own launch: its links are the "current" ones and form the
  // first open event (held for the page until it listens).
  auto links = scheme_links(arguments, HOST.context.deep_link_schemes.front());
  set_launch_links(links);
  deliver_open_event(links);
  return 0;
}

void on_activate(GApplication*, gpointer) {
  if (HOST.main != nullptr && HOST.main->gtk != nullptr) present_window(HOST.main);
}

GtkApplication* new_application(GApplicationFlags extra) {
  // A second launch sends its environment: its activation token is there.
  auto flags =
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT | extra);
  GtkApplication* application = gtk_application_new(HOST.context.identifier.c_str(), flags);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  return application;
}

Status build(AppBuilder builder, const AppContext& context, const std::vector<std::string>& arguments) {
  HOST.builder = std::move(builder);
  HOST.context = context;
  HOST.arguments = arguments;
  if (HOST.context.windows.empty()) return fail("the context declares no window");
  install_gtk_window_layer();
  App& app = the_app();
  app.main_window = []() -> WindowRef {
    return HOST.main != nullptr && HOST.main->gtk != nullptr ? HOST.main : nullptr;
  };
  app.exit = [](int code) {
    HOST.exit_code = code;
    HOST.exit_asked = true;
    if (HOST.application != nullptr) g_application_quit(G_APPLICATION(HOST.application));
  };
  HOST.application = new_application(G_APPLICATION_DEFAULT_FLAGS);
  return ok_status();
}

void release_bus_name() {
  if (!g_application_get_is_registered(G_APPLICATION(HOST.application))) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(HOST.application));
  if (bus == nullptr) return;
  // A restarted program must find the name free, not still held by this one.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", HOST.context.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

// The lock on the user data folder decides which launch runs the core: the
// session bus alone lets a second core start beside a first that does not
// answer (stopped, or busy past D-Bus's time-out), or one on another bus.
// Answers whether this process holds it; a folder that cannot be locked at
// all (a file in its place) leaves the decision to the bus, as before.
bool holds_user_data() {
  auto held = hold_folder_lock(user_dir());
  if (!held) {
    std::fprintf(stderr, "velmora-studio: could not lock the user data folder: %s\n", held.error().c_str());
    return true;
  }
  return *held;
}

constexpr const char* kAlreadyRunning =
    "velmora-studio: Velmora Studio is already running for this user but does not answer, so this launch "
    "ends without opening your data. Close the other Velmora Studio (or end it, if it hangs) and start it "
    "again.\n";

int run(RunEventHandler on_event) {
  const bool first = holds_user_data();
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(HOST.application), nullptr, &error)) {
    if (!first) {
      std::fputs(kAlreadyRunning, stderr);
      g_clear_error(&error);
      return 1;
    }
    // No session bus: this process runs alone and hears of no later launch.
    std::fprintf(stderr, "velmora-studio: running without single-instance support: %s\n",
                 error != nullptr ? error->message : "no session bus");
    g_clear_error(&error);
    g_object_unref(HOST.application);
    HOST.application = new_application(G_APPLICATION_NON_UNIQUE);
  } else if (!first && !g_application_get_is_remote(G_APPLICATION(HOST.application))) {
    // The bus name was free, but a core on another bus (or none) holds the data.
    std::fputs(kAlreadyRunning, stderr);
    return 1;
  }
  std::vector<char*> argv;
  std::string program = "velmora-studio";
  argv.push_back(program.data());
  for (auto& argument : HOST.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const bool remote = g_application_get_is_registered(G_APPLICATION(HOST.application)) &&
                      g_application_get_is_remote(G_APPLICATION(HOST.application));
  const int status = g_application_run(G_APPLICATION(HOST.application), static_cast<int>(argv.size() - 1), argv.data());
  if (remote) return status;
  on_event(the_app(), RunEvent::Exit);
  release_bus_name();
  return HOST.exit_asked ? HOST.exit_code : status;
}

}  // namespace

DesktopHost gtk_desktop_host() { return DesktopHost{build, run}; }

}  // namespace velmora::host
