/*
 * Splits a test program's arguments into settings and leftovers in one pass from left to right. A
 * known flag takes the argument after it, which apply checks and writes into the settings; an
 * unknown argument is handed back in order for the program's own parsing. The first error ends the
 * pass and drops what was gathered, and a repeated flag overwrites the earlier value.
 */
#include "app/settings_flags.h"

#include <cstdlib>

#include "base/text.h"

namespace velmora {

const char* const kSettingsFlagsUsage =
    "[--backend URL] [--apikey KEY] [--ca FILE] [--resources DIR]\n"
    "       [--binaries DIR] [--live-port N] [--osascript PATH] [--open PATH]\n"
    "       [--update-endpoint URL] [--update-pubkey BASE64] [--quick-add-helper on|off]";

namespace {

bool is_settings_flag(const std::string& flag) {
  for (const char* known :
       {"--backend", "--apikey", "--ca", "--resources", "--binaries", "--install-dir", "--live-port", "--osascript",
        "--open", "--update-endpoint", "--update-pubkey", "--quick-add-helper"}) {
    if (flag == known) return true;
  }
  return false;
}

Status apply(Settings& s, const std::string& flag, const std::string& value) {
  if (flag == "--backend") {
    s.backend_url = value;
    while (!s.backend_url.empty() && s.backend_url.back() == '/') s.backend_url.pop_back();
  } else if (flag == "--apikey") {
    s.api_key = value;
  } else if (flag == "--ca") {
    s.ca_file = value;
  } else if (flag == "--resources") {
    s.resources_dir = value;
  } else if (flag == "--binaries") {
    s.binaries_dir = value;
  } else if (flag == "--install-dir") {
    s.install_dir = value;
  } else if (flag == "--live-port") {
    char* end = nullptr;
    // A number too large for a long comes back as LONG_MAX, which the upper bound refuses, so
    // errno needs no look.
    const long port = std::strtol(value.c_str(), &end, 10);
    // Digits only: strtol alone takes "+80" and " 80".
    if (!all_digits(value) || *end != '\0' || port < 1 || port > 65535) return fail("bad --live-port " + value);
    s.live_port = static_cast<int>(port);
  } else if (flag == "--osascript") {
    s.osascript = value;
  } else if (flag == "--open") {
    s.open_program = value;
  } else if (flag == "--update-endpoint") {
    s.update_endpoint = value;
  } else if (flag == "--update-pubkey") {
    s.update_pubkey = value;
  } else if (flag == "--quick-add-helper") {
    if (value != "on" && value != "off") return fail("bad --quick-add-helper " + value);
    s.quick_add_helper = value == "on";
  }
  return ok_status();
}

}  // namespace

Result<SettingsFlags> parse_settings_flags(const std::vector<std::string>& arguments) {
  SettingsFlags parsed;
  Settings& s = parsed.settings;
  s.backend_url = "http://127.0.0.1:9";  // nothing listens there
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (!is_settings_flag(flag)) {
      parsed.others.push_back(flag);
      continue;
    }
    if (i + 1 >= arguments.size()) return fail("missing value for " + flag);
    // The value is taken unseen, even when it looks like a flag: "--ca --open" sets ca_file to
    // "--open".
    if (Status applied = apply(s, flag, arguments[++i]); !applied) return fail(applied.error());
  }
  // Done after the loop, so --backend counts wherever it stands and a non-empty --update-endpoint
  // wins.
  if (s.update_endpoint.empty()) {
    s.update_endpoint = s.backend_url + "/storage/v1/object/public/app-releases/latest.json";
  }
  return parsed;
}

}  // namespace velmora
