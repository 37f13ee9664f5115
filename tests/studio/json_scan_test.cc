// The listing's whole-text scan against parsing the whole text: the same
// answer for every text, broken or whole.

#include "studio/json_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace velmora {
namespace {

// What top_level_members answers is what parsing the whole text and looking
// the keys up answers.
std::optional<std::vector<json>> members_by_parsing(std::string_view text, const std::vector<std::string_view>& keys) {
  auto value = parse_json_text(text);
  if (!value) return std::nullopt;
  std::vector<json> members;
  for (const auto key : keys) {
    members.push_back(value->is_object() && value->contains(key) ? (*value)[std::string(key)] : json(nullptr));
  }
  return members;
}

TEST(TopLevelMembers, AgreeWithParsingTheWholeText) {
  const std::vector<std::string_view> keys = {"id", "title"};
  const std::string texts[] = {
      R"({"id": "a", "title": "t", "messages": [1, 2.5, -0, true, false, null, {"x": []}]})",
      R"({"id": "a", "id": "b"})",
      R"({"title": {"nested": [1]}, "other": "\n\t\"\\\/"})",
      R"({"t\u0069tle": "escaped key", "id": 1})",
      R"({"id": "\ud83c\udfb9", "title": "\u00e9"})",
      R"({"id": "\ud800"})",
      R"({"id": "x", "n": 1e400})",
      R"({"id": "x", "n": 1.5E+3})",
      R"({"id": "x", "n": 01})",
      R"({"id": "x", "n": 1.})",
      R"({"id": "x", "n": -})",
      R"({"id": "x",})",
      R"({"id" "x"})",
      R"({"id": "x"} x)",
      R"([{"id": "inside an array"}])",
      R"("just text")",
      "{\"id\": \"tab\there\"}",
      "{\"id\": \"caf\xC3\xA9\", \"title\": \"\x7F\"}",
      "{\"id\": \"\xC3\"}",
      "{\"id\": 1}\xC3\xA9",
      "\xEF\xBB\xBF{\"id\": 1}",
      std::string("{\"id\": 1}\0", 10),
      " \r\n\t{ \"id\" : 7 , \"title\" : [ ] } \n",
      "{\"id\": " + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') + "}",
      "{\"id\": " + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}",
      "{\"id\": 1" + std::string(400, '0') + "}",
      "",
      "{",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(top_level_members(text, keys), members_by_parsing(text, keys)) << json(valid_utf8(text)).dump();
  }

  // Every byte of a record changed in turn, to each of the bytes that steer
  // a JSON text.
  const std::string record =
      json{{"id", "1700"}, {"title", "Bass"}, {"started_at", "2024-05-01"}, {"messages", {{{"n", -1.5}}, nullptr}}}
          .dump(2);
  int parsed = 0;
  for (std::size_t at = 0; at < record.size(); ++at) {
    for (const char byte : std::string_view("{}[]\":,\\ 0-.etu\x01\xC3")) {
      std::string changed = record;
      changed[at] = byte;
      const auto expected = members_by_parsing(changed, keys);
      parsed += expected.has_value();
      EXPECT_EQ(top_level_members(changed, keys), expected) << json(valid_utf8(changed)).dump();
    }
  }
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace velmora
