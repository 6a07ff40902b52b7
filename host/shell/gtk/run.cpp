// The process's entry into the application on Linux: start-up on the GTK backend.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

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
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") options.automation = true;
  int status;
  {
    gtk::GtkBackend backend(options);
    status = start(backend, std::cerr);
  }
  std::exit(status);
}

}  // namespace tw
