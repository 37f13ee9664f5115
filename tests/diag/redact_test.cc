// The redaction of log lines and report texts: every form a secret takes
// goes, a producer's ordinary words stay, a second pass changes nothing, and
// a long line of openings that make the scan look ahead costs no more than
// its length.

#include <gtest/gtest.h>

#include <string>

#include "diag/log.h"
#include "diag/redact_cases.h"

namespace velmora {
namespace {

using json = nlohmann::json;
using testing::kSecretForms;
using testing::kStudioSentences;

TEST(Redact, KeepsOrdinaryTextAndHidesSecrets) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text stays", "plain text stays"},
      {"Bearer abc.def-ghi", "Bearer [redacted]"},
      {"authorization: bearer   xyz", "authorization: bearer   [redacted]"},
      {"a eyJx.eyJy.zz b", "a [redacted] b"},
      {"eyJ only.two", "eyJ only.two"},
      {"see velmora-studio.supabase.co", "see velmora-studio.supabase.co"},
      {R"({"refreshToken":"abc","x":1})", R"({"refreshToken":"[redacted]","x":1})"},
      {"apikey: k123, next", "apikey: [redacted], next"},
      {"?newPassword=p%20w&a=1", "?newPassword=[redacted]&a=1"},
      {"token_type bearer", "token_type bearer"},
      {R"("password":"with \" quote")", R"("password":"[redacted]")"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(diag::redact(input), output) << input;
}

// Each input redacts to its output, and a second pass changes nothing.
template <std::size_t N>
void expect_redacts_to(const std::pair<std::string, std::string> (&cases)[N]) {
  for (const auto& [input, output] : cases) {
    EXPECT_EQ(diag::redact(input), output) << input;
    EXPECT_EQ(diag::redact(output), output) << "twice changes nothing: " << output;
  }
}

TEST(Redact, HidesEscapedEncodedAndHeaderForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"BEARER ABC", "BEARER [redacted]"},
      {"Bearer%20abc.def", "Bearer%20[redacted]"},
      {R"({\"access_token\":\"at-1\",\"n\":1})", R"({\"access_token\":\"[redacted]\",\"n\":1})"},
      {"{'password': 'pw', 'ok': True}", "{'password': '[redacted]', 'ok': True}"},
      {"X-Api-Key: k1", "X-Api-Key: [redacted]"},
      {"ANTHROPIC_API_KEY=sk-1 next", "ANTHROPIC_API_KEY=[redacted] next"},
      {"client_secret=s1&a=2", "client_secret=[redacted]&a=2"},
      {"Authorization: Basic dXNlcjpwdw== end", "Authorization: Basic [redacted] end"},
      {"cb?refresh_token%3Drt-1%26type%3Dx", "cb?refresh_token%3D[redacted]%26type%3Dx"},
      {"%22password%22%3A%22pw%22", "%22password%22%3A%22[redacted]%22"},
      {"u=%3DeyJh.eyJi.c2ln", "u=%3D[redacted]"},
      {"Passwd: hunter2", "Passwd: [redacted]"},
      {"the basic setup works", "the basic setup works"},
      {"keyboard: C minor", "keyboard: C minor"},
      {"password: [redacted]", "password: [redacted]"},
      // A key at the text's end, with and without a character after it.
      {"pushed ghp_0a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R.", "pushed [redacted]."},
      {"grafana glc_0a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R==", "grafana [redacted]"},
      {"at %3Dghp_0a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R&x=1", "at %3D[redacted]&x=1"},
  };
  expect_redacts_to(cases);
}

