#pragma once
// One web view showing one of our pages: its own user content manager (so a script message
// names its sender), the bootstrap and facility scripts at document start, page-to-host calls
// with reply, host-to-page events queued until the page says it listens, and navigation kept
// inside our own origin.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ipc.hpp"
#include "runtime/json.hpp"
#include "runtime/page_host.hpp"

namespace tw::gtk {

class PageView;

struct PageViewOptions {
  WebKitWebContext* context = nullptr;
  WebKitWebView* related = nullptr;  // shares its web process when set
  bool automation = false;
  bool transparent = false;
  bool own_menu = false;             // the engine's context menu never shows (the window has its own)
  std::string dev_origin;            // development builds only: the development server's origin
  bool developer_extras = false;     // development builds only: the engine's inspector
  std::vector<std::string> scripts;  // injected at document start, in order
  // Receives each posted message; the view's current URI is passed along.
  std::function<void(const std::string& page_uri, const Json& message, Reply reply)> on_message;
  // Opens a link the user followed out of our pages (the URL opener's launcher).
  std::function<void(const std::string& uri)> open_outside;
  // When set, this view's first page loads once that view's first page has loaded, so the two
  // do not share the web process's first second (the first window's page is the one in sight).
  PageView* load_after = nullptr;
};

class PageView {
 public:
  explicit PageView(PageViewOptions options);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebView* view() const { return view_; }
  void load(const std::string& uri);
  std::string uri() const;
  const std::string& dev_origin() const { return options_.dev_origin; }
  // Runs `fn` once this view's first page has finished loading (at once when it has).
  void after_first_load(std::function<void()> fn);
  // Delivers an event to the page, or queues it until the page is ready.
  void emit(const std::string& event, const Json& payload);
  void mark_ready();

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  void deliver(const std::string& arguments);
  void first_load_done();

  const std::string seal_ = new_frame_seal();  // before options_: the constructor's scripts use it
  PageViewOptions options_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  PageEvents events_;
  CrashReloads crashes_;
  bool first_loaded_ = false;
  std::vector<std::function<void()>> after_first_load_;
  // Callbacks that may outlive this view hold a weak reference to this.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw::gtk
