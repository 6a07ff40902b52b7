#pragma once
// The application's start-up, on whichever backend the composition root (main.cpp) built.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "pet_menu.hpp"
#include "runtime/builder.hpp"
#include "runtime/facility.hpp"
#include "runtime/url_opener.hpp"

namespace tw {

// The platform's facilities, made by the composition root.
struct PlatformFacilities {
  std::unique_ptr<Facility> url_opener;
  std::unique_ptr<Facility> credential_store;
  Launcher open_outside;  // the URL opener's launcher, for links followed out of our pages
};

// What a start may replace of its defaults: tests replace the handlers and the context, and
// point the pages (and the HTTP scope) at a pet service of their own.
struct StartOverrides {
  CommandRows commands;                              // default: command_rows()
  SetupHook setup;                                   // default: setup
  std::function<Result<AppContext>()> make_context;  // default: make_context(service_url(...))
  std::string service_url;                           // replaces the built-in endpoint when not empty
  std::shared_ptr<PetSettings> settings;             // default: the store in the data directory
  std::optional<AutostartAccess> autostart_access;   // default: the desktop's autostart entry
  ContextThread thread;
};

// Start-up on a given backend, in order: builder, PanelPending, the URL opener, key-value
// store, HTTP and credential facilities, the command dispatcher, the setup hook; the context
// on its own thread; build; run. The pet service's host is the HTTP scope's HTTPS host. Returns the exit status; fatal stops are written to `err`.
int start(Backend& backend, PlatformFacilities platform, std::ostream& err, StartOverrides overrides = {});

}  // namespace tw
