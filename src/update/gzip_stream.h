#pragma once
// The tar stream of an update package, inflated as it is read: one gzip
// member or several in a row read as one stream, as gzip itself reads them,
// and what comes out is bounded (kMaxUnpackedBytes). Blocking, on the
// thread that reads; one stream belongs to one reader.

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "base/result.h"

namespace velmora {

// Where the archive's bytes come from: fills up to `size` bytes at `into`
// and answers how many, 0 only at the end.
using ArchiveSource = std::function<Result<std::size_t>(char* into, std::size_t size)>;

// The most an update package may unpack to, the tar headers included.
inline constexpr std::size_t kMaxUnpackedBytes = std::size_t{1} << 30;

inline constexpr const char* kNotAnArchive = "The update package is not a valid .tar.gz archive.";
inline constexpr const char* kTooLargeToUnpack = "The update package is too large to unpack.";

class GzipStream {
 public:
  // source must outlive the stream.
  explicit GzipStream(const ArchiveSource& source);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Up to size bytes; 0 only where the last gzip member ends with the input.
  // Fails with kNotAnArchive (not gzip, damaged or cut short),
  // kTooLargeToUnpack past kMaxUnpackedBytes, or the source's own text.
  Result<std::size_t> read_some(char* into, std::size_t size);

  // Exactly size bytes, else the archive is cut short (kNotAnArchive).
  Status read_exact(char* into, std::size_t size);

  // Reads size bytes and drops them.
  Status skip(std::size_t size);

  // What follows the end of the archive is read to its end, so that a
  // damaged or overlong stream is still refused.
  Status drain();

 private:
  const ArchiveSource& source_;
  z_stream z_{};
  bool started_ = false;
  bool in_member_ = true;
  bool input_ended_ = false;
  std::size_t produced_ = 0;
  std::vector<char> input_;
};

}  // namespace velmora
