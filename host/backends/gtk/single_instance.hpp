#pragma once
// This copy of the program on the session bus: a GtkApplication under the application's
// identifier, so later starts (and desktop launchers) reach it instead of starting a second pet.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace tw::gtk {

class SingleInstance {
 public:
  // A later start's command line (program name first); `print_error` writes to its standard
  // error. Gives that start's exit status.
  using Request = std::function<int(const std::vector<std::string>& argv,
                                    const std::function<void(const std::string&)>& print_error)>;

  // Must run after gtk_init. Without a session bus, or when another copy (of another data
  // folder) holds the name, this copy goes on unreachable and says so in the log.
  SingleInstance(const std::string& application_id, Request on_request);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  static void on_activate(GApplication*, gpointer self);

  GtkApplication* app_ = nullptr;
  std::string program_;
  Request on_request_;
};

}  // namespace tw::gtk
