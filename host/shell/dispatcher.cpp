#include "dispatcher.hpp"

#include <cmath>
#include <limits>

namespace tw {

namespace {

Json to_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
Json to_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

Json to_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name ? Json(*m->name) : Json(nullptr)},
          {"position", to_json(m->position)},
          {"size", to_json(m->size)},
          {"scaleFactor", m->scale_factor}};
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

Result<double> number_arg(const Json& args, const char* key, const std::string& op) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return fail(op + ": argument \"" + key + "\" must be a number");
  double v = it->get<double>();
  if (!std::isfinite(v)) return fail(op + ": argument \"" + key + "\" must be a finite number");
  return v;
}

Result<int32_t> physical_arg(const Json& args, const char* key, const std::string& op) {
  auto v = number_arg(args, key, op);
  if (!v) return v.error();
  if (*v != std::trunc(*v) || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return fail(op + ": argument \"" + key + "\" must be a whole number of physical pixels");
  return static_cast<int32_t>(*v);
}

}  // namespace

Dispatcher::Dispatcher(AppInfo info, PermissionSet permissions, std::vector<std::unique_ptr<Facility>> facilities,
                       CommandHandler commands)
    : info_(std::move(info)),
      permissions_(std::move(permissions)),
      facilities_(std::move(facilities)),
      commands_(std::move(commands)) {}

std::vector<std::string> Dispatcher::page_scripts() const {
  std::vector<std::string> out;
  for (auto& f : facilities_)
    for (auto& s : f->page_scripts()) out.push_back(s);
  return out;
}

void Dispatcher::handle(Shell& shell, const Caller& caller, const Json& message, Reply reply) {
  auto parsed = parse_envelope(message);
  if (!parsed) return reply(parsed.error());
  const Envelope& call = *parsed;
  if (auto allowed = check_permission(permissions_, caller, call); !allowed) return reply(allowed.error());

  if (call.kind == "command") {
    if (!commands_) return reply(fail("unknown command: " + call.name));
    return reply(commands_(shell, call.name, call.args));
  }
  if (call.kind == "window") return window_call(shell, caller, call, std::move(reply));
  if (call.kind == "app") return app_call(caller, call, std::move(reply));
  if (call.kind == "event") {
    auto event = call.args.find("event");
    if (event == call.args.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
      return reply(fail("emit: argument \"event\" must be a non-empty text"));
    auto payload = call.args.find("payload");
    shell.emit_all(event->get<std::string>(), payload == call.args.end() ? Json(nullptr) : *payload);
    return reply(Json(nullptr));
  }
  // "facility": "<facility>.<operation>"
  auto dot = call.name.find('.');
  if (dot != std::string::npos) {
    auto prefix = std::string_view(call.name).substr(0, dot);
    for (auto& f : facilities_)
      if (f->name() == prefix) return f->call(shell, caller, call.name.substr(dot + 1), call.args, std::move(reply));
  }
  reply(fail("no facility for \"" + call.name + "\""));
}

void Dispatcher::window_call(Shell& shell, const Caller& caller, const Envelope& call, Reply reply) {
  Window* w = shell.window(caller.label);
  if (!w) return reply(fail("window \"" + caller.label + "\" does not exist"));
  const auto& op = call.name;
  if (op == "outer_position") return reply(answer(w->outer_position()));
  if (op == "outer_size") return reply(answer(w->outer_size()));
  if (op == "inner_size") return reply(answer(w->inner_size()));
  if (op == "scale_factor") {
    auto s = w->scale_factor();
    return reply(s ? Result<Json>(Json(*s)) : Result<Json>(s.error()));
  }
  if (op == "is_visible") {
    auto v = w->is_visible();
    return reply(v ? Result<Json>(Json(*v)) : Result<Json>(v.error()));
  }
  if (op == "current_monitor") return reply(answer(w->current_monitor()));
  if (op == "available_monitors") return reply(answer(w->available_monitors()));
  if (op == "show") return reply(answer(w->show()));
  if (op == "hide") return reply(answer(w->hide()));
  if (op == "set_focus") return reply(answer(w->set_focus()));
  if (op == "set_position") {
    auto logical = call.args.find("logical");
    if (logical != call.args.end() && !logical->is_boolean() && !logical->is_null())
      return reply(fail("set_position: argument \"logical\" must be a boolean"));
    if (logical != call.args.end() && logical->is_boolean() && logical->get<bool>()) {
      auto x = number_arg(call.args, "x", op), y = number_arg(call.args, "y", op);
      if (!x) return reply(x.error());
      if (!y) return reply(y.error());
      return reply(answer(w->set_position(LogicalPosition{*x, *y})));
    }
    auto x = physical_arg(call.args, "x", op), y = physical_arg(call.args, "y", op);
    if (!x) return reply(x.error());
    if (!y) return reply(y.error());
    return reply(answer(w->set_position(PhysicalPosition{*x, *y})));
  }
  if (op == "start_dragging") {
    return w->start_dragging([reply = std::move(reply)](Result<void> r) { reply(answer(r)); });
  }
  reply(fail("refused window \"" + op + "\": not allowed by the permission set"));
}

void Dispatcher::app_call(const Caller& caller, const Envelope& call, Reply reply) {
  if (call.name == "ready") {
    reply(Json(nullptr));
    if (on_page_ready) on_page_ready(caller);
    return;
  }
  if (call.name == "name") return reply(Json(info_.name));
  if (call.name == "version") return reply(Json(info_.version));
  if (call.name == "identifier") return reply(Json(info_.identifier));
  reply(fail("refused app \"" + call.name + "\": not allowed by the permission set"));
}

}  // namespace tw
