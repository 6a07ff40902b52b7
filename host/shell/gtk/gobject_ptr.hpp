#pragma once
// Owning pointer for GObject references.
#include <glib-object.h>

#include <memory>

namespace tw::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace tw::gtk
