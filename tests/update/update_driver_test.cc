// The self-update end to end through the driver: a manifest and packages
// served over HTTPS with a test CA, signed with minisign in the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/minisign.h"
#include "support/driver_process.h"
#include "support/https_server.h"
#include "support/release_kit.h"
#include "support/test_support.h"
#include "update/update_testing.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPlatform = "linux-x86_64";

// Rewrites one line of a minisign text, counted from 0: the untrusted comment, the base64 of
// algorithm, key id and signature, the trusted comment, the base64 of the global signature. With
// binary set, edit gets the decoded bytes and the result is encoded again; otherwise it gets the
// line as text. The index must lie in the text and a binary line must decode, as neither is
// checked here.
std::string edit_minisig_line(const std::string& minisig, std::size_t line,
                              const std::function<void(std::string&)>& edit, bool binary = true) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < minisig.size()) {
    auto end = minisig.find('\n', start);
    if (end == std::string::npos) end = minisig.size();
    lines.push_back(minisig.substr(start, end - start));
    // Steps over the newline, so a final newline adds no empty line; without one, start passes the
    // size and the loop ends.
    start = end + 1;
  }
  if (binary) {
    std::string raw = *platform::decode_base64(lines[line]);
    edit(raw);
    lines[line] = base64(raw);
  } else {
    edit(lines[line]);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct Release {
  std::string version = "0.2.0";
  std::string package;
  std::string minisig;
};

// Runs the real driver program against a local server. The installation stands alone in place_, so
// whatever an update leaves beside it can be seen. The kit signs the packages, and its public key
// reaches the driver as a flag.
class UpdateDriverTest : public ::testing::Test {
 public:
  // Builds the old installation. ENGINE_VERSION holds 1 where the good package holds 2, and
  // engine-link has no counterpart there, so it tells a replaced folder from a merged one.
  // create_symlink throws when the link exists, so a second call needs the installation removed
  // first.
  void SetUp() override {
    write_file(installation() / "velmora-driver", "the old program");
    fs::permissions(installation() / "velmora-driver", fs::perms(0755));
    write_file(installation() / "resources" / "engine" / "ENGINE_VERSION", "1\n");
    fs::create_symlink("resources/engine", installation() / "engine-link");
  }

  fs::path installation() const { return place_.path() / "Velmora Studio"; }

  // Without setup the driver gets --no-setup and skips setup_app; the tests of the background
  // check ask for it. An empty pubkey means the kit's own key.
  std::unique_ptr<DriverProcess> driver(bool setup = false, const std::string& pubkey = "") {
    std::vector<std::string> flags{"--ca",
                                   server_.ca_file().string(),
                                   "--update-endpoint",
                                   server_.url("/latest.json"),
                                   "--update-pubkey",
                                   pubkey.empty() ? kit_.public_key_setting() : pubkey,
                                   "--install-dir",
                                   installation().string()};
    if (!setup) flags.push_back("--no-setup");
    return std::make_unique<DriverProcess>(flags, isolated_env(home_));
  }

  // The program of a good package: it leaves a marker with its arguments.
  std::vector<ArchiveMember> good_members() const {
    // The script prints its arguments one a line into the marker, whose path stands in single
    // quotes and so must hold none itself. Mode 0755 lets the driver execute it after the swap.
    return {{"velmora-0.2.0", "dir", "", 0755},
            {"velmora-0.2.0/velmora-driver", "file", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker().string() + "'\n",
             0755},
            {"velmora-0.2.0/resources/engine/ENGINE_VERSION", "file", "2\n"}};
  }
  fs::path marker() const { return home_.path() / "restarted"; }

  // The signature covers the package bytes, and its trusted comment carries the version, by
  // default version:0.2.0, the same one the manifest will offer.
  Release signed_release(const std::vector<ArchiveMember>& members, const std::string& version = "0.2.0",
                         bool legacy = false) const {
    Release r;
    r.version = version;
    r.package = kit_.package(members);
    r.minisig = kit_.sign(r.package, "version:" + version, legacy);
    return r;
  }

  // The signature field is the base64 of the whole minisign text, whose own signature lines are
  // base64 already. Calling this again replaces package and manifest, also under a running driver.
  void serve(const Release& r) {
    server_.put("pkg.tar.gz", r.package);
    server_.put(
        "latest.json",
        nlohmann::json(
            {{"version", r.version},
             {"notes", "Fixes"},
             {"pub_date", "2026-12-01T00:00:00Z"},
             {"platforms", {{kPlatform, {{"url", server_.url("/pkg.tar.gz")}, {"signature", base64(r.minisig)}}}}}})
            .dump());
  }

  // Sends one command and waits up to 30 s for the answer with its id. The counter is static, so
  // ids also differ between drivers. The fallback is a JSON text, not an object: value() on it
  // throws, which fails the test.
  nlohmann::json call(DriverProcess& d, const std::string& command) {
    static int next = 1;
    const int id = next++;
    d.send(nlohmann::json({{"id", id}, {"cmd", command}}));
    auto answer = d.answer_for(id, 30000);
    return answer ? *answer : nlohmann::json("no answer");
  }

  TempDir home_, place_;
  HttpsServer server_;
  ReleaseKit kit_;
};

using Json = nlohmann::json;

TEST_F(UpdateDriverTest, SignedPackageInstallsAndRestartsIntoIt) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    // The first round removed the installation at its end, so the second needs a new old one.
    if (legacy) SetUp();
    serve(signed_release(good_members(), "0.2.0", legacy));
    auto d = driver();
    EXPECT_EQ(call(*d, "check_update").value("ok", Json()), "0.2.0");
    // Sent without call(), which would wait for an answer: a successful install ends in execv, and
    // the new program writes none.
    d->send(Json({{"id", 99}, {"cmd", "install_update"}}));
    EXPECT_EQ(d->finish(30000), 0) << d->stderr_text();
    // The new program ran with the driver's own flags, and never answered.
    const std::string args = read_file(marker());
    // The path with its space stands on a single line, which shows that it arrived as one
    // argument.
    EXPECT_NE(args.find("--install-dir\n" + installation().string() + "\n"), std::string::npos) << args;
    EXPECT_EQ(read_file(installation() / "resources" / "engine" / "ENGINE_VERSION"), "2\n");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(installation() / "engine-link"))) << "the old files are gone";
    EXPECT_EQ(std::distance(fs::directory_iterator(place_.path()), fs::directory_iterator()), 1)
        << "nothing is left beside the installation";
    fs::remove_all(installation());
    fs::remove(marker());
  }
}

