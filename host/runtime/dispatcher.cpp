#include "dispatcher.hpp"

#include "args.hpp"
#include "log.hpp"
#include "window_operations.hpp"

namespace tw {

Dispatcher::Dispatcher(AppIdentity info, PermissionSet permissions, std::vector<std::unique_ptr<Facility>> facilities,
                       std::vector<Operation> commands)
    : info_(std::move(info)),
      permissions_(std::move(permissions)),
      facilities_(std::move(facilities)),
      commands_(std::move(commands)),
      window_operations_(window_operations()) {
  auto query = [](std::string_view name, const std::string* value) {
    return Operation{name, UrlScope::none,
                     [value](Runtime&, const Caller&, const Json&, Reply reply) { reply(Json(*value)); }};
  };
  app_operations_ = {
      {"ready", UrlScope::none,
       [this](Runtime&, const Caller& caller, const Json&, Reply reply) {
         reply(Json(nullptr));
         if (on_page_ready) on_page_ready(caller);
       }},
      // A page's warning or error for the host's log, under the caller's label.
      {"log", UrlScope::none,
       [](Runtime&, const Caller& caller, const Json& args, Reply reply) {
         const ArgReader in(args, "app.log", ArgWording::must_be);
         auto level = in.text("level");
         if (!level || (*level != "warn" && *level != "error"))
           return reply(in.refuse("level", "must be \"warn\" or \"error\""));
         auto message = in.text("message");
         if (!message) return reply(message.error());
         log_from_page(caller.label, *level == "error" ? PageLogLevel::error : PageLogLevel::warning, *message);
         reply(Json(nullptr));
       }},
      query("name", &info_.name),
      query("version", &info_.version),
      query("identifier", &info_.identifier),
  };
  event_operations_ = {
      {"emit", UrlScope::none,
       [](Runtime& shell, const Caller&, const Json& args, Reply reply) {
         const ArgReader in(args, "emit", ArgWording::must_be);
         auto event = in.text("event");
         if (!event || event->empty()) return reply(in.refuse("event", "must be a non-empty text"));
         auto payload = args.find("payload");
         shell.emit_all(*event, payload == args.end() ? Json(nullptr) : *payload);
         reply(Json(nullptr));
       }},
  };
}

std::vector<std::string> Dispatcher::page_scripts() const {
  std::vector<std::string> out;
  for (auto& f : facilities_)
    for (auto& s : f->page_scripts()) out.push_back(s);
  return out;
}

std::vector<DeclaredOperation> Dispatcher::declared() const {
  std::vector<DeclaredOperation> out;
  auto add = [&](std::string_view group, const std::vector<Operation>& rows) {
    for (const auto& op : rows) out.push_back({std::string(group) + "." + std::string(op.name), op.scope});
  };
  add("command", commands_);
  add("window", window_operations_);
  add("app", app_operations_);
  add("event", event_operations_);
  for (const auto& f : facilities_) add(f->name(), f->operations());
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

void Dispatcher::handle(Runtime& shell, const Caller& caller, const Json& message, Reply reply) {
  auto parsed = parse_envelope(message);
  if (!parsed) return reply(parsed.error());
  const Envelope& call = *parsed;
  if (auto allowed = admit(caller, call); !allowed) return reply(allowed.error());
  const Target target = resolve(call);
  target.operation->run(shell, caller, call.args, std::move(reply));
}

}  // namespace tw
