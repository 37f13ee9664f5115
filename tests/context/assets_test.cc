// The embedded files: lookup through the hash index, the fall-backs of a
// request path, the content types and the decompressed bytes.

#include "context/assets.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora {
// Checks the way from a request path to the bytes of an embedded file, using a table generated
// from a fixture folder. find_asset looks up an exact key, serve_asset tries fall-backs for a path
// and adds the content type, and decompress_asset unpacks a record. The unpacked bytes are
// compared with the files on disk, so the generated table and the folder must be in step.
const AssetTable& fixture_assets();  // generated from tests/context/fixtures/assets

namespace {

std::string fixture(const std::string& relative) {
  return testing::read_file(std::string(VELMORA_SOURCE_DIR) + "/tests/context/fixtures/assets/" + relative);
}

TEST(Assets, EveryFileOfTheFolderIsFoundUnderItsKey) {
  const AssetTable& table = fixture_assets();
  // Adding a file to the fixture folder or removing one changes this count.
  ASSERT_EQ(table.count, 8u);
  for (std::size_t i = 0; i < table.count; ++i) {
    const EmbeddedAsset* found = find_asset(table, table.entries[i].key);
    // Comparing addresses shows that the lookup returns the table's own record and not merely one
    // with an equal key.
    ASSERT_EQ(found, &table.entries[i]) << table.entries[i].key;
    auto body = decompress_asset(*found);
    ASSERT_TRUE(body) << body.error();
    // The key's leading slash is cut off because the folder path already ends in one: "/app.js" is
    // read as "app.js".
    EXPECT_EQ(*body, fixture(std::string(found->key.substr(1))));
  }
  EXPECT_EQ(find_asset(table, "/missing"), nullptr);
  EXPECT_EQ(find_asset(table, "index.html"), nullptr) << "keys carry the leading slash";
}

struct Request {
  const char* path;
  const char* served_key;
  const char* content_type;
};

TEST(Assets, RequestPathsFallBackAsListed) {
  const AssetTable& table = fixture_assets();
  // "/about" gains ".html" and "/guide" gains "/index.html". A path that matches nothing, such as
  // "/i18n/fr", ends at "/index.html" and still counts as served. Paths with broken escapes or bad
  // UTF-8 take the same last step.
  for (const Request& r : {
           Request{"", "/index.html", "text/html"},
           Request{"/", "/index.html", "text/html"},
           Request{"/index.html", "/index.html", "text/html"},
           Request{"/app.js", "/app.js", "text/javascript"},
           Request{"/styles.css", "/styles.css", "text/css"},
           Request{"/data/profile.json", "/data/profile.json", "application/json"},
           Request{"/logo.png", "/logo.png", "image/png"},
           Request{"/about", "/about.html", "text/html"},
           Request{"/guide", "/guide/index.html", "text/html"},
           Request{"/a%20b.txt", "/a b.txt", "text/plain"},
           Request{"/i18n/fr", "/index.html", "text/html"},
           Request{"/%zz", "/index.html", "text/html"},
           Request{"/%ff%fe", "/index.html", "text/html"},
       }) {
    auto served = serve_asset(table, r.path);
    ASSERT_TRUE(served) << r.path << ": " << served.error();
    EXPECT_EQ(served->key, r.served_key) << r.path;
    EXPECT_EQ(served->content_type, r.content_type) << r.path;
  }
}

TEST(Assets, AnEmptyTableAnswersNotFound) {
  // The last fall-back is "/index.html" itself, so a table without it has nothing to serve and the
  // request fails.
  auto served = serve_asset(AssetTable{}, "/index.html");
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().find("Not found"), std::string::npos);
}

TEST(Assets, ADamagedRecordIsReportedNotServed) {
  const unsigned char junk[] = {1, 2, 3, 4};
  // The four bytes cannot be unpacked, and the error names the record by its key.
  EmbeddedAsset broken{"/x.html", junk, sizeof junk, 10};
  auto body = decompress_asset(broken);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "The embedded file /x.html is damaged.");
}

TEST(Assets, PercentDecodingKeepsBrokenEscapesAndRepairsUtf8) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("100%"), "100%");
  // An escape needs two hex digits; with one or none the percent sign stays as ordinary text.
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
  // FF never occurs in valid UTF-8, so the decoded byte becomes U+FFFD, while C3 A9 above forms a
  // whole character and is kept.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora
