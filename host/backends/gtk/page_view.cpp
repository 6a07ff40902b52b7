#include "page_view.hpp"

#include <memory>
#include <utility>

#include "runtime/log.hpp"

namespace tw::gtk {

PageView::PageView(PageViewOptions options) : options_(std::move(options)) {
  content_ = webkit_user_content_manager_new();
  // The seal first: it must take the engine's postMessage before anything else in the page can.
  options_.scripts.insert(options_.scripts.begin(), frame_seal_script(seal_));
  for (const auto& source : options_.scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandlerName, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(on_script_message), this);

  // A related view takes its web context from the view it is related to.
  if (options_.related) {
    // (It also inherits whether automation controls it.)
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options_.related, "user-content-manager",
                                         content_, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", options_.context, "user-content-manager",
                                         content_, "is-controlled-by-automation", options_.automation, nullptr));
  }
  g_object_ref_sink(view_);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options_.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Both views keep the engine's default compositing policy. In a transparent window the
  // non-composited path (hardware acceleration "never", or no compositing mode) blends every
  // update over the previous picture in WebKitGTK 2.50, so the translucent pet piles up into an
  // opaque smear; the cheaper painting comes from Skia on the CPU instead (see the web context).
  if (options_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
}

PageView::~PageView() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
  g_object_unref(content_);
}

namespace {
// A first page that never finishes loading must not keep the later one from loading for good.
constexpr guint kLoadAfterLimitMs = 3000;
}  // namespace

void PageView::load(const std::string& uri) {
  PageView* first = std::exchange(options_.load_after, nullptr);
  if (!first) {
    webkit_web_view_load_uri(view_, uri.c_str());
    return;
  }
  // Loads once, on whichever comes first: the first view loaded, or the time limit.
  struct Pending {
    std::weak_ptr<bool> alive;
    PageView* view;
    std::string uri;
    bool done = false;
    void run() {
      if (done || alive.expired()) return;
      done = true;
      webkit_web_view_load_uri(view->view_, uri.c_str());
    }
  };
  auto pending = std::make_shared<Pending>(Pending{alive_, this, uri});
  first->after_first_load([pending] { pending->run(); });
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLoadAfterLimitMs,
      [](gpointer p) -> gboolean {
        (*static_cast<std::shared_ptr<Pending>*>(p))->run();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Pending>(pending), [](gpointer p) { delete static_cast<std::shared_ptr<Pending>*>(p); });
}

void PageView::after_first_load(std::function<void()> fn) {
  if (first_loaded_) {
    fn();
    return;
  }
  after_first_load_.push_back(std::move(fn));
}

void PageView::first_load_done() {
  if (first_loaded_) return;
  first_loaded_ = true;
  std::weak_ptr<bool> alive = alive_;
  auto waiting = std::move(after_first_load_);
  after_first_load_.clear();
  for (auto& fn : waiting) {
    fn();
    if (alive.expired()) return;
  }
}

std::string PageView::uri() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

void PageView::emit(const std::string& event, const Json& payload) {
  if (auto arguments = events_.emit(event, payload)) deliver(*arguments);
}

void PageView::mark_ready() {
  for (const auto& arguments : events_.mark_ready()) deliver(arguments);
}

void PageView::deliver(const std::string& arguments) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "args", "s", arguments.c_str());
  // The engine does not take the floating reference of the arguments: left to it, every event's
  // arguments stayed in the host for good. Ours is dropped once the call has copied them.
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  const std::string& body = event_delivery_body();
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), args, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(args);
}

gboolean PageView::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<PageView*>(data);
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), &g_free);
  Json message = text ? Json::parse(text.get(), nullptr, false) : Json();
  if (message.is_discarded()) message = Json();

  // The reply may come later (HTTP, drag); keep it and the JavaScript context alive until then.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Reply answer = [reply, js](Result<Json> result) {
    if (result) {
      std::string json = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
      JSCValue* v = jsc_value_new_from_json(js, json.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply, wire_error(result.error()).c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  // Exactly once, even when a handler forgets or calls twice.
  auto once = std::make_shared<Reply>(std::move(answer));
  Reply guarded = [once](Result<Json> r) {
    if (*once) {
      auto f = std::move(*once);
      *once = nullptr;
      f(std::move(r));
    }
  };
  // A call from any other frame (a sandboxed, srcdoc, data:, blob: or about:blank one) is refused
  // before it is read, whatever it asks.
  auto call = unseal(message, self->seal_);
  if (!call)
    guarded(fail(ErrorCode::forbidden, kFrameRefusal));
  else if (self->options_.on_message)
    self->options_.on_message(self->uri(), *call, guarded);
  else
    guarded(fail("no handler"));
  return TRUE;
}

void PageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  // A new document has no receiver until it says so again.
  if (event == WEBKIT_LOAD_COMMITTED) self->events_.page_gone();
  if (event == WEBKIT_LOAD_FINISHED) self->first_load_done();
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<PageView*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target ? target : "";
  switch (decide_navigation(uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                            webkit_navigation_action_is_user_gesture(action), self->options_.dev_origin)) {
    case Navigation::allow:
      return FALSE;  // default: use
    case Navigation::open_outside:
      webkit_policy_decision_ignore(decision);
      if (self->options_.open_outside) self->options_.open_outside(uri);
      return TRUE;
    case Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      log_message("refused navigation away from the application's pages");
      return TRUE;
  }
  return FALSE;
}

gboolean PageView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                   gpointer data) {
  auto* self = static_cast<PageView*>(data);
  // Back, Forward, Reload and the like have no place in our windows: only a text field's
  // editing items remain.
  if (self->options_.own_menu || !webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean PageView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<PageView*>(data);
  self->events_.page_gone();
  // Bring the page back rather than leave an empty window, but never loop on a page that
  // keeps crashing.
  if (self->crashes_.should_reload(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)) {
    log_warning("a web process ended unexpectedly; reloading the page");
    webkit_web_view_reload(view);
  }
  return FALSE;
}

}  // namespace tw::gtk
