#include "update/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using platform::Fd;

constexpr std::size_t kMaxUnpackedBytes = std::size_t{1} << 30;
constexpr std::size_t kBlock = 512;
constexpr const char* kNotArchive = "The update package is not a valid .tar.gz archive.";
constexpr const char* kOneFolder = "The update package must hold exactly one top-level folder.";

Error unsafe(const std::string& name) { return fail("The update package holds an unsafe member: " + name); }
Error os_failure() { return fail("Could not unpack the update: " + platform::last_os_error()); }

Result<std::string> inflate_all(std::string_view bytes) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return fail(kNotArchive);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  char buffer[1 << 16];
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return fail(kNotArchive);
    }
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > kMaxUnpackedBytes) {
      inflateEnd(&z);
      return fail("The update package is too large to unpack.");
    }
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return fail(kNotArchive);  // cut short
    }
  }
  inflateEnd(&z);
  return out;
}

struct Member {
  std::string name;
  char type = '0';
  std::string link;
  unsigned mode = 0644;
  std::string_view data;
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

// The "path" and "linkpath" records of a pax header.
void read_pax(std::string_view records, std::optional<std::string>& path, std::optional<std::string>& link) {
  while (!records.empty()) {
    const auto space = records.find(' ');
    if (space == std::string_view::npos) return;
    std::size_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length <= space + 1 || length > records.size()) return;
    std::string_view record = records.substr(space + 1, length - space - 2);  // without the "\n"
    const auto equals = record.find('=');
    if (equals != std::string_view::npos) {
      const auto key = record.substr(0, equals);
      const std::string value(record.substr(equals + 1));
      if (key == "path") path = value;
      if (key == "linkpath") link = value;
    }
    records.remove_prefix(length);
  }
}

Result<std::vector<Member>> read_members(std::string_view tar) {
  std::vector<Member> members;
  std::optional<std::string> long_name, long_link;
  std::size_t at = 0;
  while (true) {
    if (at + kBlock > tar.size()) return fail(kNotArchive);
    const char* header = tar.data() + at;
    bool zero = true;
    for (std::size_t i = 0; i < kBlock && zero; ++i) zero = header[i] == '\0';
    if (zero) break;
    if (!checksum_ok(header)) return fail(kNotArchive);
    auto size = numeric(header + 124, 12);
    if (!size || *size > tar.size()) return fail(kNotArchive);
    const std::size_t data_at = at + kBlock;
    if (data_at + *size > tar.size()) return fail(kNotArchive);
    const std::string_view data = tar.substr(data_at, *size);
    at = data_at + (*size + kBlock - 1) / kBlock * kBlock;

    const char type = header[156];
    if (type == 'L') {
      long_name = std::string(data.substr(0, strnlen(data.data(), data.size())));
      continue;
    }
    if (type == 'K') {
      long_link = std::string(data.substr(0, strnlen(data.data(), data.size())));
      continue;
    }
    if (type == 'x') {
      read_pax(data, long_name, long_link);
      continue;
    }
    if (type == 'g') continue;

    Member m;
    m.type = type == '\0' ? '0' : type;
    std::string name = field(header, 100);
    if (std::memcmp(header + 257, "ustar", 5) == 0) {
      const std::string prefix = field(header + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    m.name = long_name ? *long_name : name;
    m.link = long_link ? *long_link : field(header + 157, 100);
    m.mode = static_cast<unsigned>(numeric(header + 100, 8).value_or(0644) & 07777);
    m.data = data;
    long_name.reset();
    long_link.reset();
    members.push_back(std::move(m));
  }
  return members;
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

// The folder for the member's parents, created as needed, never through a
// link.
Result<Fd> open_parent(int root, const std::string& name, const std::vector<std::string>& path) {
  Fd current(::dup(root));
  if (!current) return os_failure();
  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    Fd next(::openat(current.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT) {
      if (::mkdirat(current.get(), path[i].c_str(), 0755) != 0 && errno != EEXIST) return os_failure();
      next = Fd(::openat(current.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next) return (errno == ELOOP || errno == ENOTDIR) ? Result<Fd>(unsafe(name)) : Result<Fd>(os_failure());
    current = std::move(next);
  }
  return current;
}

Status write_member(int root, const Member& m, const std::vector<std::string>& path) {
  auto parent = open_parent(root, m.name, path);
  if (!parent) return fail(parent.error());
  const char* leaf = path.back().c_str();
  const int folder = parent->get();
  if (m.type == '5') {
    if (::mkdirat(folder, leaf, 0700) != 0) {
      struct stat existing {};
      if (errno != EEXIST || ::fstatat(folder, leaf, &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(existing.st_mode)) {
        return unsafe(m.name);
      }
    }
    if (::fchmodat(folder, leaf, (m.mode & 0755) | 0700, 0) != 0) return os_failure();
    return ok_status();
  }
  if (m.type == '2') {
    if (::symlinkat(m.link.c_str(), folder, leaf) != 0) return errno == EEXIST ? Status(unsafe(m.name)) : os_failure();
    return ok_status();
  }
  Fd file(::openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return errno == EEXIST ? Status(unsafe(m.name)) : os_failure();
  if (Status wrote = platform::write_all(file.get(), m.data); !wrote) {
    return fail("Could not unpack the update: " + wrote.error());
  }
  if (::fchmod(file.get(), (m.mode & 0755) | 0600) != 0) return os_failure();
  return ok_status();
}

}  // namespace

Status unpack_package(std::string_view gzip_bytes, const fs::path& target) {
  auto tar = inflate_all(gzip_bytes);
  if (!tar) return fail(tar.error());
  auto members = read_members(*tar);
  if (!members) return fail(members.error());

  // Every member is checked before the first is written.
  std::vector<std::vector<std::string>> paths;
  std::optional<std::string> top;
  unsigned top_mode = 0755;
  for (const Member& m : *members) {
    auto path = components(m.name);
    if (!path) return unsafe(m.name);
    if (top && *top != (*path)[0]) return fail(kOneFolder);
    top = (*path)[0];
    const bool known_type = m.type == '0' || m.type == '7' || m.type == '5' || m.type == '2';
    if (!known_type) return unsafe(m.name);
    if (path->size() == 1) {
      if (m.type != '5') return fail(kOneFolder);
      top_mode = (m.mode & 0755) | 0700;
    }
    if (m.type == '2' && !link_stays_inside(m.link, path->size() - 2)) return unsafe(m.name);
    paths.push_back(std::move(*path));
  }
  if (!top) return fail(kOneFolder);

  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return os_failure();
  for (std::size_t i = 0; i < members->size(); ++i) {
    if (paths[i].size() == 1) continue;
    if (Status wrote = write_member(root.get(), (*members)[i], paths[i]); !wrote) return wrote;
  }
  if (::fchmod(root.get(), top_mode) != 0) return os_failure();
  return ok_status();
}

}  // namespace velmora
