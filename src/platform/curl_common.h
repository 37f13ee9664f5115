#pragma once
// What every HTTPS request of the app shares: libcurl's one global start,
// the connection and redirect bounds, the answer's bounded sink, the trusted
// roots and the fixed TLS, proxy and connection options. Internal to the
// HTTP and download seams (both libcurl).

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace velmora::platform {

inline constexpr long kConnectSeconds = 30;
inline constexpr long kMaxRedirects = 5;

// curl_global_init, once for the process. Any thread, before any handle.
void init_curl_once();

// Where a transfer's answer goes: into body, or written to fd when it is
// open. A transfer whose answer passes limit bytes stops with overflow set;
// one whose write to fd fails stops with write_error holding the OS text.
struct AnswerSink {
  std::string body;
  int fd = -1;
  std::size_t written = 0;
  std::size_t limit = 0;
  bool overflow = false;
  std::string write_error;
};

// The built-in public roots, followed by the extra CA file when one is given
// and readable (an unreadable one adds nothing). Any thread.
std::string trust_bundle(const std::string& ca_file);

// TLS 1.2 or later with the peer and its host name checked against `roots`
// only (never the system's folders), no proxy from the environment, and a
// fresh connection each time. `roots` must outlive the transfer.
void set_fixed_tls_options(CURL* easy, curl_blob* roots);

// The options every transfer of the app sets: url, its error text into
// error_text (CURL_ERROR_SIZE bytes), no signals, the connection bound, the
// fixed TLS options and sink as the answer's destination. error_text, roots
// and sink must outlive the transfer.
void set_shared_options(CURL* easy, const std::string& url, char* error_text, curl_blob* roots, AnswerSink* sink);

}  // namespace velmora::platform
