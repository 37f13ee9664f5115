#pragma once
// The fast whole-text scan the chat listing reads its summaries with: a few
// top-level members of a JSON text without building the rest of the value.
// Any thread; it keeps no state.

#include <optional>
#include <string_view>
#include <vector>

#include "shell/json_files.h"

namespace velmora {

// The values of the keys in the top-level object of a JSON text (null for a
// key it lacks, all null when the value is no object), or nothing when
// parse_json_text would give nothing. Does not build the rest of the value,
// so a long text costs one pass.
std::optional<std::vector<json>> top_level_members(std::string_view text, const std::vector<std::string_view>& keys);

}  // namespace velmora