// One bad release and what the driver must say to it. The release is built from the running test,
// so it can be signed with the key that test's driver was given. A null check means that no update
// is offered; a version means that the refusal comes only at the install.
struct Refusal {
  const char* name;
  std::function<Release(UpdateDriverTest&)> release;
  Json check;           // check_update's answer
  std::string install;  // install_update's error text
};

class UpdateRefusalTest : public UpdateDriverTest {
 public:
  // Runs the cases in turn through one driver. Each install must be refused, since a successful
  // one would replace the driver that the next case needs.
  void expect_refusals(const std::vector<Refusal>& cases) {
    // Taken of place_ and not just of the installation, so a scratch folder left beside it counts
    // as a change too.
    const auto before = tree_picture(place_.path());
    // One driver for all: nothing is remembered from one check to the next.
    auto d = driver();
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.name);
      serve(c.release(*this));
      const Json check = call(*d, "check_update");
      EXPECT_EQ(check.contains("ok") ? check["ok"] : check, c.check) << check;
      const Json install = call(*d, "install_update");
      EXPECT_EQ(install.value("err", install.dump()), c.install);
      // Still answering after the refusal.
      EXPECT_EQ(call(*d, "check_update").value("ok", Json("dead")), c.check);
      EXPECT_EQ(tree_picture(place_.path()), before);
    }
    EXPECT_EQ(d->finish(), 0);
  }
};