// What stays of each kind: the scheme and host of a URL, the armour lines of a
// key block, a header's name and scheme word, the punctuation after a word.
TEST(Redact, KeepsWhatAroundEachSecretIsNotSecret) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://bob:pw@host.example/x", "https://[redacted]@host.example/x"},
      {"postgres://u:p@ss@db:5432/app", "postgres://[redacted]@db:5432/app"},
      {"next=https%3A%2F%2Fbob%3Apw%40host%2Fx", "next=https%3A%2F%2F[redacted]%40host%2Fx"},
      {R"({"url":"https:\/\/u:p@h\/x"})", R"({"url":"https:\/\/[redacted]@h\/x"})"},
      {"https://host.example/a@b", "https://host.example/a@b"},
      {"-----BEGIN PRIVATE KEY-----\nMIIEab+/\ncd==\n-----END PRIVATE KEY-----\nnext",
       "-----BEGIN PRIVATE KEY-----\n[redacted]\n-----END PRIVATE KEY-----\nnext"},
      {R"("-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n")",
       R"("-----BEGIN RSA PRIVATE KEY-----\n[redacted]\n-----END RSA PRIVATE KEY-----\n")"},
      {"-----BEGIN PRIVATE KEY-----\nMIIEab\ncd\"} [x]", "-----BEGIN PRIVATE KEY-----\n[redacted]\"} [x]"},
      {"Cookie: a=1; b=2", "Cookie: [redacted]"},
      {"Set-Cookie: id=x1; Path=/", "Set-Cookie: [redacted]"},
      {"X-Auth: Basic dXNlcjpwdw==", "X-Auth: Basic [redacted]"},
      {"X-Auth: Token ab12", "X-Auth: Token [redacted]"},
      {"sent Basic dXNlcjpwdw== to", "sent Basic [redacted] to"},
      {"AWS_SECRET_ACCESS_KEY=abc/def+1 x", "AWS_SECRET_ACCESS_KEY=[redacted] x"},
      {"aws_access_key_id = AKIAABCDEFGHIJKLMNOP", "aws_access_key_id = [redacted]"},
      {R"({"private_key": "k1", "type": "service_account"})",
       R"({"private_key": "[redacted]", "type": "service_account"})"},
      {"passphrase=p1&pwd=p2", "passphrase=[redacted]&pwd=[redacted]"},
      {R"({"session_id":"a1b2c3d4","take":2})", R"({"session_id":"[redacted]","take":2})"},
      {"id ghp_0123456789abcdefghijKLMNOP done", "id [redacted] done"},
      {"AKIAABCDEFGHIJKLMNOPQ is one too long", "AKIAABCDEFGHIJKLMNOPQ is one too long"},
      {"my password is hunter2.", "my password is [redacted]."},
      {"The passphrase was 'two words' then", "The passphrase was '[redacted]' then"},
      {"my password is now abc123", "my password is now [redacted]"},
  };
  expect_redacts_to(cases);
}

// A value with blanks runs to a ';' that stands within its reach, and
// otherwise ends at its first blank, wherever else in the text a ';' stands.
TEST(Redact, AValueRunsToItsSemicolonOnlyWhereOneFollows) {
  const std::pair<std::string, std::string> cases[] = {
      {"Password=Gr33n Room 13;", "Password=[redacted];"},
      {"Password=Gr33n Room 13", "Password=[redacted] Room 13"},
      {"Password=Gr33n Room 13 ;", "Password=[redacted] ;"},
      {"key=a;Password=Gr33n Room 13", "key=a;Password=[redacted] Room 13"},
      {"Password=Gr33n Room 13, Id=sa;", "Password=[redacted] Room 13, Id=sa;"},
      {"Password=Gr33n Room 13&x;", "Password=[redacted] Room 13&x;"},
      {"mysql -u root -pGr33n Room db;", "mysql -u root -p[redacted] Room db;"},
      {"token=Gr33n Room 13 and more words that run on and on for a very long while past the reach of a value;",
       "token=[redacted];"},
  };
  expect_redacts_to(cases);
}

// A value of words that holds a key of a published shape: the key is hidden
// first, and the value is hidden whole around it, as it is without the key.
TEST(Redact, AValueOfWordsIsHiddenWholeAroundAKeyInIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"pw: Tr0ub4dor7 stripe sk_live_gJTeKdNnFRIBXuDL7DxtpYlS and sk_test_XpfKtHF4vUCsMehGAkWvj7FA, next",
       "pw: [redacted], next"},
      {"PASSWORD := makePw2 gitlab glrt-1k0qz2kQLk1RX9HJxS4n; done", "PASSWORD := [redacted]; done"},
      {"password = Gr33n Room 42 age AGE-SECRET-KEY-1ZNDKTQ4C973V0Q9S9FEZEPNNW9FC5LFJFZMGPW9PZGHXCURP0LSQAY9Y7S",
       "password = [redacted]"},
      {"Serial number: XK92-11B7-QQ30 -----BEGIN CERTIFICATE----- ghp_1a2B3c4D5e6F7g8H9i0J1k2L3m4N5o6P7q8R",
       "Serial number: [redacted]"},
      {"password = Gr33n Room 42 age", "password = [redacted]"},
  };
  expect_redacts_to(cases);
}

// A secret that starts right after the one before it ends, one byte past a
// place where a match could have started and did not ("\"pw").
TEST(Redact, ASecretRightAfterAnotherGoesToo) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(var apiToken string = "goTok23"pw: Tr0ub4dor7)", R"(var apiToken string = "[redacted]"pw: [redacted])"},
      {R"(val apiToken: String = "ktTok24"license_key=ABCD-EFGH-IJKL-8)",
       R"(val apiToken: String = "[redacted]"license_key=[redacted])"},
      {R"(var apiToken string = "goTok23"Serial number: XK92-11B7-QQ30)",
       R"(var apiToken string = "[redacted]"Serial number: [redacted])"},
  };
  expect_redacts_to(cases);
}

