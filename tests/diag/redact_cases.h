#pragma once
// Texts the redaction tests share: a producer's words that look a little like
// secrets and are not, and the forms a secret takes in a program's output,
// each with what it becomes. Constant data; any thread.

#include <string>
#include <string_view>

namespace velmora::testing {

// A producer's words that look a little like secrets and are not.
inline const std::string kStudioSentences[] = {
    "key: C minor",
    "Key: A\u266D major, tempo: 124 BPM",
    "session tempo 124",
    "Session: 3, take 2",
    "session_tempo: 124",
    R"({"session": "Friday jam", "bpm": 92})",
    "Kick/Snare token",
    "the private mix goes to the band first",
    "secret sauce chord: Cmaj7 over D",
    "the secret is in the sidechain",
    "Access key: press K on the Push",
    "my credentials expired yesterday",
    "I forgot my password and the reset mail never came",
    "the password is not accepted after the update",
    "Basic Drum Rack, the basic setup works",
    "Sidechain ratio 4:1, attack 10 ms, release 120 ms",
    "see https://www.ableton.com/en/live/ and ftp://samples.example.com/pack.zip",
    "mail me at producer@example.com",
    "-----  Verse 2  -----",
    "my sk-8 deck, the Desk-top mix",
    "Author: Jane Doe, Label: Night Tapes",
    "Auth: failed twice, then it worked",
    "Bearer of bad news",
    "credentials: ask the studio manager",
    "Secret: sauce on the snare, then the room mic.",
    "Pass: 2 of 3, then bounce",
    "Time Signature: 4/4, the bridge in 7/8",
    "-----BEGIN THE CHORUS----- after the break",
    "mysql -p is what the engineer types, then the password",
    "the session: Friday, the take: 4",
};

// A form a secret takes and what it becomes: everything secret in `text` is
// "[redacted]" in `redacted`, everything else is as it was.
struct SecretForm {
  std::string_view what;
  std::string text;
  std::string redacted;
};

inline const SecretForm kSecretForms[] = {
    // Token shapes with their own prefix.
    {"a Google API key", "key AIzaPtYgjmUhBel31iEl2hpChYgCfrL1spNxnyV rejected", "key [redacted] rejected"},
    {"Stripe keys",
     "stripe sk_live_gJTeKdNnFRIBXuDL7DxtpYlS and sk_test_XpfKtHF4vUCsMehGAkWvj7FA, rk_live_c9QeWJKY40uvSwMFLZDe1f8r",
     "stripe [redacted] and [redacted], [redacted]"},
    {"a GitLab token", "gitlab glpat-ESQedUStPKR0CsTy4Qwb push", "gitlab [redacted] push"},
    {"an npm token", "npm npm_8DwkNhFdnXsiVpzz63FfkCzJr4i0B3JrTAwR publish", "npm [redacted] publish"},
    {"a PyPI token", "upload pypi-AgEIcHlwaS5vcmcWDtkwtDDb-xHKas1VOqg6YYZYn9ZhyiA4uoRgnatmUdjAWtGSU8po-799Nks done",
     "upload [redacted] done"},
    {"a Hugging Face token", "HF_HOME ok, hf_gVvVqE1SkHbn88HxjSI6bWHtP3fS2qHx6k used", "HF_HOME ok, [redacted] used"},
    {"a DigitalOcean token", "doctl dop_v1_b7a767c76fb008f86bebb2737f6a6f0fb23c6f5da2cec255404e4fb440034d66 auth",
     "doctl [redacted] auth"},
    {"a SendGrid key", "mail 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 sent",
     "mail [redacted] sent"},
    {"a Shopify token", "shop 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 ok", "shop [redacted] ok"},
    {"a Heroku key", "heroku HRKU-AA8TPQxjq4i9DoV8gz4FkQ1okTBGzvAmwufUxbvJDCTbyvHNsG9eh6Yo4gfq login",
     "heroku [redacted] login"},
    {"a Sentry token", "sentry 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 upload",
     "sentry [redacted] upload"},
    {"AWS key ids beyond AKIA", "aws ABIAVMIZWDIAEQ1KDFY6 and ACCASPSC3LKR2AQXV9UP", "aws [redacted] and [redacted]"},
    {"an age secret key", "age AGE-SECRET-KEY-1ZNDKTQ4C973V0Q9S9FEZEPNNW9FC5LFJFZMGPW9PZGHXCURP0LSQAY9Y7S",
     "age [redacted]"},
    {"a Slack webhook", "post https://hooks.slack.com/services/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 failed",
     "post https://hooks.slack.com/services/[redacted] failed"},
    {"a Discord webhook",
     "post https://discord.com/api/webhooks/1234567890123456789/Xy9-ab_CDef1234ghIJ5678klMN failed",
     "post https://discord.com/api/webhooks/[redacted] failed"},
    {"a Teams webhook",
     "post https://contoso.webhook.office.com/webhookb2/a1b2c3d4-e5f6@f6e5d4c3-b2a1/IncomingWebhook/0a1b2c3d4e5f/"
     "9f8e7d6c-5b4a failed",
     "post https://contoso.webhook.office.com/webhookb2/[redacted] failed"},

    // Command lines.
    {"--password X", "run tool --password Tr0ub4dor --verbose", "run tool --password [redacted] --verbose"},
    {"--token X", "run deploy --token t0k3n-VALUE-9 now", "run deploy --token [redacted] now"},
    {"--api-key 'X'", "run llm --api-key 'k3y value 9' chat", "run llm --api-key '[redacted]' chat"},
    {"mysql's -pX", "run mysql -h db -u root -pS3cretPw app", "run mysql -h db -u root -p[redacted] app"},
    {"mysqldump's -pX", "run mysqldump --single-transaction -pS3cret2Pw app",
     "run mysqldump --single-transaction -p[redacted] app"},
    {"curl -u user:password", "run curl -u alice:s3cretPw https://api.example.com/x",
     "run curl -u [redacted] https://api.example.com/x"},
    {"huggingface-cli login --token", "run huggingface-cli login --token hf_gVvVqE1SkHbn88HxjSI6bWHtP3fS2qHx6k",
     "run huggingface-cli login --token [redacted]"},
    {"sshpass -p X", "sshpass -p 'Tr0ub4dor' ssh studio", "sshpass -p '[redacted]' ssh studio"},

    // Assignment forms and names.
    {"a Ruby hash", "config.rb :password => 'rubyPw1', :user => 'bob'",
     "config.rb :password => '[redacted]', :user => 'bob'"},
    {":=", "Makefile PASSWORD := makePw2", "Makefile PASSWORD := [redacted]"},
    {"::=", "Makefile API_TOKEN ::= makeTok3", "Makefile API_TOKEN ::= [redacted]"},
    {"?=", "Makefile DB_PASSWORD ?= makePw4", "Makefile DB_PASSWORD ?= [redacted]"},
    {".=", "php $password .= 'phpPw5';", "php $password .= '[redacted]';"},
    {"pass", "query user=bob&pass=passPw6&x=1", "query user=bob&pass=[redacted]&x=1"},
    {"pw", "pw: Tr0ub4dor7", "pw: [redacted]"},
    {"license_key", "license_key=ABCD-EFGH-IJKL-8", "license_key=[redacted]"},
    {"a serial number", "Serial number: XK92-11B7-QQ30", "Serial number: [redacted]"},
    {"a serial number in words", "Serial Number: XK92 11B7 QQ30", "Serial Number: [redacted]"},
    {"a secret in words", "credentials: bob hunter2 on the NAS", "credentials: [redacted]"},
    {"an XML element", "<password>xmlPw9</password>", "<password>[redacted]</password>"},
    {"an XML key and value", R"(<add key="Password" value="xmlPw10"/>)", R"(<add key="Password" value="[redacted]"/>)"},
    {"an Azure storage connection string",
     "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=bXlrZXkxMQ==;EndpointSuffix=core.windows.net",
     "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=[redacted];EndpointSuffix=core.windows.net"},
    {"a Service Bus connection string",
     "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=c2VjcmV0MTI=",
     "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=[redacted];SharedAccessKey=[redacted]"},
    {"a password with blanks in a connection string", "Server=db;User Id=sa;Password=Gr33n Room 13;Database=app",
     "Server=db;User Id=sa;Password=[redacted];Database=app"},
    {"an S3 presigned URL",
     "get https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=0a1b2c3d4e5f14&X-Amz-Date=1",
     "get https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=[redacted]&X-Amz-Date=1"},
    {"an Azure shared access signature",
     "get https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sp=r&sig=abc%2Bdef15%3D",
     "get https://acct.blob.core.windows.net/c/b?sv=2022-11-02&sp=r&sig=[redacted]"},
    {"an AWS secret key after its key id", "keys AKIAIOSFODNN7EXAMPLE wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
     "keys [redacted] [redacted]"},
    {"AWS keys in a CSV line", "keys.csv AKIAIOSFODNN7EXAMPLE,wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKE2",
     "keys.csv [redacted],[redacted]"},
    {"an unquoted value with blanks", "password = Gr33n Room 42", "password = [redacted]"},
    {"a value with blanks before the next field", "password: Gr33n Room 42 host=db", "password: [redacted] host=db"},

    // Found by fuzzing.
    {"URL credentials after a comma", "mirrors=http://m1.example/a,https://alice:s3cret16@m2.example/b",
     "mirrors=http://m1.example/a,https://[redacted]@m2.example/b"},
    {"URL credentials after a semicolon", "mirrors=http://m1.example/a;https://alice:s3cret17@m2.example/b",
     "mirrors=http://m1.example/a;https://[redacted]@m2.example/b"},
    {"URL credentials after a bar", "mirrors=http://m1.example/a|https://alice:s3cret18@m2.example/b",
     "mirrors=http://m1.example/a|https://[redacted]@m2.example/b"},
    {"a token after an unterminated armour line",
     "-----BEGIN CERTIFICATE----- ghp_1a2B3c4D5e6F7g8H9i0J1k2L3m4N5o6P7q8R", "-----BEGIN CERTIFICATE----- [redacted]"},
};

}  // namespace velmora::testing
