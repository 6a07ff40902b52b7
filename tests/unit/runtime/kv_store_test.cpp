// The key-value store facility: named JSON stores in the data directory, shared by both windows,
// saved atomically, surviving restarts and corrupt files.
#include "runtime/kv_store.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/page_bridge.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* tmp = g_dir_make_tmp("kv-store-XXXXXX", nullptr);
    ASSERT_NE(tmp, nullptr);
    root = tmp;
    g_free(tmp);
    dir = root / "data" / "com.tidewisp.pet";
  }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<KvStoreFacility> facility() {
    return std::make_unique<KvStoreFacility>(dir, [this](const std::string& line) { log.push_back(line); });
  }

  Result<Json> call(KvStoreFacility& f, const std::string& op, Json args, const char* window = "panel") {
    return PageBridge(f).call(op, std::move(args), window);
  }

  Json ok(KvStoreFacility& f, const std::string& op, Json args, const char* window = "panel") {
    auto r = call(f, op, std::move(args), window);
    EXPECT_TRUE(r.ok()) << op << ": " << r.error().message;
    return r.ok() ? *r : Json();
  }

  MemoryRuntime shell;
  fs::path root, dir;
  std::vector<std::string> log;
};

TEST_F(KvStoreTest, RoundTripSharedByWindowsAndKeptAcrossRestarts) {
  auto f = facility();
  EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "device_id"}}), nullptr);
  EXPECT_FALSE(fs::exists(dir)) << "reading must not create files";

  ok(*f, "set", {{"store", "device.json"}, {"key", "device_id"}, {"value", "0b5c3a4e-1111-4222-8333-944455556666"}},
     "pet");
  ok(*f, "set", {{"store", "device.json"}, {"key", "nested"}, {"value", {{"a", {1, 2.5, "x", nullptr, true}}}}});
  ok(*f, "set", {{"store", "device.json"}, {"key", "empty"}, {"value", nullptr}});

  // The other window sees the same store at once.
  EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "device_id"}}, "panel"),
            "0b5c3a4e-1111-4222-8333-944455556666");
  EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "empty"}}), nullptr);

  // Every change is on disk already, without an explicit save.
  Json on_disk = Json::parse(read_file(dir / "device.json"));
  EXPECT_EQ(on_disk, Json({{"device_id", "0b5c3a4e-1111-4222-8333-944455556666"},
                           {"nested", {{"a", {1, 2.5, "x", nullptr, true}}}},
                           {"empty", nullptr}}));
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"device.json"}) << "no temporary files left";
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

  // A restart: a new facility reads what the old one wrote.
  f.reset();
  auto again = facility();
  EXPECT_EQ(ok(*again, "get", {{"store", "device.json"}, {"key", "device_id"}}, "pet"),
            "0b5c3a4e-1111-4222-8333-944455556666");
  EXPECT_EQ(ok(*again, "get", {{"store", "device.json"}, {"key", "nested"}})["a"][1], 2.5);

  // Stores are separate files.
  ok(*again, "set", {{"store", "other.json"}, {"key", "k"}, {"value", 1}});
  EXPECT_EQ(Json::parse(read_file(dir / "other.json")), Json({{"k", 1}}));
  EXPECT_EQ(ok(*again, "get", {{"store", "device.json"}, {"key", "k"}}), nullptr);
  EXPECT_EQ(Json::parse(read_file(dir / "device.json")), on_disk);
  EXPECT_TRUE(log.empty());
}

TEST_F(KvStoreTest, SaveWritesWhatTheStoreHoldsAgain) {
  auto f = facility();
  ok(*f, "set", {{"store", "s.json"}, {"key", "a"}, {"value", 1}});
  write_file(dir / "s.json", R"({"a": 2, "b": "x"})");
  EXPECT_EQ(ok(*f, "get", {{"store", "s.json"}, {"key", "a"}}), 1) << "read once, when opened";
  fs::remove(dir / "s.json");
  ok(*f, "save", {{"store", "s.json"}});
  EXPECT_EQ(Json::parse(read_file(dir / "s.json")), Json({{"a", 1}}));
}

