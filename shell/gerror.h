// A GError owned for one call: GLib fills out(), and the error is freed when the owner goes.
#pragma once
#include <glib.h>

#include <string>

namespace tolv::shell {

class GErrorOwner {
 public:
  GErrorOwner() = default;
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;
  ~GErrorOwner() {
    if (e_) g_error_free(e_);
  }

  // Where a GLib call writes its error; GLib expects it still empty.
  GError** out() { return &e_; }
  GError* get() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string text() const { return e_ && e_->message ? e_->message : "unknown error"; }

 private:
  GError* e_ = nullptr;
};

}  // namespace tolv::shell
