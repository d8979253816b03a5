#pragma once
// What one page may put into an event that other pages hear (a probe's
// detail, a broadcast note): more is refused, so no page's sending can flood
// another's channel.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::size_t kMaxHeardBytes = std::size_t{64} * 1024;

// The refusal of a part (`what`, as the page's call named it) larger than
// kMaxHeardBytes.
inline std::string too_large_to_hear_text(std::string_view what) {
  return std::string(what) + " is larger than the 64 KiB that a page may send to other pages";
}

}  // namespace base
