#include "update/archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/install_files.h"
#include "platform/process.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using platform::Fd;
using platform::Placement;

constexpr std::size_t kMaxUnpackedBytes = std::size_t{1} << 30;
// Long names, long link targets and pax records are held whole; nothing
// legitimate comes near this.
constexpr std::size_t kMaxHeaderData = std::size_t{1} << 20;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr const char* kNotArchive = "The update package is not a valid .tar.gz archive.";
constexpr const char* kOneFolder = "The update package must hold exactly one top-level folder.";
constexpr const char* kSparse = "The update package holds a sparse file, which is not supported.";
// A member's place below the scratch folder: deep enough for any real
// installation, shallow enough that every walk over the tree stays cheap.
constexpr std::size_t kMaxFolders = 64;
constexpr std::size_t kMaxNameBytes = 4096;
// How much of a member's name a refusal quotes.
constexpr std::size_t kShownCodePoints = 200;

// The name as a refusal quotes it: one line of valid UTF-8, control bytes
// and backslashes escaped, cut with "…" past kShownCodePoints.
std::string shown_name(const std::string& name) {
  const std::string text = valid_utf8(name);
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      static constexpr char kHex[] = "0123456789abcdef";
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    } else {
      escaped += c;
    }
  }
  std::string cut = first_code_points(escaped, kShownCodePoints);
  if (cut.size() < escaped.size()) cut += "…";
  return cut;
}

Error unsafe(const std::string& name) { return fail("The update package holds an unsafe member: " + shown_name(name)); }
Error too_deep(const std::string& name) {
  return fail("The update package holds a member nested too deeply (more than 64 folders or 4,096 bytes): " +
              shown_name(name));
}
Error os_failure(const std::string& text) { return fail("Could not unpack the update: " + text); }

// The tar stream, inflated as it is read. Several gzip members in a row read
// as one stream, as gzip itself reads them.
class Inflater {
 public:
  explicit Inflater(const ArchiveSource& source) : source_(source) { started_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
  ~Inflater() {
    if (started_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Up to size bytes; 0 only where the last gzip member ends with the input.
  Result<std::size_t> read_some(char* into, std::size_t size) {
    if (!started_) return fail(kNotArchive);
    while (true) {
      if (z_.avail_in == 0 && !input_ended_) {
        auto got = source_(input_.data(), input_.size());
        if (!got) return fail(got.error());
        if (*got == 0) input_ended_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(input_.data());
        z_.avail_in = static_cast<uInt>(*got);
      }
      if (!in_member_) {
        if (z_.avail_in == 0 && input_ended_) return std::size_t{0};
        if (inflateReset(&z_) != Z_OK) return fail(kNotArchive);
        in_member_ = true;
      }
      z_.next_out = reinterpret_cast<Bytef*>(into);
      z_.avail_out = static_cast<uInt>(size);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t made = size - z_.avail_out;
      if (rc == Z_STREAM_END) {
        in_member_ = false;
      } else if (rc == Z_BUF_ERROR) {
        if (z_.avail_in == 0 && input_ended_) return fail(kNotArchive);  // cut short
      } else if (rc != Z_OK) {
        return fail(kNotArchive);
      }
      produced_ += made;
      if (produced_ > kMaxUnpackedBytes) return fail("The update package is too large to unpack.");
      if (made > 0) return made;
    }
  }

  // Exactly size bytes, else the archive is cut short.
  Status read_exact(char* into, std::size_t size) {
    while (size > 0) {
      auto got = read_some(into, size);
      if (!got) return fail(got.error());
      if (*got == 0) return fail(kNotArchive);
      into += *got;
      size -= *got;
    }
    return ok_status();
  }

  Status skip(std::size_t size) {
    char scratch[kChunk];
    while (size > 0) {
      const std::size_t step = std::min(size, sizeof scratch);
      if (Status read = read_exact(scratch, step); !read) return read;
      size -= step;
    }
    return ok_status();
  }

  // What follows the end of the archive is read to its end, so that a
  // damaged or overlong stream is still refused.
  Status drain() {
    char scratch[kChunk];
    while (true) {
      auto got = read_some(scratch, sizeof scratch);
      if (!got) return fail(got.error());
      if (*got == 0) return ok_status();
    }
  }

 private:
  const ArchiveSource& source_;
  z_stream z_{};
  bool started_ = false;
  bool in_member_ = true;
  bool input_ended_ = false;
  std::size_t produced_ = 0;
  std::vector<char> input_ = std::vector<char>(kChunk);
};

struct Member {
  std::string name;
  char type = '0';
  std::string link;
  unsigned mode = 0644;
  unsigned long long size = 0;  // of the data that follows the header
};

std::string field(const char* at, std::size_t size) { return std::string(at, strnlen(at, size)); }

std::optional<unsigned long long> numeric(const char* at, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(at);
  unsigned long long value = 0;
  if (bytes[0] & 0x80) {  // base-256, for large sizes
    for (std::size_t i = 1; i < size; ++i) {
      if (value >> 55) return std::nullopt;
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < size && at[i] == ' ') ++i;
  bool any = false;
  for (; i < size && at[i] >= '0' && at[i] <= '7'; ++i) {
    value = value * 8 + static_cast<unsigned>(at[i] - '0');
    any = true;
  }
  for (; i < size; ++i) {
    if (at[i] != ' ' && at[i] != '\0') return std::nullopt;
  }
  if (!any) return 0ULL;
  return value;
}

bool checksum_ok(const char* header) {
  auto stored = numeric(header + 148, 8);
  if (!stored) return false;
  unsigned long sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// What the headers before a member say of it.
struct Pending {
  std::optional<std::string> name, link;
  std::optional<unsigned long long> size;
};

// The records of a pax header: "path", "linkpath" and "size" are taken;
// a sparse file's records are refused, as its data would read as a file
// holding the sparse map.
Status read_pax(std::string_view records, Pending& pending) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) return fail(kNotArchive);
    std::size_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9' || length > records.size()) return fail(kNotArchive);
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length <= space + 1 || length > records.size() || records[length - 1] != '\n') return fail(kNotArchive);
    const std::string_view record = records.substr(space + 1, length - space - 2);  // without the "\n"
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) return fail(kNotArchive);
    const auto key = record.substr(0, equals);
    const std::string value(record.substr(equals + 1));
    if (key.starts_with("GNU.sparse.")) return fail(kSparse);
    if (key == "path") pending.name = value;
    if (key == "linkpath") pending.link = value;
    if (key == "size") {
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
        return fail(kNotArchive);
      }
      pending.size = std::stoull(value);
    }
    records.remove_prefix(length);
  }
  return ok_status();
}

