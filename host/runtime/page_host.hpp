#pragma once
// What every backend's web view needs beyond engine calls: the scripts a page gets, the ready
// flag and capped queue of host events, the navigation decision, the crash-reload budget and the
// responses that serve the asset table. The backend only moves bytes between these and its engine.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets.hpp"
#include "json.hpp"

namespace tw {

// The bridge's names on the page side: the script message handler pages post their calls to,
// the page function that receives host events, and the read-only object of page globals.
inline constexpr const char* kMessageHandlerName = "tidewisp";
inline constexpr const char* kEventReceiverName = "__tidewispReceive";
inline constexpr const char* kPageGlobalsName = "__TIDEWISP__";

// JSON text safe to place inside a script: ASCII only, never "</script>".
std::string script_json(const Json& value);
// The script every page gets first: a read-only window.__TIDEWISP__ holding the application's
// page globals (an object) and the page's window label under "label".
std::string bootstrap_script(const std::string& label, const Json& page_globals);
// The seal of one web view's calls. Every frame of a page gets the engine's message handler, a
// sandboxed or data: frame as well; only the top frame gets the view's scripts. The seal script
// (the first of them) replaces the top frame's postMessage (on the handler's prototype in that
// frame's own globals) with one that wraps each call as {seal, call}, the seal held where no page
// script can read it; a call without the view's seal came from another frame and is refused
// before it is read.
inline constexpr const char* kSealKey = "seal";
inline constexpr const char* kSealedCallKey = "call";
// A fresh seal: 32 random bytes from the system's generator, as hex.
std::string new_frame_seal();
std::string frame_seal_script(const std::string& seal);
// The call inside a message sealed with `seal` (null when the call was undefined), or nothing
// when the message is not sealed with it.
std::optional<Json> unseal(const Json& message, std::string_view seal);
// The text a call from another frame is refused with.
inline constexpr const char* kFrameRefusal =
    "refused: the call did not come from the main frame of one of the application's own pages";

// What a page may load and reach, sent with every page of the asset table: scripts, styles, fonts
// and media from our own origin only, no inline script and no eval, images from our origin or
// data:, no frame, worker, plugin or form target, and no connection but to our own origin (the
// pet service is reached through the host's HTTP facility, never by the page itself).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "media-src 'self'; connect-src 'self'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
    "object-src 'none'; manifest-src 'none'; base-uri 'self'; form-action 'none'";

// Host events reach a page as one constant function, run with a string argument `args` that
// holds `[event, payload]` as JSON (ASCII only): the engine keeps every distinct script text it
// runs, so a script text per event would make the web process grow with every event.
const std::string& event_delivery_body();
std::string event_arguments(const std::string& event, const Json& payload);

// Host events of one page: delivered while the page listens, queued (the oldest dropped past
// kMaxQueued) until it says it is ready again.
class PageEvents {
 public:
  static constexpr std::size_t kMaxQueued = 256;
  // The arguments to deliver now (see event_arguments), or nothing when the event was queued.
  std::optional<std::string> emit(const std::string& event, const Json& payload);
  // The page listens: the arguments of every queued event, oldest first.
  std::vector<std::string> mark_ready();
  // A new document, or the web process is gone: nothing listens until it says so again.
  void page_gone() { ready_ = false; }
  bool ready() const { return ready_; }
  std::size_t queued() const { return queue_.size(); }

 private:
  bool ready_ = false;
  std::deque<std::pair<std::string, Json>> queue_;
};

enum class Navigation {
  allow,         // one of our pages (or about:blank)
  open_outside,  // a link the user followed out of our pages: the URL opener's launcher opens it
  refuse,
};
// `new_window`: the page asked for a new window rather than navigating itself. `dev_origin`: a
// development build's development server (see is_own_page).
Navigation decide_navigation(std::string_view uri, bool new_window, bool user_gesture,
                             std::string_view dev_origin = {});

// A page whose web process keeps crashing is reloaded a few times, then left alone.
class CrashReloads {
 public:
  static constexpr int kMaxReloads = 3;
  // True when the page should be reloaded after this ending of its web process.
  bool should_reload(bool ended_by_host);

 private:
  int reloads_ = 0;
};

// How the custom scheme answers a request of the asset table.
struct AssetResponse {
  const Asset* asset;
  int status;                                                // 200, or 404 for the routing error page
  std::string content_type;                                  // without parameters, e.g. "text/html"
  std::vector<std::pair<std::string, std::string>> headers;  // the full set, Content-Type first
};
// Only our own origin is served; the path is looked up in the table, never on disk. A route that
// names no page gets the root page with status 404 (it shows its own routing error). Nothing when
// the request is not ours or names a missing file.
std::optional<AssetResponse> asset_response(std::string_view uri, std::string_view path);

}  // namespace tw
