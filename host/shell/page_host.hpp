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
