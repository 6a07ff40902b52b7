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
// The scope (HTTPS on the one host it is given, plain HTTP on 127.0.0.1) is checked on the request URL
// and on every redirect hop before anything connects; each hop's URL is parsed once and that
// parsed URL is what libsoup connects to. Redirects (at most 20) are followed here, not by
// libsoup, with the method and body rules of fetch, and only within the request's own origin
// (scheme, host and port): a hop to anywhere else is refused with an error naming it.
//
// A response body is read in pieces and may hold at most kHttpMaxBodyBytes (16 MiB, some hundred
// times the answers the application expects): a larger declared Content-Length is refused as soon
// as the headers arrive, and a body without one is refused once it passes the bound, the
// transfer ended in both cases. So a hostile server cannot make the host (nor the page, which
// receives the body) hold more than that bound.
#include <cstddef>
#include <memory>
#include <string>

#include "facility.hpp"

namespace tw {

// Error texts a page may meet, besides the scope refusal ("URL not allowed by the HTTP scope: ...").
inline constexpr const char* kHttpCancelled = "request cancelled";
inline constexpr size_t kHttpMaxBodyBytes = 16u << 20;

class HttpFacility final : public Facility {
 public:
  // `user_agent` goes with every request.
  HttpFacility(std::string https_host, std::string user_agent);
  ~HttpFacility() override;
  HttpFacility(const HttpFacility&) = delete;
  HttpFacility& operator=(const HttpFacility&) = delete;

  std::string_view name() const override { return "http"; }
  size_t in_flight() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw
