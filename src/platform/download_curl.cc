/*
 * Runs one blocking GET through libcurl and turns the outcome into a reply or an error text. The
 * address is checked before anything is created, then the target file is opened, and the limits on
 * protocols, redirects, time and speed are set after the shared options. The sink holds either the
 * file's descriptor or the text that becomes the reply, and what it recorded explains a failed
 * transfer.
 */
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "base/os_error.h"
#include "platform/curl_common.h"
#include "platform/download.h"
#include "platform/process.h"

namespace velmora::platform {

namespace {

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

Result<DownloadReply> download(const DownloadRequest& request) {
  init_curl_once();
  if (!is_https(request.url)) return fail("The update address must use https: " + request.url);

  AnswerSink sink;
  sink.limit = request.max_bytes;
  Fd file;
  if (request.file) {
    file = Fd(::open(request.file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return fail("Could not create " + request.file->string() + ": " + last_os_error());
    sink.fd = file.get();
  }

  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return fail("Could not reach " + request.url + ": the HTTP client could not start");
  CURL* e = handle.get();
  char error_text[CURL_ERROR_SIZE] = {0};
  const std::string bundle = trust_bundle(request.ca_file);
  // NOCOPY leaves libcurl reading bundle's own bytes, so bundle must stay alive and unchanged
  // until the transfer ends.
  curl_blob roots{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};

  set_shared_options(e, request.url, error_text, &roots, &sink);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // is_https saw only the first address; this holds every redirect target to the same scheme.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));

  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) {
    // The sink's own reasons come first, because libcurl's text for a transfer stopped while
    // storing the body would wrongly blame the connection.
    if (sink.overflow) {
      return fail("The answer from " + request.url + " is longer than " + std::to_string(request.max_bytes) +
                  " bytes.");
    }
    if (!sink.write_error.empty()) return fail("Could not write the download: " + sink.write_error);
    return fail("Could not reach " + request.url + ": " + (error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  DownloadReply reply;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

}  // namespace velmora::platform
