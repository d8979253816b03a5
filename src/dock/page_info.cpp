/*
 * Decodes a page's JSON report into a PageInfo, from either an object with named fields or an
 * array with fields by position. Both forms are driven by the kFields table: a value is first
 * checked against its field's kind and then stored by its index in that table. A fault comes back
 * as an error result naming the first problem found, and no partly filled record is returned.
 */
#include "base/value_errors.h"
#include "dock/services.h"

#include <array>
#include <string_view>

namespace dock {

namespace {

fw::Error invalid_type(const fw::Json& v, std::string_view expected) {
  return base::invalid_type(v, expected, base::FoundAs::TypeAndValue);
}

enum class Kind { Text, Flag, Number, OptText, OptFlag };

struct FieldSpec {
  const char* key;
  Kind kind;
};

// The declared order of the record.
constexpr std::array<FieldSpec, 7> kFields{{
    {"href", Kind::Text},
    {"title", Kind::Text},
    {"hasPassword", Kind::Flag},
    {"ready", Kind::Flag},
    {"cookieAge", Kind::Number},
    {"pdfUrl", Kind::OptText},
    {"touched", Kind::OptFlag},
}};

// Optional kinds share the wording of their plain kinds, so a message does not mention that null
// is accepted too.
std::string_view expectation(Kind k) {
  switch (k) {
    case Kind::Text:
    case Kind::OptText:
      return "a string";
    case Kind::Number:
      return "a 64-bit float";
    default:
      return "a boolean";
  }
}

// Null is accepted for Number as well as for the optional kinds; store then leaves the member at
// its default.
bool fits(Kind k, const fw::Json& v) {
  switch (k) {
    case Kind::Text:
      return v.is_string();
    case Kind::Flag:
      return v.is_boolean();
    case Kind::Number:
      return v.is_null() || v.is_number();
    case Kind::OptText:
      return v.is_null() || v.is_string();
    case Kind::OptFlag:
      return v.is_null() || v.is_boolean();
  }
  return false;
}

// `field` is an index into kFields, so reordering that table means renumbering these cases. The
// value must have passed fits for the same index.
void store(PageInfo& p, size_t field, const fw::Json& v) {
  switch (field) {
    case 0:
      p.href = v.get<std::string>();
      break;
    case 1:
      p.title = v.get<std::string>();
      break;
    case 2:
      p.has_password = v.get<bool>();
      break;
    case 3:
      p.ready = v.get<bool>();
      break;
    case 4:
      if (!v.is_null()) p.cookie_age = v.get<double>();
      break;
    case 5:
      if (!v.is_null()) p.pdf_url = v.get<std::string>();
      break;
    case 6:
      if (!v.is_null()) p.touched = v.get<bool>();
      break;
    default:
      break;
  }
}

fw::Result<PageInfo> from_object(const fw::Json& obj) {
  PageInfo p;
  std::array<bool, kFields.size()> seen{};
  // Keys are visited in the order the object holds them; the first value of
  // a wrong type is the fault, before any missing field.
  for (const auto& [key, v] : obj.items()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      // A key that matches no field is ignored, whatever its value.
      if (key != kFields[i].key) continue;
      if (!fits(kFields[i].kind, v)) return invalid_type(v, expectation(kFields[i].kind));
      store(p, i, v);
      seen[i] = true;
    }
  }
  // Only href, title and hasPassword must be present. They are the first three entries of kFields,
  // so an empty object is reported as missing "href".
  for (size_t i = 0; i < 3; ++i)
    if (!seen[i]) return base::missing_field(kFields[i].key);
  return p;
}

fw::Result<PageInfo> from_array(const fw::Json& arr) {
  PageInfo p;
  const size_t n = arr.size();
  // Types are checked before the length: an array holding just a number fails on the type of href,
  // not on being short.
  for (size_t i = 0; i < n && i < kFields.size(); ++i) {
    if (!fits(kFields[i].kind, arr[i])) return invalid_type(arr[i], expectation(kFields[i].kind));
    store(p, i, arr[i]);
  }
  constexpr std::string_view kWhole = "struct PageInfo with 7 elements";
  // Fewer than three elements report their own count, while three or four both report 4, the
  // position where cookieAge is wanted. Five or six pass, and leave the missing optional fields at
  // their defaults.
  if (n < 3) return base::invalid_length(n, kWhole);
  // `cookieAge` (the fifth) must be there, a number or null.
  if (n < 5) return base::invalid_length(4, kWhole);
  if (n > kFields.size()) return base::invalid_length(n, "fewer elements in array");
  return p;
}

}  // namespace

fw::Result<PageInfo> decode_page_info(const fw::Json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return invalid_type(value, "struct PageInfo");
}

}  // namespace dock
