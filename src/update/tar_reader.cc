#include "update/tar_reader.h"

#include <cstring>
#include <string_view>

#include "base/text.h"

namespace velmora {

namespace {

// Long names, long link targets and pax records are held whole; nothing
// legitimate comes near this.
constexpr std::size_t kMaxHeaderData = std::size_t{1} << 20;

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
  for (std::size_t i = 0; i < kTarBlock; ++i) {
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
    if (space == std::string_view::npos) return fail(kNotAnArchive);
    std::size_t length = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9' || length > records.size()) return fail(kNotAnArchive);
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length <= space + 1 || length > records.size() || records[length - 1] != '\n') return fail(kNotAnArchive);
    const std::string_view record = records.substr(space + 1, length - space - 2);  // without the "\n"
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) return fail(kNotAnArchive);
    const auto key = record.substr(0, equals);
    const std::string value(record.substr(equals + 1));
    if (key.starts_with("GNU.sparse.")) return fail(kSparseMember);
    if (key == "path") pending.name = value;
    if (key == "linkpath") pending.link = value;
    if (key == "size") {
      if (!all_digits(value) || value.size() > 18) {
        return fail(kNotAnArchive);
      }
      pending.size = std::stoull(value);
    }
    records.remove_prefix(length);
  }
  return ok_status();
}

}  // namespace

Result<std::optional<TarMember>> next_tar_member(GzipStream& in) {
  Pending pending;
  char header[kTarBlock];
  while (true) {
    if (Status read = in.read_exact(header, kTarBlock); !read) return fail(read.error());
    bool zero = true;
    for (std::size_t i = 0; i < kTarBlock && zero; ++i) zero = header[i] == '\0';
    if (zero) return std::optional<TarMember>();
    if (!checksum_ok(header)) return fail(kNotAnArchive);
    auto size = numeric(header + 124, 12);
    if (!size) return fail(kNotAnArchive);
    const char type = header[156];
    const bool meta = type == 'L' || type == 'K' || type == 'x' || type == 'g';
    if (pending.size && !meta) size = pending.size;
    const unsigned long long padding = (kTarBlock - *size % kTarBlock) % kTarBlock;
    if (*size > kMaxUnpackedBytes) return fail(kTooLargeToUnpack);

    if (meta) {
      if (*size > kMaxHeaderData) return fail(kNotAnArchive);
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
    if (type == 'S') return fail(kSparseMember);  // the old GNU form

    TarMember m;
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
    return std::optional<TarMember>(std::move(m));
  }
}

}  // namespace velmora
