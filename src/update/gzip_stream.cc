/*
 * Inflates a gzip archive piece by piece from a source callback. read_some does the decoding and
 * counts the output against the limit; the other readers loop over it, so its errors and the limit
 * reach them too.
 */
#include "update/gzip_stream.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;

}  // namespace

GzipStream::GzipStream(const ArchiveSource& source) : source_(source), input_(kChunk) {
  // 15 is zlib's largest window; adding 16 makes it accept only the gzip format.
  started_ = inflateInit2(&z_, 15 + 16) == Z_OK;
}

GzipStream::~GzipStream() {
  if (started_) inflateEnd(&z_);
}

Result<std::size_t> GzipStream::read_some(char* into, std::size_t size) {
  if (!started_) return fail(kNotAnArchive);
  // Repeats until there is output, because 0 is reserved for the end; a gzip header alone can use
  // up input and yield nothing.
  while (true) {
    if (z_.avail_in == 0 && !input_ended_) {
      auto got = source_(input_.data(), input_.size());
      if (!got) return fail(got.error());
      if (*got == 0) input_ended_ = true;
      z_.next_in = reinterpret_cast<Bytef*>(input_.data());
      z_.avail_in = static_cast<uInt>(*got);
    }
    // Input left over from the previous member is still in z_, so decoding continues there. Since
    // in_member_ starts true, empty input fails as cut short instead of ending here.
    if (!in_member_) {
      if (z_.avail_in == 0 && input_ended_) return std::size_t{0};
      if (inflateReset(&z_) != Z_OK) return fail(kNotAnArchive);
      in_member_ = true;
    }
    z_.next_out = reinterpret_cast<Bytef*>(into);
    z_.avail_out = static_cast<uInt>(size);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const std::size_t made = size - z_.avail_out;
    if (rc == Z_STREAM_END) {
      in_member_ = false;
    } else if (rc == Z_BUF_ERROR) {
      if (z_.avail_in == 0 && input_ended_) return fail(kNotAnArchive);  // cut short
    } else if (rc != Z_OK) {
      return fail(kNotAnArchive);
    }
    // Summed over all members, so splitting the data does not raise the limit.
    produced_ += made;
    if (produced_ > kMaxUnpackedBytes) return fail(kTooLargeToUnpack);
    if (made > 0) return made;
  }
}

Status GzipStream::read_exact(char* into, std::size_t size) {
  while (size > 0) {
    auto got = read_some(into, size);
    if (!got) return fail(got.error());
    // The stream ended before size bytes arrived.
    if (*got == 0) return fail(kNotAnArchive);
    into += *got;
    size -= *got;
  }
  return ok_status();
}

Status GzipStream::skip(std::size_t size) {
  char scratch[kChunk];
  while (size > 0) {
    const std::size_t step = std::min(size, sizeof scratch);
    if (Status read = read_exact(scratch, step); !read) return read;
    size -= step;
  }
  return ok_status();
}

Status GzipStream::drain() {
  char scratch[kChunk];
  while (true) {
    auto got = read_some(scratch, sizeof scratch);
    if (!got) return fail(got.error());
    if (*got == 0) return ok_status();
  }
}

}  // namespace velmora
