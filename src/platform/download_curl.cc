#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "base/os_error.h"
#include "platform/curl_trust.h"
#include "platform/download.h"
#include "platform/process.h"

namespace velmora::platform {

namespace {

constexpr long kConnectSeconds = 30;
constexpr long kMaxRedirects = 5;

struct Sink {
  std::string body;
  int fd = -1;
  std::size_t written = 0;
  std::size_t limit = 0;
  bool overflow = false;
  std::string write_error;
};

size_t take(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  const size_t bytes = size * count;
  if (sink->written + bytes > sink->limit) {
    sink->overflow = true;
    return 0;
  }
  if (sink->fd >= 0) {
    if (Status wrote = write_all(sink->fd, std::string_view(data, bytes)); !wrote) {
      sink->write_error = wrote.error();
      return 0;
    }
  } else {
    sink->body.append(data, bytes);
  }
  sink->written += bytes;
  return bytes;
}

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
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!is_https(request.url)) return fail("The update address must use https: " + request.url);

  Sink sink;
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
  curl_blob roots{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  set_fixed_tls_options(e, &roots);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, take);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) {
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
