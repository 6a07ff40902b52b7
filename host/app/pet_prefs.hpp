#pragma once
// What the user chose for the pet through its menus: its size and quiet mode, kept in the host's
// key-value store "pet-settings.json" and read at start, before the pet window is made. A missing
// or unreadable value reads as its default ("标准", not quiet).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/json.hpp"
#include "runtime/kv_store.hpp"
#include "runtime/result.hpp"
#include "runtime/window.hpp"

namespace tw {

enum class PetSize { small, standard, large };

// "small", "standard", "large"; the factor the whole pet window is drawn at: 0.75, 1, 1.5.
std::string_view size_name(PetSize size);
double size_scale(PetSize size);
std::optional<PetSize> size_from_name(std::string_view name);
// The pet window's inner size at that size, logical pixels.
LogicalSize pet_window_size(PetSize size);

struct PetPrefs {
  PetSize size = PetSize::standard;
  bool quiet = false;
  bool operator==(const PetPrefs&) const = default;
};

// Each member read on its own: a wrong member falls back to its default alone.
PetPrefs prefs_from_json(const Json& stored);

inline constexpr const char* kPetPrefsStore = "pet-settings.json";

// The application's state for these choices (registered with the runtime), with the desktop's own
// do-not-disturb, which makes the pet quiet as long as it holds.
class PetSettings {
 public:
  // Opens the store in `dir`; without a usable store the choices live for this run only.
  static std::shared_ptr<PetSettings> open(const std::filesystem::path& dir);
  // Not kept anywhere (tests).
  static std::shared_ptr<PetSettings> in_memory(PetPrefs prefs = {});

  const PetPrefs& prefs() const { return prefs_; }
  // Keeps the choice; a failed save is logged and the choice still holds for this run.
  void set(PetPrefs prefs);
  bool do_not_disturb() const { return do_not_disturb_; }
  void set_do_not_disturb(bool on) { do_not_disturb_ = on; }
  // What the pet page follows: quiet when the user asked for it or the desktop says so.
  bool effective_quiet() const { return prefs_.quiet || do_not_disturb_; }
  // {size, scale, quiet}: what the pages are told.
  Json page_view() const;

 private:
  std::shared_ptr<KvStore> store_;
  PetPrefs prefs_;
  bool do_not_disturb_ = false;
};

}  // namespace tw
