// Reading the id of a request that does not parse.

#include "shell/json_salvage.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

using json = nlohmann::json;

// An input and the id expected from it. nullopt means that no id was found, while a json null is
// an id that was found and is null.
struct Salvage {
  std::string text;
  std::optional<json> id;
};

TEST(LeadingMembers, FindsTheTopLevelScalarsBeforeTheFirstFault) {
  // A reader that recursed once per level could run out of stack on 100,000 levels, yet the -3
  // behind them must still be found.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Only members of the outermost object count, so an id inside args or an array is passed over.
  // Of two ids the first is kept, 1 and not 2.
  const Salvage cases[] = {
      {R"({"id": 7, "args": {"text": "\ud800"}})", 7},
      {R"({"args": {"text": "\ud800"}, "id": 7})", std::nullopt},
      {R"({"id": "a", "args": )" + deep + "}", "a"},
      {R"({"args": )" + deep + R"(, "id": -3})", -3},
      {R"({"id": 7, "args": {)", 7},
      {R"({"args": {"id": 7}, "x": [{"id": 8}]})", std::nullopt},
      {R"({"id": {"no": 1}, "cmd": "x")", std::nullopt},
      {R"({"id": 1, "id": 2, "cmd": )", 1},
      {R"([{"id": 7}])", std::nullopt},
      {"{\"id\": 2.5, \"text\": \"\xff\"}", 2.5},
      {R"({"id": null})", nullptr},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, id] : cases) {
    // The limit lies past the end of the text, so nothing is cut here. One name asked for gives
    // one slot, filled or not.
    const auto found = leading_members(text, {"id"}, text.size() + 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], id) << text.substr(0, 60);
  }
}

TEST(LeadingMembers, ReadsOnlyTheGivenLengthAndNoNumberTheCutRunsThrough) {
  const std::string text = R"({"token": "t", "id": 12345, "args": ")" + std::string(1000, 'x') + "\"}";
  // 100 bytes end inside the long args string, well after both members.
  const auto whole = leading_members(text, {"token", "id"}, 100);
  EXPECT_EQ(whole[0], json("t"));
  EXPECT_EQ(whole[1], json(12345));
  // The cut falls right after "12". With no delimiter behind it the number may go on, so it is
  // dropped, while the token before it is complete and is kept.
  const auto cut = leading_members(text, {"token", "id"}, text.find("345"));
  EXPECT_EQ(cut[0], json("t"));
  EXPECT_EQ(cut[1], std::nullopt) << "12 is not the id";
}

}  // namespace
}  // namespace velmora
