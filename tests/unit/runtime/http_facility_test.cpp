// The HTTP facility against real servers on loopback (libsoup's SoupServer), driven by a GLib
// main loop in the test: statuses, headers and bodies, redirects and the scope, cancellation,
// large bodies, requests in parallel, and the error texts.
#include "runtime/http_facility.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/page_bridge.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

std::string b64(std::string_view bytes) {
  if (bytes.empty()) return "";
  gchar* t = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(t);
  g_free(t);
  return out;
}

std::string unb64(const std::string& text) {
  if (text.empty()) return "";
  gsize n = 0;
  guchar* d = g_base64_decode(text.c_str(), &n);
  std::string out(reinterpret_cast<char*>(d), n);
  g_free(d);
  return out;
}

std::string pattern(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + seed) % 251);
  return out;
}

// Spins the default main context until `done` holds (or fails the test after `limit`).
void spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting";
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
}

void spin_for(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  spin_until([&] { return std::chrono::steady_clock::now() >= until; });
}

struct Hit {
  std::string method, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const {
    for (auto& [n, v] : headers)
      if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return "";
  }
  bool has_header(const std::string& name) const {
    for (auto& [n, v] : headers)
      if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

// A loopback test server. Paths:
//   /status/<n>        status n with headers and a text body
//   /echo              200 with the request body, its method and content type in headers
//   /big?n=<bytes>     200 with n bytes of a fixed pattern
//   /redirect?code=<n>&to=<url>   status n with Location <url>
//   /loop              302 to itself
//   /hang              held: never answered until released
class TestServer {
 public:
  explicit TestServer(GTlsCertificate* cert = nullptr) {
    server_ = cert ? soup_server_new("tls-certificate", cert, nullptr) : soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &TestServer::handle, this, nullptr);
    GError* error = nullptr;
    int flags = SOUP_SERVER_LISTEN_IPV4_ONLY | (cert ? SOUP_SERVER_LISTEN_HTTPS : 0);
    if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(flags), &error)) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    base = std::string(cert ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  }
  ~TestServer() {
    for (auto* m : held) g_object_unref(m);
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }

  // Answers a held request.
  void release(size_t i, const std::string& body) {
    SoupServerMessage* m = held.at(i);
    soup_server_message_set_status(m, 200, nullptr);
    soup_server_message_set_response(m, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
    soup_server_message_unpause(m);
  }

  int port = 0;
  std::string base;
  std::vector<Hit> hits;
  std::vector<SoupServerMessage*> held;

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    Hit hit;
    hit.method = soup_server_message_get_method(msg);
    hit.path = path;
    const char* q = g_uri_get_query(soup_server_message_get_uri(msg));
    hit.query = q ? q : "";
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* n, const char* v, gpointer out) { static_cast<Hit*>(out)->headers.emplace_back(n, v); }, &hit);
    SoupMessageBody* req = soup_server_message_get_request_body(msg);
    GBytes* flat = soup_message_body_flatten(req);
    gsize n = 0;
    const char* d = static_cast<const char*>(g_bytes_get_data(flat, &n));
    hit.body.assign(d ? d : "", n);
    g_bytes_unref(flat);
    self->hits.push_back(hit);

    auto param = [&](const char* name) -> std::string {
      const char* v = query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
      return v ? v : "";
    };
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    std::string p = path;
    if (p.rfind("/status/", 0) == 0) {
      int code = std::stoi(p.substr(8));
      soup_server_message_set_status(msg, code, nullptr);
      soup_message_headers_append(out, "X-Status-Test", std::to_string(code).c_str());
      soup_message_headers_append(out, "X-Multi", "one");
      soup_message_headers_append(out, "X-Multi", "two");
      std::string body = "body of " + std::to_string(code) + " \xe6\xb0\xb4\xe6\xaf\x8d";
      if (code != 204 && code != 205 && code != 304)
        soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, body.data(), body.size());
    } else if (p == "/echo") {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_append(out, "X-Echo-Method", hit.method.c_str());
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, hit.body.data(),
                                       hit.body.size());
    } else if (p == "/big") {
      std::string body = pattern(std::stoul(param("n")), 7);
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, body.data(), body.size());
    } else if (p == "/redirect") {
      soup_server_message_set_status(msg, std::stoi(param("code")), nullptr);
      soup_message_headers_append(out, "Location", param("to").c_str());
    } else if (p == "/loop") {
      soup_server_message_set_status(msg, 302, nullptr);
      soup_message_headers_append(out, "Location", "/loop");
    } else if (p == "/hang") {
      self->held.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
      soup_server_message_pause(msg);
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }

  SoupServer* server_ = nullptr;
};

