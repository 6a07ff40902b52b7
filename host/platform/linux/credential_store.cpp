#include "credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "runtime/glib_util.hpp"
#include "runtime/log.hpp"

namespace tw::linux_desktop {

namespace {

constexpr size_t kMaxNameLength = 128;

struct Op {
  std::string what;    // "credentials.set"
  std::string secret;  // kept only to make sure no error text repeats it
  Reply reply;
  GHashTable* attributes = nullptr;
  ~Op() {
    if (attributes) g_hash_table_unref(attributes);
  }
};

// An error text without the secret, even should a lower layer ever repeat it.
std::string scrubbed(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
  return text;
}

// "<op>: [<code>] <text> (<detail>)". The bracketed code is stable, for pages to tell the
// user what to do: unavailable (no Secret Service on the bus, or no bus), locked (a locked
// collection, or an unlock prompt that was dismissed), refused, failed.
// The refusal's code is also written into its text, which people read in logs.
Error describe(const Op& op, const GError* error) {
  std::string detail = scrubbed(error_text(error), op.secret);
  auto with = [&](ErrorCode code, const char* text) {
    return fail(code, op.what + ": [" + std::string(name_of(code)) + "] " + text + " (" + detail + ")");
  };
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return with(ErrorCode::locked, "the credential store did not complete the request");
  if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR))
    return with(ErrorCode::unavailable, "no credential store is available");
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
    return with(ErrorCode::locked, "the credential store is locked");
  if (error && error->domain == SECRET_ERROR)
    return with(ErrorCode::refused, "the credential store refused the request");
  return with(ErrorCode::failed, "the credential store failed");
}

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength || !g_utf8_validate(name.data(), name.size(), nullptr)) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

void on_stored(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  GError* error = nullptr;
  if (!secret_service_store_finish(nullptr, result, &error)) {
    Error message = describe(*op, error);
    g_clear_error(&error);
    return op->reply(std::move(message));
  }
  op->reply(Json(nullptr));
}

void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  GError* error = nullptr;
  SecretValue* value = secret_service_lookup_finish(nullptr, result, &error);
  if (error) {
    Error message = describe(*op, error);
    g_clear_error(&error);
    if (value) secret_value_unref(value);
    return op->reply(std::move(message));
  }
  if (!value) return op->reply(Json(nullptr));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes ? bytes : "", length);
  secret_value_unref(value);
  remember_secret(text);  // never in what the pages report to the log
  Json secret = std::move(text);
  op->reply(std::move(secret));
}

void on_cleared(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Op> op(static_cast<Op*>(data));
  GError* error = nullptr;
  secret_service_clear_finish(nullptr, result, &error);  // false without error: nothing was stored
  if (error) {
    Error message = describe(*op, error);
    g_clear_error(&error);
    return op->reply(std::move(message));
  }
  op->reply(Json(nullptr));
}

}  // namespace

class CredentialStore final : public Facility {
 public:
  explicit CredentialStore(std::string application_id)
      : application_id_(std::move(application_id)),
        schema_(secret_schema_new(application_id_.c_str(), SECRET_SCHEMA_NONE, "name", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                  nullptr)) {
    std::vector<Operation> rows;
    for (std::string_view op : {"set", "get", "delete"})
      rows.push_back({op, UrlScope::none, [this, op](Runtime&, const Caller&, const Json& args, Reply reply) {
                        run(std::string(op), args, std::move(reply));
                      }});
    declare(std::move(rows));
  }
  ~CredentialStore() override { secret_schema_unref(schema_); }
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  std::string_view name() const override { return "credentials"; }

 private:
  void run(const std::string& operation, const Json& args, Reply reply);

  std::string application_id_;
  SecretSchema* schema_;
};

void CredentialStore::run(const std::string& operation, const Json& args, Reply reply) {
  auto op = std::make_unique<Op>();
  op->what = "credentials." + operation;
  auto name = args.find("name");
  if (name == args.end() || !name->is_string() || !valid_name(name->get_ref<const std::string&>()))
    return reply(
        fail(ErrorCode::bad_argument,
             op->what + ": argument \"name\" must be a text of 1 to 128 characters without control characters"));
  const std::string& entry = name->get_ref<const std::string&>();

  op->attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(op->attributes, g_strdup("name"), g_strdup(entry.c_str()));
  op->reply = std::move(reply);

  if (operation == "set") {
    auto secret = args.find("secret");
    if (secret == args.end() || !secret->is_string())
      return op->reply(fail(ErrorCode::bad_argument, op->what + ": argument \"secret\" must be a text"));
    op->secret = secret->get<std::string>();
    remember_secret(op->secret);
    SecretValue* value = secret_value_new(op->secret.data(), static_cast<gssize>(op->secret.size()), "text/plain");
    const std::string label = application_id_ + ": " + entry;
    GHashTable* attributes = op->attributes;
    secret_service_store(nullptr, schema_, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                         on_stored, op.release());
    secret_value_unref(value);
    return;
  }
  GHashTable* attributes = op->attributes;
  if (operation == "get")
    return secret_service_lookup(nullptr, schema_, attributes, nullptr, on_looked_up, op.release());
  secret_service_clear(nullptr, schema_, attributes, nullptr, on_cleared, op.release());
}

std::unique_ptr<Facility> make_credential_store(std::string application_id) {
  return std::make_unique<CredentialStore>(std::move(application_id));
}

}  // namespace tw::linux_desktop
