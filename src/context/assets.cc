/*
 * Answers page requests from the compiled-in files: serve_asset decodes the path, tries a series
 * of keys through find_asset, then decompresses the record found. The content type comes from the
 * key that answered, not from the path asked for, so a fallback page is labelled as HTML. Nothing
 * is cached, and each served request decompresses its file again.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include "base/text.h"
#include "context/asset_hash.h"
#include "shell/json_files.h"

namespace velmora {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  if (table.slot_count == 0) return nullptr;
  // The mask stands in for a modulo and needs slot_count to be a power of two: with 8 slots, hash
  // 29 gives 29 & 7 = 5.
  const std::size_t slot = asset_hash(key, table.seed) & (table.slot_count - 1);
  const std::int16_t index = table.slots[slot];
  if (index < 0 || static_cast<std::size_t>(index) >= table.count) return nullptr;
  const EmbeddedAsset& asset = table.entries[index];
  // A key that is not in the table can still hash to an occupied slot, so only the full comparison
  // proves a hit.
  return asset.key == key ? &asset : nullptr;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a '/'. Decoded bytes are not decoded again: "%2541" ends
        // as "%41".
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Checked only once all bytes are in place, because one character may be spread over several
  // escapes.
  return valid_utf8(bytes);
}

std::string content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  // A dot before the last slash belongs to a folder name, as in "/v1.2/readme", and is no
  // extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = key.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string body(asset.plain_size, '\0');
  // Passed in as the room available, and set by the decoder to the bytes it wrote.
  std::size_t decoded = body.size();
  const auto status =
      BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(body.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) {
    return fail("The embedded file " + std::string(asset.key) + " is damaged.");
  }
  return body;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    // Only one slash goes, since the key gets one back below; a bare "/" becomes empty and so asks
    // for the index page.
    path.erase(0, 1);
  }
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  const EmbeddedAsset* found = find_asset(table, key);
  if (found == nullptr) found = find_asset(table, key + ".html");
  if (found == nullptr) {
    found = find_asset(table, ends_with(key, "/") ? key + "index.html" : key + "/index.html");
  }
  if (found == nullptr) found = find_asset(table, "/index.html");
  if (found == nullptr) return fail("Not found: the page has no file " + key + ".");
  auto body = decompress_asset(*found);
  if (!body) return fail(body.error());
  return ServedAsset{std::string(found->key), content_type_for(found->key), std::move(body).value()};
}

}  // namespace velmora