// A bare TCP server on loopback for what an HTTP server library would hide: it shows when the
// client closes the connection. Modes: answer nothing; send headers and part of a long body;
// answer anything with plain HTTP (not TLS); send a chunked body that never ends, as fast as
// the client takes it.
class RawServer {
 public:
  enum class Mode { silent, partial_body, plain_text, endless_chunked };
  explicit RawServer(Mode mode) : mode_(mode) {
    service_ = g_socket_service_new();
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                       nullptr, &bound, &error))
      ADD_FAILURE() << error->message;
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(addr);
    g_object_unref(lo);
    g_signal_connect(service_, "incoming", G_CALLBACK(&RawServer::incoming), this);
    g_socket_service_start(service_);
  }
  ~RawServer() {
    g_cancellable_cancel(writes_);
    g_object_unref(writes_);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    for (auto* c : connections_) g_object_unref(c);
    g_object_unref(service_);
  }

  int port = 0;
  int accepted = 0;
  size_t received = 0;   // request bytes read
  size_t body_sent = 0;  // body bytes written (endless_chunked)
  bool sent = false;     // the server has written what its mode sends
  bool closed = false;   // the client closed its end

 private:
  static gboolean incoming(GSocketService*, GSocketConnection* c, GObject*, gpointer data) {
    auto* self = static_cast<RawServer*>(data);
    ++self->accepted;
    self->connections_.push_back(G_SOCKET_CONNECTION(g_object_ref(c)));
    self->read_more(c);
    return TRUE;
  }
  void read_more(GSocketConnection* c) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c));
    g_input_stream_read_async(in, buffer_, sizeof buffer_, G_PRIORITY_DEFAULT, nullptr, &RawServer::on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* res, gpointer data) {
    auto* self = static_cast<RawServer*>(data);
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
    g_clear_error(&error);
    if (n <= 0) {
      self->closed = true;
      return;
    }
    self->received += n;
    GSocketConnection* c = self->connections_.back();
    if (!self->sent && self->mode_ == Mode::endless_chunked) {
      self->sent = true;
      self->out_ = g_io_stream_get_output_stream(G_IO_STREAM(c));
      self->next_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
      self->write_next();
    } else if (!self->sent && self->mode_ != Mode::silent) {
      std::string reply;
      if (self->mode_ == Mode::partial_body)
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 10000000\r\n\r\n" +
                pattern(64 * 1024, 5);
      else
        reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c));
      gsize written = 0;
      g_output_stream_write_all(out, reply.data(), reply.size(), &written, nullptr, nullptr);
      self->sent = true;
      if (self->mode_ == Mode::plain_text) g_io_stream_close(G_IO_STREAM(c), nullptr, nullptr);
    }
    self->read_more(c);
  }

  // One chunk after the other until the client goes away.
  void write_next() {
    g_output_stream_write_all_async(out_, next_.data(), next_.size(), G_PRIORITY_DEFAULT, writes_,
                                    &RawServer::on_written, this);
  }
  static void on_written(GObject* source, GAsyncResult* res, gpointer data) {
    auto* self = static_cast<RawServer*>(data);
    gsize n = 0;
    GError* error = nullptr;
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), res, &n, &error)) {
      const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);  // the server is gone
      g_clear_error(&error);
      if (gone) return;
      self->closed = true;
      return;
    }
    if (self->next_.rfind("HTTP/", 0) != 0) self->body_sent += kChunk;
    static const std::string chunk = [] {
      char size[16];
      g_snprintf(size, sizeof size, "%zx\r\n", kChunk);
      return size + std::string("data: ") + std::string(kChunk - 8, 'x') + "\n\n" + "\r\n";
    }();
    self->next_ = chunk;
    self->write_next();
  }
  static constexpr size_t kChunk = 256 * 1024;

  Mode mode_;
  GOutputStream* out_ = nullptr;
  GCancellable* writes_ = g_cancellable_new();
  std::string next_;
  GSocketService* service_;
  std::vector<GSocketConnection*> connections_;
  char buffer_[4096];
};

using Pending = PageBridge::Pending;

class HttpFacilityTest : public ::testing::Test {
 protected:
  // The bridge is needed only while the call is posted: the facility keeps the reply. Its HTTP
  // scope's host is the one the facility was made with.
  std::shared_ptr<Pending> start(HttpFacility& f, const std::string& op, Json args, const char* window = "panel") {
    auto host = https_hosts.find(&f);
    return PageBridge(f, host == https_hosts.end() ? "pets.tidewisp.com" : host->second)
        .start(op, std::move(args), window);
  }
  std::map<const HttpFacility*, std::string> https_hosts;
  Result<Json> wait(const std::shared_ptr<Pending>& p) {
    spin_until([&] { return p->result.has_value(); });
    EXPECT_EQ(p->replies, 1);
    return p->result ? *p->result : Result<Json>(fail("no reply"));
  }
  Result<Json> send(HttpFacility& f, Json args) {
    if (!args.contains("id")) args["id"] = "r" + std::to_string(++next_id);
    if (!args.contains("method")) args["method"] = "GET";
    return wait(start(f, "send", std::move(args)));
  }
  Json send_ok(HttpFacility& f, Json args) {
    auto r = send(f, std::move(args));
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : Json::object();
  }
  std::string error_of(HttpFacility& f, Json args) {
    auto r = send(f, std::move(args));
    EXPECT_FALSE(r.ok());
    return r.ok() ? "" : r.error().message;
  }
  static std::vector<std::string> header_values(const Json& response, const std::string& name) {
    std::vector<std::string> out;
    for (auto& h : response["headers"])
      if (g_ascii_strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) out.push_back(h[1]);
    return out;
  }

