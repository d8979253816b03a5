#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace context {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build metadata; no part of precedence

  std::string to_string() const;
};

// Strict: three numeric parts without leading zeros, then optionally "-" and
// dot-separated pre-release identifiers, then optionally "+" and build
// identifiers. Anything else is an error that quotes the text.
fw::Result<SemVer> parse_semver(std::string_view text);

// Precedence: major, minor, patch numerically; a version with pre-release
// identifiers ranks below the same version without; identifiers compare
// left to right, numeric ones as numbers and below alphanumeric ones, which
// compare as ASCII; a longer list wins when all shared ones are equal.
// Build metadata is ignored, so two versions may be equivalent yet differ.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace context
