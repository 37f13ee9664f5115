/*
 * Prepares a libcurl handle for an HTTPS transfer and collects the answer. set_shared_options
 * gives the caller's AnswerSink to the write callback, which adds each arriving piece to it. Once
 * the transfer has stopped, the sink's fields tell an answer over the limit from a failed write.
 */
#include "platform/curl_common.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/process.h"

namespace velmora::platform {

extern const std::string_view PUBLIC_ROOTS_PEM;

namespace {

size_t take(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<AnswerSink*>(target);
  const size_t bytes = size * count;
  // Checked before anything is stored, so a piece that crosses the limit is dropped whole: with
  // limit 10 and 8 written, 2 more bytes fit, but 3 stop the transfer at 8.
  if (sink->written + bytes > sink->limit) {
    sink->overflow = true;
    return 0;
  }
  if (sink->fd >= 0) {
    if (Status wrote = write_all(sink->fd, std::string_view(data, bytes)); !wrote) {
      // Returning fewer bytes than were offered makes libcurl end the transfer, so the reason is
      // kept here for the caller.
      sink->write_error = wrote.error();
      return 0;
    }
  } else {
    sink->body.append(data, bytes);
  }
  sink->written += bytes;
  return bytes;
}

}  // namespace

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trust_bundle(const std::string& ca_file) {
  std::string bundle(PUBLIC_ROOTS_PEM);
  if (ca_file.empty()) return bundle;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(ca_file.c_str(), "rbe"), std::fclose);
  if (!file) return bundle;
  bundle += "\n";
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bundle.append(buffer, n);
  return bundle;
}

void set_fixed_tls_options(CURL* easy, curl_blob* roots) {
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, roots);
  // An empty string, unlike null, stops libcurl from looking at the proxy environment variables.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
}

void set_shared_options(CURL* easy, const std::string& url, char* error_text, curl_blob* roots, AnswerSink* sink) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  // Without this libcurl may use SIGALRM to time out name lookups, which is unsuitable in a
  // program with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  set_fixed_tls_options(easy, roots);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, sink);
}

}  // namespace velmora::platform
