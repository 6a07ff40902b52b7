#pragma once
// Routes each page call: parse the envelope, find the operation that some table declares (the
// commands, the facilities', the window's own in window_operations.cpp, the app and event rows
// here), check the permission set, then run it. A refused or malformed call is answered with a
// coded error and nothing runs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facility.hpp"
#include "ipc.hpp"
#include "permissions.hpp"
#include "runtime.hpp"

namespace tw {

// What pages may ask of the application ("app.name", "app.version", "app.identifier").
struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

class Dispatcher {
 public:
  Dispatcher(AppIdentity info, PermissionSet permissions, std::vector<std::unique_ptr<Facility>> facilities,
             std::vector<Operation> commands);
  // Its tables point back at it: it stays where it was built.
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Answers one message posted by a page; `reply` is called exactly once.
  void handle(Runtime& shell, const Caller& caller, const Json& message, Reply reply);
  // The permission decision alone for one call.
  Result<void> admit(const Caller& caller, const Envelope& call) const;
  // Called when a permitted page says it listens for host events ("app" "ready").
  std::function<void(const Caller&)> on_page_ready;

  // Every operation its tables declare, by full name, with its URL scope.
  std::vector<DeclaredOperation> declared() const;

  // Scripts every page gets at document start.
  std::vector<std::string> page_scripts() const;

 private:
  struct Target {
    std::string qualified;                 // "<group>.<name>"
    const Operation* operation = nullptr;  // the declared row; null for undeclared calls
    const Facility* facility = nullptr;
  };
  Target resolve(const Envelope& call) const;

  AppIdentity info_;
  PermissionSet permissions_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::vector<Operation> commands_;
  std::vector<Operation> window_operations_;
  std::vector<Operation> app_operations_;
  std::vector<Operation> event_operations_;
};

}  // namespace tw
