// The HTTP facility's libsoup side: the session, each hop of a request, the scope and origin check
// of every redirect target and the bounded read of the body. What a request may carry is read in
// http_request.cpp.
#include "http_facility.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "args.hpp"
#include "glib_util.hpp"
#include "http_request.hpp"
#include "url_scope.hpp"

namespace tw {

namespace {

constexpr int kMaxRedirects = 20;
constexpr gsize kReadChunk = gsize{64} * 1024;
constexpr int kMaxConnsPerHost = 6;  // as browsers allow

std::string uri_text(GUri* uri) { return take_text(g_uri_to_string(uri)); }

std::string host_port(GUri* uri) {
  int port = g_uri_get_port(uri);
  if (port < 0) port = g_strcmp0(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
  return std::string(g_uri_get_host(uri)) + ":" + std::to_string(port);
}

std::string origin_of(GUri* uri) { return std::string(g_uri_get_scheme(uri)) + "://" + host_port(uri); }

bool same_origin(GUri* a, GUri* b) {
  return g_strcmp0(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_strcmp0(g_uri_get_host(a), g_uri_get_host(b)) == 0 && host_port(a) == host_port(b);
}

// The exchange itself failed: the other end is out of reach, unless the page cancelled.
Error describe_error(const GError* error, GUri* uri) {
  const std::string where = host_port(uri);
  auto unreachable = [](std::string text) { return fail(ErrorCode::unavailable, std::move(text)); };
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return fail(ErrorCode::cancelled, kHttpCancelled);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED))
    return unreachable("connection refused by " + where);
  if (error->domain == G_RESOLVER_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND))
    return unreachable("DNS lookup failed for " + std::string(g_uri_get_host(uri)) + ": " + error->message);
  if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
    return unreachable("TLS failure with " + where + ": the server's certificate is not trusted (" + error->message +
                       ")");
  if (error->domain == G_TLS_ERROR) return unreachable("TLS failure with " + where + ": " + error->message);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
    return unreachable("request to " + where + " timed out");
  return unreachable("request to " + where + " failed: " + error->message);
}

Error too_large(GUri* uri, std::string_view what) {
  return fail(ErrorCode::too_large, "response from " + host_port(uri) + " refused: " + std::string(what) +
                                        " more than the limit of " + std::to_string(kHttpMaxBodyBytes) + " bytes (" +
                                        std::to_string(kHttpMaxBodyBytes >> 20) + " MiB)");
}

}  // namespace

struct HttpRequest;

// Everything that touches libsoup.
class HttpFacility::Impl {
 public:
  Impl(std::string https_host, const std::string& user_agent);
  ~Impl();
  void send(const Caller& caller, const Json& args, Reply reply);
  Result<Json> cancel(const Caller& caller, const Json& args);
  size_t in_flight() const { return requests_.size(); }

 private:
  using Request = HttpRequest;
  void start_hop(Request* request);
  void finish(Request* request, Result<Json> result);
  static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
  static void on_read(GObject* source, GAsyncResult* result, gpointer data);
  void on_headers(Request* request, GError* error);
  void read_more(Request* request);
  void on_body_done(Request* request);

  std::string https_host_;
  SoupSession* session_;
  // In flight, by "<window label>\n<id>": ids are the page's own, so they are kept per window.
  std::map<std::string, std::unique_ptr<Request>> requests_;
};

struct HttpRequest {
  HttpFacility::Impl* owner = nullptr;  // null once the facility is gone
  std::string key;
  std::string method;
  HttpHeaders headers;
  BytesPtr body;              // null: no body
  std::shared_ptr<GUri> uri;  // the hop being fetched, as checked against the scope
  int redirects = 0;
  GCancellable* cancellable = g_cancellable_new();
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;  // the response body of the final hop, read in pieces
  GByteArray* received = g_byte_array_new();
  Reply reply;

  ~HttpRequest() {
    g_clear_object(&stream);
    g_byte_array_unref(received);
    g_clear_object(&message);
    g_object_unref(cancellable);
  }
};

HttpFacility::Impl::Impl(std::string https_host, const std::string& user_agent)
    : https_host_(std::move(https_host)),
      // libsoup's default of 2 connections per host lets two answers that never end (a
      // stream held open) stall every later request to that host, its cancellations too.
      session_(soup_session_new_with_options("user-agent", user_agent.c_str(), "max-conns-per-host", kMaxConnsPerHost,
                                             "max-conns", 4 * kMaxConnsPerHost, nullptr)) {}

