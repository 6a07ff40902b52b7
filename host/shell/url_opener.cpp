#include "url_opener.hpp"

#include <climits>
#include <cstdlib>

#include "args.hpp"
#include "assets.hpp"
#include "log.hpp"
#include "url_scope.hpp"

namespace tw {

namespace {

// A path the file manager may show: absolute, existing, with links and ".." resolved.
Result<std::string> checked_path(const Json& args) {
  auto it = args.find("path");
  if (it == args.end() || !it->is_string()) return fail(ErrorCode::bad_argument, "argument \"path\" must be a text");
  const std::string& path = it->get_ref<const std::string&>();
  if (path.empty() || path.front() != '/') return fail(ErrorCode::bad_argument, "argument \"path\" must be an absolute path");
  if (path.find('\0') != std::string::npos || path.size() >= PATH_MAX) return fail(ErrorCode::bad_argument, "argument \"path\" is not a valid path");
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return fail("no such file or folder: " + path);
  return std::string(resolved);
}

// Adapts a JSON reply to the callback type of the launcher and revealer: an error passes through,
// success becomes null.
Done answer_with(Reply reply) {
  return [reply = std::move(reply)](Result<void> r) {
    if (!r) return reply(r.error());
    reply(Json(nullptr));
  };
}

}  // namespace

UrlOpener::UrlOpener(Launcher launcher, Revealer revealer)
    : launch_(std::move(launcher)), reveal_(std::move(revealer)) {
  declare({
      {"open_url", UrlScope::opener,
       [this](Shell&, const Caller&, const Json& args, Reply reply) {
         auto url = ArgReader(args, "opener.open_url", ArgWording::must_be).text("url");
         if (!url) return reply(url.error());
         // Checked here as well as by the permission set: nothing outside the scope is started.
         auto scoped = check_opener_scope(*url);
         if (!scoped) return reply(fail(ErrorCode::out_of_scope, scoped.error().message));
         launch_(scoped->uri, answer_with(std::move(reply)));
       }},
      {"reveal_item_in_dir", UrlScope::none,
       [this](Shell&, const Caller&, const Json& args, Reply reply) {
         auto path = checked_path(args);
         if (!path) return reply(fail(path.error().code, "opener.reveal_item_in_dir: " + path.error().message));
         reveal_(*path, answer_with(std::move(reply)));
       }},
  });
}

std::vector<std::string> UrlOpener::page_scripts() const {
  const Asset* script = find_asset(kLinkClickScriptPath);
  if (!script) {
    log_warning(std::string("the link-click script ") + kLinkClickScriptPath + " is missing from the pages build");
    return {};
  }
  // The length comes from the asset, so the data needs no terminating zero.
  return {std::string(reinterpret_cast<const char*>(script->data), script->size)};
}

}  // namespace tw
