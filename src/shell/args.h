#pragma once
// The arguments of a command call: the kinds a command's row declares, the
// decoding of what the page sent into them, and the accessors a body reads
// them with.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmora {

using json = nlohmann::json;

// What the page sends for a key.
enum class Arg {
  Text,
  Boolean,
  Value,          // any JSON value, null included
  OptionalText,   // missing or null: not given
  OptionalValue,  // missing or null: not given
};

struct ArgSpec {
  std::string_view key;
  Arg type;
};

// The argument kinds as a row spells them: {arg::text("path")}.
namespace arg {
constexpr ArgSpec text(std::string_view key) { return {key, Arg::Text}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, Arg::Boolean}; }
constexpr ArgSpec value(std::string_view key) { return {key, Arg::Value}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, Arg::OptionalText}; }
constexpr ArgSpec optional_value(std::string_view key) { return {key, Arg::OptionalValue}; }
}  // namespace arg

// The decoded arguments, owned by the call; looked up by the row's keys.
// Asking for a key the command's row does not list, or for an optional one
// that was not given through text, boolean or value, is a fault of the body,
// not of the page: it throws std::logic_error, which the dispatcher turns into
// the call's error answer (the body's thread, like every body exception).
class Args {
 public:
  const std::string& text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const json& value(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<json> optional_value(std::string_view key) const;

  void add(std::string_view key, std::optional<json> value);

 private:
  const std::optional<json>& listed(std::string_view key) const;
  const json& given(std::string_view key) const;
  std::vector<std::pair<std::string_view, std::optional<json>>> values_;
};

// What the page sent as arguments: a JSON value, or raw bytes.
struct Payload {
  json args = json::object();
  bool raw_bytes = false;
};

// Decodes the call's arguments in the row's order (specs) for the command
// named command; the first failure's text, in the wording the page has
// always received ("invalid args `key` for command `name`: ..."). Any
// thread.
Result<Args> decode_arguments(std::string_view command, const std::vector<ArgSpec>& specs, const Payload& payload);

}  // namespace velmora
