// The test-only windowed variant (velmora-studio-e2e): the application on
// its real page, with the driver's settings flags in place of the compiled-in
// settings and a test script run in the page after each load.
//
// The script reports through window.webkit.messageHandlers.e2e.postMessage(
// text): each message is one line "e2e: <text>" on standard output. Each line
// of standard input is handed to the page as window.__e2eResume(line); the
// end of standard input ends the run, as with the headless driver.
//
// A message "resize W H" asks the window for that size instead (the page
// then sees where the window's limits stop it).
//
// The folder picker and the page's prompt() cannot be driven in a test, so
// here they answer from the command line: each request is reported as a line
// "e2e: dialog <options>" or "e2e: prompt <message and default>" and answered
// with the next --pick PATH or --answer TEXT; with none left, as dismissed.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "app/settings_flags.h"
#include "context/app_context.h"
#include "host/gtk/host_gtk.h"
#include "platform/window.h"
#include "shell/app.h"
#include "shell/json_files.h"
#include "shell/settings.h"

namespace velmora::e2e {

namespace {

struct TestRun {
  Settings settings;
  std::string script;  // empty: none
  std::string stdin_line;
  std::deque<std::string> picks;    // --pick, in order
  std::deque<std::string> answers;  // --answer, in order
};

TestRun& RUN = *new TestRun();

void say(const std::string& text) {
  std::string line = "e2e: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "velmora-studio-e2e: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: velmora-studio-e2e %s\n       [--script FILE] [--pick PATH]... [--answer TEXT]... [LINK...]\n",
               kSettingsFlagsUsage);
  std::exit(2);
}

void on_script_run(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    say("script-error " + compact_json(json(error->message)));
    g_error_free(error);
  }
  if (value != nullptr) g_object_unref(value);
}

void run_in_page(WebKitWebView* view, const std::string& code, const char* source) {
  webkit_web_view_evaluate_javascript(view, code.c_str(), static_cast<gssize>(code.size()), nullptr, source, nullptr,
                                      on_script_run, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && !RUN.script.empty()) run_in_page(view, RUN.script, "e2e-script.js");
}

// A shot request is passed on once the window has painted after it, or after
// two seconds of no paint: under load the window's pixels trail the page's
// last frames by seconds, and a grab would show an earlier view.
struct HeldShot {
  std::string line;
  GdkFrameClock* clock = nullptr;
  gulong painted = 0;
  guint limit = 0;
};

void pass_on(HeldShot* held) {
  g_signal_handler_disconnect(held->clock, held->painted);
  if (held->limit != 0) g_source_remove(held->limit);
  say(held->line);
  g_object_unref(held->clock);
  delete held;
}

void hold_shot(const std::string& line) {
  WindowRef window = the_app().main_window();
  GdkFrameClock* clock = window != nullptr ? gtk_widget_get_frame_clock(GTK_WIDGET(window->gtk)) : nullptr;
  if (clock == nullptr) return say(line);
  auto* held = new HeldShot{line, GDK_FRAME_CLOCK(g_object_ref(clock))};
  held->painted = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(pass_on), held);
  held->limit = g_timeout_add(
      2000,
      [](gpointer data) -> gboolean {
        auto* held = static_cast<HeldShot*>(data);
        held->limit = 0;  // this source ends by returning
        pass_on(held);
        return G_SOURCE_REMOVE;
      },
      held);
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::string line = text != nullptr ? text : "";
  g_free(text);
  // One message, one line.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (line.rfind("shot ", 0) == 0) return hold_shot(line);
  // "resize W H": the window asked for that size, as a user's drag of its
  // corner asks; the toolkit keeps it within the window's limits.
  int width = 0, height = 0;
  if (std::sscanf(line.c_str(), "resize %d %d", &width, &height) == 2) {
    if (WindowRef window = the_app().main_window()) gtk_window_resize(window->gtk, width, height);
    return;
  }
  say(line);
}

std::optional<std::string> take(std::deque<std::string>& queue) {
  if (queue.empty()) return std::nullopt;
  std::string first = std::move(queue.front());
  queue.pop_front();
  return first;
}

