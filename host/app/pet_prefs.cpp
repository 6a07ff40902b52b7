#include "pet_prefs.hpp"

#include <cmath>

#include "config.hpp"
#include "runtime/log.hpp"

namespace tw {

std::string_view size_name(PetSize size) {
  switch (size) {
    case PetSize::small:
      return "small";
    case PetSize::large:
      return "large";
    case PetSize::standard:
      break;
  }
  return "standard";
}

double size_scale(PetSize size) {
  switch (size) {
    case PetSize::small:
      return 0.75;
    case PetSize::large:
      return 1.5;
    case PetSize::standard:
      break;
  }
  return 1.0;
}

std::optional<PetSize> size_from_name(std::string_view name) {
  for (PetSize s : {PetSize::small, PetSize::standard, PetSize::large})
    if (size_name(s) == name) return s;
  return std::nullopt;
}

LogicalSize pet_window_size(PetSize size) {
  const double f = size_scale(size);
  return {std::round(kPetWindowSize.width * f), std::round(kPetWindowSize.height * f)};
}

PetPrefs prefs_from_json(const Json& stored) {
  PetPrefs p;
  if (!stored.is_object()) return p;
  if (auto it = stored.find("size"); it != stored.end() && it->is_string())
    p.size = size_from_name(it->get<std::string>()).value_or(PetSize::standard);
  if (auto it = stored.find("quiet"); it != stored.end() && it->is_boolean()) p.quiet = it->get<bool>();
  return p;
}

std::shared_ptr<PetSettings> PetSettings::open(const std::filesystem::path& dir) {
  auto settings = std::make_shared<PetSettings>();
  auto store = KvStore::open(dir, kPetPrefsStore, [](const std::string& line) { log_warning(line); });
  if (!store) {
    log_warning("the pet's size and quiet mode cannot be kept: " + store.error().message);
    return settings;
  }
  settings->store_ = *store;
  settings->prefs_ = prefs_from_json(settings->store_->data());
  return settings;
}

std::shared_ptr<PetSettings> PetSettings::in_memory(PetPrefs prefs) {
  auto settings = std::make_shared<PetSettings>();
  settings->prefs_ = prefs;
  return settings;
}

void PetSettings::set(PetPrefs prefs) {
  prefs_ = prefs;
  if (!store_) return;
  auto saved = store_->set("size", std::string(size_name(prefs.size)));
  if (saved) saved = store_->set("quiet", prefs.quiet);
  if (!saved) log_warning("the pet's size and quiet mode could not be kept: " + saved.error().message);
}

Json PetSettings::page_view() const {
  return Json{
      {"size", std::string(size_name(prefs_.size))}, {"scale", size_scale(prefs_.size)}, {"quiet", effective_quiet()}};
}

}  // namespace tw
