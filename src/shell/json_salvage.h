#pragma once
// What can still be read of a JSON request that does not parse (too deep, a
// lone surrogate, cut short): its top-level members before the first fault,
// so the request can be answered under its id instead of dropped.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora {

// For each key, the first value it has in the top-level object of `text`
// when that value is a scalar (null, boolean, number, text) that ends within
// the first `limit` bytes and before the first fault of the text; nothing
// for a key without such a value. One pass without building the rest; any
// nesting depth. Any thread.
std::vector<std::optional<nlohmann::json>> leading_members(std::string_view text,
                                                           const std::vector<std::string_view>& keys,
                                                           std::size_t limit = 65536);

}  // namespace velmora
