#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/http.h"
#include "shell/settings.h"

namespace velmora::platform {

extern const std::string_view PUBLIC_ROOTS_PEM;

namespace {

constexpr long kConnectSeconds = 30;
constexpr long kMaxRedirects = 5;
std::atomic<long long> REQUEST_LIMIT_MS{60000};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool overflow = false;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

// Plain http only reaches 127.0.0.1, and only when the configured backend is
// itself plain http there (the tests' fake backend).
bool is_loopback_http(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/"}) {
    if (url.substr(0, prefix.size()) == prefix) return true;
  }
  return url == "http://127.0.0.1";
}

bool plain_http_allowed() { return is_loopback_http(settings().backend_url); }

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

HttpFailure transport(const std::string& url, std::string_view kind, std::string_view detail) {
  HttpFailure failure;
  failure.kind = HttpFailure::Kind::transport;
  failure.text = url.empty() ? std::string(kind) : url + ": " + std::string(kind);
  if (!detail.empty()) failure.text += ": " + std::string(detail);
  return failure;
}

// The kind of a failed transfer in the words the page recognises
// ("Dns", "Connection", "timed out").
std::string_view kind_of(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Unknown Scheme";
    case CURLE_URL_MALFORMAT:
      return "Bad URL";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Dns Failed";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return "Proxy failed to connect";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Too Many Redirects";
    case CURLE_WEIRD_SERVER_REPLY:
      return "Bad Status";
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? "Network Error" : "Connection Failed";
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

std::string trust_bundle() {
  std::string bundle(PUBLIC_ROOTS_PEM);
  const std::string& extra = settings().ca_file;
  if (!extra.empty()) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(extra.c_str(), "rbe"), std::fclose);
    if (file) {
      bundle += "\n";
      char buffer[8192];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bundle.append(buffer, n);
    }
  }
  return bundle;
}

}  // namespace

void set_request_time_limit(std::chrono::milliseconds limit) { REQUEST_LIMIT_MS = limit.count(); }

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
  Handles h;

  h.parsed = curl_url();
  if (!h.parsed) return transport(url, "Network Error", "out of memory");
  if (CURLUcode bad = curl_url_set(h.parsed, CURLUPART_URL, url.c_str(), 0)) {
    return transport(url, "Bad URL", curl_url_strerror(bad));
  }
  char* scheme_part = nullptr;
  std::string scheme;
  if (curl_url_get(h.parsed, CURLUPART_SCHEME, &scheme_part, 0) == CURLUE_OK) {
    scheme = lower(scheme_part);
    curl_free(scheme_part);
  }
  const bool loopback_ok = plain_http_allowed();
  if (scheme == "http") {
    if (!loopback_ok || !is_loopback_http(url)) {
      return transport(url, "Insecure request attempted with https_only set", "");
    }
  } else if (scheme != "https") {
    return transport(url, "Unknown Scheme", scheme);
  }

  h.easy = curl_easy_init();
  if (!h.easy) return transport(url, "Network Error", "the HTTP client could not start");
  CURL* e = h.easy;
  char error_text[CURL_ERROR_SIZE] = {0};
  Sink sink;
  sink.limit = request.max_answer_bytes;
  const std::string bundle = trust_bundle();
  curl_blob roots{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
  const char* protocols = loopback_ok ? "http,https" : "https";

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  long long limit_ms = REQUEST_LIMIT_MS.load();
  if (request.time_limit && request.time_limit->count() < limit_ms) limit_ms = request.time_limit->count();
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the built-in roots (and the extra test file) are trusted.
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
  // No proxy from the environment, no connection reuse, no cookies.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);

  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  h.headers = curl_slist_append(h.headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

  if (request.method == "POST" || request.method == "PUT") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    if (request.method == "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
  } else if (request.method != "GET") {
    return transport(url, "Bad URL", "unsupported method " + request.method);
  }

  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) {
    curl_off_t connect_time = 0;
    curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_time);
    const bool connected = connect_time > 0;
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    if (sink.overflow) {
      detail = "the answer is longer than " + std::to_string(request.max_answer_bytes) + " bytes";
    }
    return transport(url, kind_of(code, connected), detail);
  }

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status < 400) return HttpReply{status, std::move(sink.body)};

  HttpFailure failure;
  failure.kind = HttpFailure::Kind::refused;
  failure.status = status;
  failure.body = std::move(sink.body);
  long redirects = 0;
  curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string final_url = effective ? effective : url;
  failure.text = final_url + ": status code " + std::to_string(status);
  if (redirects > 0) failure.text += " (redirected from " + url + ")";
  return failure;
}

}  // namespace velmora::platform