HttpFacility::Impl::~Impl() {
  // Pending transfers end; their callbacks run later and only free what they hold.
  for (auto& [key, request] : requests_) {
    Request* r = request.release();
    r->owner = nullptr;
    g_cancellable_cancel(r->cancellable);
    Reply reply = std::move(r->reply);
    if (reply) reply(fail(ErrorCode::cancelled, kHttpCancelled));
  }
  requests_.clear();
  g_object_unref(session_);
}

Result<Json> HttpFacility::Impl::cancel(const Caller& caller, const Json& args) {
  auto id = ArgReader(args, "http.cancel", ArgWording::must_be).text("id");
  if (!id) return id.error();
  auto it = requests_.find(caller.label + "\n" + *id);
  if (it == requests_.end()) return Json(false);
  g_cancellable_cancel(it->second->cancellable);
  return Json(true);
}

void HttpFacility::Impl::send(const Caller& caller, const Json& args, Reply reply) {
  auto read = read_http_send(args);
  if (!read) return reply(read.error());
  auto request = std::make_unique<Request>();
  request->headers = std::move(read->headers);
  request->body = std::move(read->body);
  const std::string& id = read->id;

  // The scope is checked here as well as by the permission set: nothing connects outside it.
  auto scoped = check_http_scope(https_host_, read->url);
  if (!scoped) return reply(fail(ErrorCode::out_of_scope, scoped.error().message));

  request->key = caller.label + "\n" + id;
  if (requests_.count(request->key))
    return reply(fail(ErrorCode::bad_argument, "http.send: request id \"" + id + "\" is already in flight"));
  request->owner = this;
  request->method = std::move(read->method);
  request->uri = scoped->parsed;
  request->reply = std::move(reply);
  Request* r = request.get();
  requests_.emplace(r->key, std::move(request));
  start_hop(r);
}

void HttpFacility::Impl::start_hop(Request* r) {
  if (g_cancellable_is_cancelled(r->cancellable)) return finish(r, fail(ErrorCode::cancelled, kHttpCancelled));
  g_clear_object(&r->message);
  r->message = soup_message_new_from_uri(r->method.c_str(), r->uri.get());
  if (!r->message) return finish(r, fail("http.send: libsoup cannot make a request of " + uri_text(r->uri.get())));
  soup_message_add_flags(r->message, SOUP_MESSAGE_NO_REDIRECT);
  if (r->body) {
    soup_message_set_request_body_from_bytes(r->message, nullptr, r->body.get());
  } else if (r->method != "GET" && r->method != "HEAD") {
    auto empty = take_bytes(g_bytes_new(nullptr, 0));
    soup_message_set_request_body_from_bytes(r->message, nullptr, empty.get());
  }
  SoupMessageHeaders* out = soup_message_get_request_headers(r->message);
  for (auto& [name, value] : r->headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  soup_session_send_async(session_, r->message, G_PRIORITY_DEFAULT, r->cancellable, &HttpFacility::Impl::on_sent, r);
}

void HttpFacility::Impl::on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  g_clear_object(&r->stream);
  r->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!r->owner) {
    g_clear_error(&error);
    delete r;
    return;
  }
  r->owner->on_headers(r, error);
  g_clear_error(&error);
}