TEST_F(UpdateRefusalTest, TamperedAndRelabelledPackagesLeaveTheInstallationByteIdentical) {
  ReleaseKit other_kit;
  auto good = [](UpdateDriverTest& t) { return t.signed_release(t.good_members()); };
  const std::string kMismatch = "The update package does not match its signature.";
  const std::vector<Refusal> cases = {
      {"same version", [](UpdateDriverTest& t) { return t.signed_release(t.good_members(), "0.1.0"); }, nullptr,
       "No update is available."},
      {"older version", [](UpdateDriverTest& t) { return t.signed_release(t.good_members(), "v0.0.9"); }, nullptr,
       "No update is available."},
      {"flipped package byte",
       [&](UpdateDriverTest& t) {
         Release r = good(t);
         r.package[r.package.size() / 2] ^= 0x01;
         return r;
       },
       "0.2.0", kMismatch},
      {"flipped signature byte",
       [&](UpdateDriverTest& t) {
         Release r = good(t);
         // The decoded line is 2 bytes of algorithm, 8 of key id and 64 of signature, so byte 40
         // lies in the signature and the key id stays right. The global signature covers these
         // bytes too and no longer holds, so the expected text also shows which mismatch is
         // reported.
         r.minisig = edit_minisig_line(r.minisig, 1, [](std::string& raw) { raw[40] ^= 0x01; });
         return r;
       },
       "0.2.0", kMismatch},
      {"flipped global signature byte",
       [&](UpdateDriverTest& t) {
         Release r = good(t);
         // This line is a bare 64-byte signature. The package's own signature still holds, so only
         // the second verification can refuse.
         r.minisig = edit_minisig_line(r.minisig, 3, [](std::string& raw) { raw[10] ^= 0x01; });
         return r;
       },
       "0.2.0", "The signature's trusted comment does not match its global signature."},
      {"edited trusted comment",
       [&](UpdateDriverTest& t) {
         Release r = good(t);
         r.minisig = edit_minisig_line(
             r.minisig, 2, [](std::string& line) { line += " trusted"; }, false);
         return r;
       },
       "0.2.0", "The signature's trusted comment does not match its global signature."},
      {"another key",
       [&](UpdateDriverTest& t) {
         Release r = good(t);
         r.minisig = other_kit.sign(r.package, "version:0.2.0");
         return r;
       },
       "0.2.0", "The update was signed with another key."},
      {"an older release's signature under a newer version",
       [&](UpdateDriverTest& t) {
         Release r = good(t);
         // Key and bytes are right, but the signed comment says 0.1.5 while the manifest says
         // 0.2.0. The manifest itself is unsigned, so this comment is what ties the package to its
         // version.
         r.minisig = t.kit_.sign(r.package, "version:0.1.5");
         return r;
       },
       "0.2.0", "The update's signature is not for version 0.2.0."},
  };
  expect_refusals(cases);
}

TEST_F(UpdateRefusalTest, UnsafeArchivesLeaveTheInstallationByteIdentical) {
  // 14 bytes of top folder, 1,100 times d/ and the name tool make 2,218 bytes: under the limit of
  // 4,096, so it is the 64 folders that are exceeded. The 200 bytes in the message are the top
  // folder and 93 times d/.
  std::string deep = "velmora-0.2.0/";
  for (int i = 0; i < 1100; ++i) deep += "d/";
  deep += "tool";
  const std::vector<Refusal> cases = {
      {"two top folders",
       [](UpdateDriverTest& t) {
         auto members = t.good_members();
         members.push_back({"second/file", "file", "x"});
         return t.signed_release(members);
       },
       "0.2.0", "The update package must hold exactly one top-level folder."},
      {"a ../ member",
       [](UpdateDriverTest& t) {
         auto members = t.good_members();
         // It starts with the one allowed top folder, so the rule of the case above does not catch
         // it; unpacked, it would land outside that folder.
         members.push_back({"velmora-0.2.0/../escaped", "file", "x"});
         return t.signed_release(members);
       },
       "0.2.0", "The update package holds an unsafe member: velmora-0.2.0/../escaped"},
      {"a member 1,100 folders deep",
       [&deep](UpdateDriverTest& t) {
         auto members = t.good_members();
         members.push_back({deep, "file", "x"});
         return t.signed_release(members);
       },
       "0.2.0",
       "The update package holds a member nested too deeply (more than 64 folders or 4,096 bytes): " +
           deep.substr(0, 200) + "…"},
      {"no program of the driver's name",
       [](UpdateDriverTest& t) {
         return t.signed_release({{"velmora-0.2.0/velmora-studio", "file", "#!/bin/sh\n", 0755}});
       },
       "0.2.0", "The update package holds no program named velmora-driver."},
  };
  expect_refusals(cases);
}

