#pragma once
// The settings flags of the test programs (the headless driver and the
// windowed end-to-end variant). The application itself takes none: its
// settings are compiled in.

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/settings.h"

namespace velmora {

struct SettingsFlags {
  Settings settings;
  // Every argument that is not a settings flag or its value, in order.
  std::vector<std::string> others;
};

// Parses --backend, --apikey, --ca, --resources, --binaries, --install-dir,
// --live-port, --osascript, --open, --update-endpoint, --update-pubkey and
// --quick-add-helper. Without
// --backend the backend is a loopback port where nothing listens, so a test
// program never reaches the internet. Fails with "missing value for <flag>",
// "bad --live-port <value>" (not 1 to 65535 in digits) or
// "bad --quick-add-helper <value>" (neither on nor off). Keeps no state: any
// thread (the test programs call it first thing, before the core starts).
Result<SettingsFlags> parse_settings_flags(const std::vector<std::string>& arguments);

// The usage lines of the flags above, for a program's usage text.
extern const char* const kSettingsFlagsUsage;

}  // namespace velmora
