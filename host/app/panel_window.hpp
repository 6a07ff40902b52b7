#pragma once
// The panel window: created once, then only hidden and shown. The host never shows it in reply
// to a toggle; it tells the panel page where to go ("panel-show") and the page moves, shows and
// focuses its own window. The request also waits in PanelPending until the page says
// `panel_ready`, because a page that is still loading does not hear events.
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "panel_pending.hpp"
#include "runtime/runtime.hpp"

namespace tw {

inline constexpr const char* kPanelShowEvent = contract::events::panel_show;

// Placement constants, logical pixels.
inline constexpr double kPanelWidth = contract::kPanelWidth;
inline constexpr double kPanelHeight = contract::kPanelHeight;
inline constexpr double kPanelGap = 8;

// The panel's window definition: label "panel", root page, title "tidewisp", 380 x 520,
// not resizable, decorated, hidden until first asked for, centred.
WindowConfig panel_window_config();

// Creates the panel window and installs the close handler that hides instead of closing.
Result<Window*> create_panel(Runtime& app);

// The top-left corner of the panel's outer frame in physical pixels: centred above the pet with a gap, or
// below it when there is no room above (beside it when neither fits on the pet's monitor), and
// slid sideways to stay whole on the work area of the monitor that holds the pet. Nothing when the pet window or
// its geometry is missing.
std::optional<PhysicalPosition> compute_panel_position(Runtime& app);

// A panel whose real frame, first seen when it showed, differs from the one it was placed by
// (a window manager that tells the frame only once a window shows): placed again, if it still
// sits where the last toggle put it.
void replace_by_frame(Runtime& app, Window& panel);

// "x,y" in decimal, or "" for no position.
std::string position_payload(const std::optional<PhysicalPosition>& position);

// The commands; both answer null and never fail.
void toggle_panel(Runtime& app, PanelPending& pending);
void panel_ready(Runtime& app, PanelPending& pending);

}  // namespace tw
