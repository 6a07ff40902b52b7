#pragma once
// Whether a window of ours is covered for the user: another program's window is active and full
// screen on the monitor that holds ours (a video, a game, a presentation), or the screen is
// locked or blanked (the session's screen saver says so, or the X server's screen saver is on).
// Followed by events, never by polling: X property changes of the root window
// (_NET_ACTIVE_WINDOW) and of the active window (_NET_WM_STATE), the X server's screen saver
// notifications, and the session's screen savers' ActiveChanged signals on the session bus.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace tw::gtk {

class CoverWatch {
 public:
  // `on_change` is called with each new verdict (not with the first, which is "not covered").
  CoverWatch(GtkWindow* ours, std::function<void(bool covered)> on_change);
  ~CoverWatch();
  CoverWatch(const CoverWatch&) = delete;
  CoverWatch& operator=(const CoverWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::gtk
