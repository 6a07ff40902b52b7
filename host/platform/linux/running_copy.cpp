#include "running_copy.hpp"

#include <gio/gio.h>

#include "runtime/glib_util.hpp"

namespace tw::linux_desktop {

namespace {

bool has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

Handoff hand_to_running_copy(const std::string& application_id, const std::vector<std::string>& argv,
                             std::chrono::milliseconds wait) {
  GError* error = nullptr;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return {Handoff::State::no_bus, 0, take_error_text(error)};

  const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(wait).count();
  while (!has_owner(bus.get(), application_id)) {
    if (g_get_monotonic_time() >= deadline) return {Handoff::State::no_owner, 0, {}};
    g_usleep(gulong{100} * 1000);
  }

  // A launcher never takes the name: the request goes to its holder, whose answer is our status.
  ObjectPtr<GApplication> launcher(g_application_new(
      application_id.c_str(), GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_IS_LAUNCHER)));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int status = g_application_run(launcher.get(), static_cast<int>(argv.size()), args.data());
  return {Handoff::State::delivered, status, {}};
}

}  // namespace tw::linux_desktop