  MemoryRuntime shell;
  TestServer server;
  HttpFacility http{"pets.tidewisp.com", "tidewisp-test/1.0"};
  int next_id = 0;
};

TEST_F(HttpFacilityTest, EveryStatusWithItsHeadersAndBody) {
  std::vector<int> codes = {200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 299, 300, 304};
  for (int c = 400; c <= 431; ++c) codes.push_back(c);
  for (int c : {451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511, 599}) codes.push_back(c);
  for (int code : codes) {
    SCOPED_TRACE(code);
    Json r = send_ok(http, {{"url", server.base + "/status/" + std::to_string(code)}});
    EXPECT_EQ(r["status"], code);
    EXPECT_EQ(r["url"], server.base + "/status/" + std::to_string(code));
    EXPECT_EQ(header_values(r, "x-status-test"), std::vector<std::string>{std::to_string(code)});
    EXPECT_EQ(header_values(r, "X-Multi"), (std::vector<std::string>{"one", "two"}));
    if (code == 204 || code == 205 || code == 304) {
      EXPECT_EQ(r["body"], "");
    } else {
      EXPECT_EQ(unb64(r["body"]), "body of " + std::to_string(code) + " \xe6\xb0\xb4\xe6\xaf\x8d");
      EXPECT_EQ(header_values(r, "content-type"), std::vector<std::string>{"text/plain; charset=utf-8"});
    }
  }
  Json ok = send_ok(http, {{"url", server.base + "/status/200"}});
  EXPECT_EQ(ok["status_text"], "OK");
  Json missing = send_ok(http, {{"url", server.base + "/status/404"}});
  EXPECT_EQ(missing["status_text"], "Not Found");
}

TEST_F(HttpFacilityTest, MethodsHeadersAndBinaryBodiesArriveUnchanged) {
  std::string all_bytes;
  for (int i = 0; i < 4 * 256; ++i) all_bytes.push_back(static_cast<char>(i % 256));
  Json r = send_ok(http, {{"method", "post"},
                          {"url", server.base + "/echo"},
                          {"headers", {{"Content-Type", "application/octet-stream"}, {"X-Custom", "v1"}}},
                          {"body", b64(all_bytes)}});
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(unb64(r["body"]), all_bytes);
  ASSERT_EQ(server.hits.size(), 1u);
  const Hit& hit = server.hits[0];
  EXPECT_EQ(hit.method, "POST");
  EXPECT_EQ(hit.body, all_bytes);
  EXPECT_EQ(hit.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(hit.header("X-Custom"), "v1");
  EXPECT_EQ(hit.header("Content-Length"), std::to_string(all_bytes.size()));

  // Headers as pairs (repeated names kept); headers the connection manages are not the page's.
  send_ok(http, {{"method", "PUT"},
                 {"url", server.base + "/echo"},
                 {"headers", Json::array({{"X-Rep", "a"},
                                          {"X-Rep", "b"},
                                          {"Host", "evil.example"},
                                          {"Content-Length", "99"},
                                          {"Transfer-Encoding", "chunked"}})},
                 {"body", b64("hi")}});
  const Hit& put = server.hits.back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.body, "hi");
  EXPECT_EQ(put.header("Host"), "127.0.0.1:" + std::to_string(server.port));
  EXPECT_EQ(put.header("Content-Length"), "2");
  std::vector<std::string> reps;
  for (auto& [n, v] : put.headers)
    if (n == "X-Rep") reps.push_back(v);
  EXPECT_EQ(reps, (std::vector<std::string>{"a", "b"}));

  // A POST without a body says so with a zero length; text survives in any script.
  send_ok(http, {{"method", "POST"}, {"url", server.base + "/echo"}, {"body", nullptr}});
  EXPECT_EQ(server.hits.back().header("Content-Length"), "0");
  std::string text = "{\"message\":\"\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x90\x99\"}";
  Json t = send_ok(http, {{"method", "POST"}, {"url", server.base + "/echo"}, {"body", b64(text)}});
  EXPECT_EQ(unb64(t["body"]), text);
}

TEST_F(HttpFacilityTest, TenMegabyteBodiesBothWays) {
  const std::string up = pattern(10 * 1024 * 1024, 3);
  Json r = send_ok(http, {{"method", "POST"}, {"url", server.base + "/echo"}, {"body", b64(up)}});
  EXPECT_EQ(server.hits.back().body.size(), up.size());
  EXPECT_TRUE(server.hits.back().body == up);
  EXPECT_TRUE(unb64(r["body"]) == up);
  Json down = send_ok(http, {{"url", server.base + "/big?n=" + std::to_string(10 * 1024 * 1024)}});
  EXPECT_TRUE(unb64(down["body"]) == pattern(10 * 1024 * 1024, 7));
}

