// Problem reports through the driver: the posted body with and without the
// diagnostics bundle, the failure texts, that no secret planted in the logs,
// the assistant's error output, the message or the excerpt is sent, whatever
// its kind, and that a producer's ordinary words are sent as they are.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <sstream>

#include "account/account_driver.h"
#include "diag/log.h"
#include "diag/redact_cases.h"
#include "support/agent_harness.h"
#include "support/engine_kit.h"
#include "support/fake_live.h"

namespace velmora {
namespace {

using namespace testing;

class Report : public AccountDriver {
 protected:
  json report_body() const {
    const auto posted = backend.requests_to("/rest/v1/problem_reports");
    if (posted.size() != 1) return json("posted " + std::to_string(posted.size()) + " times");
    return json::parse(posted[0].body);
  }
  std::string log_text() const { return read_file(log_folder(home) / "velmora.log"); }

  FakeLive live;
};

TEST_F(Report, WithoutDetailsOnlyTheVersionGoes) {
  sign_in_stored();
  backend.on("POST", "/rest/v1/problem_reports", FakeResponse{201, ""});
  const json excerpt = {{"question", "why?"}, {"answer", "because"}};
  EXPECT_EQ(run("report_problem", {{"message", "  \u3000It crashed\n"}, {"details", false}, {"excerpt", excerpt}},
                {"--live-port", live.port_flag()}),
            ok_null());
  EXPECT_EQ(report_body(), json({{"message", "It crashed"},
                                 {"app_version", "0.1.0"},
                                 {"diagnostics", {{"app", "0.1.0"}}},
                                 {"excerpt", excerpt}}));
  const auto posted = backend.requests_to("/rest/v1/problem_reports");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(posted[0].query, "");
  EXPECT_EQ(posted[0].header("apikey"), kApiKey);
  EXPECT_EQ(posted[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
  EXPECT_EQ(posted[0].header("Prefer"), "return=minimal");
  EXPECT_EQ(posted[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(live.requests().empty()) << "Live is asked only for the details";
  EXPECT_NE(log_text().find(" [report] sent a problem report\n"), std::string::npos) << log_text();
}

TEST_F(Report, TheMessageIsTrimmedAndCut) {
  sign_in_stored();
  backend.on("POST", "/rest/v1/problem_reports", FakeResponse{204, ""});
  auto driver = start();
  EXPECT_EQ(ask(*driver, "report_problem", {{"message", " \t\u2028 "}, {"details", true}, {"excerpt", nullptr}}),
            err("Say in a few words what happened."));
  EXPECT_TRUE(backend.requests().empty()) << "nothing asked, nothing sent";

  // 5000 characters, each outside the Basic Multilingual Plane.
  std::string long_message;
  for (int i = 0; i < 5000; ++i) long_message += "\U0001F3B9";
  EXPECT_EQ(ask(*driver, "report_problem", {{"message", long_message}, {"details", false}}), ok_null());
  const json body = report_body();
  EXPECT_EQ(body["message"], long_message.substr(0, 4000 * 4));
  EXPECT_EQ(body["excerpt"], nullptr);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Report, FailureTexts) {
  struct Case {
    FakeResponse answer;
    std::string text;
  };
  const Case cases[] = {
      {{404, R"({"message":"relation does not exist"})"}, "Reports cannot be received yet. Email support instead."},
      {{500, R"({"message":"boom"})"}, "The report could not be sent: boom"},
      {{400, ""}, "The report could not be sent: The server answered 400."},
  };
  auto driver = start({"--live-port", live.port_flag()});
  EXPECT_EQ(ask(*driver, "report_problem", {{"message", "help"}, {"details", true}}),
            err("Sign in to send a report, or email support."));
  EXPECT_EQ(live.count("get_session_info"), 1u) << "the bundle is built before the token is asked for";
  store_token("rt-refused");
  backend.on("POST", "/auth/v1/token", FakeResponse{400, "{}"});
  EXPECT_EQ(ask(*driver, "report_problem", {{"message", "help"}, {"details", false}}),
            err("Sign in to send a report, or email support."));
  EXPECT_TRUE(backend.requests_to("/rest/v1/problem_reports").empty());

  sign_in_stored();
  for (const auto& c : cases) {
    backend.on("POST", "/rest/v1/problem_reports", c.answer);
    EXPECT_EQ(ask(*driver, "report_problem", {{"message", "help"}, {"details", false}}), err(c.text));
  }
  EXPECT_EQ(driver->finish(), 0);
  auto unreachable = start({"--backend", unreachable_url()});
  sign_in_stored();
  EXPECT_EQ(ask(*unreachable, "report_problem", {{"message", "help"}, {"details", false}}),
            err("Sign in to send a report, or email support."))
      << "a refresh without network";
  EXPECT_EQ(unreachable->finish(), 0);
  EXPECT_EQ(log_text().find("[report]"), std::string::npos) << "only accepted reports are logged";
}

// The whole bundle from a real start-up with a developer kit, a stand-in
// Live, studio files and three logs full of secrets.
class ReportDetails : public Report {
 protected:
  void SetUp() override {
    Report::SetUp();
    KitOptions options;
    options.version = "\"2.5.0\"";
    options.developer = true;
    options.developer_python = false;  // no Quick Add helper
    options.files["velmora/assistant/agent.py"] = read_file(standin_agent_path());
    write_engine_kit(kit(), options);
    std::filesystem::create_directories(home.path() / "record");
    std::filesystem::create_directories(home.path() / "resources");
    live.on("get_session_info", LiveReply::result({{"tempo", 122.5}, {"track_count", 7}, {"name", "x"}}));
    sign_in_stored();
    backend.on("POST", "/rest/v1/problem_reports", FakeResponse{201, ""});
  }
  std::filesystem::path kit() const { return home.path() / "kit"; }
  std::filesystem::path user() const { return home.path() / "Music" / "Ableton" / "User Library" / "Velmora"; }
  std::filesystem::path prefs() const { return home.path() / "Library" / "Preferences" / "Ableton"; }
  std::unique_ptr<DriverProcess> start_app() {
    return start({"--live-port", live.port_flag(), "--resources", (home.path() / "resources").string(), "--binaries",
                  tools.bin.string()},
                 {"VELMORA_KIT=" + kit().string(), "AGENT_RECORD=" + (home.path() / "record").string(),
                  "PATH=" + tools.path_variable()},
                 /*setup=*/true);
  }

  StandIns tools = write_stand_ins(home.path() / "tools", home.path());
};

TEST_F(ReportDetails, TheBundleCarriesNoSecret) {
  const std::string h = home.path().string();
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEyIn0.sig-BBB2";
  // Lines written by earlier versions or by hand: the log as it stands.
  write_file(log_folder(home) / "velmora.log", "1 [engine] copied to " + h +
                                                   "/.local/share/x\n"
                                                   "2 [assistant] header authorization: bearer opaque-AAA1 sent\n"
                                                   "3 [assistant] token " +
                                                   jwt +
                                                   " expired\n"
                                                   "4 [engine] {\"refresh_token\":\"rt-CCC3\",\"state\":\"ready\"}\n"
                                                   "5 [assistant] GET /cb?token%3Dpe-NNN14%26next\n");
  write_file(log_folder(home) / "VelmoraQuickAdd.log",
             "menu: login password=pw-DDD4&x=1\n"
             "menu: {'api_key': 'key-EEE5', 'ok': True}\n"
             "menu: X-Api-Key: xk-FFF6\n"
             "menu: Authorization: Basic dXNlcjpGRkY3\n"
             "menu: loaded " +
                 h + "/Music/devices.json\n");
  write_file(prefs() / "Live 11" / "Log.txt", "Velmora older log\n");
  write_file(prefs() / "Live 12.1" / "Log.txt",
             "Started: Live 12.1\n"
             "Velmora callback#access_token=at-GGG7&refresh_token=rt-HHH8&type=recovery\n"
             "Velmora Error {\\\"client_secret\\\":\\\"cs-III9\\\",\\\"n\\\":1}\n"
             "Velmora BEARER BRR-JJJ10\n"
             "Received command Velmora token=never-sent\n");
  timespec old_time[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (prefs() / "Live 11" / "Log.txt").c_str(), old_time, 0), 0);
  write_file(user() / "profile.json", R"({"sample_banks":[{"path":"/a"},{"path":"/b"},{"path":"/c"}]})");
  write_file(user() / "plugins.json", R"([{"name":"A"},{"name":"B"}])");
  write_file(user() / "sample_index.json", R"({"file_count":12})");

  auto driver = start_app();
  // The assistant writes its own token to its standard error.
  EXPECT_EQ(ask(*driver, "chat_send", {{"text", "leak"}}), ok_null());
  ASSERT_TRUE(wait_until([&] { return log_text().find("[assistant] token is") != std::string::npos; }, 30000))
      << log_text();
  const json excerpt = {{"question", "newPassword: np-LLL12"}, {"answer", "fine"}, {"password", "pw-MMM13"}};
  EXPECT_EQ(
      ask(*driver, "report_problem",
          {{"message", "it broke, my token=tok-KKK11 was in " + h + "/x"}, {"details", true}, {"excerpt", excerpt}}),
      ok_null());
  EXPECT_EQ(driver->finish(20000), 0);
  // The assistant sees its input close and ends; nothing may stay behind.
  std::istringstream starts(read_file(home.path() / "record" / "starts"));
  for (pid_t pid; starts >> pid;) {
    EXPECT_TRUE(wait_until([&] { return !process_alive(pid); }, 20000)) << pid;
    kill_listed({pid});
  }

  const std::string sent = backend.requests_to("/rest/v1/problem_reports").at(0).body;
  for (const std::string& secret :
       std::vector<std::string>{"opaque-AAA1", "sig-BBB2", "eyJzdWIiOiJ1LTEyIn0", "rt-CCC3", "pw-DDD4", "key-EEE5",
                                "xk-FFF6", "dXNlcjpGRkY3", "at-GGG7", "rt-HHH8", "cs-III9", "BRR-JJJ10", "tok-KKK11",
                                "np-LLL12", "pw-MMM13", "pe-NNN14", std::string(kAccessToken)}) {
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret << " in " << sent;
  }

  const json body = json::parse(sent);
  EXPECT_EQ(body["message"], "it broke, my token=[redacted] was in " + h + "/x") << "the message is not masked";
  EXPECT_EQ(body["excerpt"],
            json({{"question", "newPassword: [redacted]"}, {"answer", "fine"}, {"password", "[redacted]"}}));
  const json& d = body["diagnostics"];
  EXPECT_EQ(d["app"], "0.1.0");
  EXPECT_EQ(d["engine"], "2.5.0");
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(d["os"].get<std::string>().rfind("Linux ", 0), 0u);
  EXPECT_EQ(d["os"].get<std::string>().substr(d["os"].get<std::string>().size() - std::string(names.machine).size()),
            names.machine);
  EXPECT_EQ(d["live"], json({{"connected", true}, {"tempo", 122.5}, {"tracks", 7}}));
  EXPECT_EQ(d["engine_status"], json({{"setup", "none"}, {"live_script", nullptr}}));
  EXPECT_EQ(d["studio"],
            json({{"has_profile", true}, {"plugins_in_catalogue", 2}, {"samples_indexed", 12}, {"sample_banks", 3}}));

  const std::string app_log = d["app_log"];
  EXPECT_EQ(app_log.rfind("1 [engine] copied to ~/.local/share/x\n"
                          "2 [assistant] header authorization: bearer [redacted] sent\n"
                          "3 [assistant] token [redacted] expired\n"
                          "4 [engine] {\"refresh_token\":\"[redacted]\",\"state\":\"ready\"}\n"
                          "5 [assistant] GET /cb?token%3D[redacted]%26next\n",
                          0),
            0u)
      << app_log;
  EXPECT_NE(app_log.find("[assistant] token is [redacted]"), std::string::npos) << app_log;
  EXPECT_EQ(d["quick_add_log"],
            "menu: login password=[redacted]&x=1\n"
            "menu: {'api_key': '[redacted]', 'ok': True}\n"
            "menu: X-Api-Key: [redacted]\n"
            "menu: Authorization: Basic [redacted]\n"
            "menu: loaded ~/Music/devices.json");
  EXPECT_EQ(d["live_log"], json({{"live", "Live 12.1"},
                                 {"lines",
                                  "Started: Live 12.1\n"
                                  "Velmora callback#access_token=[redacted]&refresh_token=[redacted]&type=recovery\n"
                                  "Velmora Error {\\\"client_secret\\\":\\\"[redacted]\\\",\\\"n\\\":1}\n"
                                  "Velmora BEARER [redacted]"}}));
  EXPECT_EQ(d.size(), 9u);
}

// Every kind of secret, each planted at once in the log, the message and the
// excerpt of its own report; the values listed must not be sent.
struct Planted {
  std::string text;
  std::vector<std::string> values;
};

const Planted kEveryKindOfSecret[] = {
    {"fetch https://u-URL1:Pw-URL1@samples.example.com/pack.zip failed", {"u-URL1", "Pw-URL1"}},
    {"db postgres://dbuser-URL2:Pw-URL2@db:5432/app", {"dbuser-URL2", "Pw-URL2"}},
    {"clone https://ghtok-URL3@github.com/org/repo.git", {"ghtok-URL3"}},
    {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0pemTHREE\nAQEFAASCBKcwggSjAgEAAoIB\n-----END PRIVATE "
     "KEY-----",
     {"pemTHREE", "AQEFAASCBKcwggSjAgEAAoIB"}},
    {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAApemFOUR\n-----END OPENSSH PRIVATE KEY-----",
     {"pemFOUR"}},
    {"key -----BEGIN RSA PRIVATE KEY-----\\nMIIEpAIBAAKCAQEApemFIVE\\n-----END RSA PRIVATE KEY-----\\n", {"pemFIVE"}},
    {"-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: "
     "AES-128-CBC,0A1B2C\n\nMHcCAQEEIpemSIX\n-----END EC "
     "PRIVATE KEY-----",
     {"pemSIX"}},
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBGZpemSEVEN\n=pEm7\n-----END PGP PRIVATE KEY BLOCK-----",
     {"pemSEVEN", "pEm7"}},
    {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANcutOFFpemEIGHT", {"pemEIGHT"}},
    {"Cookie: session=ck-NINE9; theme=dark", {"ck-NINE9"}},
    {"Set-Cookie: sid=ck-TEN10; Path=/; HttpOnly", {"ck-TEN10"}},
    {"headers {'Cookie': 'sid=ck-ELEVEN11; a=b', 'Accept': '*/*'}", {"ck-ELEVEN11"}},
    {"X-Auth: Basic Ym9iOnhhLUVMRVZFTjEx", {"Ym9iOnhhLUVMRVZFTjEx"}},
    {"upstream sent Basic ZGo6c3AtQmFzaWMy back", {"ZGo6c3AtQmFzaWMy"}},
    {"Proxy-Authorization: Bearer pa-TWELVE12", {"pa-TWELVE12"}},
    {"X-Auth: Token xt-THIRTEEN13", {"xt-THIRTEEN13"}},
    {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYsk14", {"wJalrXUtnFEMI/K7MDENG/bPxRfiCYsk14"}},
    {"aws_access_key_id = AKIAABCDEFGH15151515", {"AKIAABCDEFGH15151515"}},
    {"uploaded with AKIAQWERTYUI16161616 to the bucket", {"AKIAQWERTYUI16161616"}},
    {"temporary ASIAQWERTYUI17171717 expired", {"ASIAQWERTYUI17171717"}},
    {"secret_key: sv-EIGHTEEN18", {"sv-EIGHTEEN18"}},
    {R"({"private_key": "pk-NINETEEN19", "client_email": "bot@example.com"})", {"pk-NINETEEN19"}},
    {"{'aws_secret_access_key': 'sa-TWENTY20'}", {"sa-TWENTY20"}},
    {"passphrase=pp-TWENTYONE21", {"pp-TWENTYONE21"}},
    {R"(signing {\"passphrase\":\"pp-TWENTYTWO22\"})", {"pp-TWENTYTWO22"}},
    {"pwd=pw-TWENTYTHREE23&user=dj", {"pw-TWENTYTHREE23"}},
    {"DB_CREDENTIALS: cr-TWENTYFOUR24", {"cr-TWENTYFOUR24"}},
    {"session=ab12cd34ef56SESS25", {"ab12cd34ef56SESS25"}},
    {R"({"session_id": "9f8e7dSESS26", "tempo": 124})", {"9f8e7dSESS26"}},
    {"anthropic sk-ant-api03-Xq7pL2mN9vB4cR8tY1uI6oP3aS5dF0gH-jK_lZ2xC4vB6nM8qW rejected",
     {"Xq7pL2mN9vB4cR8tY1uI6oP3aS5dF0gH"}},
    {"openai key sk-proj-4fT9kQ2wE7rY1uI3oP5aS8dF6gH0jK", {"4fT9kQ2wE7rY1uI3oP5aS8dF6gH0jK"}},
    {"push with ghp_1a2B3c4D5e6F7g8H9i0J1k2L3m4N5o6P7q8R", {"1a2B3c4D5e6F7g8H9i0J1k2L3m4N5o6P7q8R"}},
    {"gho_9z8Y7x6W5v4U3t2S1r0Q9p8O7n6M5l4K3j2I and ghu_Aa1Bb2Cc3Dd4Ee5Ff6Gg7Hh8Ii9Jj0Kk1Ll2Mm3",
     {"9z8Y7x6W5v4U3t2S1r0Q9p8O7n6M5l4K3j2I", "Aa1Bb2Cc3Dd4Ee5Ff6Gg7Hh8Ii9Jj0Kk1Ll2Mm3"}},
    {"ghs_Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0Pp9Oo8N (ghr_Nn8Mm7Ll6Kk5Jj4Ii3Hh2Gg1Ff0Ee9Dd8Cc7B)",
     {"Zz9Yy8Xx7Ww6Vv5Uu4Tt3Ss2Rr1Qq0Pp9Oo8N", "Nn8Mm7Ll6Kk5Jj4Ii3Hh2Gg1Ff0Ee9Dd8Cc7B"}},
    {"github_pat_11ABCDEFG0aBcDeFgHiJkL_MnOpQrStUvWxYz0123456789", {"11ABCDEFG0aBcDeFgHiJkL_MnOpQrStUvWxYz0123456789"}},
    {"slack xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx", {"AbCdEfGhIjKlMnOpQrStUvWx"}},
    {"xoxp-222222222222-333333333333-SlackUserTok9", {"SlackUserTok9"}},
    {"callback eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJqd3QtMjcifQ.c2lnLTI3", {"eyJzdWIiOiJqd3QtMjcifQ", "c2lnLTI3"}},
    {"my password is hunter-28Pw", {"hunter-28Pw"}},
    {"My password was Tr0ub4dor29. It stopped working", {"Tr0ub4dor29"}},
    {"password: pw-THIRTY30 thanks", {"pw-THIRTY30"}},
    {"the passphrase is 'correct horse 31'", {"correct horse 31"}},
};

TEST_F(Report, NoKindOfSecretIsSent) {
  sign_in_stored();
  backend.on("POST", "/rest/v1/problem_reports", FakeResponse{201, ""});
  auto driver = start({"--live-port", live.port_flag()});
  int leaked_kinds = 0;
  for (const auto& planted : kEveryKindOfSecret) {
    write_file(log_folder(home) / "velmora.log", "1 [assistant] " + planted.text + "\n");
    const json excerpt = {{"question", planted.text}, {"answer", "fine"}};
    ASSERT_EQ(ask(*driver, "report_problem", {{"message", planted.text}, {"details", true}, {"excerpt", excerpt}}),
              ok_null())
        << planted.text;
    const json body = json::parse(backend.requests_to("/rest/v1/problem_reports").back().body);
    const std::pair<const char*, std::string> places[] = {{"log", body["diagnostics"]["app_log"]},
                                                          {"message", body["message"]},
                                                          {"excerpt", body["excerpt"]["question"]}};
    bool leaked = false;
    for (const auto& value : planted.values) {
      for (const auto& [place, text] : places) {
        EXPECT_EQ(text.find(value), std::string::npos) << value << " in the " << place << ": " << text;
        leaked = leaked || text.find(value) != std::string::npos;
      }
    }
    leaked_kinds += leaked;
  }
  EXPECT_EQ(leaked_kinds, 0) << "of " << std::size(kEveryKindOfSecret);
  EXPECT_EQ(driver->finish(), 0);
}

// Every form a secret takes in a program's output, planted at once in the
// log, the message and the excerpt: each comes out as the redaction table
// says, nothing of the secret left.
TEST_F(Report, NoFormOfSecretIsSent) {
  sign_in_stored();
  backend.on("POST", "/rest/v1/problem_reports", FakeResponse{201, ""});
  auto driver = start({"--live-port", live.port_flag()});
  int differing = 0;
  for (const auto& form : kSecretForms) {
    write_file(log_folder(home) / "velmora.log", "1 [assistant] " + form.text + "\n");
    const json excerpt = {{"question", form.text}, {"answer", "fine"}};
    ASSERT_EQ(ask(*driver, "report_problem", {{"message", form.text}, {"details", true}, {"excerpt", excerpt}}),
              ok_null())
        << form.what;
    const json body = json::parse(backend.requests_to("/rest/v1/problem_reports").back().body);
    const std::pair<std::string, std::string> places[] = {
        {body["diagnostics"]["app_log"], "1 [assistant] " + form.redacted},
        {body["message"], form.redacted},
        {body["excerpt"]["question"], form.redacted}};
    for (const auto& [sent, expected] : places) {
      EXPECT_EQ(sent, expected) << form.what;
      differing += sent != expected;
    }
  }
  EXPECT_EQ(differing, 0) << "of " << std::size(kSecretForms) << " forms in three places";
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(Report, StudioWordsAreSentUnchanged) {
  sign_in_stored();
  backend.on("POST", "/rest/v1/problem_reports", FakeResponse{201, ""});
  std::string words, lines;
  for (const auto& sentence : kStudioSentences) {
    words += (words.empty() ? "" : "\n") + sentence;
    lines += "1 [assistant] " + sentence + "\n";
  }
  write_file(log_folder(home) / "velmora.log", lines);
  const json excerpt = {{"question", words}, {"answer", "fine"}};
  EXPECT_EQ(run("report_problem", {{"message", words}, {"details", true}, {"excerpt", excerpt}},
                {"--live-port", live.port_flag()}),
            ok_null());
  const json body = report_body();
  EXPECT_EQ(body["message"], words);
  EXPECT_EQ(body["excerpt"], excerpt);
  EXPECT_EQ(body["diagnostics"]["app_log"], lines.substr(0, lines.size() - 1));
}

}  // namespace
}  // namespace velmora
