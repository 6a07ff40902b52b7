#include "autostart.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <string_view>

#include "tidewisp_config.hpp"

namespace tw {

std::filesystem::path autostart_entry_path() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (std::string(config::kIdentifier) + ".desktop");
}

bool autostart_enabled() {
  std::error_code ec;
  return std::filesystem::is_regular_file(autostart_entry_path(), ec);
}

std::optional<std::filesystem::path> running_executable() {
  gchar* target = g_file_read_link("/proc/self/exe", nullptr);
  if (!target) return std::nullopt;
  std::filesystem::path p(target);
  g_free(target);
  return p;
}

std::string autostart_program(const std::optional<std::filesystem::path>& executable) {
  if (executable && executable->is_absolute() && executable->parent_path().filename() == "bin")
    return executable->string();
  return config::kProductName;
}

namespace {

// Exec's rules: an argument with a reserved character goes in double quotes, with `"`, `` ` ``,
// `$` and `\` escaped by a backslash; a literal % is written %%; then the value as a whole is a
// string, so each backslash is doubled again.
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  const bool quote = arg.find_first_of(reserved) != std::string_view::npos;
  if (quote) quoted += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (quote) quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\')
      value += "\\\\";
    else
      value += c;
  }
  return value;
}

}  // namespace

std::string autostart_entry(const std::string& program) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=") +
         config::kProductName +
         "\n"
         "Comment=A jellyfish companion that floats over your desktop\n"
         "Exec=" +
         exec_argument(program) + " " + kAutostartFlag +
         "\n"
         "Icon=" +
         config::kIdentifier +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> enable_autostart(const std::string& program) {
  const auto path = autostart_entry_path();
  const std::string dir = path.parent_path().string();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("cannot create " + dir + ": " + g_strerror(errno));
  const std::string text = autostart_entry(program);
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("cannot write " + path.string() + ": " + why);
  }
  return success();
}

Result<void> disable_autostart() {
  const auto path = autostart_entry_path();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return fail("cannot remove " + path.string() + ": " + ec.message());
  return success();
}

}  // namespace tw
