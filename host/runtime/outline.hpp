#pragma once
// Where a transparent picture is drawn, as a few rectangles: the outline that cuts a window to
// its content on a screen without compositing, where see-through pixels would show black.
#include <cstdint>
#include <vector>

namespace tw {

struct MaskRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MaskRect&) const = default;
};

struct OutlineOptions {
  int cell = 4;            // pixels per side of one cell of the outline
  int margin = 1;          // cells added around what is drawn, for parts that move in between
  uint8_t threshold = 64;  // alpha above which a pixel counts as drawn (fainter glow stays out)
  // Drawn cells touching fewer than this many others (8-connected, itself included) are left
  // out: specks such as drifting particles, not a part of the picture one aims at.
  int min_cells = 0;
};

// `pixels`: 32-bit pixels with alpha in the top byte (cairo's ARGB32), `stride` bytes a row.
// The cells holding a drawn pixel, grown by the margin and kept inside the picture, as
// rectangles merged along rows and then down columns, top to bottom.
std::vector<MaskRect> outline_rects(const uint8_t* pixels, int width, int height, int stride,
                                    const OutlineOptions& options = {});

}  // namespace tw
