#pragma once
// Routes each page call: parse the envelope, check the permission set, then run it. A refused
// or malformed call is answered with an error text and nothing runs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "facility.hpp"
#include "ipc.hpp"
#include "permissions.hpp"
#include "shell.hpp"

namespace tw {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

class Dispatcher {
 public:
  Dispatcher(AppInfo info, PermissionSet permissions, std::vector<std::unique_ptr<Facility>> facilities,
             CommandHandler commands);

  // Answers one message posted by a page; `reply` is called exactly once.
  void handle(Shell& shell, const Caller& caller, const Json& message, Reply reply);
  // Called when a permitted page says it listens for host events ("app" "ready").
  std::function<void(const Caller&)> on_page_ready;

  // Scripts every page gets at document start.
  std::vector<std::string> page_scripts() const;
  const PermissionSet& permissions() const { return permissions_; }
  const std::vector<std::unique_ptr<Facility>>& facilities() const { return facilities_; }

 private:
  void window_call(Shell& shell, const Caller& caller, const Envelope& call, Reply reply);
  void app_call(const Caller& caller, const Envelope& call, Reply reply);

  AppInfo info_;
  PermissionSet permissions_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  CommandHandler commands_;
};

}  // namespace tw
