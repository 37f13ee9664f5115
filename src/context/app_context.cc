/*
 * Assembles the application's constants into one context and keeps the program's single installed
 * copy of it. Readers go through app_context; install_app_context replaces the contents at
 * start-up, and before that a reader finds the same constants with an empty asset table. The
 * address functions work purely on the context they are given and tell the application's own pages
 * from foreign ones.
 */
#include "context/app_context.h"

#include "shell/settings.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.1.0"
#endif

namespace velmora {

AppContext build_app_context(const AssetTable& assets) {
  AppContext c;
  c.product_name = "Velmora Studio";
  c.version = VELMORA_VERSION;
  c.identifier = "app.velmora-studio.studio";
  c.package_name = "velmora-studio";
  c.authors = "Velmora Studio";
  c.description = "Velmora Studio - the control centre for the Velmora Ableton copilot";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Velmora Studio";
  main.width = 460;
  main.height = 860;
  main.min_width = 320;
  main.min_height = 420;
  main.transparent = true;
  main.title_hidden = true;
  main.title_bar_overlay = true;
  c.windows.push_back(main);

  c.deep_link_schemes = {"velmora-studio"};
  const Settings defaults = compiled_settings();
  c.update.endpoint = defaults.update_endpoint;
  c.update.public_key = defaults.update_pubkey;
  c.origin_scheme = "app";
  c.origin_host = "localhost";
  // A pointer to the one static list, so copies of the context share it and none owns it.
  c.access = &access_list();
  c.assets = assets;
  return c;
}

namespace {

AppContext& installed() {
  static auto* instance = new AppContext(build_app_context(AssetTable{}));
  return *instance;
}

}  // namespace

const AppContext& app_context() { return installed(); }

// Assigns into the same object: references from app_context() stay valid but show the new
// contents, and pointers to text inside it may not last.
void install_app_context(AppContext context) { installed() = std::move(context); }

std::string start_url(const AppContext& context) {
  // front() needs at least one window; build_app_context adds it.
  return context.origin_scheme + "://" + context.origin_host + "/" + context.windows.front().page;
}

bool is_own_origin(const AppContext& context, std::string_view url) {
  const std::string prefix = context.origin_scheme + "://" + context.origin_host;
  if (url.substr(0, prefix.size()) != prefix) return false;
  // The authority ends here: "app://localhost.evil/" is another origin.
  return url.size() == prefix.size() || url[prefix.size()] == '/' || url[prefix.size()] == '?' ||
         url[prefix.size()] == '#';
}

bool is_page_address(const AppContext& context, std::string_view url) {
  const std::string page = start_url(context);
  if (url.substr(0, page.size()) != page) return false;
  // "index.html.evil" or "index.html/" is another document.
  return url.size() == page.size() || url[page.size()] == '?' || url[page.size()] == '#';
}

}  // namespace velmora
