#pragma once
// HTTPS GET for the self-update: the release manifest into memory, the
// package into a file. Unlike the backend client (http.h) it takes plain
// https only, follows redirects only to https, sends no headers of the
// user's, and bounds every transfer by a total time and a size. Certificates
// are checked against the built-in public roots plus the request's extra CA
// file. Blocking; any thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace velmora::platform {

struct DownloadRequest {
  std::string url;  // https only
  std::chrono::milliseconds total_limit{60000};
  // A transfer slower than 1 KiB/s for this long is given up.
  std::chrono::seconds stall_limit{60};
  std::size_t max_bytes = 1u << 20;
  // Where the body goes: a new file (created 0600, never an existing one),
  // else into the reply.
  std::optional<std::filesystem::path> file;
  // Certificates to trust beside the built-in roots (the settings' CA file);
  // none when empty.
  std::string ca_file;
};

struct DownloadReply {
  long status = 0;
  std::string body;  // empty when the body went to a file
};

// Any HTTP status is a reply; the caller decides what it means. Fails with
// "Could not reach <url>: <the client's text>", "The update address must
// use https: <url>", or "The answer from <url> is longer than <n> bytes."
Result<DownloadReply> download(const DownloadRequest& request);

}  // namespace velmora::platform
