/*
 * Turns the JSON arguments of a command into typed C++ values or, at the first bad one, into an
 * error text. The CommandArgs readers share a sticky failure state: each goes through required or
 * optional, which return at once after a failure, so a command body can read everything in a row
 * and test ok() once at the end. The field_ functions read the members of nested records; they
 * keep no state and hand each failure back as a Result, which a decoder can return to record or
 * opt_record to be stored under the argument's key.
 */
#include "shell/command_args.h"

#include "base/value_errors.h"

#include <limits>

namespace shell {

namespace {

// Integers within [lo, hi]; floats, even whole ones, are not integers.
std::optional<std::string> integer_problem(const fw::Json& v, std::int64_t lo, std::uint64_t hi,
                                           std::string_view want) {
  // Compared as unsigned 64-bit, so a value above the signed maximum does not wrap to a negative
  // one. lo is not tested here, which is right only while callers pass a lo of 0 or less.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > hi) return "number out of range for " + std::string(want);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    // The sign is tested before the cast, because -1 cast to unsigned would be
    // 18446744073709551615. For a uint16 argument -1 already fails on lo, which is 0.
    if (i < lo || (i >= 0 && static_cast<std::uint64_t>(i) > hi))
      return "number out of range for " + std::string(want);
    return std::nullopt;
  }
  return base::expected_got(want, v);
}

}  // namespace

// The pointer leads into payload_, which this object only refers to, so the JSON must outlive the
// reads. A key that holds null counts as present: value() hands it on, the typed readers refuse it
// as a wrong type.
const fw::Json* CommandArgs::required(const char* key) {
  if (failed_) return nullptr;
  if (!payload_.is_object()) {
    type_error(key, "the arguments are not a JSON object");
    return nullptr;
  }
  auto it = payload_.find(key);
  if (it == payload_.end()) {
    failed_ = true;
    error_ = "command " + command_ + " missing required key " + key;
    return nullptr;
  }
  return &*it;
}

// A payload that is not an object fails the call even here: [] is an error, while {} just means
// the value is absent.
const fw::Json* CommandArgs::optional(const char* key) {
  if (failed_) return nullptr;
  if (!payload_.is_object()) {
    type_error(key, "the arguments are not a JSON object");
    return nullptr;
  }
  auto it = payload_.find(key);
  if (it == payload_.end() || it->is_null()) return nullptr;
  return &*it;
}

