#pragma once
// The link's page scripts are .js files held in the executable; the values a
// script needs are written into its slots (`__NAME__`) as JSON data, never
// as script text of their own.

#include "framework/json.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace cockpit {

// A JSON value as a script literal: non-ASCII as \u escapes (U+2028 and
// U+2029 among them) and '<' as \u003c, so no text can end a <script>
// element or a line of the script it is written into.
std::string script_data(const fw::Json& value);

// `text` with each slot `__NAME__` of the list replaced by its value, in one
// pass: a value is never read for slots again. Slots not listed stay.
std::string fill_script(std::string_view text,
                        std::initializer_list<std::pair<std::string_view, std::string>> values);

}  // namespace cockpit
