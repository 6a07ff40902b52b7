#include "kv_store.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "log.hpp"

namespace tw {
namespace {

std::string errno_text(int err) { return g_strerror(err); }

void default_log(const std::string& message) { log_warning(message); }

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// At most `n` bytes of `text`, never ending inside a UTF-8 sequence.
std::string cut(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

Result<void> check_store_name(std::string_view name) {
  auto refuse = [&](const char* why) { return fail("store name \"" + cut(name, 64) + "\" is not allowed: " + why); };
  if (name.empty()) return refuse("it is empty");
  if (name.size() > 128) return refuse("it is longer than 128 characters");
  if (!g_ascii_isalnum(name.front())) return refuse("it must start with a letter or digit");
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-')
      return refuse("only letters, digits, \".\", \"_\" and \"-\" may appear in it");
  if (name.find("..") != std::string_view::npos) return refuse("it contains \"..\"");
  if (name.find(".tmp-") != std::string_view::npos || name.find(".corrupt-") != std::string_view::npos)
    return refuse("it ends like the store's own temporary or set-aside files");
  if (name.size() <= 5 || name.substr(name.size() - 5) != ".json") return refuse("it must end in \".json\"");
  return success();
}

KvStore::KvStore(std::filesystem::path dir, std::string name, LogSink log)
    : dir_(std::move(dir)), name_(std::move(name)), log_(log ? std::move(log) : LogSink(default_log)) {}

Result<std::shared_ptr<KvStore>> KvStore::open(std::filesystem::path dir, std::string name, LogSink log) {
  if (auto ok = check_store_name(name); !ok) return ok.error();
  std::shared_ptr<KvStore> store(new KvStore(std::move(dir), std::move(name), std::move(log)));
  store->remove_unfinished_saves();
  if (auto ok = store->reload(); !ok) return ok.error();
  return store;
}

// A save cut short (the program killed between creating and renaming its temporary file) leaves
// "<name>.tmp-XXXXXX" behind; only this program writes its data directory (one copy at a time), so
// such files belong to no save in progress.
void KvStore::remove_unfinished_saves() {
  GDir* folder = g_dir_open(dir_.c_str(), 0, nullptr);
  if (!folder) return;
  const std::string prefix = name_ + ".tmp-";
  int removed = 0;
  while (const char* entry = g_dir_read_name(folder)) {
    std::string_view n(entry);
    if (n.size() == prefix.size() + 6 && n.substr(0, prefix.size()) == prefix)
      removed += g_unlink((dir_ / entry).c_str()) == 0;
  }
  g_dir_close(folder);
  if (removed > 0)
    log_("key-value store \"" + name_ + "\": removed " + std::to_string(removed) +
         " temporary file(s) of saves that never finished");
}

Result<void> KvStore::reload() {
  const std::string path = file().string();
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string message = error->message;
    g_clear_error(&error);
    if (missing) {
      data_ = Json::object();
      return success();
    }
    return fail("key-value store \"" + name_ + "\": cannot read its file: " + message);
  }
  std::string text(contents, length);
  g_free(contents);

  std::string problem;
  Json parsed;
  try {
    parsed = Json::parse(text);
    if (!parsed.is_object()) problem = "it holds JSON but not an object";
  } catch (const Json::parse_error& e) {
    problem = "it is not valid JSON (error at byte " + std::to_string(e.byte) + ")";
  }
  if (problem.empty()) {
    data_ = std::move(parsed);
    return success();
  }

  // Never overwrite what we cannot read: keep it beside the store under a name that says so.
  std::filesystem::path aside = dir_ / (name_ + ".corrupt-" + utc_stamp());
  for (int n = 2; g_file_test(aside.c_str(), G_FILE_TEST_EXISTS); ++n)
    aside = dir_ / (name_ + ".corrupt-" + utc_stamp() + "-" + std::to_string(n));
  if (g_rename(path.c_str(), aside.c_str()) != 0) {
    int err = errno;
    return fail("key-value store \"" + name_ + "\": its file does not parse (" + problem +
                ") and could not be moved aside: " + errno_text(err));
  }
  log_("key-value store \"" + name_ + "\": its file did not parse (" + problem + "); moved aside to " +
       aside.filename().string() + ", the store starts empty");
  data_ = Json::object();
  return success();
}

const Json* KvStore::get(const std::string& key) const {
  auto it = data_.find(key);
  return it == data_.end() ? nullptr : &*it;
}

Result<void> KvStore::commit(Json next) {
  if (auto ok = write(next); !ok) return ok;
  data_ = std::move(next);
  return success();
}

Result<void> KvStore::set(const std::string& key, Json value) {
  if (nested_deeper_than(value, kMaxValueDepth))
    return fail("key-value store \"" + name_ + "\": the value for \"" + cut(key, 64) + "\" is nested deeper than " +
                std::to_string(kMaxValueDepth) + " levels");
  Json next = data_;
  next[key] = std::move(value);
  return commit(std::move(next));
}

Result<void> KvStore::save() { return write(data_); }

Result<void> KvStore::write(const Json& data) {
  auto failed = [&](const std::string& what) { return fail("key-value store \"" + name_ + "\": " + what); };
  std::string text;
  try {
    // Compact: indentation grows with the nesting and would multiply the size of deep values.
    text = data.dump() + "\n";
  } catch (const Json::exception& e) {
    return failed(std::string("cannot write its contents as JSON: ") + e.what());
  }
  if (text.size() > kMaxStoreBytes)
    return failed("the store would take " + std::to_string(text.size()) + " bytes, more than its limit of " +
                  std::to_string(kMaxStoreBytes) + " bytes; nothing was changed");
  if (g_mkdir_with_parents(dir_.c_str(), 0700) != 0) {
    int err = errno;
    return failed("cannot create the data directory " + dir_.string() + ": " + errno_text(err));
  }

  std::string tmp = (dir_ / (name_ + ".tmp-XXXXXX")).string();
  int fd = g_mkstemp_full(tmp.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    return failed("cannot create a temporary file: " + errno_text(err));
  }
  auto abandon = [&](const std::string& what) {
    ::close(fd);
    g_unlink(tmp.c_str());
    return failed(what);
  };
  if (!write_all(fd, text)) return abandon("cannot write its file: " + errno_text(errno));
  if (::fsync(fd) != 0) return abandon("cannot flush its file to disk: " + errno_text(errno));
  if (fault_hook_)
    if (auto ok = fault_hook_("written"); !ok) return abandon(ok.error().message);
  if (::close(fd) != 0) {
    int err = errno;
    g_unlink(tmp.c_str());
    return failed("cannot write its file: " + errno_text(err));
  }
  const std::string path = file().string();
  if (g_rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    g_unlink(tmp.c_str());
    return failed("cannot replace its file: " + errno_text(err));
  }
  // The rename itself is durable only once the directory is synced.
  int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return success();
}

}  // namespace tw
