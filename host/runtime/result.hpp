#pragma once
// Errors cross C callbacks as values, never as exceptions.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tw {

// Why a call was refused, from a small closed set that pages branch on; the text says it to a
// person. The names are the ones pages see ("bad_argument"), in this order.
enum class ErrorCode {
  malformed,          // the call itself does not parse
  unknown_operation,  // no table declares the name
  bad_argument,       // an argument is missing or of the wrong type or range
  forbidden,          // the permission set refuses the caller or the operation
  out_of_scope,       // a URL outside the operation's scope
  too_large,          // a body or answer over its size limit
  unavailable,        // what the operation needs is not there (no keyring, no window)
  locked,             // the keyring is locked or its unlock was dismissed
  refused,            // a service the host talks to answered with an error of its own
  cancelled,          // the caller cancelled it
  failed,             // anything else
};

inline constexpr std::string_view kErrorCodeNames[] = {
    "malformed", "unknown_operation", "bad_argument", "forbidden", "out_of_scope", "too_large", "unavailable",
    "locked",    "refused",           "cancelled",    "failed",
};

constexpr std::string_view name_of(ErrorCode code) { return kErrorCodeNames[static_cast<size_t>(code)]; }

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::failed;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> success() { return {}; }
inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(ErrorCode code, std::string message) { return Error{std::move(message), code}; }

}  // namespace tw
