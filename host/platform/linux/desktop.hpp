#pragma once
// How the Linux desktop opens URLs, behind the URL opener's Launcher.
#include <string>

#include "runtime/url_opener.hpp"

namespace tw::linux_desktop {

// GIO's default handler for `uri` (g_app_info_launch_default_for_uri_async), never a shell.
void launch_default_handler(const std::string& uri, Done done);

// The URL opener on the desktop's own handlers.
std::unique_ptr<Facility> make_url_opener();

}  // namespace tw::linux_desktop
