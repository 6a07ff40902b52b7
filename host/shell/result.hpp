/*
 * Carries either a value or an error message out of a call, so callers test ok() before they touch
 * either side. Because fail returns a plain Error that converts implicitly, the same `return
 * fail(...)` works in functions of any result type.
 */
#pragma once
// Errors cross C callbacks as values, never as exceptions.
#include <string>
#include <utility>
#include <variant>

namespace tw {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // On a failed result std::get throws std::bad_variant_access, as does error() on a successful
  // one.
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
  // Unlike the general template, this gives an empty message on success.
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

inline Result<void> success() { return {}; }
inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace tw