TEST_F(UpdateRefusalTest, ManifestsWithoutAValidRelease) {
  // The package behind the manifest is good throughout, so each refusal comes from the route that
  // overrides the manifest.
  serve(signed_release(good_members()));
  const std::string kNoJson = "The release manifest is not a JSON object.";
  struct Case {
    const char* name;
    Json route;
    Json check;  // ok value, or {"err": text}
    std::string install;
  };
  // A 404 or 500 counts as no update in the check but as an error in the install, while 204 means
  // no update to both. The version 2.0 fails for its missing third number.
  const std::vector<Case> cases = {
      {"404", {{"status", 404}, {"body", "missing"}}, nullptr, "Could not fetch a valid release JSON from the remote"},
      {"500", {{"status", 500}, {"body", "{}"}}, nullptr, "Could not fetch a valid release JSON from the remote"},
      {"204", {{"status", 204}}, nullptr, "No update is available."},
      {"garbage", {{"body", "<html>sorry</html>"}}, {{"err", kNoJson}}, kNoJson},
      {"no version",
       {{"body", R"({"notes":"x","url":"https://x","signature":"y"})"}},
       {{"err", "The release manifest has no version."}},
       "The release manifest has no version."},
      {"not semantic",
       {{"body", R"({"version":"2.0","url":"https://x","signature":"y"})"}},
       {{"err", "The release manifest's version is not a semantic version: 2.0"}},
       "The release manifest's version is not a semantic version: 2.0"},
      {"no platform entry",
       {{"body", R"({"version":"0.2.0","platforms":{"darwin-aarch64":{"url":"https://x","signature":"y"}}})"}},
       {{"err", "The release manifest has no package for linux-x86_64."}},
       "The release manifest has no package for linux-x86_64."},
  };
  const auto before = tree_picture(place_.path());
  auto d = driver();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.routes({{"/latest.json", c.route}});
    const Json check = call(*d, "check_update");
    // An error is rebuilt without the answer's id, which differs from call to call, so that it can
    // equal the one in the case.
    EXPECT_EQ(check.contains("ok") ? check["ok"] : Json({{"err", check.value("err", "")}}), c.check) << check;
    EXPECT_EQ(call(*d, "install_update").value("err", ""), c.install);
    EXPECT_EQ(tree_picture(place_.path()), before);
  }
  EXPECT_EQ(d->finish(), 0);
}

TEST_F(UpdateRefusalTest, RefusedDownloadAndTopLevelUrlAndSignature) {
  Release r = signed_release(good_members());
  // Here url and signature stand at the top of the manifest, without platforms. The check accepts
  // that, and the 403 then stops the install at the download.
  server_.put(
      "latest.json",
      Json({{"version", "0.2.0"}, {"url", server_.url("/pkg.tar.gz")}, {"signature", base64(r.minisig)}}).dump());
  server_.routes({{"/pkg.tar.gz", {{"status", 403}, {"body", "denied"}}}});
  const auto before = tree_picture(place_.path());
  auto d = driver();
  EXPECT_EQ(call(*d, "check_update").value("ok", Json()), "0.2.0");
  EXPECT_EQ(call(*d, "install_update").value("err", ""), "Download request failed with status: 403");
  EXPECT_EQ(d->finish(), 0);
  EXPECT_EQ(tree_picture(place_.path()), before);
}

TEST_F(UpdateDriverTest, OneInstallAtATimeTheOthersAreToldAtOnce) {
  serve(signed_release(good_members()));
  // The package comes slowly, so the first install still runs when the
  // others arrive.
  server_.routes({{"/pkg.tar.gz", {{"delay", 2}}}});
  auto d = driver();
  for (int id : {1, 2, 3}) d->send(Json({{"id", id}, {"cmd", "install_update"}}));
  std::vector<Json> answers;
  // Reads until no line comes. The installing driver answers nothing, since it turns into the new
  // program, so just the two refused requests leave an answer.
  while (auto line = d->read_line(15000)) {
    // Parsing with exceptions off gives a discarded value for a line that is not JSON, and
    // contains() is false on it.
    const Json answer = Json::parse(*line, nullptr, false);
    if (answer.contains("id")) answers.push_back(answer.value("err", answer.dump()));
  }
  EXPECT_EQ(answers,
            (std::vector<Json>{"An update is already being installed.", "An update is already being installed."}));
  EXPECT_EQ(d->finish(30000), 0) << d->stderr_text();
  EXPECT_EQ(read_file(installation() / "resources" / "engine" / "ENGINE_VERSION"), "2\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(place_.path()), fs::directory_iterator()), 1)
      << "nothing is left beside the installation";
}

// The scratch folder stands beside the installation, not in it; rfind with position 0 tests for
// the prefix.
bool holds_scratch_folder(const fs::path& place) {
  for (const auto& entry : fs::directory_iterator(place)) {
    if (entry.path().filename().string().rfind(".velmora-update-", 0) == 0) return true;
  }
  return false;
}

TEST_F(UpdateDriverTest, AKilledInstallLeavesTheOldInstallationAndItsScratchGoesAtTheNextRun) {
  const Release release = signed_release(good_members());
  serve(release);
  const auto installation_before = tree_picture(installation());
  for (const char* next_run : {"the check at start-up", "the next install"}) {
    SCOPED_TRACE(next_run);
    // Holds the download open, so the kill below strikes an unfinished install.
    server_.routes({{"/pkg.tar.gz", {{"delay", 30}}}});
    auto d = driver();
    d->send(Json({{"id", 1}, {"cmd", "install_update"}}));
    // Waits up to 200 times 50 ms, 10 s, for the install to make its folder.
    for (int i = 0; i < 200 && !holds_scratch_folder(place_.path()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(holds_scratch_folder(place_.path()));
    d->kill_now();
    EXPECT_EQ(tree_picture(installation()), installation_before);
    // The kill leaves the driver no time to clean up; without this leftover the sweep below would
    // have nothing to show.
    ASSERT_TRUE(holds_scratch_folder(place_.path()));

    server_.routes(Json::object());
    if (std::string(next_run) == "the next install") {
      // The package holds no program of the driver's name: refused, so the
      // sweep is the only change.
      serve(signed_release({{"velmora-0.2.0/velmora-studio", "file", "#!/bin/sh\n", 0755}}));
      auto again = driver();
      EXPECT_EQ(call(*again, "install_update").value("err", ""),
                "The update package holds no program named velmora-driver.");
      EXPECT_EQ(again->finish(), 0);
      serve(release);
    } else {
      // Started with setup, so that the background check runs and sweeps without a command asking
      // for an install; it gets about 10 s.
      auto again = driver(true);
      for (int i = 0; i < 100 && holds_scratch_folder(place_.path()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        call(*again, "engine_status");
      }
      EXPECT_EQ(again->finish(), 0);
    }
    EXPECT_FALSE(holds_scratch_folder(place_.path()));
    EXPECT_EQ(tree_picture(installation()), installation_before);
  }
}

TEST_F(UpdateDriverTest, BackgroundCheckAtStartMapsItsOutcomeToAnEvent) {
  struct Case {
    const char* name;
    Json route;  // for /latest.json; null: the good manifest
    std::string pubkey;
    std::optional<Json> event;  // {"event":..., "payload":...}; none: no event at all
  };
  // Garbage is an error, but a 404 counts as no update. The 0.1.0 manifest has neither url nor
  // signature, and a version that is not newer needs none. With a key that cannot be used there is
  // no service and no event.
  const std::vector<Case> cases = {
      {"newer", nullptr, "", Json({{"event", "update-available"}, {"payload", "0.2.0"}})},
      {"same version",
       {{"body", R"({"version":"0.1.0"})"}},
       "",
       Json({{"event", "update-none"}, {"payload", nullptr}})},
      {"404", {{"status", 404}}, "", Json({{"event", "update-none"}, {"payload", nullptr}})},
      {"garbage", {{"body", "garbage"}}, "", Json({{"event", "update-error"}, {"payload", nullptr}})},
      {"no service", nullptr, "bm90IGEga2V5", std::nullopt},
  };
  serve(signed_release(good_members()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty route table brings back the good manifest put by serve().
    server_.routes(c.route.is_null() ? Json::object() : Json({{"/latest.json", c.route}}));
    auto d = driver(true, c.pubkey);
    // A check of the driver's own, answered after the background one began.
    EXPECT_TRUE(call(*d, "engine_status").contains("ok"));
    std::optional<Json> seen;
    // Up to 100 rounds of 100 ms when an event is expected. To show that none comes, 10 rounds,
    // about 1 s, must do.
    for (int i = 0; i < 100 && !seen && (c.event || i < 10); ++i) {
      for (const auto& e : d->events()) {
        if (e.value("event", "").rfind("update-", 0) == 0) seen = e;
      }
      if (seen) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      call(*d, "engine_status");
    }
    EXPECT_EQ(seen, c.event);
    if (!c.event) {
      // Tells a service that is not set up from an event that is merely late.
      EXPECT_NE(call(*d, "check_update").value("err", "").find("not set up"), std::string::npos);
    }
    EXPECT_EQ(d->finish(), 0);
  }
}

}  // namespace
}  // namespace velmora::testing
