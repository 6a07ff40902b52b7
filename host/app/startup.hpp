#pragma once
// The application's start-up, on whichever backend the composition root (main.cpp) built.
#include <functional>
#include <memory>
#include <ostream>
#include <vector>
#include <string>

#include "command_line.hpp"
#include "shell/builder.hpp"
#include "shell/facility.hpp"
#include "shell/url_opener.hpp"

namespace tw {

// The platform's facilities, made by the composition root.
struct PlatformFacilities {
  std::unique_ptr<Facility> url_opener;
  std::unique_ptr<Facility> credential_store;
  Launcher open_outside;  // the URL opener's launcher, for links followed out of our pages
};

// What start() registers beyond its fixed parts; tests replace these.
struct StartParts {
  CommandRows commands;                     // default: command_rows()
  SetupHook setup;                          // default: setup
  std::function<AppContext()> make_context; // default: make_context(app_config()), with the service URL
  std::string service_url;                  // replaces the configured one when not empty
  ContextThread thread;
};

// Start-up on a given backend, in order: builder, PanelPending, the URL opener, key-value
// store, HTTP and credential facilities, the command dispatcher, the setup hook; the context
// on its own thread; build; run. Returns the exit status; fatal stops are written to `err`.
int start(Backend& backend, PlatformFacilities platform, std::ostream& err, StartParts parts = {});

}  // namespace tw
