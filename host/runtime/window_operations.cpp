#include "window_operations.hpp"

#include "args.hpp"
#include "runtime.hpp"

namespace tw {

namespace {

Json to_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
Json to_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
Json to_json(double v) { return v; }
Json to_json(bool v) { return v; }

Json to_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  Json out{{"name", m->name ? Json(*m->name) : Json(nullptr)},
           {"position", to_json(m->position)},
           {"size", to_json(m->size)},
           {"scaleFactor", m->scale_factor},
           {"primary", m->primary}};
  if (m->work_area)
    out["workArea"] = {{"position", to_json(m->work_area->position)}, {"size", to_json(m->work_area->size)}};
  return out;
}

Json to_json(const std::vector<Monitor>& all) {
  Json list = Json::array();
  for (const auto& m : all) list.push_back(to_json(std::optional<Monitor>(m)));
  return list;
}

template <class T>
Result<Json> answer(const Result<T>& r) {
  if (!r) return r.error();
  return Json(to_json(r.value()));
}

Result<Json> answer(const Result<void>& r) {
  if (!r) return r.error();
  return Json(nullptr);
}

Result<void> set_position(Window& w, const Json& args) {
  const ArgReader in(args, "window operation \"set_position\"");
  auto logical = in.optional_bool("logical", false);
  if (!logical) return logical.error();
  if (*logical) {
    auto x = in.number("x");
    if (!x) return x.error();
    auto y = in.number("y");
    if (!y) return y.error();
    return w.set_position(LogicalPosition{*x, *y});
  }
  auto x = in.i32("x");
  if (!x) return x.error();
  auto y = in.i32("y");
  if (!y) return y.error();
  return w.set_position(PhysicalPosition{*x, *y});
}

// A row that acts on the caller's own window and answers at once.
Operation on_window(std::string_view name, std::function<Result<Json>(Window&, const Json&)> run) {
  return {name, UrlScope::none,
          [run = std::move(run)](Runtime& shell, const Caller& caller, const Json& args, Reply reply) {
            Window* w = shell.window(caller.label);
            if (!w) return reply(fail(ErrorCode::unavailable, "window \"" + caller.label + "\" does not exist"));
            reply(run(*w, args));
          }};
}

}  // namespace

std::vector<Operation> window_operations() {
  return {
      on_window("outer_position", [](Window& w, const Json&) { return answer(w.outer_position()); }),
      on_window("outer_size", [](Window& w, const Json&) { return answer(w.outer_size()); }),
      on_window("inner_size", [](Window& w, const Json&) { return answer(w.inner_size()); }),
      on_window("scale_factor", [](Window& w, const Json&) { return answer(w.scale_factor()); }),
      on_window("is_visible", [](Window& w, const Json&) { return answer(w.is_visible()); }),
      on_window("current_monitor", [](Window& w, const Json&) { return answer(w.current_monitor()); }),
      on_window("available_monitors", [](Window& w, const Json&) { return answer(w.available_monitors()); }),
      on_window("show", [](Window& w, const Json&) { return answer(w.show()); }),
      on_window("hide", [](Window& w, const Json&) { return answer(w.hide()); }),
      on_window("set_focus", [](Window& w, const Json&) { return answer(w.set_focus()); }),
      on_window("set_position", [](Window& w, const Json& args) { return answer(set_position(w, args)); }),
      // Answers once the press has ended: {"dragged": true} when the window followed the
      // pointer, false for a press released without moving past the threshold (a click).
      {"start_dragging", UrlScope::none,
       [](Runtime& shell, const Caller& caller, const Json&, Reply reply) {
         Window* w = shell.window(caller.label);
         if (!w) return reply(fail(ErrorCode::unavailable, "window \"" + caller.label + "\" does not exist"));
         w->start_dragging([reply = std::move(reply)](Result<bool> r) {
           if (!r) return reply(r.error());
           reply(Json{{"dragged", r.value()}});
         });
       }},
  };
}

}  // namespace tw
