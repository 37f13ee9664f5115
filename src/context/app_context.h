#pragma once
// The compiled-in application context: product, the one window, the
// deep-link scheme, the self-update settings, the access list and the page's
// embedded files. Nothing in it is read at run time.

#include <string>
#include <vector>

#include "context/access_list.h"
#include "context/assets.h"

namespace velmora {

struct WindowConfig {
  std::string label;          // "main"
  std::string page;           // "index.html", relative to the own origin
  std::string title;          // kept as the window's name, not drawn
  int width = 0, height = 0;  // inner size at start, logical pixels
  int min_width = 0, min_height = 0;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool centered = false, visible = true, focused = true, transparent = false;
  bool decorations = true, title_hidden = false, title_bar_overlay = false;
  bool always_on_top = false, fullscreen = false, maximized = false;
  bool file_drop_to_shell = true;  // dropped files go to the host, not the page
  bool zoom_hotkeys = false;
  bool incognito = false;  // false: the web view keeps its storage
};

struct UpdateConfig {
  std::string endpoint;    // the backend's base URL + the manifest path
  std::string public_key;  // base64 of the two-line minisign public key file
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;  // exactly one: "main"
  std::vector<std::string> deep_link_schemes;
  UpdateConfig update;
  std::string origin_scheme;  // the scheme of the own origin ("app")
  std::string origin_host;    // "localhost"
  const AccessList* access = nullptr;
  AssetTable assets;
};

// Builds the context around the page's embedded files. Touches no state:
// any thread.
AppContext build_app_context(const AssetTable& assets);

// The context the running program was built from (set once by run; the
// driver's is built from an empty asset table). Read on any thread; not
// locked, so it is installed on the main thread at start-up, before the host
// is built and before anything else reads it.
const AppContext& app_context();
void install_app_context(AppContext context);

// The start page's address: "app://localhost/index.html". Pure: any thread.
std::string start_url(const AppContext& context);

// Whether an address belongs to the application's own origin. Pure: any
// thread.
bool is_own_origin(const AppContext& context, std::string_view url);

// Whether an address is the start page itself, with any query or fragment:
// the only document the window's top frame may show. Pure: any thread.
bool is_page_address(const AppContext& context, std::string_view url);

}  // namespace velmora