void CommandArgs::type_error(const char* key, const std::string& detail) {
  // A later problem must not overwrite the first one, which is what error() reports.
  if (failed_) return;
  failed_ = true;
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

// The empty string answered on failure looks like a real empty argument; only ok() tells them
// apart.
std::string CommandArgs::text(const char* key) {
  const fw::Json* v = required(key);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    type_error(key, base::expected_got("a string", *v));
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> CommandArgs::opt_text(const char* key) {
  const fw::Json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    type_error(key, base::expected_got("a string", *v));
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool CommandArgs::boolean(const char* key) {
  const fw::Json* v = required(key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) {
    type_error(key, base::expected_got("a boolean", *v));
    return false;
  }
  return v->get<bool>();
}

std::optional<bool> CommandArgs::opt_boolean(const char* key) {
  const fw::Json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) {
    type_error(key, base::expected_got("a boolean", *v));
    return std::nullopt;
  }
  return v->get<bool>();
}

double CommandArgs::float64(const char* key) {
  const fw::Json* v = required(key);
  if (v == nullptr) return 0;
  // Whole numbers pass as well as fractions, so 3 is read as 3.0.
  if (!v->is_number()) {
    type_error(key, base::expected_got("a number", *v));
    return 0;
  }
  return v->get<double>();
}

std::int32_t CommandArgs::int32(const char* key) {
  const fw::Json* v = required(key);
  if (v == nullptr) return 0;
  if (auto p = integer_problem(*v, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max(), "a 32-bit integer")) {
    type_error(key, *p);
    return 0;
  }
  // Nothing can be lost in the narrowing, since integer_problem has already confined the value to
  // -2147483648 to 2147483647.
  return static_cast<std::int32_t>(v->get<std::int64_t>());
}

std::uint16_t CommandArgs::uint16(const char* key) {
  const fw::Json* v = required(key);
  if (v == nullptr) return 0;
  if (auto p = integer_problem(*v, 0, std::numeric_limits<std::uint16_t>::max(),
                               "an unsigned 16-bit integer")) {
    type_error(key, *p);
    return 0;
  }
  return static_cast<std::uint16_t>(v->get<std::uint64_t>());
}

std::uint64_t CommandArgs::uint64(const char* key) {
  const fw::Json* v = required(key);
  if (v == nullptr) return 0;
  // The upper bound is the type's own maximum, so what fails here is a negative number or a
  // non-integer, 5.0 included.
  if (auto p = integer_problem(*v, 0, std::numeric_limits<std::uint64_t>::max(),
                               "an unsigned 64-bit integer")) {
    type_error(key, *p);
    return 0;
  }
  return v->get<std::uint64_t>();
}

fw::Json CommandArgs::value(const char* key) {
  const fw::Json* v = required(key);
  return v == nullptr ? fw::Json() : *v;
}

// ---------------------------------------------------------------- record fields

namespace {

// Answers an error, a null pointer for an optional field that is missing or null, or a pointer
// into obj. With optional false a success is never a null pointer, so callers dereference it
// untested; a JSON null then fails their type check.
fw::Result<const fw::Json*> field(const fw::Json& obj, const char* key, bool optional) {
  if (!obj.is_object()) return fw::err(base::expected_got("an object", obj));
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (optional) return static_cast<const fw::Json*>(nullptr);
    return base::missing_field(key);
  }
  if (optional && it->is_null()) return static_cast<const fw::Json*>(nullptr);
  return &*it;
}

}  // namespace

fw::Result<std::string> field_text(const fw::Json& obj, const char* key) {
  auto f = field(obj, key, false);
  if (!f) return fw::err(f.error());
  if (!(*f)->is_string()) return fw::err(base::in_field(key, base::expected_got("a string", **f)));
  return (*f)->get<std::string>();
}

fw::Result<bool> field_bool(const fw::Json& obj, const char* key) {
  auto f = field(obj, key, false);
  if (!f) return fw::err(f.error());
  if (!(*f)->is_boolean())
    return fw::err(base::in_field(key, base::expected_got("a boolean", **f)));
  return (*f)->get<bool>();
}

fw::Result<std::uint32_t> field_uint32(const fw::Json& obj, const char* key) {
  auto f = field(obj, key, false);
  if (!f) return fw::err(f.error());
  if (auto p = integer_problem(**f, 0, std::numeric_limits<std::uint32_t>::max(),
                               "an unsigned 32-bit integer"))
    return fw::err(base::in_field(key, *p));
  return static_cast<std::uint32_t>((*f)->get<std::uint64_t>());
}

// A wrong type is an error, not an absence: a field holding 5 fails, one holding null gives an
// empty optional.
fw::Result<std::optional<std::string>> field_opt_text(const fw::Json& obj, const char* key) {
  auto f = field(obj, key, true);
  if (!f) return fw::err(f.error());
  if (*f == nullptr) return std::optional<std::string>();
  if (!(*f)->is_string()) return fw::err(base::in_field(key, base::expected_got("a string", **f)));
  return std::optional<std::string>((*f)->get<std::string>());
}

fw::Result<std::optional<bool>> field_opt_bool(const fw::Json& obj, const char* key) {
  auto f = field(obj, key, true);
  if (!f) return fw::err(f.error());
  if (*f == nullptr) return std::optional<bool>();
  if (!(*f)->is_boolean())
    return fw::err(base::in_field(key, base::expected_got("a boolean", **f)));
  return std::optional<bool>((*f)->get<bool>());
}

fw::Result<std::optional<double>> field_opt_float(const fw::Json& obj, const char* key) {
  auto f = field(obj, key, true);
  if (!f) return fw::err(f.error());
  if (*f == nullptr) return std::optional<double>();
  if (!(*f)->is_number()) return fw::err(base::in_field(key, base::expected_got("a number", **f)));
  return std::optional<double>((*f)->get<double>());
}

}  // namespace shell
