// The folders that differ per system, each system's under one environment.

#include "shell/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::System;

// One row of the table. The map is the entire environment the code under test sees, so a variable
// left out counts as unset; a folder of nullopt means that none is given.
struct FolderCase {
  System system;
  std::map<std::string, std::string> environment;
  std::optional<fs::path> app_data, state, logs;
};

TEST(SystemFolders, EachSystemNamesItsOwnFolders) {
  const std::string id = "app.velmora-studio.studio";
  const fs::path mac_logs = "/home/u/Library/Logs/Velmora Studio";
  // Rows with the same variables for both systems show that the XDG values count on Linux and are
  // ignored on macOS, where state and logs are one folder. Without HOME, an absolute
  // XDG_STATE_HOME is still enough for state and logs on Linux, but there is no data folder.
  const FolderCase cases[] = {
      {System::Linux,
       {{"HOME", "/home/u"}},
       "/home/u/.local/share/" + id,
       "/home/u/.local/state/" + id,
       "/home/u/.local/state/" + id + "/logs"},
      {System::Linux,
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_STATE_HOME", "/x/state"}},
       "/x/data/" + id,
       "/x/state/" + id,
       "/x/state/" + id + "/logs"},
      // A relative XDG value is ignored; a relative HOME gives data, not state.
      {System::Linux,
       {{"HOME", "rel"}, {"XDG_DATA_HOME", "x/data"}, {"XDG_STATE_HOME", "x/state"}},
       "rel/.local/share/" + id,
       std::nullopt,
       std::nullopt},
      {System::Linux, {{"XDG_STATE_HOME", "/x/state"}}, std::nullopt, "/x/state/" + id, "/x/state/" + id + "/logs"},
      {System::Linux, {}, std::nullopt, std::nullopt, std::nullopt},
      {System::macOS,
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_STATE_HOME", "/x/state"}},
       "/home/u/Library/Application Support/" + id,
       mac_logs,
       mac_logs},
      {System::macOS, {{"HOME", "rel"}}, "rel/Library/Application Support/" + id, std::nullopt, std::nullopt},
      {System::macOS, {{"XDG_STATE_HOME", "/x/state"}}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The variables come from a callback and not from the process, so both systems can be checked
    // on any machine. A missing name has to give nullopt, since an empty string would be a
    // variable that is set.
    const auto folders = system_folders(c.system, [&](const char* name) -> std::optional<std::string> {
      auto it = c.environment.find(name);
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    });
    // The label tells which row failed. at() is used because the map is const, and it is reached
    // only after count() has found HOME, so it does not throw.
    const std::string label = std::string(platform::traits_of(c.system).name) + " with " +
                              (c.environment.count("HOME") ? c.environment.at("HOME") : "no HOME");
    EXPECT_EQ(folders.app_data, c.app_data) << label;
    EXPECT_EQ(folders.state, c.state) << label;
    EXPECT_EQ(folders.logs, c.logs) << label;
  }
}

}  // namespace
}  // namespace velmora
