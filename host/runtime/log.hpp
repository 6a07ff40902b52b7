#pragma once
// The host's one way to log: GLib's structured log under the domain "tidewisp" (set by the
// build), so G_MESSAGES_DEBUG=tidewisp shows the debug lines, and GLib's writer sends it to the
// journal when standard error is the journal's. Never log a secret.
#include <glib.h>

#include <string>
#include <string_view>

#include "result.hpp"

namespace tw {

inline void log_warning(const std::string& text) { g_warning("%s", text.c_str()); }
inline void log_message(const std::string& text) { g_message("%s", text.c_str()); }
inline void log_debug(const std::string& text) { g_debug("%s", text.c_str()); }

// An error nothing else reports: one warning saying what failed and why.
template <class T>
void log_if_failed(std::string_view what, const Result<T>& r) {
  if (!r) log_warning(std::string(what) + " failed: " + r.error().message);
}

// A secret the host handled (the credential store's), scrubbed from everything a page reports
// from now on; shorter than 6 characters it could not be told from ordinary text.
void remember_secret(const std::string& secret);

// `text` with every remembered secret and the values of secret-looking fields ("token",
// "secret", "password", an Authorization header, a Bearer credential) replaced by "[redacted]".
std::string scrub_secrets(std::string_view text);

// What a page reported (its console's warnings and errors, uncaught errors, unhandled
// rejections), one line under the window's label, in the field TIDEWISP_WINDOW too; secret-looking
// values scrubbed, the text cut at 4000 bytes.
enum class PageLogLevel { warning, error };
void log_from_page(std::string_view label, PageLogLevel level, std::string_view text);

}  // namespace tw
