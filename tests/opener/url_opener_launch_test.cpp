// The URL opener's real launch path: GIO starts the desktop's default handler, which here is a
// recording script registered in a temporary XDG configuration (x-scheme-handler/http, https,
// mailto and inode/directory). main() sets that environment up before GLib reads it.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/linux/desktop.hpp"
#include "platform/linux/engine_env.hpp"
#include "support/page_bridge.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Both paths are set once in main() before the tests run. g_record serves two sides: its text is
// built into the handler script that appends to it, and recorded() reads it back.
fs::path g_root;  // the temporary XDG tree
fs::path g_record;

// Reads the record from the beginning on each call. A missing file gives an empty list, so it can
// be called before a handler has started. Lines from earlier tests stay in it.
std::vector<std::string> recorded() {
  std::ifstream in(g_record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

Result<Json> call(Facility& f, const std::string& op, const Json& args) {
  return PageBridge(f).call(op, args, "panel", std::chrono::seconds(15));
}

TEST(UrlOpenerLaunch, DefaultHandlersReceiveTheUrlAsOneArgument) {
  auto opener = linux_desktop::make_url_opener();
  // Shell metacharacters stay inert: no shell ever sees the URL, which arrives as one argument.
  const std::string tricky = "https://example.com/search?q=a;touch%20pwned&r=$(touch%20pwned)'x'";
  struct Case {
    std::string url, expect_line;
  };
  // The script writes its argument count, then the arguments. The tag and the URL make 2, so a URL
  // split in two would show as 3. The second case expects the scheme in lower case while the host
  // and path keep their capitals.
  const std::vector<Case> cases = {
      {tricky, "2 browser " + tricky},
      {"HTTP://Example.com/Path", "2 browser http://Example.com/Path"},
      {"mailto:help@example.com?subject=hi%20there", "2 mail mailto:help@example.com?subject=hi%20there"},
  };
  // Counting starts at zero, so the record must still be empty when this test begins. The later
  // tests measure from a size they read first.
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = call(*opener, "open_url", {{"url", c.url}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    ++expected;
    // A successful reply means the handler was started, not that it has written its line yet.
    // Using >= also ends the wait when too many lines appear, and the exact check below then
    // fails.
    spin_until([&] { return recorded().size() >= expected; });
    ASSERT_EQ(recorded().size(), expected);
    EXPECT_EQ(recorded().back(), c.expect_line);
  }
  // A relative file name would land in the directory the command ran in, so both the working
  // directory and the temporary tree are looked at.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(g_root / "pwned"));
}

TEST(UrlOpenerLaunch, RefusedOrUnhandledUrlsStartNothing) {
  auto opener = linux_desktop::make_url_opener();
  const size_t before = recorded().size();
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "x-custom:thing"}) {
    auto r = call(*opener, "open_url", {{"url", url}});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().message.rfind("refused facility \"opener.open_url\": URL not allowed by the URL opener: ", 0),
              0u)
        << r.error().message;
  }
  // tel: is allowed but this desktop has no handler for it: a clear error, not silence.
  auto tel = call(*opener, "open_url", {{"url", "tel:+8613800000000"}});
  ASSERT_FALSE(tel.ok());
  EXPECT_EQ(tel.error().message.rfind("could not open the tel: link: ", 0), 0u) << tel.error().message;
  g_usleep(300 * 1000);
  EXPECT_EQ(recorded().size(), before);
}

TEST(UrlOpenerLaunch, HandlersGetTheUsersEnvironmentNotOurEngineSettings) {
  g_setenv("TW_USER_OWN", "mine", TRUE);
  set_engine_default("TW_USER_OWN", "ours");
  set_engine_default("TW_ENGINE_ONLY", "1");
  EXPECT_STREQ(g_getenv("TW_USER_OWN"), "mine");
  EXPECT_STREQ(g_getenv("TW_ENGINE_ONLY"), "1");
  EXPECT_EQ(engine_environment(), std::vector<std::string>{"TW_ENGINE_ONLY"});

  auto opener = linux_desktop::make_url_opener();
  const size_t before = recorded().size();
  auto r = call(*opener, "open_url", {{"url", "https://example.com/env"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  spin_until([&] { return recorded().size() > before; });
  std::ifstream in(g_record.string() + ".env");
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  EXPECT_EQ(last, "unset mine");
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A desktop of our own: a recording script as the default for web, mail and folders.
void make_desktop(const fs::path& root) {
  const fs::path script = root / "record.sh";
  write(script, "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$*\" >> \"" + g_record.string() +
                    "\"\nprintf '%s %s\\n' \"${TW_ENGINE_ONLY-unset}\" \"${TW_USER_OWN-unset}\" >> \"" +
                    g_record.string() + ".env\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto desktop = [&](const std::string& id, const std::string& tag, const std::string& mime) {
    write(root / "data" / "applications" / id, "[Desktop Entry]\nType=Application\nName=" + tag +
                                                   "\nExec=" + script.string() + " " + tag + " %u\nMimeType=" + mime +
                                                   "\nNoDisplay=true\n");
  };
  desktop("recording-browser.desktop", "browser", "x-scheme-handler/http;x-scheme-handler/https;");
  desktop("recording-mail.desktop", "mail", "x-scheme-handler/mailto;");
  desktop("recording-folder.desktop", "folder", "inode/directory;");
  write(root / "config" / "mimeapps.list",
        "[Default Applications]\n"
        "x-scheme-handler/http=recording-browser.desktop\n"
        "x-scheme-handler/https=recording-browser.desktop\n"
        "x-scheme-handler/mailto=recording-mail.desktop\n"
        "inode/directory=recording-folder.desktop\n");
  fs::create_directories(root / "share-empty");
  fs::create_directories(root / "etc-empty");
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
}

}  // namespace
}  // namespace tw

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  gchar* tmp = g_dir_make_tmp("opener-launch-XXXXXX", nullptr);
  // The canonical form has symbolic links resolved, so the folder path a handler reports can be
  // compared as text.
  tw::g_root = fs::canonical(tmp);
  g_free(tmp);
  // Must come before make_desktop, which copies this path into the script.
  tw::g_record = tw::g_root / "launched.txt";
  tw::make_desktop(tw::g_root);
  // Only our temporary desktop: no system handlers, no session bus, no display.
  g_setenv("XDG_DATA_HOME", (tw::g_root / "data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (tw::g_root / "config").c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", (tw::g_root / "share-empty").c_str(), TRUE);
  g_setenv("XDG_CONFIG_DIRS", (tw::g_root / "etc-empty").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", (tw::g_root / "runtime").c_str(), TRUE);
  // No socket exists at this path, so connecting to the session bus fails and a file manager
  // service can't be reached. The reveal test depends on that.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tw::g_root / "runtime" / "no-bus").string()).c_str(), TRUE);
  g_setenv("XDG_CURRENT_DESKTOP", "", TRUE);
  g_unsetenv("DISPLAY");
  g_unsetenv("WAYLAND_DISPLAY");
  g_unsetenv("GTK_USE_PORTAL");
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  // The exit status is kept first, so the tree is removed whether or not the tests passed.
  fs::remove_all(tw::g_root);
  return status;
}
