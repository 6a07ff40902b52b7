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
#include "shell/shell.hpp"

namespace tw {

inline constexpr const char* kPanelShowEvent = contract::events::panel_show;

// Placement constants, logical pixels.
inline constexpr double kPanelWidth = contract::kPanelWidth;
inline constexpr double kPanelHeight = contract::kPanelHeight;
inline constexpr double kPanelGap = 8;

// The panel's window definition: label "panel", root page, title "tidewisp", 380 x 520,
// not resizable, decorated, visible, centred.
WindowConfig panel_window_config();

// Creates the panel window and installs the close handler that hides instead of closing.
Result<Window*> create_panel(Shell& app);

// The panel's outer top-left corner in physical pixels: centred above the pet with a gap, or
// below it when there is no room above (beside it when neither fits on the pet's monitor), and
// slid sideways to stay whole on the monitor that holds the pet. Nothing when the pet window or
// its geometry is missing.
std::optional<PhysicalPosition> compute_panel_position(Shell& app);

// "x,y" in decimal, or "" for no position.
std::string position_payload(const std::optional<PhysicalPosition>& position);

// The commands; both answer null and never fail.
void toggle_panel(Shell& app, PanelPending& pending);
void panel_ready(Shell& app, PanelPending& pending);

}  // namespace tw
