// GObject references held by unique_ptr: the reference is dropped when the owner goes.
#pragma once
#include <glib-object.h>

#include <memory>

namespace tolv::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tolv::shell
