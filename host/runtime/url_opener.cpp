#include "url_opener.hpp"

#include "args.hpp"
#include "assets.hpp"
#include "log.hpp"
#include "url_scope.hpp"

namespace tw {

namespace {

Done answer_with(Reply reply) {
  return [reply = std::move(reply)](Result<void> r) {
    if (!r) return reply(r.error());
    reply(Json(nullptr));
  };
}

}  // namespace

UrlOpener::UrlOpener(Launcher launcher) : launch_(std::move(launcher)) {
  declare({
      {"open_url", UrlScope::opener,
       [this](Runtime&, const Caller&, const Json& args, Reply reply) {
         auto url = ArgReader(args, "opener.open_url", ArgWording::must_be).text("url");
         if (!url) return reply(url.error());
         // Checked here as well as by the permission set: nothing outside the scope is started.
         auto scoped = check_opener_scope(*url);
         if (!scoped) return reply(fail(ErrorCode::out_of_scope, scoped.error().message));
         launch_(scoped->uri, answer_with(std::move(reply)));
       }},
  });
}

std::vector<std::string> UrlOpener::page_scripts() const {
  const Asset* script = find_asset(kLinkClickScriptPath);
  if (!script) {
    log_warning(std::string("the link-click script ") + kLinkClickScriptPath + " is missing from the pages build");
    return {};
  }
  return {std::string(reinterpret_cast<const char*>(script->data), script->size)};
}

}  // namespace tw
