#include "single_instance.hpp"

#include "runtime/glib_util.hpp"
#include "runtime/log.hpp"

namespace tw::gtk {

SingleInstance::SingleInstance(const std::string& application_id, Request on_request)
    : program_(g_get_prgname() ? g_get_prgname() : application_id), on_request_(std::move(on_request)) {
  if (!g_application_id_is_valid(application_id.c_str())) {
    log_warning("\"" + application_id + "\" cannot name the application on the session bus");
    return;
  }
  app_ = gtk_application_new(application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    log_message("no session bus (" + take_error_text(error) +
                "): a second start cannot reach this pet; it only says that the pet runs");
  } else if (g_application_get_is_remote(G_APPLICATION(app_))) {
    // Only where two data folders share one session: the other copy keeps the name.
    log_message("another copy of the pet holds " + application_id +
                " on the session bus: starts of the program reach that copy, not this one");
    g_signal_handlers_disconnect_by_data(app_, this);
    g_clear_object(&app_);
  }
}

SingleInstance::~SingleInstance() {
  if (!app_) return;
  g_signal_handlers_disconnect_by_data(app_, this);
  g_object_unref(app_);
}

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  auto print_error = [command_line](const std::string& text) {
    g_application_command_line_printerr(command_line, "%s", text.c_str());
  };
  return self->on_request_ ? self->on_request_(args, print_error) : 0;
}

// D-Bus activation and `gapplication launch`: a start without options.
void SingleInstance::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (self->on_request_) self->on_request_({self->program_}, [](const std::string&) {});
}

}  // namespace tw::gtk
