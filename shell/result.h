// Errors are values: a Result holds either the value or one sentence for the user, with the kind of failure
// a caller may decide on (the sentence is for the user only and may be reworded at any time).
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tolv {

// The failures some caller tells apart; everything else is plain. The page gets the same names
// (ErrorKind in ui/src/shell/errors.ts; errors.test.ts holds the two lists together).
enum class ErrorKind {
  plain,
  busy,              // the database is locked or busy: the same change may work a moment later
  unique,            // a UNIQUE constraint refused a row
  full,              // the disk or database is full
  not_sync_file,     // a file of the sync folder isn't one of entries
  unreadable,        // a file of the sync folder couldn't be read
  timeout,           // a time limit of our own passed ("took longer than …")
  cancelled,         // the work was called off before its end
  host_key_changed,  // a known SFTP host now shows another key
};

constexpr std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::busy: return "busy";
    case ErrorKind::unique: return "unique";
    case ErrorKind::full: return "full";
    case ErrorKind::not_sync_file: return "not_sync_file";
    case ErrorKind::unreadable: return "unreadable";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::host_key_changed: return "host_key_changed";
    case ErrorKind::plain: break;
  }
  return "plain";
}

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::plain;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }
inline Error fail(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }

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
  ErrorKind kind() const { return std::get<1>(v_).kind; }
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success carries nothing.
struct Unit {};
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_.message; }
  ErrorKind kind() const { return err_.kind; }
  const Error& failure() const { return err_; }

 private:
  Error err_;
  bool failed_ = false;
};

}  // namespace tolv

// Propagate a failure: TOLV_TRY(x, expr) declares x from a Result-returning expr or returns its error, kind and all.
#define TOLV_CAT2(a, b) a##b
#define TOLV_CAT(a, b) TOLV_CAT2(a, b)
#define TOLV_TRY(var, expr)                                   \
  auto TOLV_CAT(tolv_r_, __LINE__) = (expr);                  \
  if (!TOLV_CAT(tolv_r_, __LINE__)) return ::tolv::Error(TOLV_CAT(tolv_r_, __LINE__).failure()); \
  auto var = std::move(TOLV_CAT(tolv_r_, __LINE__)).value()
