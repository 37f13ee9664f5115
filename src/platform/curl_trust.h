#pragma once
// What every HTTPS request of the app shares: the trusted roots and the
// fixed TLS, proxy and connection options. Internal to the HTTP and
// download seams (both libcurl).

#include <curl/curl.h>

#include <string>

namespace velmora::platform {

// The built-in public roots, followed by the extra CA file when one is given
// and readable (an unreadable one adds nothing). Any thread.
std::string trust_bundle(const std::string& ca_file);

// TLS 1.2 or later with the peer and its host name checked against `roots`
// only (never the system's folders), no proxy from the environment, and a
// fresh connection each time. `roots` must outlive the transfer.
void set_fixed_tls_options(CURL* easy, curl_blob* roots);

}  // namespace velmora::platform
