#pragma once
// Small helpers for the GLib-based parts of the runtime: error texts, owning pointers, ASCII case
// folding and base64 decoding.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The message of `error`, or "unknown error".
inline std::string error_text(const GError* error) {
  return error && error->message ? error->message : "unknown error";
}
// The message of `error`, which is freed and cleared.
inline std::string take_error_text(GError*& error) {
  std::string text = error_text(error);
  g_clear_error(&error);
  return text;
}

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// The one owner of a parsed URL; a std::shared_ptr<GUri> made from it keeps its deleter.
struct UriUnref {
  void operator()(GUri* p) const {
    if (p) g_uri_unref(p);
  }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

using BytesPtr = std::shared_ptr<GBytes>;
inline BytesPtr take_bytes(GBytes* b) { return BytesPtr(b, &g_bytes_unref); }

// Text owned by GLib (g_free), copied out; "" for null.
inline std::string take_text(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

// GLib's decoder skips what it does not know; ours refuses anything but the standard alphabet
// with its padding.
inline std::optional<BytesPtr> decode_base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    char c = text[i];
    if (!g_ascii_isalnum(c) && c != '+' && c != '/') return std::nullopt;
  }
  if (text.empty()) return take_bytes(g_bytes_new(nullptr, 0));
  gsize length = 0;
  guchar* data = g_base64_decode(text.c_str(), &length);
  return take_bytes(g_bytes_new_take(data, length));
}

}  // namespace tw
