#include "runtime/outline.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace tw;

namespace {

// A transparent picture of w x h with the given pixels drawn at `alpha`.
struct Picture {
  int w, h;
  std::vector<uint32_t> px;
  Picture(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * h_, 0) {}
  void draw(int x, int y, uint32_t alpha = 255) { px[size_t(y) * w + x] = alpha << 24 | 0x102030; }
  std::vector<MaskRect> outline(OutlineOptions o = {}) const {
    return outline_rects(reinterpret_cast<const uint8_t*>(px.data()), w, h, w * 4, o);
  }
};

}  // namespace

TEST(Outline, NothingDrawnNothingShown) {
  Picture p(16, 16);
  p.draw(3, 3, 10);  // fainter than the threshold
  EXPECT_TRUE(p.outline().empty());
  EXPECT_TRUE(outline_rects(nullptr, 16, 16, 64).empty());
}

TEST(Outline, OneDotGrowsByTheMarginAndStaysInside) {
  Picture p(16, 16);
  p.draw(5, 5);
  // Cell (1,1) and its neighbours: x and y 0..11.
  EXPECT_EQ(p.outline(), (std::vector<MaskRect>{{0, 0, 12, 12}}));
  Picture corner(10, 10);
  corner.draw(9, 9);
  // Cells of 4 px on a 10 px picture: the last one is 2 px wide and the outline ends there.
  EXPECT_EQ(corner.outline(), (std::vector<MaskRect>{{4, 4, 6, 6}}));
  EXPECT_EQ(corner.outline({.cell = 4, .margin = 0}), (std::vector<MaskRect>{{8, 8, 2, 2}}));
}

TEST(Outline, ShapesBecomeFewRectangles) {
  // Two separate blobs and a ring-like gap between them.
  Picture p(40, 8);
  for (int y = 0; y < 8; ++y) {
    p.draw(1, y);
    p.draw(30, y);
  }
  auto rects = p.outline({.cell = 4, .margin = 0});
  EXPECT_EQ(rects, (std::vector<MaskRect>{{0, 0, 4, 8}, {28, 0, 4, 8}}));
  // Every drawn pixel is inside the outline; the gap between the blobs is not.
  auto inside = [&](int x, int y) {
    for (auto& r : rects)
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    return false;
  };
  EXPECT_TRUE(inside(1, 7));
  EXPECT_TRUE(inside(30, 0));
  EXPECT_FALSE(inside(15, 4));
}

TEST(Outline, StrideLongerThanTheRow) {
  const int w = 4, h = 4, stride = 32;
  std::vector<uint8_t> bytes(size_t(stride) * h, 0);
  uint32_t drawn = 0xff000000u;
  std::memcpy(&bytes[size_t(2) * stride + 3 * 4], &drawn, 4);
  // Padding past the row's end holds garbage, which must not count.
  for (int y = 0; y < h; ++y) std::memset(&bytes[size_t(y) * stride + w * 4], 0xff, stride - w * 4);
  EXPECT_EQ(outline_rects(bytes.data(), w, h, stride, {.cell = 2, .margin = 0}), (std::vector<MaskRect>{{2, 2, 2, 2}}));
}

TEST(Outline, SpecksBelowTheSmallestGroupAreLeftOut) {
  // A body of 3 x 4 cells (12), a speck of one cell, and a pair of touching cells diagonally.
  Picture p(40, 40);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 12; ++x) p.draw(x, y);
  p.draw(30, 2);
  p.draw(25, 33);
  p.draw(29, 37);  // cell (7, 9) touches cell (6, 8) at a corner
  const OutlineOptions keep_all{.cell = 4, .margin = 0};
  EXPECT_EQ(p.outline(keep_all).size(), 4u);
  // Groups of fewer than 3 cells go; the body of 12 stays, whole.
  EXPECT_EQ(p.outline({.cell = 4, .margin = 0, .min_cells = 3}), (std::vector<MaskRect>{{0, 0, 12, 16}}));
  // The pair counts as one group of 2: kept when 2 are enough, the lone speck not.
  EXPECT_EQ(p.outline({.cell = 4, .margin = 0, .min_cells = 2}),
            (std::vector<MaskRect>{{0, 0, 12, 16}, {24, 32, 4, 4}, {28, 36, 4, 4}}));
  // A body smaller than the bound goes too.
  EXPECT_TRUE(p.outline({.cell = 4, .margin = 0, .min_cells = 13}).empty());
}