TEST_F(KvStoreTest, SaveInterruptedBeforeRenameLeavesThePreviousFileIntact) {
  auto f = facility();
  ok(*f, "set", {{"store", "device.json"}, {"key", "device_id"}, {"value", "first"}});
  const std::string before = read_file(dir / "device.json");

  auto store = f->store("device.json");
  ASSERT_TRUE(store.ok());
  bool written_seen = false;
  (*store)->set_fault_hook([&](std::string_view stage) -> Result<void> {
    if (stage != "written") return success();
    written_seen = true;
    // The new contents are complete in the temporary file, the old file still in place.
    EXPECT_EQ(files_in(dir).size(), 2u);
    EXPECT_EQ(read_file(dir / "device.json"), before);
    return fail("power lost");
  });
  auto r = call(*f, "set", {{"store", "device.json"}, {"key", "device_id"}, {"value", "second"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(written_seen);
  EXPECT_NE(r.error().message.find("power lost"), std::string::npos);
  EXPECT_EQ(read_file(dir / "device.json"), before);
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"device.json"});
  // The failed change was not kept in memory either: callers see what is on disk.
  EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "device_id"}}), "first");

  (*store)->set_fault_hook({});
  ok(*f, "set", {{"store", "device.json"}, {"key", "device_id"}, {"value", "third"}});
  f.reset();
  EXPECT_EQ(ok(*facility(), "get", {{"store", "device.json"}, {"key", "device_id"}}), "third");
}

TEST_F(KvStoreTest, TemporaryFilesOfSavesThatNeverFinishedAreRemovedOnOpen) {
  // What a program killed in the middle of a save leaves: the store and a temporary file.
  fs::create_directories(dir);
  write_file(dir / "device.json", R"({"device_id":"old"})");
  write_file(dir / "device.json.tmp-a1B2c3", R"({"device_id":"ne)");
  write_file(dir / "device.json.tmp-Zz9xY8", "");
  write_file(dir / "other.json.tmp-a1B2c3", "{}");     // another store's: left to that store
  write_file(dir / "device.json.tmp-toolong1", "{}");  // not a name the store makes
  auto f = facility();
  EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "device_id"}}), "old");
  EXPECT_EQ(files_in(dir),
            (std::vector<std::string>{"device.json", "device.json.tmp-toolong1", "other.json.tmp-a1B2c3"}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("removed 2 temporary file(s)"), std::string::npos) << log[0];
}

TEST_F(KvStoreTest, CorruptFileIsSetAsideAndTheStoreKeepsWorking) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"device_id\": \"abc\""},
      {"not an object", "[1, 2, 3]"},
      {"empty file", ""},
      {"invalid UTF-8", "{\"device_id\": \"\xff\xfe\"}"},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir / "device.json", text);
    log.clear();

    auto f = facility();
    EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "device_id"}}), nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("moved aside to device.json.corrupt-"), std::string::npos) << log[0];
    auto names = files_in(dir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("device.json.corrupt-", 0), 0u);
    EXPECT_EQ(read_file(dir / names[0]), text) << "the unreadable file is kept as it was";

    ok(*f, "set", {{"store", "device.json"}, {"key", "device_id"}, {"value", "fresh"}});
    EXPECT_EQ(ok(*facility(), "get", {{"store", "device.json"}, {"key", "device_id"}}), "fresh");
    EXPECT_EQ(files_in(dir).size(), 2u);
  }
}

