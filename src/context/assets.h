#pragma once
// The page's embedded files: Brotli-compressed bytes compiled into the
// executable, found through a collision-free hash index over their paths.
// The tables never change and every function keeps no state: any thread (the
// web view asks on the main thread).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmora {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html": relative path with one leading "/"
  const unsigned char* data;
  std::size_t size;        // compressed
  std::size_t plain_size;  // after decompression
};

struct AssetTable {
  const EmbeddedAsset* entries = nullptr;
  std::size_t count = 0;
  const std::int16_t* slots = nullptr;  // entry index or -1; a power of two long
  std::size_t slot_count = 0;
  std::uint32_t seed = 0;
};

// The record stored under exactly this key, or null (one hash, one compare).
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

struct ServedAsset {
  std::string key;  // the record that answered
  std::string content_type;
  std::string body;  // decompressed
};

// Answers a request path of the page's origin: percent-decoded, then the
// path, the path + ".html", the path + "/index.html", else "index.html".
// Fails with "Not found: the page has no file <key>." only when even
// "index.html" is missing, or with decompress_asset's text.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// By extension: html, css, js/mjs, json, png, and a few more.
std::string content_type_for(std::string_view key);

// Decodes %XX escapes (a broken escape stays as it is); invalid UTF-8 in the
// result is replaced.
std::string percent_decode(std::string_view text);

// Fails with "The embedded file <key> is damaged.".
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace velmora
