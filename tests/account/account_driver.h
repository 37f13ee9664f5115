#pragma once
// The account commands end to end: the headless driver against a fake
// backend, with a private Secret Service and its own home folder per test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/driver_process.h"
#include "support/fake_backend.h"
#include "support/private_keyring.h"
#include "support/test_support.h"

namespace velmora::testing {

inline constexpr const char* kService = "app.velmora-studio.studio";
inline constexpr const char* kAccount = "supabase-refresh-token";
inline constexpr const char* kApiKey = "anon-key-for-tests";
inline constexpr const char* kAccessToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEifQ.c2lnbmF0dXJlLW9uZQ";

inline json ok_null() { return json{{"ok", nullptr}}; }
inline json err(const std::string& text) { return json{{"err", text}}; }

class AccountDriver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyring.ready()) << "no private Secret Service"; }

  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    auto list = keyring.env();
    for (auto& entry : isolated_env(home)) list.push_back(std::move(entry));
    for (auto& entry : more) {
      const auto name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(list, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      list.push_back(std::move(entry));
    }
    return list;
  }
  std::unique_ptr<DriverProcess> start(std::vector<std::string> more_flags = {}, std::vector<std::string> more_env = {},
                                       bool setup = false) const {
    std::vector<std::string> flags = {"--backend", backend.url(), "--apikey", kApiKey};
    if (!setup) flags.push_back("--no-setup");
    flags.insert(flags.end(), more_flags.begin(), more_flags.end());
    return std::make_unique<DriverProcess>(flags, env(std::move(more_env)));
  }
  // One command of a running driver: its answer without the id.
  json ask(DriverProcess& driver, const std::string& cmd, json args = json::object(), int timeout_ms = 60000) {
    const int id = ++next_id;
    driver.send(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    auto answer = driver.answer_for(id, timeout_ms);
    if (!answer) return json("no answer");
    answer->erase("id");
    return *answer;
  }
  // One command in a fresh driver run.
  json run(const std::string& cmd, json args = json::object(), std::vector<std::string> more_flags = {}) {
    auto driver = start(std::move(more_flags));
    auto answer = ask(*driver, cmd, std::move(args));
    EXPECT_EQ(driver->finish(), 0);
    last_stderr = driver->stderr_text();
    return answer;
  }
  std::optional<std::string> stored() const { return keyring.lookup(kService, kAccount); }
  // Stores a refresh token the way the application does (secret-tool's items
  // carry another schema, which the application does not read).
  void store_token(const std::string& refresh_token) {
    EXPECT_EQ(run("store_session", {{"refreshToken", refresh_token}}), ok_null());
    EXPECT_EQ(stored(), refresh_token);
  }
  // A stored session whose refresh the backend answers with kAccessToken.
  void sign_in_stored(const std::string& refresh_token = "rt-stored") {
    store_token(refresh_token);
    backend.on("POST", "/auth/v1/token",
               FakeResponse{200, json{{"access_token", kAccessToken}, {"expires_in", 3600}}.dump()});
  }
  // A driver whose backend refuses every connection.
  std::string unreachable_url() const { return "http://127.0.0.1:" + std::to_string(unused_port()); }

  PrivateKeyring keyring;
  FakeBackend backend;
  TempDir home;
  std::string last_stderr;
  int next_id = 0;
};

// The error text of an answer, or "" when it succeeded.
inline std::string error_of(const json& answer) {
  return answer.is_object() && answer.contains("err") && answer["err"].is_string() ? answer["err"].get<std::string>()
                                                                                   : "";
}

}  // namespace velmora::testing
