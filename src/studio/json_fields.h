#pragma once
// Reading one key of a JSON value that may be of any kind, as the studio
// files are (any file may hold any JSON). Pure: any thread.

#include <nlohmann/json.hpp>

namespace velmora {

// The key's value, or null when the value is no object or lacks the key.
inline nlohmann::json key_or_null(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace velmora
