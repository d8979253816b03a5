#pragma once
// Expected failures travel as values: a Result holds either a value or the
// error sentence that callers pass on unchanged (it is part of the interface).
// A caller that decides on a failure decides on its kind, never on its text:
// a text is for people, and one written elsewhere may read the same.

#include <string>
#include <utility>
#include <variant>

namespace fw {

enum class ErrorKind {
  Failed,       // no kind of its own: the text says what went wrong
  LoopEnded,    // the main loop has ended: a main-thread job was not run and never will be
  JobStarted,   // a main-thread job began (its effect may be under way) but failed or was late
  Unreachable,  // the server could not be reached, or its answer did not arrive whole
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Failed;
};

inline Error err(std::string text) { return Error{std::move(text)}; }
inline Error err(ErrorKind kind, std::string text) { return Error{std::move(text), kind}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  ErrorKind error_kind() const { return std::get<1>(v_).kind; }
  // The error whole, to hand on with its kind.
  const Error& failure() const { return std::get<1>(v_); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e)) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.text; }
  ErrorKind error_kind() const { return error_.kind; }
  const Error& failure() const { return error_; }

 private:
  bool failed_ = false;
  Error error_;
};

using Status = Result<void>;

}  // namespace fw
