#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// Physical pixels are device pixels; logical = physical / scale factor.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool primary = false;  // the desktop's main monitor (at most one is)
  // The part that panels and docks leave free; unknown means the whole monitor.
  std::optional<PhysicalRect> work_area;

  // The work area, or the whole monitor when none is known.
  PhysicalRect usable() const { return work_area.value_or(PhysicalRect{position, size}); }
};

}  // namespace tw
