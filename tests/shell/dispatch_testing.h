#pragma once
// The dispatcher with the folders' real rows and a recording body bound to
// each, for the tests of the registry and of argument decoding. Main thread.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "shell/dispatch.h"

namespace velmora {

// The row the folders bind for a name.
inline CommandSpec row_of(std::string_view name) {
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == name) return spec;
  }
  ADD_FAILURE() << "no command " << name;
  return {name, Mode::Main};
}

// Binds another body to a command, keeping its row.
inline void rebind(std::string_view name, Body body) { bind_command(row_of(name), std::move(body)); }

// Replaces every body with a recorder for the duration of a test.
class RecordedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    unbind_all_commands();
    register_all_commands();
    const std::vector<CommandSpec> rows = command_table();
    unbind_all_commands();
    for (const CommandSpec& spec : rows) {
      bind_command(spec, [this](const Call& call) -> Result<json> {
        ran.push_back(std::string(call.name));
        return json(std::string(call.name));
      });
    }
  }
  void TearDown() override {
    unbind_all_commands();
    register_all_commands();
  }
  std::vector<std::string> ran;
};

}  // namespace velmora
