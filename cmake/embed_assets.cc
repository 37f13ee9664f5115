// Build-time generator of the embedded asset table: every file under a folder,
// Brotli-compressed, with a collision-free hash index over the paths.
// usage: embed_assets <folder> <output.cc> <function name>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "context/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string plain;
  std::string packed;
};

bool skipped(const fs::path& relative) {
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name[0] == '.' || name == "node_modules") return true;
  }
  return false;
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::fprintf(stderr, "embed_assets: compression failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_assets <folder> <output.cc> <function name>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  if (fs::is_directory(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), root);
      if (skipped(relative)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      files.push_back({"/" + relative.generic_string(), plain, compress(plain)});
    }
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  if (files.size() > 16000) {
    std::fprintf(stderr, "embed_assets: too many files\n");
    return 1;
  }

  std::size_t slots = 2;
  while (slots < files.size() * 2) slots *= 2;
  std::uint32_t seed = 0;
  std::vector<int> table;
  for (;; ++seed) {
    table.assign(slots, -1);
    bool clash = false;
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
      auto& slot = table[velmora::asset_hash(files[i].key, seed) & (slots - 1)];
      if (slot >= 0) clash = true;
      slot = static_cast<int>(i);
    }
    if (!clash) break;
    if (seed == 100000) {
      slots *= 2;
      seed = 0;
    }
  }

  std::ostringstream out;
  out << "// Generated at build time from the page's files. Do not edit.\n"
      << "#include \"context/assets.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "const unsigned char kData" << i << "[] = {";
    for (std::size_t b = 0; b < files[i].packed.size(); ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(files[i].packed[b])) << ",";
    }
    out << "0};\n";
  }
  out << "\nconst velmora::EmbeddedAsset kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string key;
    for (char c : files[i].key) {
      if (c == '"' || c == '\\') key.push_back('\\');
      key.push_back(c);
    }
    out << "    {\"" << key << "\", kData" << i << ", " << files[i].packed.size() << ", " << files[i].plain.size()
        << "},\n";
  }
  if (files.empty()) out << "    {\"\", nullptr, 0, 0},\n";
  out << "};\n\nconst std::int16_t kSlots[] = {";
  for (std::size_t i = 0; i < table.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << table[i] << ",";
  out << "\n};\n\n}  // namespace\n\nnamespace velmora {\n\nconst AssetTable& " << argv[3] << "() {\n"
      << "  static const AssetTable table{kEntries, " << files.size() << ", kSlots, " << table.size() << ", " << seed
      << "u};\n  return table;\n}\n\n}  // namespace velmora\n";

  std::ofstream write(argv[2], std::ios::binary | std::ios::trunc);
  write << out.str();
  if (!write) {
    std::fprintf(stderr, "embed_assets: cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(stderr, "embed_assets: %zu files\n", files.size());
  return 0;
}
