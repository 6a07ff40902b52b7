#include "web_context.hpp"

#include <string>

#include "platform/linux/engine_env.hpp"
#include "platform/linux/painting.hpp"
#include "runtime/builder.hpp"
#include "runtime/log.hpp"
#include "runtime/page_host.hpp"
#include "runtime/permissions.hpp"

namespace tw::gtk {

namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto answer = asset_response(uri ? uri : "", path ? path : "/");
  if (!answer) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const Asset* asset = answer->asset;
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  webkit_uri_scheme_response_set_status(response, answer->status, answer->status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* options = static_cast<WebContextOptions*>(data);
  return options->view_for_automation ? options->view_for_automation() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* options = static_cast<WebContextOptions*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, options->app_name.c_str());
  if (auto v = SemVer::parse(options->app_version))
    webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                        static_cast<guint64>(v->patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

WebKitWebContext* create_web_context(const WebContextOptions& options) {
  // Before the first web process starts (it inherits them). Without a GPU, GL painting is
  // emulated anyway: Skia paints on the CPU in the web process's own thread and the software GL
  // that composites does not start a thread per core, the cheapest setup that keeps the
  // transparent pet's picture right (bench/results/2026-12-16-renderer.md). With a GPU the engine's own
  // choice stands. A user's own values win.
  const Painting painting = choose_painting(graphics_facts());
  log_debug(std::string("painting: ") + painting_name(painting));
  if (painting == Painting::cpu) {
    set_engine_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    set_engine_default("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0");
    set_engine_default("LP_NUM_THREADS", "0");
  }
  // The engine starts its inspector server once per process, from the environment, when its
  // first context is made: one port serves every view. Only a development build asks for it;
  // WebKitWebDriver's session (automation, tests only) starts the program with its own.
  if (options.inspector_port != 0) {
    g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + std::to_string(options.inspector_port)).c_str(), TRUE);
  } else if (!options.automation) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  auto data = options.data_dir / "webkit";
  auto cache = options.data_dir / "webkit-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Two small pages served from memory: no resource cache, no page cache, nothing kept for
  // going back.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The options outlive the context (they belong to the backend).
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                     const_cast<WebContextOptions*>(&options));
  }
  return context;
}

}  // namespace tw::gtk
