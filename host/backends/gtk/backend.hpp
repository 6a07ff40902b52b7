#pragma once
// The GTK 3 + WebKitGTK backend (X11), as the composition root sees it: no GTK types here.
#include <memory>

#include "runtime/builder.hpp"

namespace tw::gtk {

struct BackendOptions {
  // Lets WebKitWebDriver control the views; only ever from an explicit --automation flag.
  bool automation = false;
};

std::unique_ptr<Backend> make_backend(BackendOptions options);

}  // namespace tw::gtk
