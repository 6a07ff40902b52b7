#include "commands.hpp"

#include <utility>
#include <vector>

#include "panel_pending.hpp"
#include "panel_window.hpp"
#include "pet_menu.hpp"
#include "probes.hpp"
#include "runtime/log.hpp"
#include "runtime/page_host.hpp"
#include "tidewisp_contract.hpp"

namespace tw {
namespace {

using contract::Answer;
using Null = std::nullptr_t;

std::shared_ptr<PanelPending> pending_of(Runtime& app) { return app.state().get<PanelPending>(); }

Error no_pending() { return fail(ErrorCode::unavailable, "application state PanelPending is not registered"); }

void show_panel(Runtime& app, Answer<Null> answer) {
  if (Window* panel = app.window(kPanelLabel)) {
    log_if_failed("show_panel: showing the panel", panel->show());
    log_if_failed("show_panel: focusing the panel", panel->set_focus());
  }
  answer(nullptr);
}

// The keyboard goes back where the window manager puts it: the pet never takes it.
void hide_panel(Runtime& app, Answer<Null> answer) {
  if (Window* panel = app.window(kPanelLabel)) log_if_failed("hide_panel: hiding the panel", panel->hide());
  answer(nullptr);
}

void toggle(Runtime& app, Answer<Null> answer) {
  auto pending = pending_of(app);
  if (!pending) return answer(no_pending());
  toggle_panel(app, *pending);
  answer(nullptr);
}

void move_pet_window(Runtime& app, const contract::MovePetWindowArgs& a, Answer<Null> answer) {
  if (Window* pet = app.window(kPetLabel))
    log_if_failed("move_pet_window: moving the pet",
                  pet->set_position(LogicalPosition{static_cast<double>(a.x), static_cast<double>(a.y)}));
  answer(nullptr);
}

void check_port(Runtime&, const contract::CheckLocalTidewispArgs& a, Answer<bool> answer) {
  check_local_tidewisp(a.port, [answer = std::move(answer)](bool open) { answer(open); });
}

void ready(Runtime& app, Answer<Null> answer) {
  auto pending = pending_of(app);
  if (!pending) return answer(no_pending());
  panel_ready(app, *pending);
  answer(nullptr);
}

void detect_tools(Runtime&, Answer<std::vector<std::string>> answer) {
  detect_local_llm([answer = std::move(answer)](std::vector<std::string> found) { answer(std::move(found)); });
}

void settings(Runtime& app, Answer<Json> answer) {
  auto controls = app.state().get<PetControls>();
  answer(controls ? controls->settings().page_view() : PetSettings::in_memory()->page_view());
}

// Keyed by the contract's declarations: a command it declares without a handler here, or a
// handler for a name it lacks, does not compile.
const contract::CommandHandlers kHandlers{
    .show_panel = show_panel,
    .hide_panel = hide_panel,
    .toggle_panel = toggle,
    .move_pet_window = move_pet_window,
    .check_local_tidewisp = check_port,
    .panel_ready = ready,
    .detect_local_llm = detect_tools,
    .pet_settings = settings,
};

// The runtime's refusal codes are the contract's, name for name.
constexpr bool same_error_codes() {
  if (std::size(contract::kErrorCodes) != std::size(kErrorCodeNames)) return false;
  for (size_t i = 0; i < std::size(kErrorCodeNames); ++i)
    if (contract::kErrorCodes[i] != kErrorCodeNames[i]) return false;
  return true;
}
static_assert(same_error_codes(), "the runtime's ErrorCode names differ from the contract's error codes");

// The names the runtime gives the page side of the bridge, and the event it sends itself, are the
// contract's: a rename on either side fails here.
static_assert(std::string_view(kMessageHandlerName) == contract::bridge::kMessageHandler);
static_assert(std::string_view(kEventReceiverName) == contract::bridge::kEventReceiver);
static_assert(std::string_view(kPageGlobalsName) == contract::bridge::kPageGlobals);
static_assert(std::string_view(kMonitorsChangedEvent) == contract::events::monitors_changed);

}  // namespace

CommandRows command_rows() { return contract::command_rows(kHandlers); }

}  // namespace tw
