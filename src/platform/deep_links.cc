/*
 * Keeps the open-event handler and the launch links as process-wide state behind one mutex, and
 * checks or prints URLs with GLib's parser without touching that state. An event goes straight to
 * the handler registered at that moment and is not queued, so registration has to come before the
 * first event that matters. Launch links are stored apart and read on demand; storing them does
 * not call the handler.
 */
#include "platform/deep_links.h"

#include <glib.h>

#include <strings.h>
#include <mutex>

namespace velmora::platform {

namespace {

struct DeepLinks {
  std::mutex lock;
  OpenHandler handler;
  std::optional<std::vector<std::string>> launch;
};

// Allocated once and never freed, so the lock stays usable for threads still running while static
// objects are destroyed at exit.
DeepLinks& state() {
  static auto* instance = new DeepLinks();
  return *instance;
}

}  // namespace

void set_open_handler(OpenHandler handler) {
  std::lock_guard guard(state().lock);
  state().handler = std::move(handler);
}

void deliver_open_event(const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  // Copied under the lock and called after its release: the mutex is not recursive, so a handler
  // that calls set_open_handler or launch_links would otherwise deadlock.
  OpenHandler handler;
  {
    std::lock_guard guard(state().lock);
    handler = state().handler;
  }
  if (handler) handler(urls);
}

std::optional<std::string> printed_url(const std::string& url) {
  GUri* uri =
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr);
  if (uri == nullptr) return std::nullopt;
  char* printed = g_uri_to_string(uri);
  g_uri_unref(uri);
  std::string text = printed != nullptr ? printed : url;
  g_free(printed);
  return text;
}

void set_launch_links(std::vector<std::string> urls) {
  std::lock_guard guard(state().lock);
  if (urls.empty()) {
    state().launch.reset();
  } else {
    state().launch = std::move(urls);
  }
}

std::optional<std::vector<std::string>> launch_links() {
  std::lock_guard guard(state().lock);
  return state().launch;
}

std::vector<std::string> scheme_links(const std::vector<std::string>& arguments, const std::string& scheme) {
  std::vector<std::string> urls;
  const std::string prefix = scheme + ":";
  for (const auto& argument : arguments) {
    // The scheme alone is no link: for scheme "app", "app:" is skipped as too short, while "APP:x"
    // goes on to the parser.
    if (argument.size() <= prefix.size() || strncasecmp(argument.c_str(), prefix.c_str(), prefix.size()) != 0) {
      continue;
    }
    // Only what parses as a URL is a link; the text goes on as it was given.
    GUri* uri =
        g_uri_parse(argument.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), nullptr);
    if (uri == nullptr) continue;
    g_uri_unref(uri);
    urls.push_back(argument);
  }
  return urls;
}

}  // namespace velmora::platform
