#pragma once
// Decoding a command's arguments by key, in the order a command asks for
// them. The first argument that fails stops the decoding: every later read
// answers a default and leaves the first error in place.
//
// Rules: a required key that is missing names the command and the key; an
// optional key that is missing or null is absent; a value of the wrong JSON
// type (a float where an integer is wanted, a number out of range) is a type
// error; keys no argument names are ignored; a payload that is not an object
// supplies no key at all.

#include "framework/json.h"
#include "framework/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const fw::Json& payload)
      : command_(command), payload_(payload) {}

  bool ok() const { return !failed_; }
  fw::Error error() const { return fw::err(error_); }

  std::string text(const char* key);
  std::optional<std::string> opt_text(const char* key);
  bool boolean(const char* key);
  std::optional<bool> opt_boolean(const char* key);
  double float64(const char* key);
  std::int32_t int32(const char* key);
  std::uint16_t uint16(const char* key);
  std::uint64_t uint64(const char* key);
  // Any JSON value, handed on as it came (null included).
  fw::Json value(const char* key);

  // A record decoded from an object by `decode`, which answers the record or
  // the text of what is wrong with it.
  template <typename T>
  T record(const char* key, const std::function<fw::Result<T>(const fw::Json&)>& decode) {
    const fw::Json* v = required(key);
    if (v == nullptr) return T{};
    auto r = decode(*v);
    if (!r) {
      type_error(key, r.error());
      return T{};
    }
    return std::move(r).value();
  }
  template <typename T>
  std::optional<T> opt_record(const char* key,
                              const std::function<fw::Result<T>(const fw::Json&)>& decode) {
    const fw::Json* v = optional(key);
    if (v == nullptr) return std::nullopt;
    auto r = decode(*v);
    if (!r) {
      type_error(key, r.error());
      return std::nullopt;
    }
    return std::move(r).value();
  }

 private:
  // The value at `key`, or null after recording why there is none.
  const fw::Json* required(const char* key);
  // The value at `key`, or null when absent (missing or JSON null) or failed.
  const fw::Json* optional(const char* key);
  void type_error(const char* key, const std::string& detail);

  std::string command_;
  const fw::Json& payload_;
  bool failed_ = false;
  std::string error_;
};

// Field readers for records: each answers the text of what is wrong.
fw::Result<std::string> field_text(const fw::Json& obj, const char* key);
fw::Result<bool> field_bool(const fw::Json& obj, const char* key);
fw::Result<std::uint32_t> field_uint32(const fw::Json& obj, const char* key);
fw::Result<std::optional<std::string>> field_opt_text(const fw::Json& obj, const char* key);
fw::Result<std::optional<bool>> field_opt_bool(const fw::Json& obj, const char* key);
fw::Result<std::optional<double>> field_opt_float(const fw::Json& obj, const char* key);

}  // namespace shell
