/*
 * Sends one blocking request with libcurl and turns the outcome into a reply, a refusal or a
 * transport failure. http_send appends the query and checks the scheme before anything goes out,
 * then runs one transfer per hop, each on a fresh easy handle, and follows redirects itself while
 * they stay on the first URL's origin. One time limit covers all hops together. When a transfer
 * fails, readable_detail and kind_of put libcurl's code into words, and transport builds the
 * failure from them.
 */
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/curl_common.h"
#include "platform/http.h"

namespace velmora::platform {

namespace {

// Milliseconds. http_send reads it once near its start, so a change leaves a request already under
// way alone.
std::atomic<long long> REQUEST_LIMIT_MS{60000};

std::string lower(std::string text);

// Scheme, host and port (the scheme's default when none is written), in the
// parser's normal form; nothing for a URL that does not parse.
std::optional<std::string> origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<std::string> origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // A port left out comes back as the scheme's default, so an https host without a port equals
    // the same host with :443. The pointers start null because the chain stops at its first
    // failure, while all three are freed regardless.
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = lower(scheme) + "://" + lower(host) + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

// Frees libcurl's objects on every way out, early returns included. The easy handle goes first, as
// it still refers to the header list. A copy would free them twice, so keep it a plain local.
struct Handles {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  CURLU* parsed = nullptr;
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (parsed) curl_url_cleanup(parsed);
  }
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// libcurl reports its 100 KB bound on one header line as a lack of memory,
// with no text of its own; the status line had come by then.
bool header_too_large(CURLcode code, bool answered) { return code == CURLE_OUT_OF_MEMORY && answered; }

// What libcurl says of an answer that breaks HTTP, in a producer's words;
// any other text as it stands.
std::string readable_detail(CURLcode code, bool answered, std::string_view detail) {
  const auto says = [&](std::string_view words) { return detail.find(words) != std::string_view::npos; };
  // Each of these codes covers several faults, so libcurl's message is searched to tell them
  // apart. The phrases are libcurl's own wording; when none matches, its message is passed on as
  // it is.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY) {
    if (says("HTTP/0.9")) return "the server did not answer with an HTTP status line";
    if (says("HTTP version")) return "the server's status line is not one of HTTP/1.0, HTTP/1.1 or HTTP/2";
    if (says("response code")) return "the server's status line holds no valid status code";
    if (says("Header without colon")) return "a header line of the answer has no colon";
  }
  if (code == CURLE_GOT_NOTHING) return "the server closed the connection without answering";
  if (header_too_large(code, answered)) return "a header line of the answer is longer than 100 KB";
  return std::string(detail);
}

HttpFailure transport(const std::string& url, std::string_view kind, std::string_view detail) {
  HttpFailure failure;
  failure.kind = HttpFailure::Kind::transport;
  failure.text = url.empty() ? std::string(kind) : url + ": " + std::string(kind);
  if (!detail.empty()) failure.text += ": " + std::string(detail);
  return failure;
}

// The kind of a failed transfer in the words the page recognises
// ("Dns", "Connection", "timed out"). The scheme was checked before the
// transfer, so a protocol it refuses is the answer's, and a header too large
// for the client is not a lack of memory.
std::string_view kind_of(CURLcode code, bool connected, bool answered, bool detail_names_a_header) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Bad Status";
    case CURLE_OUT_OF_MEMORY:
      return header_too_large(code, answered) ? "Bad Header" : "Network Error";
    case CURLE_URL_MALFORMAT:
      return "Bad URL";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Dns Failed";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return "Proxy failed to connect";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too Many Redirects";
    // Relies on readable_detail's wording: its missing-colon text contains "header" in lower case,
    // while its status line texts do not.
    case CURLE_WEIRD_SERVER_REPLY:
      return detail_names_a_header ? "Bad Header" : "Bad Status";
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? "Network Error" : "Connection Failed";
    // TLS and certificate errors can come after the TCP connection is up, where the default below
    // would call them network errors.
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "Connection Failed";
    default:
      return connected ? "Network Error" : "Connection Failed";
  }
}

}  // namespace

bool is_loopback_http(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/"}) {
    if (url.substr(0, prefix.size()) == prefix) return true;
  }
  return url == "http://127.0.0.1";
}

void set_request_time_limit(std::chrono::milliseconds limit) { REQUEST_LIMIT_MS = limit.count(); }

// Encodes byte by byte, so a space becomes %20 and a two-byte UTF-8 letter two escapes. A URL
// ending in p?x=1 with the pair a, "b c" ends in p?x=1&a=b%20c.
std::string url_with_query(const std::string& url, const Pairs& query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_' || c == '~';
      if (plain) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string full = url;
  bool has_query = url.find('?') != std::string::npos;
  for (const auto& [name, value] : query) {
    full += has_query ? '&' : '?';
    has_query = true;
    full += encode(name) + "=" + encode(value);
  }
  return full;
}

