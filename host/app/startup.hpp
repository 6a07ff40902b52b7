#pragma once
#include <functional>
#include <ostream>

#include "shell/builder.hpp"

namespace tw {

// Assembles and runs the application; returns only through the process exit.
void run();

// What start() registers beyond its fixed parts; tests replace these.
struct StartParts {
  CommandHandler commands;                  // default: dispatch_command
  SetupHook setup;                          // default: setup
  std::function<AppContext()> make_context; // default: make_context(app_config())
  ContextThread thread;
};

// Start-up on a given backend, in order: builder, PanelPending, the URL opener, key-value
// store, HTTP and credential facilities, the command dispatcher, the setup hook; the context
// on its own thread; build; run. Returns the exit status; fatal stops are written to `err`.
int start(Backend& backend, std::ostream& err, StartParts parts = {});

}  // namespace tw
