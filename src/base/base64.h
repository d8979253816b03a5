#pragma once
// Standard Base64 of bytes, with "=" padding and no line breaks.

#include <string>
#include <string_view>

namespace base {

std::string base64_encode(std::string_view bytes);

}  // namespace base
