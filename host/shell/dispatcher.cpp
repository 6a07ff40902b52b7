#include "dispatcher.hpp"

#include "args.hpp"

namespace tw {

namespace {

Json to_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
Json to_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
Json to_json(double v) { return v; }
Json to_json(bool v) { return v; }

// No monitor becomes null. A monitor without a name still gets the "name" key, with null as its
// value.
Json to_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name ? Json(*m->name) : Json(nullptr)},
          {"position", to_json(m->position)},
          {"size", to_json(m->size)},
          {"scaleFactor", m->scale_factor},
          {"primary", m->primary}};
}

Json to_json(const std::vector<Monitor>& all) {
  Json list = Json::array();
  // Wrapped in an optional to reuse the overload above for each entry.
  for (const auto& m : all) list.push_back(to_json(std::optional<Monitor>(m)));
  return list;
}

// Picks the to_json overload by the result's type; an error passes through unchanged.
template <class T>
Result<Json> answer(const Result<T>& r) {
  if (!r) return r.error();
  return Json(to_json(r.value()));
}

// Success carries no value here, so the page receives null.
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
  return {name, UrlScope::none, [run = std::move(run)](Shell& shell, const Caller& caller, const Json& args, Reply reply) {
            Window* w = shell.window(caller.label);
            if (!w) return reply(fail(ErrorCode::unavailable, "window \"" + caller.label + "\" does not exist"));
            reply(run(*w, args));
          }};
}

// The operations on the caller's own window.
std::vector<Operation> window_table() {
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
      // Answers once the drag has ended.
      {"start_dragging", UrlScope::none,
       [](Shell& shell, const Caller& caller, const Json&, Reply reply) {
         Window* w = shell.window(caller.label);
         if (!w) return reply(fail(ErrorCode::unavailable, "window \"" + caller.label + "\" does not exist"));
         w->start_dragging([reply = std::move(reply)](Result<void> r) { reply(answer(r)); });
       }},
  };
}

}  // namespace

Dispatcher::Dispatcher(AppInfo info, PermissionSet permissions, std::vector<std::unique_ptr<Facility>> facilities,
                       std::vector<Operation> commands)
    : info_(std::move(info)),
      permissions_(std::move(permissions)),
      facilities_(std::move(facilities)),
      commands_(std::move(commands)),
      window_operations_(window_table()) {
  auto query = [](std::string_view name, const std::string* value) {
    return Operation{name, UrlScope::none,
                     [value](Shell&, const Caller&, const Json&, Reply reply) { reply(Json(*value)); }};
  };
  app_operations_ = {
      {"ready", UrlScope::none,
       [this](Shell&, const Caller& caller, const Json&, Reply reply) {
         reply(Json(nullptr));
         if (on_page_ready) on_page_ready(caller);
       }},
      query("name", &info_.name),
      query("version", &info_.version),
      query("identifier", &info_.identifier),
  };
  event_operations_ = {
      {"emit", UrlScope::none,
       [](Shell& shell, const Caller&, const Json& args, Reply reply) {
         auto event = args.find("event");
         if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
           return reply(fail(ErrorCode::bad_argument, "emit: argument \"event\" must be a non-empty text"));
         auto payload = args.find("payload");
         shell.emit_all(event->get<std::string>(), payload == args.end() ? Json(nullptr) : *payload);
         reply(Json(nullptr));
       }},
  };
}

// Collects the scripts in the order the facilities were registered, and within each in its own
// order.
std::vector<std::string> Dispatcher::page_scripts() const {
  std::vector<std::string> out;
  for (auto& f : facilities_)
    for (auto& s : f->page_scripts()) out.push_back(s);
  return out;
}

Dispatcher::Target Dispatcher::resolve(const Envelope& call) const {
  if (call.kind == "facility") {
    Target t{call.name};
    auto dot = call.name.find('.');
    if (dot == std::string::npos) return t;
    auto group = std::string_view(call.name).substr(0, dot);
    for (auto& f : facilities_) {
      if (f->name() != group) continue;
      t.facility = f.get();
      t.operation = find_operation(f->operations(), std::string_view(call.name).substr(dot + 1));
    }
    return t;
  }
  Target t{call.kind + "." + call.name};
  if (call.kind == "window") t.operation = find_operation(window_operations_, call.name);
  if (call.kind == "app") t.operation = find_operation(app_operations_, call.name);
  if (call.kind == "event") t.operation = find_operation(event_operations_, call.name);
  if (call.kind == "command") t.operation = find_operation(commands_, call.name);
  return t;
}

Result<void> Dispatcher::admit(const Caller& caller, const Envelope& call) const {
  const Target target = resolve(call);
  return check_permission(permissions_, caller,
                          CallToCheck{call.kind, call.name, target.qualified, target.operation != nullptr,
                                      target.operation ? target.operation->scope : UrlScope::none, &call.args});
}

void Dispatcher::handle(Shell& shell, const Caller& caller, const Json& message, Reply reply) {
  auto parsed = parse_envelope(message);
  if (!parsed) return reply(parsed.error());
  const Envelope& call = *parsed;
  if (auto allowed = admit(caller, call); !allowed) return reply(allowed.error());
  const Target target = resolve(call);
  target.operation->run(shell, caller, call.args, std::move(reply));
}

}  // namespace tw
