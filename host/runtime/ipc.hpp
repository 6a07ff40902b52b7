#pragma once
// Page-to-host calls: one JSON envelope per call, answered once with a result or a coded error.
#include <functional>
#include <string>

#include "json.hpp"
#include "result.hpp"

namespace tw {

// Who sent a call: the label of the sending web view's window and the URI of its page.
struct Caller {
  std::string label;
  std::string page_uri;
};

// kind: "command" (host commands), "facility" (name "<facility>.<operation>"),
// "window" (operations on the caller's own window), "event" (emit), "app" (ready, queries).
struct Envelope {
  std::string kind;
  std::string name;
  Json args = Json::object();
};

// Called exactly once, possibly later on the event loop.
using Reply = std::function<void(Result<Json>)>;

// Limits of an envelope: names of operations are short, and no call nests its arguments deeply.
inline constexpr size_t kMaxNameLength = 128;
inline constexpr int kMaxCallDepth = 64;

// Reads an envelope from what the page posted; a clear error for anything malformed.
Result<Envelope> parse_envelope(const Json& message);

// A refusal as a page receives it: "[<code>] <text>"; the pages' bridge splits it again.
std::string wire_error(const Error& error);

}  // namespace tw