TEST_F(HttpFacilityTest, BodiesUpToTheBoundArriveAndLargerDeclaredOnesAreRefused) {
  Json at = send_ok(http, {{"url", server.base + "/big?n=" + std::to_string(kHttpMaxBodyBytes)}});
  EXPECT_EQ(unb64(at["body"]).size(), kHttpMaxBodyBytes);
  for (size_t n : {kHttpMaxBodyBytes + 1, size_t{100} << 20}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(error_of(http, {{"url", server.base + "/big?n=" + std::to_string(n)}}),
              "response from 127.0.0.1:" + std::to_string(server.port) + " refused: it declares a body of " +
                  std::to_string(n) + " bytes, more than the limit of 16777216 bytes (16 MiB)");
    EXPECT_EQ(http.in_flight(), 0u);
  }
  // A HEAD answer states the length of a body it does not send.
  Json head =
      send_ok(http, {{"method", "HEAD"}, {"url", server.base + "/big?n=" + std::to_string(kHttpMaxBodyBytes + 1)}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["body"], "");
  // The facility is unharmed: the next request works.
  EXPECT_EQ(unb64(send_ok(http, {{"url", server.base + "/status/200"}})["body"]),
            "body of 200 \xe6\xb0\xb4\xe6\xaf\x8d");
}

TEST_F(HttpFacilityTest, BodyWithoutLengthIsCutOffAtTheBoundAndItsConnectionClosed) {
  RawServer raw(RawServer::Mode::endless_chunked);
  const std::string url = "http://127.0.0.1:" + std::to_string(raw.port) + "/mcp";
  std::string error = error_of(http, {{"method", "POST"}, {"url", url}, {"body", b64("{}")}});
  EXPECT_EQ(error, "response from 127.0.0.1:" + std::to_string(raw.port) +
                       " refused: its body grew more than the limit of 16777216 bytes (16 MiB)");
  EXPECT_EQ(http.in_flight(), 0u);
  // The transfer ends with the refusal: the server sees the connection close, having written
  // little more than the bound (what the sockets' buffers hold besides).
  spin_until([&] { return raw.closed; }, 5s);
  EXPECT_TRUE(raw.closed);
  EXPECT_LT(raw.body_sent, kHttpMaxBodyBytes + (8u << 20));
  EXPECT_EQ(send_ok(http, {{"url", server.base + "/status/201"}})["status"], 201);
}

TEST_F(HttpFacilityTest, RedirectsInsideTheScopeAreFollowedWithFetchRules) {
  auto to = [&](int code, const std::string& target) {
    gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
    std::string url = server.base + "/redirect?code=" + std::to_string(code) + "&to=" + escaped;
    g_free(escaped);
    return url;
  };
  struct Case {
    int code;
    const char* method;
    const char* expect_method;
    bool body_kept;
    bool content_type_kept;
  };
  for (auto c : std::vector<Case>{{301, "GET", "GET", false, true},
                                  {302, "POST", "GET", false, false},
                                  {301, "POST", "GET", false, false},
                                  {303, "PUT", "GET", false, false},
                                  {302, "PUT", "PUT", true, true},
                                  {307, "POST", "POST", true, true},
                                  {308, "PUT", "PUT", true, true}}) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method);
    server.hits.clear();
    Json args = {{"method", c.method},
                 {"url", to(c.code, "/echo?after=1")},
                 {"headers", {{"Content-Type", "text/plain"}, {"Authorization", "Bearer x"}}}};
    if (std::string(c.method) != "GET") args["body"] = b64("payload");
    Json r = send_ok(http, args);
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["url"], server.base + "/echo?after=1");
    ASSERT_EQ(server.hits.size(), 2u);
    const Hit& second = server.hits[1];
    EXPECT_EQ(second.method, c.expect_method);
    EXPECT_EQ(second.body, c.body_kept ? "payload" : "");
    EXPECT_EQ(second.has_header("Content-Type"), c.content_type_kept);
    EXPECT_EQ(second.header("Authorization"), "Bearer x") << "same origin keeps credentials";
  }

  // A chain of absolute and relative hops within the origin keeps the credentials to the end.
  server.hits.clear();
  Json chained =
      send_ok(http, {{"url", to(302, to(301, "/echo?end=1"))}, {"headers", {{"Authorization", "Bearer x"}}}});
  EXPECT_EQ(chained["url"], server.base + "/echo?end=1");
  ASSERT_EQ(server.hits.size(), 3u);
  EXPECT_EQ(server.hits[2].header("Authorization"), "Bearer x");

  // 3xx without Location is an answer, not a redirect.
  EXPECT_EQ(send_ok(http, {{"url", server.base + "/status/302"}})["status"], 302);

  server.hits.clear();
  std::string loop = error_of(http, {{"url", server.base + "/loop"}});
  EXPECT_EQ(loop, "too many redirects (more than 20)");
  EXPECT_EQ(server.hits.size(), 21u);
}

