#include "page_host.hpp"

#include <cstdint>
#include <random>

#include "permissions.hpp"
#include "url_scope.hpp"

namespace tw {

std::string script_json(const Json& value) {
  std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

std::string new_frame_seal() {
  std::random_device random;  // the system's generator (getrandom on Linux)
  static constexpr char kHex[] = "0123456789abcdef";
  std::string seal;
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = random();
    for (int shift = 28; shift >= 0; shift -= 4) seal += kHex[(word >> shift) & 0xf];
  }
  return seal;
}

std::string frame_seal_script(const std::string& seal) {
  // The seal lives only in this closure; the replacement's own source text does not hold it. The
  // replacement goes on the handler's prototype, which lives as long as the page: the engine may
  // hand out a fresh wrapper object for the handler later, but it always shares that prototype.
  // The original postMessage is bound before any page script runs, so none can intercept it.
  return std::string(
             "(() => { const handlers = window.webkit && window.webkit.messageHandlers; const handler = handlers && "
             "handlers.") +
         kMessageHandlerName +
         "; if (!handler) return; const proto = Object.getPrototypeOf(handler); const post = "
         "Function.prototype.call.bind(proto.postMessage); "
         "const seal = " +
         script_json(seal) +
         "; Object.defineProperty(proto, 'postMessage', {value: function postMessage(call) { return post(this, {" +
         kSealKey + ": seal, " + kSealedCallKey +
         ": call}); }, writable: false, enumerable: true, configurable: false}); })();";
}

std::optional<Json> unseal(const Json& message, std::string_view seal) {
  if (!message.is_object() || seal.empty()) return std::nullopt;
  auto given = message.find(kSealKey);
  if (given == message.end() || !given->is_string()) return std::nullopt;
  for (auto it = message.begin(); it != message.end(); ++it)
    if (it.key() != kSealKey && it.key() != kSealedCallKey) return std::nullopt;
  // Compared in full whatever the first difference, so the answer's timing tells nothing of it.
  const std::string& text = given->get_ref<const std::string&>();
  if (text.size() != seal.size()) return std::nullopt;
  unsigned char differ = 0;
  for (size_t i = 0; i < seal.size(); ++i) differ |= static_cast<unsigned char>(text[i] ^ seal[i]);
  if (differ != 0) return std::nullopt;
  auto call = message.find(kSealedCallKey);
  return call == message.end() ? Json() : *call;
}

std::string bootstrap_script(const std::string& label, const Json& page_globals) {
  Json globals = page_globals.is_object() ? page_globals : Json::object();
  globals["label"] = label;
  return std::string("Object.defineProperty(window, '") + kPageGlobalsName + "', {value: Object.freeze(" +
         script_json(globals) + "), writable: false, configurable: false});";
}

const std::string& event_delivery_body() {
  static const std::string body =
      std::string("const receive = window.") + kEventReceiverName + "; if (receive) receive(...JSON.parse(args));";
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

Navigation decide_navigation(std::string_view uri, bool new_window, bool user_gesture, std::string_view dev_origin) {
  if (!new_window && (is_own_page(uri, dev_origin) || uri == "about:blank" || uri == "about:srcdoc"))
    return Navigation::allow;
  if (user_gesture && check_opener_scope(uri)) return Navigation::open_outside;
  return Navigation::refuse;
}

bool CrashReloads::should_reload(bool ended_by_host) {
  if (ended_by_host || reloads_ >= kMaxReloads) return false;
  ++reloads_;
  return true;
}

std::optional<AssetResponse> asset_response(std::string_view uri, std::string_view path) {
  if (!is_own_page(uri)) return std::nullopt;
  if (path.empty()) path = "/";
  int status = 200;
  const Asset* asset = find_asset(path);
  if (!asset && (asset = find_route_fallback(path))) status = 404;
  if (!asset) return std::nullopt;
  const std::string origin = std::string(kPageScheme) + "://" + std::string(kPageHost);
  std::string mime(asset->mime_type);
  AssetResponse r{asset, status, mime.substr(0, mime.find(';')), {}};
  r.headers = {
      {"Content-Type", mime},
      {"Cache-Control", "no-cache"},
      // Module scripts and fetches are CORS requests even within our origin; admit only our own.
      {"Access-Control-Allow-Origin", origin},
      {"Content-Security-Policy", kContentSecurityPolicy},
  };
  return r;
}

}  // namespace tw
