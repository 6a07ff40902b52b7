// What the HTTP facility adds to a loopback request over a direct libsoup request, and how many
// requests per second it sustains with 8 in flight. Prints figures; asserts nothing.
//
// Both paths POST a body to an echo server on 127.0.0.1 (the same thread and main loop) and
// receive it back. The facility path starts from the call's JSON arguments (body in base64, as
// the page sends it) and ends with the answer serialised to JSON text (as the bridge returns it),
// so it includes base64 both ways, the scope check and the JSON work.
#include "runtime/http_facility.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/page_bridge.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// Flattening gathers the request body into one GBytes block that this handler owns.
// SOUP_MEMORY_COPY makes the response keep its own copy, which is why the block can be released
// before the answer has been sent.
void echo(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize n = 0;
  const void* d = g_bytes_get_data(body, &n);
  soup_server_message_set_status(msg, 200, nullptr);
  soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, static_cast<const char*>(d), n);
  g_bytes_unref(body);
}

// Runs the default main context, where the server and both clients do their work, and tests `done`
// again after each iteration. TRUE makes an iteration sleep until something is ready, so the
// condition must depend on loop activity: on an idle loop a condition about time alone would not
// be tested again.
void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: 40 samples yield index 20, the 21st smallest. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string base64(const std::string& bytes) {
  gchar* t = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string s(t);
  g_free(t);
  return s;
}

struct Bench {
  SoupSession* direct = soup_session_new();
  tw::HttpFacility facility{"pets.tidewisp.com", "tidewisp-bench/1.0"};
  tw::PageBridge bridge{facility, "pets.tidewisp.com"};
  std::string url;
  int next = 0;
  size_t answer_size = 0;
  double last_dump_us = 0;

  // One direct request; `done` when the whole answer is in.
  void direct_request(const std::string& body, std::function<void()> done) {
    SoupMessage* msg = soup_message_new("POST", url.c_str());
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/octet-stream", bytes);
    // The message holds its own reference to the bytes, so this one can go at once.
    g_bytes_unref(bytes);
    // A C callback carries a single pointer, so `done` moves to the heap; the unique_ptr in the
    // callback takes it back and frees it after the call.
    auto* cb = new std::function<void()>(std::move(done));
    soup_session_send_and_read_async(
        direct, msg, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* s, GAsyncResult* r, gpointer data) {
          std::unique_ptr<std::function<void()>> cb(static_cast<std::function<void()>*>(data));
          GError* e = nullptr;
          GBytes* b = soup_session_send_and_read_finish(SOUP_SESSION(s), r, &e);
          // A failure is printed but `done` still runs below; otherwise spin_until would wait for
          // an answer that never comes.
          if (!b) std::fprintf(stderr, "direct request failed: %s\n", e->message);
          g_clear_error(&e);
          if (b) g_bytes_unref(b);
          (*cb)();
        },
        cb);
    // The session keeps the message alive until the asynchronous send has finished.
    g_object_unref(msg);
  }

  void facility_request(const std::string& body_b64, std::function<void()> done) {
    tw::Json args = {{"id", "b" + std::to_string(++next)},
                     {"method", "POST"},
                     {"url", url},
                     {"headers", {{"Content-Type", "application/octet-stream"}}},
                     {"body", body_b64}};
    // Posted as a page posts it, through the dispatcher.
    bridge.post("send", args, "panel", [this, done = std::move(done)](tw::Result<tw::Json> r) {
      if (!r) {
        std::fprintf(stderr, "facility request failed: %s\n", r.error().message.c_str());
      } else {
        // What the bridge sends back to the page.
        auto t0 = Clock::now();
        answer_size = r->dump().size();
        last_dump_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      }
      done();
    });
  }

  // Times from just before `start` until its callback has run, in microseconds. `finished` lives
  // on this stack frame; waiting for it here keeps the reference valid for the callback.
  double time_one(const std::function<void(std::function<void()>)>& start) {
    bool finished = false;
    auto t0 = Clock::now();
    start([&] { finished = true; });
    spin_until([&] { return finished; });
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }

  void latency(const char* label, size_t size, int rounds) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + 7) % 256);
    const std::string b64 = base64(body);
    std::vector<double> d, f, j;
    for (int i = 0; i < rounds + 5; ++i) {
      // Alternate the two paths so both see the same conditions.
      double td = time_one([&](auto done) { direct_request(body, done); });
      double tf = time_one([&](auto done) { facility_request(b64, done); });
      if (i >= 5) d.push_back(td), f.push_back(tf), j.push_back(last_dump_us);
    }
    std::printf(
        "%-6s body, %3d rounds: direct median %8.1f us, facility median %8.1f us, added %8.1f us (%+.0f%%);\n"
        "       of the added time, writing the answer as JSON text for the bridge: %8.1f us\n",
        label, rounds, median(d), median(f), median(f) - median(d), 100.0 * (median(f) / median(d) - 1), median(j));
  }

  void throughput(const char* label, bool via_facility, double seconds) {
    std::string body(1024, 'x');
    const std::string b64 = base64(body);
    int in_flight = 0, completed = 0;
    bool stop = false;
    std::function<void()> launch = [&] {
      ++in_flight;
      auto done = [&] {
        --in_flight;
        ++completed;
        if (!stop) launch();
      };
      if (via_facility)
        facility_request(b64, done);
      else
        direct_request(body, done);
    };
    auto t0 = Clock::now();
    for (int i = 0; i < 8; ++i) launch();
    spin_until([&] { return std::chrono::duration<double>(Clock::now() - t0).count() >= seconds; });
    stop = true;
    int counted = completed;
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    spin_until([&] { return in_flight == 0; });
    std::printf("%-8s 8 in flight, 1 KB bodies: %7.0f requests/s\n", label, counted / elapsed);
  }
};

}  // namespace

int main() {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, "/echo", echo, nullptr, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is read back from the server's URIs below.
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "cannot listen: %s\n", error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  int port = g_uri_get_port(static_cast<GUri*>(uris->data));
  // The caller owns both the list and its GUri elements, so the port is copied out before they are
  // freed.
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  Bench bench;
  bench.url = "http://127.0.0.1:" + std::to_string(port) + "/echo";
  std::printf("HTTP facility over a direct libsoup request, loopback echo (request and answer bodies):\n");
  bench.latency("1 KB", 1024, 300);
  bench.latency("1 MB", 1024 * 1024, 40);
  bench.throughput("direct", false, 3.0);
  bench.throughput("facility", true, 3.0);
  g_object_unref(bench.direct);
  soup_server_disconnect(server);
  g_object_unref(server);
  return 0;
}
