#include "outline.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

std::vector<MaskRect> outline_rects(const uint8_t* pixels, int width, int height, int stride,
                                    const OutlineOptions& options) {
  std::vector<MaskRect> out;
  if (!pixels || width <= 0 || height <= 0 || options.cell <= 0) return out;
  const int cell = options.cell;
  const int cols = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
  std::vector<uint8_t> drawn(size_t(cols) * rows, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      uint32_t px;
      std::memcpy(&px, row + size_t(x) * 4, 4);
      if ((px >> 24) > options.threshold) drawn[size_t(y / cell) * cols + x / cell] = 1;
    }
  }
  if (options.min_cells > 1) {
    // Connected groups of drawn cells; the small ones are cleared.
    std::vector<uint8_t> seen(drawn.size(), 0);
    std::vector<size_t> group, stack;
    for (size_t start = 0; start < drawn.size(); ++start) {
      if (!drawn[start] || seen[start]) continue;
      group.clear();
      stack.assign(1, start);
      seen[start] = 1;
      while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        group.push_back(i);
        const int r = int(i / cols), c = int(i % cols);
        for (int rr = std::max(0, r - 1); rr <= std::min(rows - 1, r + 1); ++rr)
          for (int cc = std::max(0, c - 1); cc <= std::min(cols - 1, c + 1); ++cc) {
            const size_t j = size_t(rr) * cols + cc;
            if (drawn[j] && !seen[j]) {
              seen[j] = 1;
              stack.push_back(j);
            }
          }
      }
      if (int(group.size()) < options.min_cells)
        for (size_t i : group) drawn[i] = 0;
    }
  }
  // Grow by the margin: a cell is on when a drawn cell lies within `margin` cells of it.
  const int m = std::max(0, options.margin);
  std::vector<uint8_t> on(drawn.size(), 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      if (!drawn[size_t(r) * cols + c]) continue;
      for (int rr = std::max(0, r - m); rr <= std::min(rows - 1, r + m); ++rr)
        for (int cc = std::max(0, c - m); cc <= std::min(cols - 1, c + m); ++cc) on[size_t(rr) * cols + cc] = 1;
    }
  // Runs along each row; a run equal to one directly above extends that rectangle downwards.
  std::vector<MaskRect> open;
  for (int r = 0; r < rows; ++r) {
    std::vector<MaskRect> runs;
    for (int c = 0; c < cols;) {
      if (!on[size_t(r) * cols + c]) {
        ++c;
        continue;
      }
      int start = c;
      while (c < cols && on[size_t(r) * cols + c]) ++c;
      const int x = start * cell, y = r * cell;
      runs.push_back({x, y, std::min(c * cell, width) - x, std::min(y + cell, height) - y});
    }
    std::vector<MaskRect> next;
    for (auto& run : runs) {
      auto above = std::find_if(open.begin(), open.end(), [&](const MaskRect& o) {
        return o.x == run.x && o.width == run.width && o.y + o.height == run.y;
      });
      if (above != open.end()) {
        above->height += run.height;
        next.push_back(*above);
        open.erase(above);
      } else {
        next.push_back(run);
      }
    }
    for (auto& o : open) out.push_back(o);
    open = std::move(next);
  }
  for (auto& o : open) out.push_back(o);
  std::sort(out.begin(), out.end(),
            [](const MaskRect& a, const MaskRect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return out;
}

}  // namespace tw
