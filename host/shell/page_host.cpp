#include "page_host.hpp"

#include "permissions.hpp"
#include "url_scope.hpp"

namespace tw {

std::string script_json(const Json& value) {
  // Invalid UTF-8 is replaced instead of making dump throw.
  std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // In JSON text a '<' can occur only inside a string, where the escape means the same
    // character.
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

std::string bootstrap_script(const std::string& label, const Json& page_globals) {
  Json globals = page_globals.is_object() ? page_globals : Json::object();
  globals["label"] = label;
  return std::string("Object.defineProperty(window, '") + kPageGlobalsName + "', {value: Object.freeze(" + script_json(globals) +
         "), writable: false, configurable: false});";
}

const std::string& event_delivery_body() {
  static const std::string body = std::string("const receive = window.") + kEventReceiverName +
                                  "; if (receive) receive(...JSON.parse(args));";
  return body;
}

std::string event_arguments(const std::string& event, const Json& payload) {
  return Json::array({event, payload}).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::optional<std::string> PageEvents::emit(const std::string& event, const Json& payload) {
  if (ready_) return event_arguments(event, payload);
  // A page that never listens must not make the host grow without end.
  if (queue_.size() == kMaxQueued) queue_.pop_front();
  queue_.emplace_back(event, payload);
  return std::nullopt;
}

std::vector<std::string> PageEvents::mark_ready() {
  ready_ = true;
  std::vector<std::string> arguments;
  for (auto& [event, payload] : queue_) arguments.push_back(event_arguments(event, payload));
  queue_.clear();
  return arguments;
}

Navigation decide_navigation(std::string_view uri, bool new_window, bool user_gesture,
                             std::string_view dev_origin) {
  if (!new_window && (is_own_page(uri, dev_origin) || uri == "about:blank" || uri == "about:srcdoc"))
    return Navigation::allow;
  if (user_gesture && check_opener_scope(uri)) return Navigation::open_outside;
  return Navigation::refuse;
}

bool CrashReloads::should_reload(bool ended_by_host) {
  // Endings caused by the host spend nothing; after three reloads the fourth crash gets false, as
  // the count never resets.
  if (ended_by_host || reloads_ >= kMaxReloads) return false;
  ++reloads_;
  return true;
}

std::optional<AssetResponse> asset_response(std::string_view uri, std::string_view path) {
  if (!is_own_page(uri)) return std::nullopt;
  if (path.empty()) path = "/";
  int status = 200;
  const Asset* asset = find_asset(path);
  // The status becomes 404 only when the fallback finds a page.
  if (!asset && (asset = find_route_fallback(path))) status = 404;
  if (!asset) return std::nullopt;
  const std::string origin = std::string(kPageScheme) + "://" + std::string(kPageHost);
  std::string mime(asset->mime_type);
  // "text/html; charset=utf-8" is cut to "text/html"; without a semicolon find gives npos and the
  // whole text stays.
  AssetResponse r{asset, status, mime.substr(0, mime.find(';')), {}};
  r.headers = {
      {"Content-Type", mime},
      {"Cache-Control", "no-cache"},
      // Module scripts and fetches are CORS requests even within our origin; admit only our own.
      {"Access-Control-Allow-Origin", origin},
  };
  return r;
}

}  // namespace tw
