#pragma once
// The headers of an update package's tar stream, read as GNU tar reads
// them: POSIX ustar with its name prefix, GNU with its long names and
// incremental folders (and no prefix), pax records. Only what the unpacker
// needs of a member is kept; a sparse file is refused in each of its forms.
// Blocking, on the thread that reads the stream.

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "update/gzip_stream.h"

namespace velmora {

// A member's data is padded to whole blocks of this size.
inline constexpr std::size_t kTarBlock = 512;

inline constexpr const char* kSparseMember = "The update package holds a sparse file, which is not supported.";

struct TarMember {
  std::string name;
  // '0' (also for '\0') a file, '7' a contiguous file, '5' a folder (also
  // for an incremental archive's 'D'), '2' a link, '1' a hard link; any
  // other type as the header gives it.
  char type = '0';
  std::string link;
  unsigned mode = 0644;
  unsigned long long size = 0;  // of the data that follows the header
};

// The next member that is a file, folder or link, with the long-name and
// pax headers before it applied; nothing at the end of the archive. Its
// data (size bytes, then padding to kTarBlock) is the caller's to read
// before the next call. Fails with kNotAnArchive, kSparseMember,
// kTooLargeToUnpack or the stream's own text.
Result<std::optional<TarMember>> next_tar_member(GzipStream& in);

}  // namespace velmora
