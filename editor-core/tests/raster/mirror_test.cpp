#include "raster/mirror.hpp"

#include <gtest/gtest.h>

#include "raster/build.hpp"

namespace mirror_test {

using raster::FlipInRect;
using raster::FlipMode;
using raster::MaskRaster;
using raster::Rect;
using raster::Rgba16;
using raster::Rgba16Raster;

void put(Rgba16Raster& r, std::uint64_t x, std::uint64_t y, Rgba16 v) {
  r.tile_mut(r.slot_of(x, y))[Rgba16Raster::index_in_tile(x, y)] = v;
}
void put(MaskRaster& m, std::uint64_t x, std::uint64_t y, std::uint16_t v) {
  m.tile_mut(m.slot_of(x, y))[MaskRaster::index_in_tile(x, y)] = v;
}

// Opaque pixels whose red tells x and green tells y.
Rgba16Raster numbered(std::uint64_t w, std::uint64_t h) {
  Rgba16Raster r = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      put(r, x, y, {std::uint16_t(x * 100), std::uint16_t(y * 100), 7, 65535});
  return r;
}

TEST(FlipInRect, MirrorsWithinTheBoxAndNowhereElse) {
  const Rgba16Raster src = numbered(8, 6);
  struct Case {
    bool horizontal;
    Rect box;
  };
  for (const Case c :
       {Case{true, {0, 0, 8, 6}}, Case{false, {0, 0, 8, 6}}, Case{true, {1, 2, 5, 4}},
        Case{false, {2, 1, 7, 5}}, Case{true, {3, 0, 100, 100}}}) {
    FlipInRect f;
    f.horizontal = c.horizontal;
    f.box = c.box;
    const Rgba16Raster out = raster::flip_in_rect_rgba16(src, f);
    const std::uint64_t x1 = std::min<std::uint64_t>(c.box.x1, 8);
    const std::uint64_t y1 = std::min<std::uint64_t>(c.box.y1, 6);
    for (std::uint64_t y = 0; y < 6; ++y)
      for (std::uint64_t x = 0; x < 8; ++x) {
        const bool in = x >= c.box.x0 && x < x1 && y >= c.box.y0 && y < y1;
        const std::uint64_t mx = in && c.horizontal ? c.box.x0 + x1 - 1 - x : x;
        const std::uint64_t my = in && !c.horizontal ? c.box.y0 + y1 - 1 - y : y;
        EXPECT_EQ(out.get(x, y), src.get(mx, my)) << x << "," << y;
      }
  }
}

TEST(FlipInRect, WholeModeThroughASelection) {
  // Row of 4: the selection covers x = 0 fully, x = 1 half, nothing else.
  Rgba16Raster src = raster::new_rgba16(4, 1, {0, 0, 0, 65535});
  put(src, 0, 0, {65535, 0, 0, 65535});
  put(src, 1, 0, {0, 65535, 0, 65535});
  MaskRaster m = raster::new_mask(4, 1, 0);
  put(m, 0, 0, 65535);
  put(m, 1, 0, 32768);
  FlipInRect f;
  f.box = {0, 0, 2, 1};
  f.mask = &m;
  const Rgba16Raster out = raster::flip_in_rect_rgba16(src, f);
  // x = 0 is fully selected and takes x = 1's green at half amount over a cleared backdrop.
  EXPECT_EQ(out.get(0, 0), (Rgba16{0, 65535, 0, 32768}));
  // x = 1 keeps half its alpha and takes x = 0's red fully: an opaque source replaces it.
  EXPECT_EQ(out.get(1, 0), (Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(out.get(2, 0), src.get(2, 0));
  // Without a mask, a transparent mirrored source leaves the pixel's colour with alpha 0.
  Rgba16Raster clear = raster::new_rgba16(2, 1, {100, 200, 300, 65535});
  put(clear, 1, 0, {9, 9, 9, 0});
  FlipInRect g;
  g.box = {0, 0, 2, 1};
  const Rgba16Raster out2 = raster::flip_in_rect_rgba16(clear, g);
  EXPECT_EQ(out2.get(0, 0), (Rgba16{100, 200, 300, 0}));
  EXPECT_EQ(out2.get(1, 0), (Rgba16{100, 200, 300, 65535}));
}

TEST(FlipInRect, ChannelModeMovesOneChannelAndLeavesTheFill) {
  const Rgba16Raster src = numbered(6, 1);
  MaskRaster m = raster::new_mask(6, 1, 0);
  put(m, 1, 0, 65535);  // only x = 1 selected inside the box 0..4
  FlipInRect f;
  f.box = {0, 0, 4, 1};
  f.mask = &m;
  f.mode = FlipMode::Channels;
  f.flags = {true, false, false};
  f.fill = {1.0f, 0.0f, 0.0f};
  const Rgba16Raster out = raster::flip_in_rect_rgba16(src, f);
  // x = 1 gets no mirrored content (x = 2 is unselected): red takes the fill value.
  EXPECT_EQ(out.get(1, 0), (Rgba16{65535, 100 * 0, 7, 65535}));
  // x = 2 receives x = 1's red; green, blue and alpha stay its own.
  EXPECT_EQ(out.get(2, 0), (Rgba16{100, 0, 7, 65535}));
  EXPECT_EQ(out.get(0, 0), src.get(0, 0));
  EXPECT_EQ(out.get(3, 0), src.get(3, 0));
  // No selection: the red channel alone is mirrored over the whole box.
  FlipInRect g = f;
  g.mask = nullptr;
  const Rgba16Raster all = raster::flip_in_rect_rgba16(src, g);
  for (std::uint64_t x = 0; x < 4; ++x)
    EXPECT_EQ(all.get(x, 0), (Rgba16{std::uint16_t((3 - x) * 100), 0, 7, 65535})) << x;
}

TEST(FlipInRect, TilesOutsideTheBoxStayShared) {
  const Rgba16Raster src = raster::new_rgba16(700, 600, {1, 2, 3, 65535});
  MaskRaster m = raster::new_mask(700, 600, 0);
  put(m, 300, 300, 65535);
  FlipInRect f;
  f.box = {290, 290, 310, 310};  // inside the middle tile
  f.mask = &m;
  const Rgba16Raster out = raster::flip_in_rect_rgba16(src, f);
  const MaskRaster mm = raster::mirror_mask_in_rect(m, true, f.box);
  for (std::size_t s = 0; s < src.slot_count(); ++s) {
    const bool middle = s == src.slot_of(300, 300);
    EXPECT_EQ(out.tile_id(s) == src.tile_id(s), !middle) << s;
    EXPECT_EQ(mm.tile_id(s) == m.tile_id(s), !middle) << s;
  }
  EXPECT_EQ(mm.get(300, 300), 0);
  EXPECT_EQ(mm.get(299, 300), 65535);  // 290 + 310 - 1 - 300
  EXPECT_EQ(m.get(300, 300), 65535);   // the source is untouched
}

}  // namespace mirror_test
