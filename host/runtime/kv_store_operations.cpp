// The key-value store facility's operation rows: each reads its arguments and acts on the store
// its call names.
#include "args.hpp"
#include "kv_store.hpp"

namespace tw {
namespace {

// One call's arguments beside the store: "store.<operation>" names it in refusals.
struct StoreArgs {
  std::string what;
  const Json& args;

  ArgReader in() const { return ArgReader(args, what, ArgWording::must_be); }
  Result<std::string> key() const { return in().text("key"); }
  // A store's own failure, named by the call.
  Error named(const Error& e) const { return fail(e.code, what + ": " + e.message); }
  Result<Json> done(const Result<void>& r) const {
    if (!r) return named(r.error());
    return Json(nullptr);
  }
};

Result<std::string> store_name(const StoreArgs& a) {
  auto name = a.in().text("store");
  if (!name) return name;
  if (auto ok = check_store_name(*name); !ok) return fail(ErrorCode::bad_argument, a.what + ": " + ok.error().message);
  return name;
}

using StoreRun = Result<Json> (*)(KvStore&, const StoreArgs&);

}  // namespace

KvStoreFacility::KvStoreFacility(std::filesystem::path data_dir, KvStore::LogSink log)
    : dir_(std::move(data_dir)), log_(std::move(log)) {
  // A row that runs on the store its call names, opened on first use.
  auto on_store = [this](std::string_view op, StoreRun run) {
    return Operation{op, UrlScope::none, [this, op, run](Runtime&, const Caller&, const Json& args, Reply reply) {
                       const StoreArgs a{"store." + std::string(op), args};
                       auto name = store_name(a);
                       if (!name) return reply(name.error());
                       auto opened = store(*name);
                       if (!opened) return reply(a.named(opened.error()));
                       reply(run(**opened, a));
                     }};
  };
  declare({
      on_store("load", [](KvStore&, const StoreArgs&) -> Result<Json> { return Json(nullptr); }),
      on_store("get",
               [](KvStore& s, const StoreArgs& a) -> Result<Json> {
                 auto key = a.key();
                 if (!key) return key.error();
                 const Json* v = s.get(*key);
                 return v ? *v : Json(nullptr);
               }),
      on_store("set",
               [](KvStore& s, const StoreArgs& a) -> Result<Json> {
                 auto key = a.key();
                 if (!key) return key.error();
                 auto value = a.in().value("value");
                 if (!value) return value.error();
                 return a.done(s.set(*key, std::move(*value)));
               }),
      on_store("save", [](KvStore& s, const StoreArgs& a) { return a.done(s.save()); }),
  });
}

Result<std::shared_ptr<KvStore>> KvStoreFacility::store(const std::string& name) {
  for (auto& s : stores_)
    if (s->name() == name) return s;
  auto opened = KvStore::open(dir_, name, log_);
  if (!opened) return opened.error();
  stores_.push_back(*opened);
  return *opened;
}

}  // namespace tw
