/*
 * Decodes a call's payload against the command's list of specs and serves typed lookups on the
 * result. decode_arguments goes through the specs in order and stops at the first failure, so a
 * body gets either a complete Args or none. The accessors all go through listed, and those for
 * required values through given as well. Keys are kept as views, so the text behind the specs must
 * outlive the Args.
 */
#include "shell/args.h"

#include <stdexcept>

#include "shell/json_files.h"

namespace velmora {

// ---- Args -------------------------------------------------------------------

void Args::add(std::string_view key, std::optional<json> value) { values_.emplace_back(key, std::move(value)); }

// An empty optional means the key is listed but was not given; a key that is not listed throws.
// Callers rely on that difference.
const std::optional<json>& Args::listed(std::string_view key) const {
  for (const auto& [name, value] : values_) {
    if (name == key) return value;
  }
  throw std::logic_error("the command has no argument `" + std::string(key) + "`");
}

const json& Args::given(std::string_view key) const {
  const auto& value = listed(key);
  if (!value) throw std::logic_error("the optional argument `" + std::string(key) + "` was not given");
  return *value;
}

// The reference points into this Args and lasts only as long as it does; a later add may move the
// values. Reading a value that is not a string throws.
const std::string& Args::text(std::string_view key) const { return given(key).get_ref<const std::string&>(); }

bool Args::boolean(std::string_view key) const { return given(key).get<bool>(); }

const json& Args::value(std::string_view key) const { return given(key); }

// Only absence gives nullopt here: a value of another type makes get throw.
std::optional<std::string> Args::optional_text(std::string_view key) const {
  const auto& value = listed(key);
  if (!value) return std::nullopt;
  return value->get<std::string>();
}

std::optional<json> Args::optional_value(std::string_view key) const { return listed(key); }

// ---- decoding ---------------------------------------------------------------

namespace {

// What was found, in the wording the page has always received.
std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + compact_json(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + compact_json(value) + "`";
    case json::value_t::string:
      return "string " + compact_json(value);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string invalid_args(std::string_view command, std::string_view key, const std::string& reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

// For true where text is wanted this gives "invalid type: boolean `true`, expected a string".
std::string mismatch(const json& found, const char* expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + expected;
}

}  // namespace

Result<Args> decode_arguments(std::string_view command, const std::vector<ArgSpec>& specs, const Payload& payload) {
  Args args;
  for (const ArgSpec& arg : specs) {
    // Tested inside the loop, so a command without arguments accepts a bytes payload.
    if (payload.raw_bytes) {
      std::string reason = "command ";
      reason.append(command).append(" expected a value for key ").append(arg.key);
      reason.append(" but the IPC call used a bytes payload");
      return fail(invalid_args(command, arg.key, reason));
    }
    // Stays null when the payload is no object, an array for instance, so each key then counts as
    // missing.
    const json* found = nullptr;
    if (payload.args.is_object()) {
      auto it = payload.args.find(arg.key);
      if (it != payload.args.end()) found = &*it;
    }
    const bool optional = arg.type == Arg::OptionalText || arg.type == Arg::OptionalValue;
    // Null counts as missing for optional kinds only. A required Value keeps it, while a required
    // Text goes on to fail the type check with "invalid type: null, expected a string".
    if (found == nullptr || (optional && found->is_null())) {
      if (optional) {
        args.add(arg.key, std::nullopt);
        continue;
      }
      std::string reason = "command ";
      reason.append(command).append(" missing required key ").append(arg.key);
      return fail(invalid_args(command, arg.key, reason));
    }
    // Value and OptionalValue have no check of their own and take any JSON type.
    if ((arg.type == Arg::Text || arg.type == Arg::OptionalText) && !found->is_string()) {
      return fail(invalid_args(command, arg.key, mismatch(*found, "a string")));
    }
    if (arg.type == Arg::Boolean && !found->is_boolean()) {
      return fail(invalid_args(command, arg.key, mismatch(*found, "a boolean")));
    }
    // Only keys from the specs are copied, so extra keys in the payload are dropped without an
    // error.
    args.add(arg.key, *found);
  }
  return args;
}

}  // namespace velmora
