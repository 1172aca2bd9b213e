// Errors as values. An Error carries one lower-case message; a caller that
// passes it on prefixes its step ("server key: ...") with Error::wrap, which
// keeps the cause reachable for tests through `cause`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tessivar {

// What failed. Almost every error is the failure of its step; a value that
// cannot be written as JSON is told apart, since a server answers that with
// status 500 rather than as the failure of the call.
enum class ErrorKind { failure, unserialisable };

struct Error {
  std::string message;
  // The error this one wraps, if any ("server key: <cause>").
  std::shared_ptr<const Error> cause;
  ErrorKind kind = ErrorKind::failure;  // kept by wrap

  Error() = default;
  explicit Error(std::string msg, ErrorKind k = ErrorKind::failure)
      : message(std::move(msg)), kind(k) {}

  // "<step>: <message>", keeping *this as the cause.
  Error wrap(std::string_view step) const {
    Error e(std::string(step) + ": " + message, kind);
    e.cause = std::make_shared<const Error>(*this);
    return e;
  }
  // The innermost error of a wrapped chain.
  const Error& root() const { return cause ? cause->root() : *this; }
};

// Either a value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  static Status Ok() { return Status(); }

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

}  // namespace tessivar
