#pragma once
// Semantic versions as release manifests give them: "1.2.3", an optional
// leading "v", an optional pre-release ("-beta.1", which sorts below its
// release) and optional build metadata ("+build.7", ignored in comparisons).
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};

// Nothing for a text that is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as a sorts before, with or after b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velmora
