#pragma once
// The one settings value of the core. The application fills it from
// compiled-in constants, the headless driver from its flags; nothing
// overrides it at run time.

#include <filesystem>
#include <string>

#include "platform/system_features.h"

namespace velmora {

struct Settings {
  std::string backend_url;              // base URL, no trailing slash
  std::string api_key;                  // the backend's public client key
  std::string ca_file;                  // extra CA certificates to trust (driver only)
  std::filesystem::path resources_dir;  // may hold "engine"; empty: beside the executable
  std::filesystem::path binaries_dir;   // searched first for uv; empty: the executable's folder
  std::filesystem::path install_dir;    // replaced by a self-update; empty: the executable's folder
  int live_port = 10877;
  std::string osascript = "/usr/bin/osascript";
  std::string open_program = "/usr/bin/open";
  std::string update_endpoint;
  std::string update_pubkey;  // base64 of a minisign public key file
  bool headless = false;      // the driver: no window exists
  // Prepares the "menu" environment and runs the Quick Add helper (the
  // driver's tests may act out the macOS behaviour on any system).
  bool quick_add_helper = platform::kQuickAddHelperRuns;
};

// Installed once at start-up, before any other thread starts.
void install_settings(Settings settings);
const Settings& settings();

// The application's own values (CMake settings).
Settings compiled_settings();

}  // namespace velmora