TEST_F(HttpFacilityTest, RedirectsOutOfTheScopeAreRefusedBeforeConnecting) {
  const std::string port = std::to_string(server.port);
  for (std::string target :
       {"http://localhost:" + port + "/echo", "http://[::1]:" + port + "/echo", "https://127.0.0.1:" + port + "/echo",
        "http://127.0.0.1@localhost:" + port + "/echo", std::string("https://evil.example/"),
        std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/")}) {
    SCOPED_TRACE(target);
    server.hits.clear();
    gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
    std::string message = error_of(http, {{"url", server.base + "/redirect?code=302&to=" + escaped}});
    g_free(escaped);
    EXPECT_EQ(message.rfind("redirect refused: URL not allowed by the HTTP scope: ", 0), 0u) << message;
    EXPECT_EQ(server.hits.size(), 1u) << "only the redirecting request reached a server";
  }
}

TEST_F(HttpFacilityTest, RedirectsToAnotherOriginInTheScopeAreRefusedNamingTheTarget) {
  // Another program on another loopback port: inside the scope, but not the service that answered.
  TestServer other;
  auto to = [&](int code, const std::string& target) {
    gchar* escaped = g_uri_escape_string(target.c_str(), nullptr, FALSE);
    std::string url = server.base + "/redirect?code=" + std::to_string(code) + "&to=" + escaped;
    g_free(escaped);
    return url;
  };
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port);
  for (int code : {301, 302, 303, 307, 308})
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::to_string(code) + " " + method);
      server.hits.clear();
      other.hits.clear();
      Json args = {{"method", method}, {"url", to(code, other.base + "/echo")}};
      if (std::string(method) == "POST") args["body"] = b64("{\"jsonrpc\":\"2.0\"}");
      auto r = send(http, args);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(name_of(r.error().code), "out_of_scope");
      EXPECT_EQ(r.error().message, "redirect refused: " + other.base + "/echo is not on the origin of the request (" +
                                       origin + "); redirects are followed only to the same scheme, host and port");
      EXPECT_EQ(server.hits.size(), 1u);
      EXPECT_TRUE(other.hits.empty()) << "nothing reached the other port";
    }
  // A later hop that leaves is stopped there too, after the hops inside.
  server.hits.clear();
  auto r = send(http, {{"url", to(307, to(302, other.base + "/echo"))}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("redirect refused: " + other.base + "/echo is not on the origin", 0), 0u)
      << r.error().message;
  EXPECT_EQ(server.hits.size(), 2u);
  EXPECT_TRUE(other.hits.empty());
}

TEST_F(HttpFacilityTest, UrlsOutOfTheScopeAreRefusedBeforeAnyConnection) {
  const std::string port = std::to_string(server.port);
  for (std::string url :
       {"http://localhost:" + port + "/echo", "https://127.0.0.1:" + port + "/echo", "http://[::1]:" + port + "/echo",
        "http://127.0.0.1@localhost:" + port + "/echo", "http://localhost#@127.0.0.1:" + port + "/echo",
        std::string("https://evil.example/mcp"), std::string("file:///etc/passwd"), std::string("not a url")}) {
    SCOPED_TRACE(url);
    auto p = start(http, "send", {{"id", "x"}, {"method", "GET"}, {"url", url}});
    // Refused at once, before the loop could run any connection.
    ASSERT_TRUE(p->result.has_value());
    ASSERT_FALSE(p->result->ok());
    EXPECT_EQ(
        p->result->error().message.rfind("refused facility \"http.send\": URL not allowed by the HTTP scope: ", 0), 0u)
        << p->result->error().message;
  }
  spin_for(100ms);
  EXPECT_TRUE(server.hits.empty());
  EXPECT_EQ(http.in_flight(), 0u);
}

TEST_F(HttpFacilityTest, CancelMidBodyEndsTheTransfer) {
  RawServer raw(RawServer::Mode::partial_body);
  const std::string url = "http://127.0.0.1:" + std::to_string(raw.port) + "/slow";
  auto p = start(http, "send", {{"id", "slow"}, {"method", "GET"}, {"url", url}});
  spin_until([&] { return raw.sent; });
  spin_for(50ms);
  EXPECT_FALSE(p->result.has_value()) << "the body never finishes by itself";
  EXPECT_FALSE(raw.closed);
  auto c = start(http, "cancel", {{"id", "slow"}});
  ASSERT_TRUE(c->result && c->result->ok());
  EXPECT_EQ(**c->result, true);
  auto r = wait(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "request cancelled");
  EXPECT_EQ(http.in_flight(), 0u);
  // The transfer is over: the connection is closed, not left to finish in the background.
  spin_until([&] { return raw.closed; }, 5s);
  EXPECT_TRUE(raw.closed);
  // Cancelling what is no longer in flight is harmless.
  auto again = start(http, "cancel", {{"id", "slow"}});
  EXPECT_EQ(**again->result, false);
}