TEST_F(KvStoreTest, UnreadableFileIsAnErrorAndIsLeftAlone) {
  fs::create_directories(dir / "device.json");  // a directory where the file should be
  auto f = facility();
  auto r = call(*f, "get", {{"store", "device.json"}, {"key", "device_id"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("cannot read its file"), std::string::npos) << r.error().message;
  EXPECT_TRUE(fs::is_directory(dir / "device.json"));
  EXPECT_TRUE(log.empty());
}

TEST_F(KvStoreTest, FailedSaveReportsTheErrorAndKeepsTheOldContents) {
  auto f = facility();
  ok(*f, "load", {{"store", "device.json"}});
  fs::create_directories(dir.parent_path());
  write_file(dir, "a file where the data directory should be");
  auto r = call(*f, "set", {{"store", "device.json"}, {"key", "k"}, {"value", 1}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("cannot create the data directory"), std::string::npos) << r.error().message;
  EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "k"}}), nullptr);
}

TEST_F(KvStoreTest, StoreNamesNeverLeaveTheDataDirectory) {
  auto f = facility();
  for (const char* name : {"../escape.json", "..", ".", "a/b.json", "/etc/passwd", "a\\b", ".hidden", "", "a..b",
                           "device.json.tmp-123456", "device.json.corrupt-1", "caf\xc3\xa9.json", "name with space",
                           "instance.lock", "webkit", "device", "device.JSON", ".json", "device.json.bak"}) {
    SCOPED_TRACE(name);
    auto r = call(*f, "set", {{"store", name}, {"key", "k"}, {"value", 1}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("is not allowed"), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(files_in(root), std::vector<std::string>{}) << "nothing written anywhere";
  std::string nul_name("a\0b", 3);
  EXPECT_FALSE(call(*f, "load", {{"store", nul_name}}).ok());
  EXPECT_TRUE(call(*f, "load", {{"store", "settings_v2.json"}}).ok());
}

TEST_F(KvStoreTest, OtherFilesOfTheDataDirectoryAreNeverTakenForStores) {
  // The single-instance lock and the web engine's folder live beside the stores; a page naming
  // them must not read, move aside or overwrite them.
  fs::create_directories(dir / "webkit");
  write_file(dir / "instance.lock", "");
  write_file(dir / "notes.txt", "not json");
  auto f = facility();
  for (const char* name : {"instance.lock", "webkit", "notes.txt"})
    for (const char* op : {"load", "get", "set", "save"}) {
      SCOPED_TRACE(std::string(op) + " " + name);
      auto r = call(*f, op, {{"store", name}, {"key", "k"}});
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().message.find("must end in \".json\""), std::string::npos) << r.error().message;
    }
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"instance.lock", "notes.txt", "webkit"}));
  EXPECT_EQ(read_file(dir / "notes.txt"), "not json");
  EXPECT_TRUE(log.empty());
  // The application's own store still works.
  ok(*f, "set", {{"store", "device.json"}, {"key", "device_id"}, {"value", "x"}});
  EXPECT_EQ(ok(*f, "get", {{"store", "device.json"}, {"key", "device_id"}}), "x");
}

Json nested_arrays(int depth, Json inner = 0) {
  Json v = std::move(inner);
  for (int i = 0; i < depth; ++i) v = Json::array({std::move(v)});
  return v;
}

