#include "update/archive.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/install_files.h"
#include "platform/process.h"
#include "update/tar_reader.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;
using platform::Fd;
using platform::Placement;

constexpr std::size_t kChunk = std::size_t{1} << 16;
constexpr const char* kOneFolder = "The update package must hold exactly one top-level folder.";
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
Status copy_data(GzipStream& in, const Fd& file, unsigned long long size) {
  char buffer[kChunk];
  const unsigned long long padding = (kTarBlock - size % kTarBlock) % kTarBlock;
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

Status skip_data(GzipStream& in, unsigned long long size) { return copy_data(in, Fd(), size); }

// path: the member's components below the top-level folder.
Status write_member(GzipStream& in, platform::TreeWriter& tree, const TarMember& m, std::span<const std::string> path) {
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
  GzipStream in(source);
  std::optional<std::string> top;
  unsigned top_mode = 0755;
  // Each member is checked before it is written, and written before the
  // next is read.
  while (true) {
    auto next = next_tar_member(in);
    if (!next) return fail(next.error());
    if (!*next) break;
    const TarMember& m = **next;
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
