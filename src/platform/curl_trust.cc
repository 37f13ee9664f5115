/*
 * Builds the PEM text of the trusted roots and sets the TLS options that make a blob the handle's
 * one source of them. The text comes first, since the options need it wrapped in a curl_blob.
 */
#include "platform/curl_trust.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace velmora::platform {

extern const std::string_view PUBLIC_ROOTS_PEM;

std::string trust_bundle(const std::string& ca_file) {
  std::string bundle(PUBLIC_ROOTS_PEM);
  if (ca_file.empty()) return bundle;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(ca_file.c_str(), "rbe"), std::fclose);
  if (!file) return bundle;
  // Keeps the file's first line from running into the last line of the built-in roots.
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
  // Null clears the default paths libcurl may have been built with.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, roots);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
}

}  // namespace velmora::platform
