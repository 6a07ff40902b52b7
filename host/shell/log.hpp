#pragma once
// The host's one way to log: GLib's structured log under the domain "tidewisp" (set by the
// build), so G_MESSAGES_DEBUG=tidewisp shows the debug lines. Never log a secret.
#include <glib.h>

#include <string>

namespace tw {

inline void log_warning(const std::string& text) { g_warning("%s", text.c_str()); }
inline void log_message(const std::string& text) { g_message("%s", text.c_str()); }
inline void log_debug(const std::string& text) { g_debug("%s", text.c_str()); }

}  // namespace tw