void HttpFacility::Impl::on_headers(Request* r, GError* error) {
  if (error) return finish(r, describe_error(error, r->uri.get()));

  const guint status = soup_message_get_status(r->message);
  SoupMessageHeaders* in = soup_message_get_response_headers(r->message);
  const char* location = soup_message_headers_get_one(in, "Location");
  const bool redirect = is_redirect_status(status);
  if (redirect && location) {
    if (++r->redirects > kMaxRedirects)
      return finish(r,
                    fail(ErrorCode::too_large, "too many redirects (more than " + std::to_string(kMaxRedirects) + ")"));
    const std::string from = uri_text(r->uri.get());
    GError* resolve_error = nullptr;
    gchar* target = g_uri_resolve_relative(from.c_str(), location, G_URI_FLAGS_ENCODED, &resolve_error);
    if (!target) {
      std::string why = take_error_text(resolve_error);
      return finish(
          r, fail(ErrorCode::out_of_scope, "redirect refused: the Location header is not a valid URL (" + why + ")"));
    }
    auto next = check_http_scope(https_host_, target);
    g_free(target);
    if (!next) return finish(r, fail(ErrorCode::out_of_scope, "redirect refused: " + next.error().message));
    // A service may send its caller only to itself: a hop to another scheme, host or port (another
    // local program on 127.0.0.1, say) would turn the page's call into a request to someone else.
    if (!same_origin(r->uri.get(), next->parsed.get()))
      return finish(
          r, fail(ErrorCode::out_of_scope, "redirect refused: " + uri_text(next->parsed.get()) +
                                               " is not on the origin of the request (" + origin_of(r->uri.get()) +
                                               "); redirects are followed only to the same scheme, host and port"));

    apply_redirect_rules(status, r->method, r->body, r->headers);
    r->uri = next->parsed;
    // The redirect's own body is not wanted: dropping its stream ends that transfer.
    g_clear_object(&r->stream);
    return start_hop(r);
  }

  // A declared length past the bound is refused before a byte of the body is read; the
  // transfer ends with the request (finish drops the stream and with it the connection).
  // (HEAD, 204 and 304 answers carry no body whatever their length says.)
  const bool bodiless = r->method == "HEAD" || status == 204 || status == 304;
  if (!bodiless && soup_message_headers_get_encoding(in) == SOUP_ENCODING_CONTENT_LENGTH) {
    const goffset declared = soup_message_headers_get_content_length(in);
    if (declared > static_cast<goffset>(kHttpMaxBodyBytes)) {
      g_cancellable_cancel(r->cancellable);
      return finish(r, too_large(r->uri.get(), "it declares a body of " + std::to_string(declared) + " bytes,"));
    }
  }
  read_more(r);
}

void HttpFacility::Impl::read_more(Request* r) {
  g_input_stream_read_bytes_async(r->stream, kReadChunk, G_PRIORITY_DEFAULT, r->cancellable,
                                  &HttpFacility::Impl::on_read, r);
}

void HttpFacility::Impl::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* error = nullptr;
  GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!r->owner) {
    if (piece) g_bytes_unref(piece);
    g_clear_error(&error);
    delete r;
    return;
  }
  Impl* self = r->owner;
  if (!piece) {
    Error why = describe_error(error, r->uri.get());
    g_clear_error(&error);
    return self->finish(r, std::move(why));
  }
  gsize size = 0;
  const void* bytes = g_bytes_get_data(piece, &size);
  if (size == 0) {
    g_bytes_unref(piece);
    return self->on_body_done(r);
  }
  if (r->received->len + size > kHttpMaxBodyBytes) {
    g_bytes_unref(piece);
    g_cancellable_cancel(r->cancellable);
    return self->finish(r, too_large(r->uri.get(), "its body grew"));
  }
  g_byte_array_append(r->received, static_cast<const guint8*>(bytes), static_cast<guint>(size));
  g_bytes_unref(piece);
  self->read_more(r);
}

void HttpFacility::Impl::on_body_done(Request* r) {
  SoupMessage* message = r->message;
  const guint status = soup_message_get_status(message);
  SoupMessageHeaders* in = soup_message_get_response_headers(message);
  Json headers = Json::array();
  soup_message_headers_foreach(
      in,
      [](const char* name, const char* value, gpointer out) {
        static_cast<Json*>(out)->push_back(Json::array({name, value}));
      },
      &headers);
  const char* reason = soup_message_get_reason_phrase(message);
  finish(r, Json{{"status", status},
                 {"status_text", reason ? reason : ""},
                 {"url", uri_text(r->uri.get())},
                 {"headers", std::move(headers)},
                 {"body", r->received->len ? take_text(g_base64_encode(r->received->data, r->received->len)) : ""}});
}

void HttpFacility::Impl::finish(Request* r, Result<Json> result) {
  auto it = requests_.find(r->key);
  std::unique_ptr<Request> owned = std::move(it->second);
  requests_.erase(it);
  Reply reply = std::move(owned->reply);
  owned.reset();
  reply(std::move(result));
}

HttpFacility::HttpFacility(std::string https_host, std::string user_agent)
    : impl_(std::make_unique<Impl>(std::move(https_host), user_agent)) {
  Impl* impl = impl_.get();
  declare({
      {"send", UrlScope::http,
       [impl](Runtime&, const Caller& caller, const Json& args, Reply reply) {
         impl->send(caller, args, std::move(reply));
       }},
      {"cancel", UrlScope::none,
       [impl](Runtime&, const Caller& caller, const Json& args, Reply reply) { reply(impl->cancel(caller, args)); }},
  });
}

HttpFacility::~HttpFacility() = default;

size_t HttpFacility::in_flight() const { return impl_->in_flight(); }

}  // namespace tw
