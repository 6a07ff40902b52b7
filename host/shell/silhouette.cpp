/*
 * Turns a picture's alpha channel into a short list of rectangles in pixel coordinates. The
 * picture is divided into square cells, and one pixel above the threshold marks its whole cell.
 * The marked cells are then widened by the margin into a second grid. That grid is scanned row by
 * row, joining neighbouring cells into runs and stacking equal runs into taller rectangles.
 */
#include "silhouette.hpp"

#include <algorithm>
#include <cstring>

namespace tw {

std::vector<MaskRect> silhouette(const uint8_t* pixels, int width, int height, int stride,
                                 const SilhouetteOptions& options) {
  std::vector<MaskRect> out;
  if (!pixels || width <= 0 || height <= 0 || options.cell <= 0) return out;
  const int cell = options.cell;
  // Rounds up so a partial cell at the right or bottom edge counts: width 10 with cell 4 gives 3
  // columns.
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
  // Grow by the margin: a cell is on when a drawn cell lies within `margin` cells of it.
  const int m = std::max(0, options.margin);
  // A separate grid, because growing in place would let newly added cells grow again.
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
      // Clips the last partial cell: with width 10 and cell 4, cells 1 to 2 give x 4 and width 10
      // - 4 = 6.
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
        // Taken out once continued, so whatever is left in `open` after this loop has ended and
        // goes to the output.
        open.erase(above);
      } else {
        next.push_back(run);
      }
    }
    for (auto& o : open) out.push_back(o);
    open = std::move(next);
  }
  for (auto& o : open) out.push_back(o);
  // Rectangles are output when they end, so a tall one can follow a shorter one that starts lower.
  std::sort(out.begin(), out.end(), [](const MaskRect& a, const MaskRect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return out;
}

}  // namespace tw
