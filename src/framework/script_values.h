#pragma once
// The one way values go into page scripts: as JSON data, written so that no
// value can end the script, a <script> element or a line of it.

#include "framework/json.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// A JSON value as a script literal: invalid UTF-8 replaced by U+FFFD,
// everything outside ASCII as \u escapes (U+2028 and U+2029 among them) and
// '<', '>' and '&' as \u003c, \u003e and \u0026, so neither "</script>" nor
// "<!--" can appear.
std::string script_value(const Json& value);

// A slot's full text in the script ("__NAME__") and the value for it.
using ScriptSlots = std::vector<std::pair<std::string_view, Json>>;
// `text` with every occurrence of each listed slot replaced by its value's
// script_value, in one pass: a value is never read for slots again. Text
// that names no listed slot stays as it is.
std::string fill_script(std::string_view text, const ScriptSlots& slots);

}  // namespace fw