// Answered from the main loop, as the real picker answers after it closes.
void open_dialog(WindowRef, const platform::FolderDialog& options, platform::DialogDone done) {
  say("dialog " + compact_json(json{{"directory", options.directory},
                                    {"multiple", options.multiple},
                                    {"title", options.title},
                                    {"defaultPath", options.default_path}}));
  json answer;  // null: dismissed
  if (auto path = take(RUN.picks)) answer = options.multiple ? json::array({*path}) : json(*path);
  auto* job = new std::pair<platform::DialogDone, json>(std::move(done), std::move(answer));
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* job = static_cast<std::pair<platform::DialogDone, json>*>(data);
        job->first(job->second);
        delete job;
        return G_SOURCE_REMOVE;
      },
      job);
}

// Only prompts are answered here; alerts and confirmations keep WebKit's own dialog.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  const char* message = webkit_script_dialog_get_message(dialog);
  const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
  say("prompt " + compact_json(json{{"message", message != nullptr ? message : ""},
                                    {"default", initial != nullptr ? initial : ""}}));
  // Without a text set the prompt gives null, as when cancelled.
  if (auto text = take(RUN.answers)) webkit_script_dialog_prompt_set_text(dialog, text->c_str());
  return TRUE;
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  WindowRef window = the_app().main_window();
  if (condition & G_IO_IN) {
    char buffer[4096];
    const ssize_t n = ::read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    if (n > 0) {
      RUN.stdin_line.append(buffer, static_cast<std::size_t>(n));
      for (auto end = RUN.stdin_line.find('\n'); end != std::string::npos; end = RUN.stdin_line.find('\n')) {
        const std::string line = RUN.stdin_line.substr(0, end);
        RUN.stdin_line.erase(0, end + 1);
        if (window != nullptr) {
          run_in_page(window->view, "window.__e2eResume && window.__e2eResume(" + compact_json(json(line)) + ")",
                      "e2e-resume.js");
        }
      }
      return G_SOURCE_CONTINUE;
    }
  }
  // End of input: the run ends through the application's own exit.
  the_app().exit(0);
  return G_SOURCE_REMOVE;
}

// The window exists once the run loop turns; until then, look again.
gboolean attach_to_window(gpointer) {
  WindowRef window = the_app().main_window();
  if (window == nullptr || window->view == nullptr) return G_SOURCE_CONTINUE;
  WebKitWebView* view = window->view;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-received::e2e", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "e2e");
  g_object_set(webkit_web_view_get_settings(view), "enable-write-console-messages-to-stdout", TRUE, nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr) {
    on_load_changed(view, WEBKIT_LOAD_FINISHED, nullptr);
  }
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  g_io_channel_unref(input);
  say("attached");
  return G_SOURCE_REMOVE;
}

std::string read_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) usage("cannot read the script " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Takes the flags out of the arguments (argv then holds the program name and
// any links) and wraps the shell so the flags' settings replace the
// compiled-in ones before the window and the subsystems start.
DesktopHost test_host(DesktopHost shell, int& argc, char**& argv) {
  auto parsed = parse_settings_flags(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) usage(parsed.error());
  RUN.settings = std::move(parsed->settings);
  // Kept for the whole run: run() reads them until it returns.
  static auto* kept = new std::vector<char*>{argv[0]};
  for (std::size_t i = 0; i < parsed->others.size(); ++i) {
    const std::string& other = parsed->others[i];
    if (other == "--script") {
      if (i + 1 >= parsed->others.size()) usage("missing value for --script");
      RUN.script = read_script(parsed->others[++i]);
    } else if (other == "--pick" || other == "--answer") {
      if (i + 1 >= parsed->others.size()) usage("missing value for " + other);
      (other == "--pick" ? RUN.picks : RUN.answers).push_back(parsed->others[++i]);
    } else if (other.rfind("--", 0) == 0) {
      usage("unknown flag " + other);
    } else {
      kept->push_back(g_strdup(other.c_str()));
    }
  }
  argc = static_cast<int>(kept->size());
  kept->push_back(nullptr);
  argv = kept->data();

  auto build = shell.build;
  shell.build = [build](AppBuilder builder, const AppContext& context,
                        const std::vector<std::string>& arguments) -> Status {
    install_settings(RUN.settings);
    AppContext changed = context;
    changed.update.endpoint = RUN.settings.update_endpoint;
    changed.update.public_key = RUN.settings.update_pubkey;
    install_app_context(changed);
    return build(std::move(builder), app_context(), arguments);
  };
  auto run = shell.run;
  shell.run = [run](RunEventHandler on_event) {
    // The host installed its window layer while building; the picker is replaced after it.
    platform::window_layer().open_dialog = open_dialog;
    g_timeout_add(20, attach_to_window, nullptr);
    return run(std::move(on_event));
  };
  return shell;
}

}  // namespace velmora::e2e
