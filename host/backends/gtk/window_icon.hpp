#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace tw::generated {
// icons/32x32.png, decoded when the application was built.
extern const unsigned char kWindowIconRgba[4096];
}  // namespace tw::generated

namespace tw::gtk {
// The built-in 32 x 32 image as a new pixbuf (the caller owns the reference).
inline GdkPixbuf* window_icon() {
  return gdk_pixbuf_new_from_data(generated::kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                  nullptr);
}
}  // namespace tw::gtk
