// The process's entry into the application on Linux: start-up on the GTK backend.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/startup.hpp"
#include "gtk_shell.hpp"

namespace tw {

namespace {
// The process's own arguments, so that main() stays a bare call of run().
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}
}  // namespace

void run() {
  gtk::BackendOptions options;
  auto args = process_arguments();
  std::string service_url;
  const std::string service_flag = "--service-url=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") options.automation = true;
    if (args[i].rfind(service_flag, 0) == 0) service_url = args[i].substr(service_flag.size());
  }
  StartParts parts;
  // Tests point the pages at a pet service of their own; only under automation, never for users.
  if (options.automation && !service_url.empty()) {
    parts.make_context = [service_url] {
      auto c = app_config();
      c.service_url = service_url;
      return make_context(c);
    };
  }
  int status;
  {
    gtk::GtkBackend backend(options);
    status = start(backend, std::cerr, std::move(parts));
  }
  std::exit(status);
}

}  // namespace tw
