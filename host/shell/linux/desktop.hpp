#pragma once
// How the Linux desktop opens things, behind the URL opener's Launcher and Revealer.
#include <string>

#include "shell/url_opener.hpp"

namespace tw::linux_desktop {

// GIO's default handler for `uri` (g_app_info_launch_default_for_uri_async), never a shell.
void launch_default_handler(const std::string& uri, Done done);
// org.freedesktop.FileManager1.ShowItems on the session bus; without a file manager service,
// the folder holding `path` opened in its default handler.
void reveal_in_file_manager(const std::string& path, Done done);

// The URL opener on the desktop's own handlers.
std::unique_ptr<Facility> make_url_opener();

}  // namespace tw::linux_desktop
