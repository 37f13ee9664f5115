#pragma once
// The hash of the embedded asset index, shared by the build-time generator
// and the lookup so both place a key in the same slot. Pure: any thread.

#include <cstdint>
#include <string_view>

namespace velmora {

// FNV-1a, 32 bits, started from a seed the generator picks so that no two
// keys share a slot.
constexpr std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

}  // namespace velmora