HttpResult http_send(const HttpRequest& request) {
  init_curl_once();
  const std::string url = url_with_query(request.url, request.query);
  Handles checked;

  checked.parsed = curl_url();
  if (!checked.parsed) return transport(url, "Network Error", "out of memory");
  // No scheme is guessed, so a URL without one fails here, before any connection.
  if (CURLUcode bad = curl_url_set(checked.parsed, CURLUPART_URL, url.c_str(), 0)) {
    return transport(url, "Bad URL", curl_url_strerror(bad));
  }
  char* scheme_part = nullptr;
  std::string scheme;
  if (curl_url_get(checked.parsed, CURLUPART_SCHEME, &scheme_part, 0) == CURLUE_OK) {
    scheme = lower(scheme_part);
    curl_free(scheme_part);
  }
  const bool loopback_ok = request.loopback_http;
  if (scheme == "http") {
    if (!loopback_ok || !is_loopback_http(url)) {
      return transport(url, "Insecure request attempted with https_only set", "");
    }
  } else if (scheme != "https") {
    return transport(url, "Unknown Scheme", scheme);
  }

  const auto started = std::chrono::steady_clock::now();
  long long limit_ms = REQUEST_LIMIT_MS.load();
  // A request's own limit can shorten the process-wide one but not lengthen it: 90 s against 60 s
  // stays 60 s.
  if (request.time_limit) limit_ms = std::min<long long>(limit_ms, request.time_limit->count());
  const std::string bundle = trust_bundle(request.ca_file);
  const char* protocols = loopback_ok ? "http,https" : "https";
  const auto origin = origin_of(url);

  // Redirects are followed here, not by libcurl, which would re-send the
  // body and headers (password, key) to whatever host a Location names.
  std::string method = request.method;
  bool with_body = method == "POST" || method == "PUT";
  std::string current = url;
  for (long hop = 0;; ++hop) {
    Handles h;
    h.easy = curl_easy_init();
    if (!h.easy) return transport(url, "Network Error", "the HTTP client could not start");
    CURL* e = h.easy;
    char error_text[CURL_ERROR_SIZE] = {0};
    AnswerSink sink;
    sink.limit = request.max_answer_bytes;
    // With NOCOPY libcurl reads the bundle in place, so bundle lives outside the loop and outlasts
    // each transfer.
    curl_blob roots{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    set_shared_options(e, current, error_text, &roots, &sink);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Each hop gets what remains of the one budget: 15 s when 45 s of 60 s are spent. The floor of
    // 1 matters because libcurl takes 0 as no limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limit_ms - spent)));

    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      h.headers = curl_slist_append(h.headers, line.c_str());
    }
    // An empty Expect turns off the header libcurl may add for a larger body, which would make it
    // wait for a 100 Continue.
    h.headers = curl_slist_append(h.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

    if (with_body) {
      const std::string& body = request.body ? *request.body : std::string();
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl keeps this pointer without copying, so it points into the request, which outlives
      // the transfer. A null pointer instead of "" would make libcurl ask a read callback for the
      // body.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
      if (method == "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
    } else if (method != "GET") {
      return transport(url, "Bad URL", "unsupported method " + method);
    }

    const CURLcode code = curl_easy_perform(e);
    if (code != CURLE_OK) {
      // Stays 0 until the TCP connection is made, which separates a failure to connect from one on
      // an open connection.
      curl_off_t connect_time = 0;
      curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_time);
      const bool connected = connect_time > 0;
      long answered_status = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answered_status);
      const bool answered = answered_status > 0;
      std::string detail = readable_detail(code, answered, error_text[0] ? error_text : curl_easy_strerror(code));
      if (sink.overflow) {
        detail = "the answer is longer than " + std::to_string(request.max_answer_bytes) + " bytes";
      }
      return transport(url, kind_of(code, connected, answered, detail.find("header") != std::string::npos), detail);
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // The absolute URL libcurl would have gone to, with a relative Location resolved. The string
    // belongs to the easy handle, so it is copied into current before this hop's handle is freed.
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    // A 3xx without a Location, such as a 304, is no redirect here and comes back as an ordinary
    // reply.
    const bool redirect = status >= 300 && status < 400 && location != nullptr;
    if (redirect && origin && origin_of(location) == origin) {
      // hop counts the redirects already followed: with the limit of 5 that http.h states, the
      // sixth one fails.
      if (hop >= kMaxRedirects) return transport(url, "Too Many Redirects", "");
      current = location;
      // As browsers do: 303 (and 301/302 after a POST) continue as a GET.
      if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        with_body = false;
      }
      continue;
    }
    // Another origin: the redirect itself is the answer, and as a refusal
    // so that no caller takes it for a success.
    if (status < 400 && !redirect) return HttpReply{status, std::move(sink.body)};

    // Reached with a status of 400 or more, or with a redirect to another origin, whose 3xx status
    // and body are kept.
    HttpFailure failure;
    failure.kind = HttpFailure::Kind::refused;
    failure.status = status;
    failure.body = std::move(sink.body);
    failure.text = current + ": status code " + std::to_string(status);
    if (hop > 0) failure.text += " (redirected from " + url + ")";
    return failure;
  }
}

}  // namespace velmora::platform