// The next member that is a file, folder or link, with the long-name and
// pax headers before it applied; nothing at the end of the archive.
Result<std::optional<Member>> next_member(Inflater& in) {
  Pending pending;
  char header[kBlock];
  while (true) {
    if (Status read = in.read_exact(header, kBlock); !read) return fail(read.error());
    bool zero = true;
    for (std::size_t i = 0; i < kBlock && zero; ++i) zero = header[i] == '\0';
    if (zero) return std::optional<Member>();
    if (!checksum_ok(header)) return fail(kNotArchive);
    auto size = numeric(header + 124, 12);
    if (!size) return fail(kNotArchive);
    const char type = header[156];
    const bool meta = type == 'L' || type == 'K' || type == 'x' || type == 'g';
    if (pending.size && !meta) size = pending.size;
    const unsigned long long padding = (kBlock - *size % kBlock) % kBlock;
    if (*size > kMaxUnpackedBytes) return fail("The update package is too large to unpack.");

    if (meta) {
      if (*size > kMaxHeaderData) return fail(kNotArchive);
      std::string data(*size, '\0');
      if (Status read = in.read_exact(data.data(), data.size()); !read) return fail(read.error());
      if (Status read = in.skip(padding); !read) return fail(read.error());
      if (type == 'L') pending.name = data.substr(0, strnlen(data.data(), data.size()));
      if (type == 'K') pending.link = data.substr(0, strnlen(data.data(), data.size()));
      if (type == 'x') {
        if (Status read = read_pax(data, pending); !read) return fail(read.error());
      }
      if (type == 'g') {
        Pending global;  // applies to no one member; only a sparse record matters
        if (Status read = read_pax(data, global); !read) return fail(read.error());
      }
      continue;
    }
    if (type == 'S') return fail(kSparse);  // the old GNU form

    Member m;
    m.type = type == '\0' ? '0' : type;
    // An incremental archive's folder, with the listing of its entries as
    // data: read as a plain folder, as tar extracts it.
    if (m.type == 'D') m.type = '5';
    std::string name = field(header, 100);
    // Only POSIX ustar ("ustar\0") has a name prefix; GNU's "ustar  " keeps
    // access and change times there.
    if (std::memcmp(header + 257, "ustar\0", 6) == 0) {
      const std::string prefix = field(header + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    m.name = pending.name ? *pending.name : name;
    m.link = pending.link ? *pending.link : field(header + 157, 100);
    m.mode = static_cast<unsigned>(numeric(header + 100, 8).value_or(0644) & 07777);
    m.size = *size;
    return std::optional<Member>(std::move(m));
  }
}

// The name's components without "" and "."; nothing when it is absolute or
// holds "..".
std::optional<std::vector<std::string>> components(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// "." or "./" (or "././"): the archive's root.
bool is_root_name(const std::string& name) {
  return !name.empty() && name.find_first_not_of("./") == std::string::npos && name.find("..") == std::string::npos &&
         name[0] == '.';
}

// A link's target stays inside the folder: relative, ".." only at its start
// and never above the folder. Members are never written through links, so
// the link's own folder is a real one and the check is exact.
bool link_stays_inside(const std::string& target, std::size_t depth) {
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
  std::size_t up = 0;
  bool descended = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    const std::string part = target.substr(start, end - start);
    if (part == "..") {
      if (descended) return false;
      ++up;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    start = end + 1;
  }
  return up <= depth;
}

// The member's data after its header, with the padding to the next block.
Status copy_data(Inflater& in, const Fd& file, unsigned long long size) {
  char buffer[kChunk];
  const unsigned long long padding = (kBlock - size % kBlock) % kBlock;
  while (size > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<unsigned long long>(size, sizeof buffer));
    if (Status read = in.read_exact(buffer, step); !read) return read;
    if (file) {
      if (Status wrote = platform::write_all(file.get(), std::string_view(buffer, step)); !wrote) {
        return os_failure(wrote.error());
      }
    }
    size -= step;
  }
  return in.skip(static_cast<std::size_t>(padding));
}

Status skip_data(Inflater& in, unsigned long long size) { return copy_data(in, Fd(), size); }

// path: the member's components below the top-level folder.
Status write_member(Inflater& in, platform::TreeWriter& tree, const Member& m, std::span<const std::string> path) {
  if (m.type == '5') {
    auto placed = tree.add_folder(path, (m.mode & 0755) | 0700);
    if (!placed) return os_failure(placed.error());
    if (*placed == Placement::in_the_way) return unsafe(m.name);
    return skip_data(in, m.size);
  }
  if (m.type == '2') {
    auto placed = tree.add_link(path, m.link);
    if (!placed) return os_failure(placed.error());
    if (*placed == Placement::in_the_way) return unsafe(m.name);
    return skip_data(in, m.size);
  }
  auto file = tree.add_file(path);
  if (!file) return os_failure(file.error());
  if (!*file) return unsafe(m.name);
  if (Status copied = copy_data(in, **file, m.size); !copied) return copied;
  if (Status moded = platform::set_mode(**file, (m.mode & 0755) | 0600); !moded) return os_failure(moded.error());
  return ok_status();
}

}  // namespace

Status unpack_package(const ArchiveSource& source, const fs::path& target) {
  auto tree = platform::TreeWriter::open(target);
  if (!tree) return os_failure(tree.error());
  Inflater in(source);
  std::optional<std::string> top;
  unsigned top_mode = 0755;
  // Each member is checked before it is written, and written before the
  // next is read.
  while (true) {
    auto next = next_member(in);
    if (!next) return fail(next.error());
    if (!*next) break;
    const Member& m = **next;
    const bool known_type = m.type == '0' || m.type == '7' || m.type == '5' || m.type == '2';
    auto path = components(m.name);
    if (!path) {
      // "./" from "tar -C folder .": the archive's own root, not a folder in it.
      if (m.type == '5' && is_root_name(m.name)) {
        if (Status skipped = skip_data(in, m.size); !skipped) return skipped;
        continue;
      }
      return unsafe(m.name);
    }
    if (m.name.size() > kMaxNameBytes || path->size() > kMaxFolders + 1) return too_deep(m.name);
    if (top && *top != (*path)[0]) return fail(kOneFolder);
    top = (*path)[0];
    if (!known_type) return unsafe(m.name);
    if (path->size() == 1) {
      if (m.type != '5') return fail(kOneFolder);
      top_mode = (m.mode & 0755) | 0700;
      if (Status skipped = skip_data(in, m.size); !skipped) return skipped;
      continue;
    }
    if (m.type == '2' && !link_stays_inside(m.link, path->size() - 2)) return unsafe(m.name);
    if (Status wrote = write_member(in, *tree, m, std::span<const std::string>(*path).subspan(1)); !wrote) return wrote;
  }
  if (Status drained = in.drain(); !drained) return drained;
  if (!top) return fail(kOneFolder);
  if (Status moded = tree->set_root_mode(top_mode); !moded) return os_failure(moded.error());
  return ok_status();
}

Status unpack_package(std::string_view gzip_bytes, const fs::path& target) {
  const ArchiveSource source = [&gzip_bytes](char* into, std::size_t size) -> Result<std::size_t> {
    const std::size_t step = std::min(size, gzip_bytes.size());
    std::memcpy(into, gzip_bytes.data(), step);
    gzip_bytes.remove_prefix(step);
    return step;
  };
  return unpack_package(source, target);
}

}  // namespace velmora
