#pragma once
// Reading the bytes a child process wrote as text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cockpit {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The first `chars` characters of valid UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t chars);
// The byte offset of the first invalid sequence; none for valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace cockpit