TEST_F(KvStoreTest, DeepValuesAreRefusedAndTheFileGrowsWithTheValueOnly) {
  auto f = facility();
  ok(*f, "set", {{"store", "s.json"}, {"key", "keep"}, {"value", "old"}});
  const std::string before = read_file(dir / "s.json");

  // At the limit: stored, and the file is the compact text (no indentation per level).
  Json deepest = nested_arrays(kMaxValueDepth);
  ok(*f, "set", {{"store", "s.json"}, {"key", "deep"}, {"value", deepest}});
  EXPECT_LT(fs::file_size(dir / "s.json"), before.size() + 2 * kMaxValueDepth + 16);
  EXPECT_EQ(Json::parse(read_file(dir / "s.json"))["deep"], deepest);

  // Wide values at the deepest level: the file stays close to the value's own size.
  Json wide = Json::array();
  for (int i = 0; i < 20000; ++i) wide.push_back(i % 10);
  Json deep_wide = nested_arrays(kMaxValueDepth - 1, wide);
  ok(*f, "set", {{"store", "s.json"}, {"key", "deep"}, {"value", deep_wide}});
  EXPECT_LT(fs::file_size(dir / "s.json"), deep_wide.dump().size() + before.size() + 64);

  // One level more, in an array or an object: the store's refusal.
  for (const Json& too_deep : {nested_arrays(kMaxValueDepth + 1), Json{{"a", nested_arrays(kMaxValueDepth)}}}) {
    auto r = call(*f, "set", {{"store", "s.json"}, {"key", "deep"}, {"value", too_deep}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "store.set: key-value store \"s.json\": the value for \"deep\" is nested deeper than " +
                  std::to_string(kMaxValueDepth) + " levels");
  }
  // A value as deep as a hostile page makes it never reaches the store: the call is malformed.
  auto hostile = call(*f, "set", {{"store", "s.json"}, {"key", "deep"}, {"value", nested_arrays(5000)}});
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error().message.rfind("malformed call: nested deeper than", 0), 0u) << hostile.error().message;
  EXPECT_EQ(ok(*f, "get", {{"store", "s.json"}, {"key", "deep"}}), deep_wide) << "the stored value is kept";
}

TEST_F(KvStoreTest, AStoreLargerThanItsLimitIsRefusedAndLosesNothing) {
  auto f = facility();
  ok(*f, "set", {{"store", "s.json"}, {"key", "a"}, {"value", std::string(kMaxStoreBytes / 2, 'a')}});
  const std::string before = read_file(dir / "s.json");
  // Alone within the limit, but not beside what the store already holds.
  auto r = call(*f, "set", {{"store", "s.json"}, {"key", "b"}, {"value", std::string(kMaxStoreBytes / 2, 'b')}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("more than its limit of " + std::to_string(kMaxStoreBytes) + " bytes"),
            std::string::npos)
      << r.error().message;
  EXPECT_EQ(read_file(dir / "s.json"), before);
  EXPECT_EQ(ok(*f, "get", {{"store", "s.json"}, {"key", "b"}}), nullptr);
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"s.json"});
  // A value that fits is stored, up to the limit.
  ok(*f, "set", {{"store", "s.json"}, {"key", "b"}, {"value", std::string(kMaxStoreBytes / 2 - 32, 'b')}});
  EXPECT_LE(fs::file_size(dir / "s.json"), kMaxStoreBytes);
  EXPECT_FALSE(call(*f, "set", {{"store", "s.json"}, {"key", "c"}, {"value", std::string(64, 'c')}}).ok());
}

TEST_F(KvStoreTest, MalformedCallsAreRefusedClearly) {
  auto f = facility();
  struct Bad {
    const char* op;
    Json args;
    const char* error;
  };
  const std::vector<Bad> cases = {
      {"set", {{"store", "s.json"}, {"key", "k"}}, "store.set: argument \"value\" is missing"},
      {"set", {{"store", "s.json"}, {"key", 5}, {"value", 1}}, "store.set: argument \"key\" must be a text"},
      {"get", {{"store", "s.json"}}, "store.get: argument \"key\" must be a text"},
      {"get", {{"key", "k"}}, "store.get: argument \"store\" must be a text"},
      {"get", {{"store", 1}, {"key", "k"}}, "store.get: argument \"store\" must be a text"},
      {"get", Json::array(), "malformed call \"store.get\": \"args\" must be an object"},
      {"drop_table", {{"store", "s.json"}}, "refused facility \"store.drop_table\": not allowed by the permission set"},
  };
  for (const auto& c : cases) {
    auto r = call(*f, c.op, c.args);
    ASSERT_FALSE(r.ok()) << c.op;
    EXPECT_EQ(r.error().message, c.error);
  }
}

}  // namespace
}  // namespace tw
