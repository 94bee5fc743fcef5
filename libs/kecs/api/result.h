#pragma once

// Errors as values: a result holds either a value or an error text.

#include <string>
#include <utility>

namespace kecs {

template <class T>
class [[nodiscard]] result {
 public:
  result(T value) : value_(std::move(value)), ok_(true) {}  // NOLINT: implicit by design
  static result failure(std::string text) {
    result r;
    r.error_ = std::move(text);
    return r;
  }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const T& value() const { return value_; }
  T& value() { return value_; }
  const std::string& error() const { return error_; }

 private:
  result() = default;
  T value_{};
  std::string error_;
  bool ok_ = false;
};

template <>
class [[nodiscard]] result<void> {
 public:
  result() : ok_(true) {}
  static result failure(std::string text) {
    result r;
    r.ok_ = false;
    r.error_ = std::move(text);
    return r;
  }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool ok_ = true;
};

}  // namespace kecs
