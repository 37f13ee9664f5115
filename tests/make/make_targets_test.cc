// What the Makefile's targets build: `make run` builds the application and
// what it links, not the tests and benchmarks that `make test` needs.

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string output_of(const std::string& program, std::vector<std::string> arguments) {
  auto done = platform::run_to_completion({.program = program,
                                           .arguments = std::move(arguments),
                                           .out = platform::Stream::to_pipe(),
                                           .err = platform::Stream::to_pipe()});
  EXPECT_TRUE(done && done->status.success()) << program << ": " << (done ? done->err : done.error());
  return done ? done->out : "";
}

// The programs linked on the way to what `make <goal>` builds: its recipes
// (printed by make -n, not run) name the ninja targets of each
// `cmake --build`, and ninja lists every command they take from scratch.
std::string linked_by(const std::string& goal) {
  const fs::path build = fs::path(VELMORA_DRIVER_PATH).parent_path();
  const std::string recipes =
      output_of("make", {"-n", "-s", "-C", VELMORA_SOURCE_DIR, goal, "BUILD=" + build.string()});
  std::vector<std::string> targets;
  std::istringstream lines(recipes);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("cmake --build") == std::string::npos) continue;
    const std::regex target(R"(--target\s+(\S+))");
    bool named = false;
    for (std::sregex_iterator it(line.begin(), line.end(), target), end; it != end; ++it) {
      targets.push_back((*it)[1]);
      named = true;
    }
    if (!named) targets.push_back("all");
  }
  EXPECT_FALSE(targets.empty()) << "make " << goal << " builds nothing:\n" << recipes;
  std::vector<std::string> arguments{"-C", build.string(), "-t", "commands"};
  arguments.insert(arguments.end(), targets.begin(), targets.end());
  std::string linked;
  const std::regex program(R"( -o (\S+) )");
  const std::string commands = output_of("ninja", arguments);
  std::istringstream command_lines(commands);
  for (std::string line; std::getline(command_lines, line);) {
    std::smatch match;
    if (line.find(".o ") != std::string::npos && std::regex_search(line, match, program) &&
        match[1].str().find('.') == std::string::npos) {
      linked += match[1].str() + "\n";
    }
  }
  return linked;
}

TEST(MakeTargets, RunBuildsOnlyTheApplication) {
  const std::string linked = linked_by("run");
  EXPECT_NE(linked.find("velmora-studio\n"), std::string::npos) << linked;
  for (const std::string other : {"velmora_tests", "velmora_bench", "velmora-studio-test", "velmora-driver"}) {
    EXPECT_EQ(linked.find(other + "\n"), std::string::npos) << other << " is built by make run:\n" << linked;
  }
}

TEST(MakeTargets, TestBuildsTheTestsAndTheApplication) {
  const std::string linked = linked_by("test");
  for (const std::string program : {"velmora-studio", "velmora_tests", "velmora-driver", "velmora_bench"}) {
    EXPECT_NE(linked.find(program + "\n"), std::string::npos) << program << " is not built by make test:\n" << linked;
  }
}

}  // namespace
}  // namespace velmora