// A megabyte on one line, in the shapes that make a scan look ahead.
TEST(Redact, OneLongLine) {
  const std::size_t mebibyte = 1 << 20;
  std::string base64;
  while (base64.size() < mebibyte) base64 += "YWFh";
  const std::string key = "-----BEGIN PRIVATE KEY-----\n";
  const std::string end = "\n-----END PRIVATE KEY-----";
  const std::pair<std::string, std::string> cases[] = {
      {std::string(mebibyte, 'a'), std::string(mebibyte, 'a')},
      {"Basic " + base64, "Basic " + base64},
      {"https://" + std::string(mebibyte, 'u') + "@h", "https://[redacted]@h"},
      {key + base64 + end, key + "[redacted]" + end},
      {"token=" + std::string(mebibyte, 'x'), "token=[redacted]"},
      {"ghp_" + base64, "[redacted]"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(diag::redact(input), output) << input.substr(0, 40);
}

TEST(Redact, AnUnclosedQuoteHidesNoLaterLine) {
  EXPECT_EQ(diag::redact("password=\"pw1\nnext line kept\r\nand this"),
            "password=\"[redacted]\nnext line kept\r\nand this");
}

TEST(Redact, JsonValues) {
  const json value = {{"question", "token=t1"},
                      {"list", json::array({"Bearer b1", 3})},
                      {"refresh_token", "rt"},
                      {"token", 123456},
                      {"nested", {{"apikey", "k"}, {"fine", "kept"}, {"password", nullptr}}},
                      {"credentials", {{"user", "bob"}, {"keys", json::array({"k1", 2})}}},
                      {"session", "Friday jam"},
                      {"session_id", "a1b2c3d4"},
                      {"X-Auth", "Basic dXNlcjpwdw=="}};
  EXPECT_EQ(diag::redact_json(value),
            json({{"question", "token=[redacted]"},
                  {"list", json::array({"Bearer [redacted]", 3})},
                  {"refresh_token", "[redacted]"},
                  {"token", "[redacted]"},
                  {"nested", {{"apikey", "[redacted]"}, {"fine", "kept"}, {"password", nullptr}}},
                  {"credentials", {{"user", "[redacted]"}, {"keys", json::array({"[redacted]", "[redacted]"})}}},
                  {"session", "Friday jam"},
                  {"session_id", "[redacted]"},
                  {"X-Auth", "[redacted]"}}));
}

TEST(RedactStudioWords, ComeOutUnchanged) {
  for (const auto& sentence : kStudioSentences) EXPECT_EQ(diag::redact(sentence), sentence);
}

TEST(Redact, EveryFormOfSecretGoes) {
  int wrong = 0;
  for (const auto& form : kSecretForms) {
    EXPECT_EQ(diag::redact(form.text), form.redacted) << form.what;
    wrong += diag::redact(form.text) != form.redacted;
  }
  EXPECT_EQ(wrong, 0) << "of " << std::size(kSecretForms);
}

// Every form, every two forms side by side and each form beside a studio
// sentence: a second pass leaves the first one's text as it is.
TEST(Redact, TwiceChangesNothing) {
  const std::string joints[] = {" ", "\n", ",", "&", "\"", ";", "|", ""};
  std::vector<std::string> texts;
  for (const auto& form : kSecretForms) texts.push_back(form.text);
  for (const auto& sentence : kStudioSentences) texts.push_back(sentence);
  std::size_t mixes = 0;
  for (std::size_t a = 0; a < std::size(kSecretForms); ++a) {
    for (std::size_t b = 0; b < texts.size(); ++b) {
      const std::string text = kSecretForms[a].text + joints[(a + b) % std::size(joints)] + texts[b];
      const std::string once = diag::redact(text);
      EXPECT_EQ(diag::redact(once), once) << text;
      ++mixes;
    }
  }
  EXPECT_GT(mixes, 1000u);
}

// A mebibyte of one opening repeated: each scan that looks ahead is given
// up where its form cannot go on, so none reads the line again and again.
TEST(Redact, LongLinesOfRepeatedOpenings) {
  const auto times = [](const std::string& piece, std::size_t count) {
    std::string line;
    for (std::size_t k = 0; k < count; ++k) line += piece;
    return line;
  };
  const auto mebibyte_of = [&](const std::string& piece) { return times(piece, (1u << 20) / piece.size() + 1); };
  const std::string unchanged[] = {
      "session:%22", "a://",  "-----BEGIN X-----", "eyJ", "session=\"ab cd ", "AKIA", "credentials: ask ", "Basic YWFh",
      "-u a ",       "Basic+"};
  for (const auto& piece : unchanged) {
    const std::string line = mebibyte_of(piece);
    EXPECT_TRUE(diag::redact(line) == line) << piece;
  }
  EXPECT_EQ(diag::redact(mebibyte_of("token=")), "token=[redacted]");
  const std::size_t urls = (1u << 20) / 12;
  EXPECT_TRUE(diag::redact(times("https://u:p@", urls)) == times("https://[redacted]@", urls));
  const std::string commands = mebibyte_of("mysql ");
  EXPECT_TRUE(diag::redact(commands + "-pS3cret") == commands + "-p[redacted]");
}

}  // namespace
}  // namespace velmora