TEST_F(HttpFacilityTest, ServerThatNeverAnswersIsCancelled) {
  RawServer raw(RawServer::Mode::silent);
  const std::string url = "http://127.0.0.1:" + std::to_string(raw.port) + "/mcp";
  auto p = start(http, "send", {{"id", "h"}, {"method", "POST"}, {"url", url}, {"body", b64("{}")}});
  spin_until([&] { return raw.received > 0; });
  spin_for(50ms);
  EXPECT_FALSE(p->result.has_value());
  // Another window's request of the same id is another request.
  auto other = start(http, "cancel", {{"id", "h"}}, "pet");
  EXPECT_EQ(**other->result, false);
  spin_for(20ms);
  EXPECT_FALSE(p->result.has_value());
  start(http, "cancel", {{"id", "h"}});
  auto r = wait(p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "request cancelled");
  spin_until([&] { return raw.closed; }, 5s);
  EXPECT_TRUE(raw.closed);
}

TEST_F(HttpFacilityTest, AnswersThatNeverComeDoNotStallOtherRequests) {
  // Five requests the server holds: six connections to one host, so a sixth request still goes.
  std::vector<std::shared_ptr<Pending>> held;
  for (int i = 0; i < 5; ++i)
    held.push_back(
        start(http, "send", {{"id", "h" + std::to_string(i)}, {"method", "GET"}, {"url", server.base + "/hang"}}));
  spin_until([&] { return server.held.size() == 5; });
  EXPECT_EQ(server.held.size(), 5u);
  Json r = send_ok(http, {{"url", server.base + "/status/200"}});
  EXPECT_EQ(r["status"], 200);
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_FALSE(held[i]->result.has_value());
    server.release(i, "late");
    EXPECT_EQ(unb64((*wait(held[i]))["body"]), "late");
  }
}

TEST_F(HttpFacilityTest, TwoRequestsInFlightAtOnce) {
  auto a = start(http, "send", {{"id", "same"}, {"method", "GET"}, {"url", server.base + "/hang"}}, "panel");
  auto b = start(http, "send", {{"id", "same"}, {"method", "GET"}, {"url", server.base + "/hang"}}, "pet");
  auto dup = start(http, "send", {{"id", "same"}, {"method", "GET"}, {"url", server.base + "/hang"}}, "pet");
  ASSERT_TRUE(dup->result && !dup->result->ok());
  EXPECT_EQ(dup->result->error().message, "http.send: request id \"same\" is already in flight");
  // Both reach the server before either is answered.
  spin_until([&] { return server.held.size() == 2; });
  EXPECT_EQ(http.in_flight(), 2u);
  server.release(1, "second");
  auto rb = wait(b);
  EXPECT_FALSE(a->result.has_value());
  server.release(0, "first");
  auto ra = wait(a);
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_EQ(unb64((*ra)["body"]) + unb64((*rb)["body"]), "firstsecond");
}

