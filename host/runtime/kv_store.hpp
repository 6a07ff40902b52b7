#pragma once
// Named JSON stores kept as files in the application's data directory ("device.json", ...).
//
// A store is one JSON object. Every change is saved at once and atomically (temporary file,
// fsync, rename, fsync of the directory); if the save fails the change is undone and the caller
// gets the error, so what a caller was told is stored is on disk. A file that does not parse is
// never overwritten: it is moved aside as "<name>.corrupt-<UTC time>", the store starts empty and
// the event is logged.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "facility.hpp"
#include "json.hpp"
#include "result.hpp"

namespace tw {

// A store name is a plain file name inside the data directory that ends in ".json": letters,
// digits, ".", "_", "-", starting with a letter or digit, at most 128 characters, no "..", and
// none of the infixes the store itself uses (".tmp-", ".corrupt-"). The ending keeps pages away
// from the directory's other files (the single-instance lock, the web engine's folders).
Result<void> check_store_name(std::string_view name);

// What a page may keep in one store: its file (compact JSON) at most this many bytes, and no
// value nested deeper than this many arrays or objects (the store's own object not counted).
inline constexpr size_t kMaxStoreBytes = size_t{1024} * 1024;
inline constexpr int kMaxValueDepth = 32;

class KvStore {
 public:
  // Tests stop a save with this hook: it runs after the temporary file was written and synced,
  // before it replaces the store file (stage "written").
  using FaultHook = std::function<Result<void>(std::string_view stage)>;
  using LogSink = std::function<void(const std::string& message)>;

  // Reads the store file `dir/name` (missing: empty store). Fails only when the file exists but
  // cannot be read; a file that does not parse is moved aside and the store starts empty.
  static Result<std::shared_ptr<KvStore>> open(std::filesystem::path dir, std::string name, LogSink log = {});

  const std::string& name() const { return name_; }
  std::filesystem::path file() const { return dir_ / name_; }

  // nullptr when absent.
  const Json& data() const { return data_; }
  const Json* get(const std::string& key) const;
  Result<void> set(const std::string& key, Json value);
  // Writes the current contents (even when unchanged).
  Result<void> save();

  void set_fault_hook(FaultHook hook) { fault_hook_ = std::move(hook); }

 private:
  KvStore(std::filesystem::path dir, std::string name, LogSink log);
  // Reads the contents from the file (the rules of `open`).
  Result<void> reload();
  Result<void> write(const Json& data);
  Result<void> commit(Json next);
  void remove_unfinished_saves();

  std::filesystem::path dir_;
  std::string name_;
  LogSink log_;
  FaultHook fault_hook_;
  Json data_ = Json::object();
};

// The key-value store facility: "store.<operation>" with {store, key?, value?}. One store object
// per name, shared by every window. `log` receives the facility's log lines (default: GLib log).
// Its operation rows are in kv_store_operations.cpp.
class KvStoreFacility final : public Facility {
 public:
  explicit KvStoreFacility(std::filesystem::path data_dir, KvStore::LogSink log = {});
  std::string_view name() const override { return "store"; }
  // The store named `name`, opened on first use.
  Result<std::shared_ptr<KvStore>> store(const std::string& name);

 private:
  std::filesystem::path dir_;
  KvStore::LogSink log_;
  std::vector<std::shared_ptr<KvStore>> stores_;
};

}  // namespace tw
