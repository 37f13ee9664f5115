// The page tests' WebKitGTK program (velmora-page-webkit): a window that
// WebKitWebDriver may drive, showing what the session navigates to in a view
// set up as the application's own: drawn without the GPU, on the page's
// opaque ground, with the scrollbars WebKit draws. Test only, never
// installed.
//
// WebDriver cannot run a script before a page's own, so the test hands one
// over at launch: --init-script FILE runs at the start of every top-frame
// document. --size WxH sizes the window (the page's viewport),
// --language TAG is the engine's preferred language and --reduced-motion
// makes the page see prefers-reduced-motion: reduce (GTK's animations off).
// Each run keeps its storage in memory: a session starts with none.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Options {
  std::string init_script;
  int width = 460;
  int height = 860;
  std::string language = "en-US";
  bool reduced_motion = false;
};

Options& OPTIONS = *new Options();
int WINDOWS = 0;

// The application's ground where no compositor blends its window.
constexpr GdkRGBA kGround{8 / 255.0, 8 / 255.0, 10 / 255.0, 1.0};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "velmora-page-webkit: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: velmora-page-webkit --automation [--init-script FILE] [--size WxH] [--language TAG] "
               "[--reduced-motion]\n");
  std::exit(2);
}

void read_options(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--automation") {
      automation = true;
    } else if (flag == "--init-script") {
      std::ifstream file(value(), std::ios::binary);
      if (!file) usage("cannot read the init script");
      std::ostringstream text;
      text << file.rdbuf();
      OPTIONS.init_script = text.str();
    } else if (flag == "--size") {
      if (std::sscanf(value().c_str(), "%dx%d", &OPTIONS.width, &OPTIONS.height) != 2 || OPTIONS.width <= 0 ||
          OPTIONS.height <= 0)
        usage("--size is WIDTHxHEIGHT");
    } else if (flag == "--language") {
      OPTIONS.language = value();
    } else if (flag == "--reduced-motion") {
      OPTIONS.reduced_motion = true;
    } else {
      usage("unknown argument " + flag);
    }
  }
  if (!automation) usage("it runs only under WebDriver (--automation)");
}

void on_window_destroyed(GtkWidget*, gpointer) {
  if (--WINDOWS == 0) gtk_main_quit();
}

void on_view_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* context = static_cast<WebKitWebContext*>(data);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!OPTIONS.init_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(OPTIONS.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // As the application's view where no compositor blends the window.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "settings", settings, "is-controlled-by-automation", TRUE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  webkit_web_view_set_background_color(view, &kGround);

  // The page fills the window under the window buttons at its top-left
  // corner, as in the application (an empty title bar keeps the window's
  // own frame): keys that leave the page reach them.
  GtkWidget* buttons = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons), "close,minimize,maximize:");
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  GtkWidget* layers = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(view));
  gtk_overlay_add_overlay(GTK_OVERLAY(layers), buttons);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velmora page tests");
  gtk_window_set_titlebar(GTK_WINDOW(window), gtk_event_box_new());
  gtk_window_set_default_size(GTK_WINDOW(window), OPTIONS.width, OPTIONS.height);
  gtk_container_add(GTK_CONTAINER(window), layers);
  ++WINDOWS;
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  gtk_widget_show_all(window);
  // With no window manager the window gets the keyboard only when asked.
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "velmora-page-webkit");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), context);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  read_options(argc, argv);
  if (OPTIONS.reduced_motion) g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  const gchar* languages[] = {OPTIONS.language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  gtk_main();
  g_object_unref(context);
  return 0;
}
