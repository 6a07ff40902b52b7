/*
 * Maps command names sent by the pages to host functions and checks their arguments first.
 * dispatch_command finds the entry in kCommands, reads each declared argument with read_arg and
 * calls the entry's run function only when all of them are valid. Commands that finish immediately
 * are plain functions returning a Result, wrapped by at_once; the two probes take the reply along
 * and answer from their callbacks. To add a command, write its function and add a table entry with
 * its argument definitions.
 */
#include "commands.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "panel_pending.hpp"
#include "panel_window.hpp"
#include "probes.hpp"

namespace tw {
namespace {

enum class ArgType { i32, u16 };

struct ArgDef {
  std::string_view key;
  ArgType type;
};

// Arguments read for one call, in the order of the command's definitions.
struct ArgValues {
  std::vector<int64_t> values;
  // The index is the argument's place in the command's ArgDef table; at() throws if a command asks
  // for one it did not declare.
  int64_t operator[](size_t i) const { return values.at(i); }
};

// Answers through `reply`, exactly once; the probes answer later, from the event loop.
using Run = void (*)(Shell&, const ArgValues&, Reply);

struct Command {
  std::string_view name;
  std::span<const ArgDef> args;
  Run run;
};

// Gives an empty pointer when no PanelPending was registered; callers test it and answer with
// no_pending().
std::shared_ptr<PanelPending> pending_of(Shell& app) { return app.state().get<PanelPending>(); }

Error no_pending() { return fail("application state PanelPending is not registered"); }

// Does not create the panel: without one it does nothing and still answers null. Failures to show
// or focus are ignored too.
Result<Json> cmd_show_panel(Shell& app, const ArgValues&) {
  if (Window* panel = app.window(kPanelLabel)) {
    (void)panel->show();
    (void)panel->set_focus();
  }
  return Json(nullptr);
}

// The panel is hidden first, then focus goes to the pet. Either window may be absent without
// causing an error.
Result<Json> cmd_hide_panel(Shell& app, const ArgValues&) {
  if (Window* panel = app.window(kPanelLabel)) (void)panel->hide();
  if (Window* pet = app.window(kPetLabel)) (void)pet->set_focus();
  return Json(nullptr);
}

Result<Json> cmd_toggle_panel(Shell& app, const ArgValues&) {
  auto pending = pending_of(app);
  if (!pending) return no_pending();
  toggle_panel(app, *pending);
  return Json(nullptr);
}

// a[0] is x and a[1] is y, in the order of kMoveArgs, and both are logical pixels.
Result<Json> cmd_move_pet_window(Shell& app, const ArgValues& a) {
  if (Window* pet = app.window(kPetLabel))
    (void)pet->set_position(LogicalPosition{static_cast<double>(a[0]), static_cast<double>(a[1])});
  return Json(nullptr);
}

void run_check_local_tidewisp(Shell&, const ArgValues& a, Reply reply) {
  // The narrowing cast loses nothing, because read_arg has already held the value to 0..65535. The
  // reply moves into the callback, which outlives this call.
  check_local_tidewisp(static_cast<uint16_t>(a[0]), [reply = std::move(reply)](bool open) { reply(Json(open)); });
}

Result<Json> cmd_panel_ready(Shell& app, const ArgValues&) {
  auto pending = pending_of(app);
  if (!pending) return no_pending();
  panel_ready(app, *pending);
  return Json(nullptr);
}

void run_detect_local_llm(Shell&, const ArgValues&, Reply reply) {
  detect_local_llm([reply = std::move(reply)](std::vector<std::string> found) { reply(Json(std::move(found))); });
}

// A command that is done before it returns.
template <Result<Json> (*F)(Shell&, const ArgValues&)>
void at_once(Shell& app, const ArgValues& a, Reply reply) {
  // Passes on the Result as it is, so a value and an error reach the page by the same route.
  reply(F(app, a));
}

constexpr ArgDef kMoveArgs[] = {{"x", ArgType::i32}, {"y", ArgType::i32}};
constexpr ArgDef kPortArgs[] = {{"port", ArgType::u16}};

// The whole command set: names as the pages send them, typed arguments read by key.
const Command kCommands[] = {
    {"show_panel", {}, at_once<cmd_show_panel>},
    {"hide_panel", {}, at_once<cmd_hide_panel>},
    {"toggle_panel", {}, at_once<cmd_toggle_panel>},
    {"move_pet_window", kMoveArgs, at_once<cmd_move_pet_window>},
    {"check_local_tidewisp", kPortArgs, run_check_local_tidewisp},
    {"panel_ready", {}, at_once<cmd_panel_ready>},
    {"detect_local_llm", {}, run_detect_local_llm},
};

// Both bounds are inclusive. int64_t holds the limits of either argument type, so one check serves
// both.
struct Range {
  int64_t min, max;
  const char* description;
};

Range range_of(ArgType type) {
  switch (type) {
    case ArgType::i32:
      return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "a signed 32-bit integer"};
    case ArgType::u16:
      return {0, std::numeric_limits<uint16_t>::max(), "an unsigned 16-bit integer"};
  }
  return {0, 0, "nothing"};
}

// Names the kind of a value instead of quoting it, so error texts do not repeat strings or whole
// objects from the caller.
std::string shown(const Json& v) {
  if (v.is_string()) return "text";
  if (v.is_boolean()) return "a boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "a list";
  if (v.is_object()) return "an object";
  return v.dump();
}

// Reads one argument as an integer within its type's range. A port of 70000 gives: invalid
// argument "port" of command "check_local_tidewisp": expected an unsigned 16-bit integer, got
// 70000.
Result<int64_t> read_arg(const Json& args, const ArgDef& def, std::string_view command) {
  auto refuse = [&](const std::string& why) {
    return fail("invalid argument \"" + std::string(def.key) + "\" of command \"" + std::string(command) + "\": " + why);
  };
  if (!args.is_object()) return refuse("missing");
  auto it = args.find(def.key);
  if (it == args.end()) return refuse("missing");
  const Json& v = *it;
  const Range range = range_of(def.type);
  const std::string expected = std::string("expected ") + range.description + ", got ";

  int64_t n = 0;
  // Tested first because is_number_integer() is true for unsigned values as well.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // Compared as unsigned before the cast; a value above the int64_t maximum would otherwise turn
    // negative.
    if (u > static_cast<uint64_t>(range.max)) return refuse(expected + v.dump());
    n = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_number_float()) {
    // Script numbers are doubles; a whole one is an integer, a fraction is not.
    double d = v.get<double>();
    // 80.0 passes as 80, while 80.5 is refused. Checking for finite values and the range first
    // also keeps the cast below well defined.
    if (!std::isfinite(d) || std::trunc(d) != d || d < double(range.min) || d > double(range.max))
      return refuse(expected + v.dump());
    n = static_cast<int64_t>(d);
  } else {
    return refuse(expected + shown(v));
  }
  // Catches what the signed branch let through, such as -1 for a port.
  if (n < range.min || n > range.max) return refuse(expected + v.dump());
  return n;
}

}  // namespace

void dispatch_command(Shell& shell, const std::string& name, const Json& args, Reply reply) {
  // A linear search for the exact name, which is case-sensitive.
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    ArgValues values;
    for (size_t i = 0; i < command.args.size(); ++i) {
      auto v = read_arg(args, command.args[i], command.name);
      // The first bad argument answers the call and the command does not run. Keys the command
      // does not declare are ignored.
      if (!v) return reply(v.error());
      values.values.push_back(*v);
    }
    // The reply is handed over here; from now on the command alone must answer it.
    return command.run(shell, values, std::move(reply));
  }
  reply(fail("unknown command \"" + name + "\""));
}

}  // namespace tw
