// The settings flags shared by the headless driver and the windowed test
// variant.

#include <gtest/gtest.h>

#include "app/settings_flags.h"

namespace velmora {
namespace {

// Checks how an argument list turns into settings: values set by a flag, values left at their
// defaults, arguments meant for other code, and values that are refused. Each case hands a list to
// parse_settings_flags and reads either the result, with its settings and the leftover arguments
// in others, or an error text. The cases share no state and can run in any order.
TEST(SettingsFlags, EveryFlagLandsInItsSetting) {
  auto parsed = parse_settings_flags({"--backend", "http://127.0.0.1:5000//", "--apikey", "anon", "--ca", "/ca.pem",
                                      "--resources", "/res", "--binaries", "/bin", "--live-port", "10901",
                                      "--osascript", "/o.sh", "--open", "/p.sh", "--update-pubkey", "KEY"});
  ASSERT_TRUE(parsed) << parsed.error();
  const Settings& s = parsed->settings;
  // Both trailing slashes are dropped. The update endpoint checked below is this address followed
  // by a path that starts with a slash, so a kept one would be doubled there.
  EXPECT_EQ(s.backend_url, "http://127.0.0.1:5000");
  EXPECT_EQ(s.api_key, "anon");
  EXPECT_EQ(s.ca_file, "/ca.pem");
  EXPECT_EQ(s.resources_dir, "/res");
  EXPECT_EQ(s.binaries_dir, "/bin");
  EXPECT_EQ(s.live_port, 10901);
  EXPECT_EQ(s.osascript, "/o.sh");
  EXPECT_EQ(s.open_program, "/p.sh");
  EXPECT_EQ(s.update_pubkey, "KEY");
  EXPECT_EQ(s.update_endpoint, "http://127.0.0.1:5000/storage/v1/object/public/app-releases/latest.json");
  EXPECT_TRUE(parsed->others.empty());
}

TEST(SettingsFlags, DefaultsReachNothingOutside) {
  auto parsed = parse_settings_flags({});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->settings.backend_url, "http://127.0.0.1:9");
  EXPECT_EQ(parsed->settings.live_port, 10877);
  EXPECT_EQ(parsed->settings.osascript, "/usr/bin/osascript");
  EXPECT_EQ(parsed->settings.update_endpoint, "http://127.0.0.1:9/storage/v1/object/public/app-releases/latest.json");
  // The Quick Add helper runs where the system can run it, as in the application.
  EXPECT_EQ(parsed->settings.quick_add_helper, platform::kQuickAddHelperRuns);
  EXPECT_EQ(compiled_settings().quick_add_helper, platform::kQuickAddHelperRuns);
  // Both words are tried because one of them equals the platform's default: a flag that was
  // ignored would still pass that round but fail the other.
  for (const bool on : {true, false}) {
    auto chosen = parse_settings_flags({"--quick-add-helper", on ? "on" : "off"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->settings.quick_add_helper, on);
  }
}

TEST(SettingsFlags, OtherArgumentsAreKeptInOrder) {
  // A flag's value is never taken for a flag of its own.
  auto parsed = parse_settings_flags({"--no-setup", "--apikey", "--script", "--script", "x.js", "link"});
  ASSERT_TRUE(parsed);
  // The first --script is consumed as the value of --apikey. The second one is no settings flag,
  // so it stays in others together with x.js.
  EXPECT_EQ(parsed->settings.api_key, "--script");
  EXPECT_EQ(parsed->others, (std::vector<std::string>{"--no-setup", "--script", "x.js", "link"}));
}

TEST(SettingsFlags, BadValuesAreRefusedByName) {
  // 0 and 65536 lie just outside the range of usable TCP ports. The refused value is quoted as
  // given, so " 80" leaves two blanks in the text. An empty value counts as bad, not as missing.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--backend"}, "missing value for --backend"},
      {{"--live-port", "0"}, "bad --live-port 0"},
      {{"--live-port", "65536"}, "bad --live-port 65536"},
      {{"--live-port", "+80"}, "bad --live-port +80"},
      {{"--live-port", " 80"}, "bad --live-port  80"},
      {{"--live-port", "80x"}, "bad --live-port 80x"},
      {{"--live-port", ""}, "bad --live-port "},
      {{"--quick-add-helper", "yes"}, "bad --quick-add-helper yes"},
      {{"--quick-add-helper", "ON"}, "bad --quick-add-helper ON"},
  };
  for (const auto& [arguments, text] : cases) {
    auto parsed = parse_settings_flags(arguments);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), text);
  }
}

}  // namespace
}  // namespace velmora