TEST_F(HttpFacilityTest, ConnectionRefused) {
  // A port that was just free: nothing listens there.
  GSocketListener* probe = g_socket_listener_new();
  guint16 port = g_socket_listener_add_any_inet_port(probe, nullptr, nullptr);
  g_socket_listener_close(probe);
  g_object_unref(probe);
  EXPECT_EQ(error_of(http, {{"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}}),
            "connection refused by 127.0.0.1:" + std::to_string(port));
}

TEST_F(HttpFacilityTest, DnsFailure) {
  HttpFacility unresolvable("host.that.does.not.exist.invalid", "tidewisp-test/1.0");
  https_hosts[&unresolvable] = "host.that.does.not.exist.invalid";
  std::string message = error_of(unresolvable, {{"url", "https://host.that.does.not.exist.invalid/mcp"}});
  EXPECT_EQ(message.rfind("DNS lookup failed for host.that.does.not.exist.invalid: ", 0), 0u) << message;
}

TEST_F(HttpFacilityTest, TlsFailures) {
  // With 127.0.0.1 as the service host, HTTPS to loopback is in scope.
  HttpFacility https("127.0.0.1", "tidewisp-test/1.0");
  https_hosts[&https] = "127.0.0.1";
  // A server that speaks no TLS at all.
  RawServer raw(RawServer::Mode::plain_text);
  std::string plain = error_of(https, {{"url", "https://127.0.0.1:" + std::to_string(raw.port) + "/echo"}});
  EXPECT_EQ(plain.rfind("TLS failure with 127.0.0.1:" + std::to_string(raw.port) + ": ", 0), 0u) << plain;

  // A server whose certificate no authority signed.
  char* dir = g_dir_make_tmp("tls-XXXXXX", nullptr);
  std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
  const char* argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-keyout",
                        key.c_str(),
                        "-out",
                        cert.c_str(),
                        "-days",
                        "2",
                        "-subj",
                        "/CN=127.0.0.1",
                        "-addext",
                        "subjectAltName=IP:127.0.0.1",
                        nullptr};
  gint status = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_sync(
      nullptr, const_cast<char**>(argv), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &status, &error))
      << (error ? error->message : "");
  ASSERT_EQ(status, 0) << "openssl could not make a test certificate";
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
  ASSERT_NE(certificate, nullptr) << error->message;
  {
    TestServer tls(certificate);
    std::string message = error_of(https, {{"url", tls.base + "/echo"}});
    EXPECT_EQ(
        message.rfind(
            "TLS failure with 127.0.0.1:" + std::to_string(tls.port) + ": the server's certificate is not trusted", 0),
        0u)
        << message;
    EXPECT_TRUE(tls.hits.empty()) << "nothing was sent over the untrusted connection";
  }
  g_object_unref(certificate);
  std::filesystem::remove_all(dir);
  g_free(dir);
}

TEST_F(HttpFacilityTest, MalformedRequestsAreRefusedClearly) {
  const std::string url = server.base + "/echo";
  struct Bad {
    Json args;
    const char* error;
  };
  const std::vector<Bad> cases = {
      {{{"method", "GET"}, {"url", url}}, "http.send: argument \"id\" must be a text of 1 to 200 characters"},
      {{{"id", ""}, {"method", "GET"}, {"url", url}},
       "http.send: argument \"id\" must be a text of 1 to 200 characters"},
      {{{"id", "a"}, {"url", url}}, "http.send: argument \"method\" must be an HTTP method name"},
      {{{"id", "a"}, {"method", "GE T"}, {"url", url}}, "http.send: argument \"method\" must be an HTTP method name"},
      {{{"id", "a"}, {"method", "connect"}, {"url", url}}, "http.send: method CONNECT is not allowed"},
      {{{"id", "a"}, {"method", "TRACE"}, {"url", url}}, "http.send: method TRACE is not allowed"},
      {{{"id", "a"}, {"method", "GET"}}, "refused facility \"http.send\": argument \"url\" must be a text"},
      {{{"id", "a"}, {"method", "POST"}, {"url", url}, {"body", "not base64!"}},
       "http.send: argument \"body\" is not valid base64"},
      {{{"id", "a"}, {"method", "POST"}, {"url", url}, {"body", "QUJD="}},
       "http.send: argument \"body\" is not valid base64"},
      {{{"id", "a"}, {"method", "POST"}, {"url", url}, {"body", "QQ==QQ=="}},
       "http.send: argument \"body\" is not valid base64"},
      {{{"id", "a"}, {"method", "POST"}, {"url", url}, {"body", "Q==="}},
       "http.send: argument \"body\" is not valid base64"},
      {{{"id", "a"}, {"method", "POST"}, {"url", url}, {"body", "QUJD\nQUJD"}},
       "http.send: argument \"body\" is not valid base64"},
      {{{"id", "a"}, {"method", "POST"}, {"url", url}, {"body", "QU-_"}},
       "http.send: argument \"body\" is not valid base64"},
      {{{"id", "a"}, {"method", "POST"}, {"url", url}, {"body", 5}},
       "http.send: argument \"body\" must be base64 text or null"},
      {{{"id", "a"}, {"method", "GET"}, {"url", url}, {"body", "QUJD"}}, "http.send: a GET request cannot have a body"},
      {{{"id", "a"}, {"method", "GET"}, {"url", url}, {"headers", {{"X-A", "b\r\nX-Injected: 1"}}}},
       "http.send: header \"X-A\" is not valid"},
      {{{"id", "a"}, {"method", "GET"}, {"url", url}, {"headers", {{"Bad Name", "1"}}}},
       "http.send: header \"Bad Name\" is not valid"},
      {{{"id", "a"}, {"method", "GET"}, {"url", url}, {"headers", {{"X-A", 1}}}},
       "http.send: header \"X-A\" is not valid"},
      {{{"id", "a"}, {"method", "GET"}, {"url", url}, {"headers", Json::array({Json::array({"X-A"})})}},
       "http.send: argument \"headers\" holds an entry that is not a valid [name, value] pair"},
      {{{"id", "a"}, {"method", "GET"}, {"url", url}, {"headers", "X-A: 1"}},
       "http.send: argument \"headers\" must be an object or a list of [name, value] pairs"},
  };
  for (const auto& c : cases) {
    auto p = start(http, "send", c.args);
    ASSERT_TRUE(p->result.has_value());
    ASSERT_FALSE(p->result->ok()) << c.args.dump();
    EXPECT_EQ(p->result->error().message, c.error);
  }
  auto op = start(http, "fetch", Json::object());
  EXPECT_EQ(op->result->error().message, "refused facility \"http.fetch\": not allowed by the permission set");
  auto no_id = start(http, "cancel", Json::object());
  EXPECT_EQ(no_id->result->error().message, "http.cancel: argument \"id\" must be a text");
  spin_for(50ms);
  EXPECT_TRUE(server.hits.empty());
}

TEST_F(HttpFacilityTest, ClosingTheFacilityEndsRequestsInFlight) {
  auto facility = std::make_unique<HttpFacility>("pets.tidewisp.com", "tidewisp-test/1.0");
  auto p = start(*facility, "send", {{"id", "h"}, {"method", "GET"}, {"url", server.base + "/hang"}});
  spin_until([&] { return server.held.size() == 1; });
  facility.reset();
  ASSERT_TRUE(p->result.has_value());
  EXPECT_EQ(p->result->error().message, "request cancelled");
  spin_for(100ms);
  EXPECT_EQ(p->replies, 1);
}

TEST_F(HttpFacilityTest, RedirectChainsLeavingTheScopeAtAnyHopStopThere) {
  const std::string port = std::to_string(server.port);
  auto escaped = [](const std::string& text) {
    gchar* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = e;
    g_free(e);
    return out;
  };
  const int codes[] = {301, 302, 303, 307, 308};
  // A hop to `next`, absolute or relative to the server.
  auto hop = [&](int code, const std::string& next, bool relative) {
    return (relative ? std::string() : server.base) + "/redirect?code=" + std::to_string(code) + "&to=" + escaped(next);
  };
  // Places outside the scope; several of them reach this very server if followed.
  const std::vector<std::string> outside = {
      "http://localhost:" + port + "/echo",
      "http://LOCALHOST:" + port + "/echo",
      "//localhost:" + port + "/echo",
      "https://127.0.0.1:" + port + "/echo",
      "http://127.0.0.1@localhost:" + port + "/echo",
      "http://user:pw@127.0.0.1:" + port + "/echo",
      "http://[::ffff:127.0.0.1]:" + port + "/echo",
      "http://[::1]:" + port + "/echo",
      "http://2130706434:" + port + "/echo",
      "http://127.0.0.1.evil.example:" + port + "/echo",
      "http://localhost.:" + port + "/echo",
      "http://127.0.0.1:" + port + "\\@localhost/echo",
      "ftp://127.0.0.1:" + port + "/echo",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "https://pets.tidewisp.com.evil.example/mcp",
      "http://%31%32%37.0.0.1:" + port + "/echo",
      "http://127.0.0.1:" + port + ".evil.example/echo",
  };
  int chains = 0;
  for (int length = 1; length <= 4; ++length)
    for (int leave = 0; leave < length; ++leave)
      for (size_t t = 0; t < outside.size(); ++t) {
        // Hop `leave` (0 = the first answer) points outside; the hops before it stay inside.
        // Request h answers with a redirect to request h + 1 (or to the place outside); every
        // other request after the first is named by a relative Location.
        std::string url = outside[t];
        for (int h = leave; h >= 0; --h) url = hop(codes[(h + t) % 5], url, h > 0 && (h + t) % 2 == 0);
        SCOPED_TRACE("chain of " + std::to_string(length) + ", leaving at hop " + std::to_string(leave) + " to " +
                     outside[t]);
        server.hits.clear();
        const std::string message = error_of(http, {{"url", url}});
        EXPECT_EQ(message.rfind("redirect refused: ", 0), 0u) << message;
        EXPECT_EQ(server.hits.size(), static_cast<size_t>(leave + 1)) << "no request after the hop that left";
        ++chains;
      }
  // The same chains inside the scope are followed to the end.
  for (int length = 1; length <= 4; ++length) {
    std::string url = server.base + "/echo";
    for (int h = length - 1; h >= 0; --h) url = hop(codes[h % 5], url, false);
    server.hits.clear();
    EXPECT_EQ(send_ok(http, {{"url", url}})["status"], 200);
    EXPECT_EQ(server.hits.size(), static_cast<size_t>(length + 1));
  }
  std::printf("redirect chains leaving the scope: %d, each stopped at its hop\n", chains);
}

TEST_F(HttpFacilityTest, RefusalsCarryTheCodePagesBranchOn) {
  GSocketListener* probe = g_socket_listener_new();
  guint16 free_port = g_socket_listener_add_any_inet_port(probe, nullptr, nullptr);
  g_socket_listener_close(probe);
  g_object_unref(probe);
  struct Case {
    Json args;
    ErrorCode code;
  };
  const Case cases[] = {
      {{{"method", "TRACE"}, {"url", server.base + "/echo"}}, ErrorCode::bad_argument},
      {{{"url", "http://localhost:1/"}}, ErrorCode::out_of_scope},
      {{{"url", server.base + "/redirect?code=302&to=https%3A%2F%2Fevil.example%2F"}}, ErrorCode::out_of_scope},
      {{{"url", server.base + "/loop"}}, ErrorCode::too_large},
      {{{"url", server.base + "/big?n=" + std::to_string(kHttpMaxBodyBytes + 1)}}, ErrorCode::too_large},
      {{{"url", "http://127.0.0.1:" + std::to_string(free_port) + "/mcp"}}, ErrorCode::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = send(http, c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(name_of(r.error().code), name_of(c.code)) << r.error().message;
  }
  EXPECT_EQ(name_of(start(http, "fetch", Json::object())->result->error().code), "unknown_operation");

  RawServer raw(RawServer::Mode::endless_chunked);
  auto p =
      start(http, "send",
            {{"id", "slow"}, {"method", "POST"}, {"url", "http://127.0.0.1:" + std::to_string(raw.port) + "/mcp"}});
  ASSERT_TRUE(start(http, "cancel", {{"id", "slow"}})->result->ok());
  auto cancelled = wait(p);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message, "request cancelled");
  EXPECT_EQ(name_of(cancelled.error().code), "cancelled");
}

}  // namespace
}  // namespace tw
