// The credential store against a real Secret Service (gnome-keyring), and without one.
// run-under-keyring.sh gives each suite its environment: a private D-Bus session with an unlocked
// gnome-keyring, a session bus without any secret service, or no session bus at all.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/linux/credential_store.hpp"
#include "support/page_bridge.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

Result<Json> call(Facility& f, const std::string& op, const Json& args) {
  return PageBridge(f).call(op, args, "panel", std::chrono::seconds(30));
}

// For calls that must succeed. On failure it records the error and returns a marker text, so the
// caller's comparison with null or a secret fails too, instead of reading a value that isn't
// there.
Json ok(Facility& f, const std::string& op, const Json& args) {
  auto r = call(f, op, args);
  EXPECT_TRUE(r.ok()) << op << ": " << r.error().message;
  return r.ok() ? *r : Json("<failed>");
}

// What secret-tool (another Secret Service client) finds under our schema and entry name.
std::optional<std::string> looked_up_elsewhere(const std::string& name) {
  // The arguments go straight to the program without a shell, so the name needs no quoting.
  // `xdg:schema` is the attribute under which libsecret records the schema name.
  const char* argv[] = {"secret-tool", "lookup", "xdg:schema", "com.tidewisp.pet", "name", name.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = -1;
  // A false result means the program could not be run; its own exit status is judged separately
  // below.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return std::nullopt;
  std::string text = out ? out : "";
  // Freed before the status check so both returns below are covered; `g_free` accepts null.
  g_free(out);
  // A non-zero exit, as when the lookup finds nothing, becomes an empty optional, which stays
  // distinct from an empty secret.
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

// Lists every path below the folder that an environment variable names, or nothing when it is
// unset or the folder doesn't exist. Directory iteration has no fixed order, so the list is sorted
// to let two snapshots be compared with ==.
std::vector<std::string> files_under(const char* env) {
  std::vector<std::string> out;
  const char* root = std::getenv(env);
  if (!root || !fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The steps build on one another and on a keyring that starts without these entries, so their
// order matters.
TEST(CredentialStoreWithKeyring, SetGetOverwriteDelete) {
  auto store = linux_desktop::make_credential_store("com.tidewisp.pet");
  // 320 bytes mixing multi-byte UTF-8, double quotes and a long tail, to show that the secret
  // comes back byte for byte.
  const std::string token = "tok-\xe4\xbd\xa0\xe5\xa5\xbd-\"quoted\"-" + std::string(300, 'x');

  // Reading a name that was never stored succeeds with null; it is not an error.
  EXPECT_EQ(ok(*store, "get", {{"name", "service_token"}}), nullptr);
  EXPECT_EQ(ok(*store, "set", {{"name", "service_token"}, {"secret", token}}), nullptr);
  EXPECT_EQ(ok(*store, "get", {{"name", "service_token"}}), token);
  // It is in the keyring itself, under our schema, where any Secret Service client finds it.
  EXPECT_EQ(looked_up_elsewhere("service_token"), token);

  ok(*store, "set", {{"name", "service_token"}, {"secret", "second"}});
  EXPECT_EQ(ok(*store, "get", {{"name", "service_token"}}), "second");
  // A second entry, there to show further down that deleting one name leaves the others alone.
  ok(*store, "set", {{"name", "other"}, {"secret", "kept"}});

  // A restart: a new instance reads what the old one stored.
  store = linux_desktop::make_credential_store("com.tidewisp.pet");
  EXPECT_EQ(ok(*store, "get", {{"name", "service_token"}}), "second");
  // Another application's schema does not see our entries.
  auto stranger = linux_desktop::make_credential_store("org.example.other");
  EXPECT_EQ(ok(*stranger, "get", {{"name", "service_token"}}), nullptr);

  EXPECT_EQ(ok(*store, "delete", {{"name", "service_token"}}), nullptr);
  EXPECT_EQ(ok(*store, "get", {{"name", "service_token"}}), nullptr);
  // An empty result would also follow if secret-tool could not run; the matching lookup earlier in
  // this test is what gives this check its meaning.
  EXPECT_EQ(looked_up_elsewhere("service_token"), std::nullopt);
  EXPECT_EQ(ok(*store, "delete", {{"name", "service_token"}}), nullptr) << "deleting nothing is fine";
  EXPECT_EQ(ok(*store, "get", {{"name", "other"}}), "kept");
  // Removes the last entry so the keyring is left as it was found.
  ok(*store, "delete", {{"name", "other"}});
}

TEST(CredentialStoreWithKeyring, MalformedCallsAreRefusedWithoutEchoingTheSecret) {
  auto store = linux_desktop::make_credential_store("com.tidewisp.pet");
  struct Bad {
    const char* op;
    Json args;
    const char* error;
  };
  const char* name_error = "argument \"name\" must be a text of 1 to 128 characters without control characters";
  for (const auto& c : std::vector<Bad>{
           {"set", {{"name", "t"}}, "credentials.set: argument \"secret\" must be a text"},
           {"set", {{"name", "t"}, {"secret", 5}}, "credentials.set: argument \"secret\" must be a text"},
           {"set", {{"secret", "hunter2-secret"}}, name_error},
           {"get", {{"name", ""}}, name_error},
           {"get", {{"name", std::string(129, 'n')}}, name_error},
           {"delete", {{"name", "a\nb"}}, name_error},
           {"list", {{"name", "t"}}, "refused facility \"credentials.list\": not allowed by the permission set"},
       }) {
    auto r = call(*store, c.op, c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos);
  }
}

TEST(CredentialStoreWithoutKeyring, EveryCallFailsClearlyAndNothingIsWrittenElsewhere) {
  const auto before = files_under("XDG_DATA_HOME");
  const auto home_before = files_under("HOME");
  auto store = linux_desktop::make_credential_store("com.tidewisp.pet");
  const std::string secret = "do-not-leak-this-secret-9f8e7d";
  for (const auto& [op, args] :
       std::vector<std::pair<const char*, Json>>{{"set", {{"name", "service_token"}, {"secret", secret}}},
                                                 {"get", {{"name", "service_token"}}},
                                                 {"delete", {{"name", "service_token"}}}}) {
    SCOPED_TRACE(op);
    auto r = call(*store, op, args);
    ASSERT_FALSE(r.ok());
    const std::string& message = r.error().message;
    EXPECT_EQ(message.rfind(std::string("credentials.") + op + ": [unavailable] no credential store is available (", 0),
              0u)
        << message;
    EXPECT_EQ(message.find(secret), std::string::npos);
  }
  EXPECT_EQ(files_under("XDG_DATA_HOME"), before) << "no file fallback";
  EXPECT_EQ(files_under("HOME"), home_before) << "no file fallback";
}

}  // namespace
}  // namespace tw
