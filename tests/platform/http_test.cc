// The HTTPS client against a fake backend on 127.0.0.1 and a TLS server of
// openssl's own: methods, headers, query pairs, refusals, failures and trust.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "platform/http.h"
#include "platform/process.h"
#include "support/fake_backend.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using platform::HttpRequest;
using testing::FakeBackend;
using testing::FakeResponse;

// A request as the backend client makes it for a backend on plain loopback
// http (the fake).
HttpRequest loopback(const std::string& method, const std::string& url) {
  HttpRequest request{method, url};
  // Without this the client refuses the fake's plain http address before sending anything.
  request.loopback_http = true;
  return request;
}

TEST(HttpClient, EncodesQueryPairsInOrder) {
  struct Case {
    std::string url;
    platform::Pairs pairs;
    std::string expected;
  };
  // Letters, digits and "-._~" stay as they are; other bytes become %XX, so a space is %20 and not
  // "+", and "é" becomes its two UTF-8 bytes, %C3%A9. A URL that already has a query is continued
  // with "&". Pairs keep the order given: "b" stays before "a".
  const Case cases[] = {
      {"http://h/p", {}, "http://h/p"},
      {"http://h/p", {{"select", "*"}}, "http://h/p?select=%2A"},
      {"http://h/p?grant_type=password", {{"b", "2"}, {"a", "1"}}, "http://h/p?grant_type=password&b=2&a=1"},
      {"http://h/r",
       {{"redirect_to", "velmora-studio://auth-callback"}},
       "http://h/r?redirect_to=velmora-studio%3A%2F%2Fauth-callback"},
      {"http://h/p", {{"q", "a b&c=d/é~-._"}}, "http://h/p?q=a%20b%26c%3Dd%2F%C3%A9~-._"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::url_with_query(c.url, c.pairs), c.expected);
}

TEST(HttpClient, SendsMethodHeadersQueryAndBody) {
  FakeBackend backend;
  backend.on("PUT", "/auth/v1/user", FakeResponse{200, R"({"ok":true})"});
  backend.on("GET", "/rest/v1/profiles", FakeResponse{200, "[1]"});
  backend.on("POST", "/auth/v1/token", FakeResponse{201, "{}"});

  for (const std::string method : {"GET", "POST", "PUT"}) {
    HttpRequest request = loopback(method, "");
    // The POST address carries a query of its own, so the pairs added below must follow it in what
    // the backend sees.
    request.url = backend.url() + (method == "GET"   ? "/rest/v1/profiles"
                                   : method == "PUT" ? "/auth/v1/user"
                                                     : "/auth/v1/token?grant_type=x");
    request.query = {{"select", "*"}, {"id", "eq.5"}};
    request.headers = {{"apikey", "key-1"}, {"Content-Type", "application/json"}};
    if (method != "GET") request.body = R"({"password":"p"})";
    auto result = platform::http_send(request);
    ASSERT_TRUE(result.ok()) << method << ": " << result.failure().text;
    // 201 counts as success just as 200 does, and the reply keeps the exact code.
    EXPECT_EQ(result.reply().status, method == "POST" ? 201 : 200);
  }
  // The requests were sent one after another, so the indexes below follow the loop: GET, POST,
  // PUT.
  auto seen = backend.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "select=%2A&id=eq.5");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].query, "grant_type=x&select=%2A&id=eq.5");
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body, R"({"password":"p"})");
  for (const auto& request : seen) {
    EXPECT_EQ(request.header("apikey"), "key-1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // An Expect header asks the server for an interim answer before the body is sent, which can
    // hold up a request; none may be added to the ones with a body.
    EXPECT_FALSE(request.header("Expect"));
  }
}

// A server that answers with an error status is a refusal: the failure keeps the status and body
// for the caller, and its text names the address that answered.
TEST(HttpClient, RefusalKeepsStatusBodyAndUrl) {
  FakeBackend backend;
  backend.on("GET", "/down", FakeResponse{503, "<html>busy</html>", "text/html"});
  backend.on("GET", "/moved", FakeResponse{302, "", "text/plain", {{"Location", "/down"}}});

  auto direct = platform::http_send(loopback("GET", backend.url() + "/down"));
  ASSERT_FALSE(direct.ok());
  EXPECT_TRUE(direct.failure().refused());
  EXPECT_EQ(direct.failure().status, 503);
  EXPECT_EQ(direct.failure().body, "<html>busy</html>");
  EXPECT_EQ(direct.failure().text, backend.url() + "/down: status code 503");

  auto redirected = platform::http_send(loopback("GET", backend.url() + "/moved"));
  ASSERT_FALSE(redirected.ok());
  // The redirect is followed, so the text leads with the final address and gives the one first
  // asked for in brackets.
  EXPECT_EQ(redirected.failure().text,
            backend.url() + "/down: status code 503 (redirected from " + backend.url() + "/moved)");
}

