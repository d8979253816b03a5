#pragma once
// Compact JSON text for log records. Same output as fw::dump_json (sorted
// member names, invalid UTF-8 replaced, non-finite floats as null) except
// that floating-point numbers are written in their shortest round-trip form
// (nlohmann's writer sometimes spends a 17th digit), always with a fraction
// or an exponent.

#include "framework/json.h"

#include <string>

namespace base {

std::string dump_record_json(const fw::Json& value);

// Appends the text of `value` to `out`.
void append_record_json(const fw::Json& value, std::string& out);

}  // namespace base
