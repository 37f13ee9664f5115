// The native tests' stand-ins held up in one process for the page's end-to-end tests: a private
// Secret Service, the fake backend answering the token refresh, a fake Live, and an engine kit
// whose agent is the stand-in agent, started through the stand-in uv. Prints one JSON line with
// the arguments and environment to start velmora-driver with, then runs until its standard input
// closes, and takes everything down with it.

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/engine_kit.h"
#include "support/fake_backend.h"
#include "support/fake_live.h"
#include "support/private_keyring.h"
#include "support/test_support.h"

int main() {
  using namespace velmora::testing;
  PrivateKeyring keyring;
  if (!keyring.ready()) {
    std::cout << json{{"error", "no private Secret Service"}}.dump() << std::endl;
    return 1;
  }
  FakeBackend backend;
  backend.on("POST", "/auth/v1/token",
             FakeResponse{200, json{{"access_token", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl"},
                                    {"refresh_token", "rt-2"},
                                    {"expires_in", 3600}}
                                   .dump()});
  FakeLive live;
  TempDir home;
  KitOptions options;
  options.developer = true;
  options.files["velmora/assistant/agent.py"] =
      read_file(std::string(VELMORA_SOURCE_DIR) + "/tests/support/agent_standin.py");
  write_engine_kit(home / "kit", options);
  const StandIns tools = write_stand_ins(home / "tools", home.path());
  std::filesystem::create_directories(home / "record");

  auto env = keyring.env();
  env.push_back("HOME=" + home.path().string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("VELMORA_KIT=" + (home / "kit").string());
  env.push_back("AGENT_RECORD=" + (home / "record").string());
  env.push_back("PATH=" + tools.path_variable());
  const json args = {"--no-setup",  "--backend",      backend.url(), "--apikey",        "anon",
                     "--live-port", live.port_flag(), "--binaries",  tools.bin.string()};
  std::cout << json{{"args", args}, {"env", env}, {"record", (home / "record").string()}}.dump() << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