// Failures without a usable answer are not refusals. Their text is the address, then the kind,
// then the detail where there is one.
TEST(HttpClient, TransportFailuresNameTheirKind) {
  FakeBackend backend;
  backend.on("GET", "/loop", FakeResponse{302, "", "text/plain", {{"Location", "/loop"}}});
  backend.on("GET", "/huge", FakeResponse{200, std::string(2000, 'x')});
  // A port nothing listens on, so the connection itself fails.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x";

  struct Case {
    std::string url;
    std::string starts_with;
    std::size_t max_answer = 16u << 20;
  };
  const Case cases[] = {
      {refused, refused + ": Connection Failed: "},
      {backend.url() + "/loop", backend.url() + "/loop: Too Many Redirects"},
      {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x: Unknown Scheme"},
      {"http://[::1", "http://[::1: Bad URL"},
      {"http://10.0.0.1/x", "http://10.0.0.1/x: Insecure request attempted with https_only set"},
      {backend.url() + "/huge", backend.url() + "/huge: Network Error: the answer is longer than 1000 bytes", 1000},
  };
  for (const auto& c : cases) {
    HttpRequest request = loopback("GET", c.url);
    request.max_answer_bytes = c.max_answer;
    auto result = platform::http_send(request);
    ASSERT_FALSE(result.ok()) << c.url;
    EXPECT_FALSE(result.failure().refused()) << c.url;
    // rfind from position 0 matches only at the start, which makes this a prefix test. The end of
    // a connection error is left open because its wording comes from below the client.
    EXPECT_EQ(result.failure().text.rfind(c.starts_with, 0), 0u) << result.failure().text;
  }
}

// A peer that answers but breaks HTTP: the kind says what was wrong with the
// answer, in words, not the client's parser states ("Unknown Scheme", "Out of
// memory").
TEST(HttpClient, BrokenAnswersSayWhatWasWrongWithThem) {
  FakeBackend backend;
  struct Case {
    std::string name;
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {"HTTP/0.9", "hello, no status line here\n", "Bad Status: the server did not answer with an HTTP status line"},
      {"unknown version", "HTTP/7.3 200 OK\r\nContent-Length: 0\r\n\r\n",
       "Bad Status: the server's status line is not one of HTTP/1.0, HTTP/1.1 or HTTP/2"},
      {"no status code", "HTTP/1.1 abc OK\r\n\r\n",
       "Bad Status: the server's status line is not one of HTTP/1.0, HTTP/1.1 or HTTP/2"},
      {"status code of four digits", "HTTP/1.1 2000 OK\r\n\r\n",
       "Bad Status: the server's status line holds no valid status code"},
      {"header without colon", "HTTP/1.1 200 OK\r\nBroken header line\r\n\r\n",
       "Bad Header: a header line of the answer has no colon"},
      {"nothing", "", "Network Error: the server closed the connection without answering"},
      {"1 MB header line", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       "Bad Header: a header line of the answer is longer than 100 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is given as raw bytes, since a status and a body could not express a missing
    // status line or a header without a colon.
    FakeResponse broken;
    broken.raw = c.raw;
    backend.on("GET", "/broken", broken);
    auto result = platform::http_send(loopback("GET", backend.url() + "/broken"));
    ASSERT_FALSE(result.ok());
    // Two of the cases begin with a valid 200 line, and even so a broken answer is a failure of
    // the exchange, not a refusal with a status.
    EXPECT_FALSE(result.failure().refused());
    EXPECT_EQ(result.failure().text, backend.url() + "/broken: " + c.text);
  }
}

TEST(HttpClient, PlainHttpOnlyWhenTheRequestTakesLoopback) {
  FakeBackend backend;
  backend.on("GET", "/x", FakeResponse{});
  // Built without the loopback helper, so the request keeps its default, which takes https only.
  auto result = platform::http_send({"GET", backend.url() + "/x"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().text, backend.url() + "/x: Insecure request attempted with https_only set");
  // Nothing reached the backend: the address is checked before the request goes out, not after an
  // answer.
  EXPECT_TRUE(backend.requests().empty());
}

TEST(HttpClient, OnlyPlainHttpOn127001IsLoopback) {
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:8080/x", true},   {"http://127.0.0.1/x", true},      {"http://127.0.0.1", true},
      {"https://127.0.0.1:8080/x", false}, {"http://127.0.0.10/x", false},    {"http://127.0.0.1.example/", false},
      {"https://backend.invalid", false},  {"http://localhost:8080/", false}, {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(platform::is_loopback_http(url), expected) << url;
}

TEST(HttpClient, StalledAnswerEndsAtTheRequestLimit) {
  FakeBackend backend;
  FakeResponse slow;
  // The backend waits 20 s, far beyond the 300 ms limit, so the request can end in time only
  // through the limit.
  slow.delay_ms = 20000;
  backend.on("GET", "/slow", slow);
  // The process-wide limit, then the request's own shorter one.
  for (const bool own_limit : {false, true}) {
    HttpRequest request = loopback("GET", backend.url() + "/slow");
    if (own_limit) {
      request.time_limit = std::chrono::milliseconds(300);
    } else {
      platform::set_request_time_limit(std::chrono::milliseconds(300));
    }
    auto result = platform::http_send(request);
    // Put back to 60 s before the checks, since a failed ASSERT leaves the test at once and later
    // tests would run with 300 ms. It also makes the second round depend on the request's own
    // limit alone.
    platform::set_request_time_limit(std::chrono::seconds(60));
    ASSERT_FALSE(result.ok()) << own_limit;
    EXPECT_FALSE(result.failure().refused());
    EXPECT_NE(result.failure().text.find("Network Error"), std::string::npos) << result.failure().text;
    EXPECT_NE(result.failure().text.find("timed out"), std::string::npos) << result.failure().text;
  }
}

// openssl s_server with a self-signed certificate for 127.0.0.1.
class TlsServer {
 public:
  // Makes the certificate, starts the server and waits for it. A constructor cannot report failure
  // here, so each early return leaves ready_ false, and the test must check ready() before it uses
  // the address.
  explicit TlsServer(const testing::TempDir& dir) {
    cert_ = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    platform::Command make;
    make.program = "openssl";
    // -nodes leaves the key without a passphrase, so the server can start unattended. The
    // subjectAltName entry holds the IP address that url() uses, which the client compares with
    // the host it connects to.
    make.arguments = {"req",     "-x509", "-newkey",       "rsa:2048", "-nodes",
                      "-keyout", key,     "-out",          cert_,      "-days",
                      "2",       "-subj", "/CN=127.0.0.1", "-addext",  "subjectAltName=IP:127.0.0.1"};
    auto made = platform::run_to_completion(make);
    if (!made || !made->status.success()) return;
    port_ = testing::unused_port();
    platform::Command serve;
    serve.program = "openssl";
    serve.arguments = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert", cert_, "-key", key,
                       "-www",     "-quiet"};
    serve.in = platform::Stream::to_pipe();  // s_server ends when its input closes
    serve.out = platform::Stream::to_pipe();
    auto started = platform::spawn(serve);
    if (!started) return;
    child_ = std::move(started.value());
    // Ready once it accepts a connection.
    for (int i = 0; i < 100 && !ready_; ++i) {
      // The probe does not trust the certificate, so it is expected to fail even when the server
      // is up. Only a failure to connect means "not yet"; a certificate error already proves that
      // something is listening. Up to 100 tries with 50 ms between them allow about 5 s of
      // waiting.
      auto probe = platform::http_send({"GET", url()});
      ready_ = probe.ok() || probe.failure().text.find("Connection Failed: Failed to connect") == std::string::npos;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~TlsServer() {
    // The process id is positive only once a server was started; after an early return in the
    // constructor there is nothing to kill.
    if (child_.pid() > 0) child_.kill();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::string& cert() const { return cert_; }
  bool ready() const { return ready_; }

 private:
  std::string cert_;
  int port_ = 0;
  bool ready_ = false;
  platform::Child child_;
};

TEST(HttpClient, TrustsBuiltInRootsAndTheExtraCaFileOnly) {
  testing::TempDir dir;
  // Declared after the folder and so destroyed before it: the server is stopped while its
  // certificate and key files still exist.
  TlsServer server(dir);
  ASSERT_TRUE(server.ready());

  // Both requests go to the same server and differ only in the CA file, so the file alone decides
  // between failure and success.
  auto untrusted = platform::http_send({"GET", server.url()});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.failure().text.rfind(server.url() + ": Connection Failed: ", 0), 0u) << untrusted.failure().text;

  HttpRequest with_ca_file{"GET", server.url()};
  // The certificate is self-signed, so it is its own issuer and can serve as the CA file.
  with_ca_file.ca_file = server.cert();
  auto trusted = platform::http_send(with_ca_file);
  ASSERT_TRUE(trusted.ok()) << trusted.failure().text;
  EXPECT_EQ(trusted.reply().status, 200);
}

}  // namespace
}  // namespace velmora
