#pragma once
// The HTTP facility for pages, on libsoup 3, asynchronous on the GLib main loop.
//
// "http.send" {id, method, url, headers, body}
//   id: text chosen by the page, unique among its requests in flight
//   headers: {name: value} or [[name, value], ...]
//   body: base64 text, or null
// answers {status, status_text, url, headers: [[name, value], ...], body: base64}; url is the
// final URL after redirects.
// "http.cancel" {id} ends that request's transfer; the send then fails with "request cancelled".
// Answers true when the request was still in flight.
//
// The scope (HTTPS on the service host, plain HTTP on 127.0.0.1) is checked on the request URL
// and on every redirect hop before anything connects; each hop's URL is parsed once and that
// parsed URL is what libsoup connects to. Redirects (at most 20) are followed here, not by
// libsoup, with the method and body rules of fetch.
#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <string>

#include "facility.hpp"

namespace tw {

// Error texts a page may meet, besides the scope refusal ("URL not allowed by the HTTP scope: ...").
inline constexpr const char* kHttpCancelled = "request cancelled";

class HttpFacility final : public Facility {
 public:
  explicit HttpFacility(std::string service_host);
  ~HttpFacility() override;
  HttpFacility(const HttpFacility&) = delete;
  HttpFacility& operator=(const HttpFacility&) = delete;

  std::string_view name() const override { return "http"; }
  void call(Shell& shell, const Caller& caller, const std::string& operation, const Json& args,
            Reply reply) override;

  size_t in_flight() const { return requests_.size(); }

  struct Request;

 private:
  void send(const Caller& caller, const Json& args, Reply reply);
  Result<Json> cancel(const Caller& caller, const Json& args);
  void start_hop(Request* request);
  void finish(Request* request, Result<Json> result);
  static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
  void on_hop_done(Request* request, SoupMessage* message, GBytes* body, GError* error);

  std::string service_host_;
  SoupSession* session_;
  // In flight, by "<window label>\n<id>": ids are the page's own, so they are kept per window.
  std::map<std::string, std::unique_ptr<Request>> requests_;
};

}  // namespace tw
