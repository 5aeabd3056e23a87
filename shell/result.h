// Errors are values: a Result holds either the value or one sentence for the user.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace tolv {

struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success carries nothing.
struct Unit {};
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  bool failed_ = false;
};

}  // namespace tolv

// Propagate a failure: TOLV_TRY(x, expr) declares x from a Result-returning expr or returns its error.
#define TOLV_CAT2(a, b) a##b
#define TOLV_CAT(a, b) TOLV_CAT2(a, b)
#define TOLV_TRY(var, expr)                                   \
  auto TOLV_CAT(tolv_r_, __LINE__) = (expr);                  \
  if (!TOLV_CAT(tolv_r_, __LINE__)) return ::tolv::fail(TOLV_CAT(tolv_r_, __LINE__).error()); \
  auto var = std::move(TOLV_CAT(tolv_r_, __LINE__)).value()
