// The key-value store facility's operation rows: each reads its arguments and acts on the store
// its call names.
#include "kv_store.hpp"

#include "args.hpp"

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

Json listed(const KvStore& s, Json (*item)(const std::string& key, const Json& value)) {
  Json out = Json::array();
  for (auto& [k, v] : s.data().items()) out.push_back(item(k, v));
  return out;
}

}  // namespace

KvStoreFacility::KvStoreFacility(std::filesystem::path data_dir, KvStore::LogSink log)
    : dir_(std::move(data_dir)), log_(std::move(log)) {
  // A row that runs on the store its call names, opened on first use.
  auto on_store = [this](std::string_view op, StoreRun run) {
    return Operation{op, UrlScope::none, [this, op, run](Shell&, const Caller&, const Json& args, Reply reply) {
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
      // Whether the store is open already; it opens nothing.
      {"get_store", UrlScope::none,
       [this](Shell&, const Caller&, const Json& args, Reply reply) {
         auto name = store_name(StoreArgs{"store.get_store", args});
         if (!name) return reply(name.error());
         reply(Json(is_open(*name)));
       }},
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
      on_store("has",
               [](KvStore& s, const StoreArgs& a) -> Result<Json> {
                 auto key = a.key();
                 if (!key) return key.error();
                 return Json(s.has(*key));
               }),
      on_store("delete",
               [](KvStore& s, const StoreArgs& a) -> Result<Json> {
                 auto key = a.key();
                 if (!key) return key.error();
                 auto removed = s.remove(*key);
                 if (!removed) return a.named(removed.error());
                 return Json(*removed);
               }),
      on_store("clear", [](KvStore& s, const StoreArgs& a) { return a.done(s.clear()); }),
      // Stores have no defaults, so a reset empties the store like clear.
      on_store("reset", [](KvStore& s, const StoreArgs& a) { return a.done(s.clear()); }),
      on_store("keys",
               [](KvStore& s, const StoreArgs&) -> Result<Json> {
                 return listed(s, [](const std::string& k, const Json&) { return Json(k); });
               }),
      on_store("values",
               [](KvStore& s, const StoreArgs&) -> Result<Json> {
                 return listed(s, [](const std::string&, const Json& v) { return v; });
               }),
      on_store("entries",
               [](KvStore& s, const StoreArgs&) -> Result<Json> {
                 return listed(s, [](const std::string& k, const Json& v) { return Json::array({k, v}); });
               }),
      on_store("length", [](KvStore& s, const StoreArgs&) -> Result<Json> { return Json(s.data().size()); }),
      on_store("reload", [](KvStore& s, const StoreArgs& a) { return a.done(s.reload()); }),
      on_store("save", [](KvStore& s, const StoreArgs& a) { return a.done(s.save()); }),
  });
}

bool KvStoreFacility::is_open(const std::string& name) const {
  for (auto& s : stores_)
    if (s->name() == name) return true;
  return false;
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
