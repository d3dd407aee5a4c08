/*
 * Checks which pixels retouch::patch_tool heals, which rectangle it returns and when it declines
 * to act. The tests pass a target, a source holding the picture as it was before the call, a
 * selection mask and an offset. With the destination flag false the selection is healed from the
 * offset place; with true the offset place is healed from the selection.
 */
#include "retouch/patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "images.hpp"

namespace {

using retouchtest::flat;
using retouchtest::grey;
using retouchtest::image;
using retouchtest::rgba16;

raster::MaskRaster square_mask(std::uint64_t w, std::uint64_t h, raster::Rect r, std::uint16_t v) {
  auto m = raster::new_mask(w, h, 0);
  // Only tile 0 is written, so r must lie inside the first tile; its x1 and y1 are exclusive.
  for (std::uint64_t y = r.y0; y < r.y1; ++y)
    for (std::uint64_t x = r.x0; x < r.x1; ++x) m.tile_mut(0)[m.index_in_tile(x, y)] = v;
  return m;
}

TEST(PatchTool, NothingHappens) {
  const auto src = image(100, 80, flat);
  const auto sel = square_mask(100, 80, {10, 10, 20, 20}, 65535);
  struct Case {
    const char* name;
    raster::Rgba16Raster source;
    raster::MaskRaster mask;
    std::int64_t dx, dy;
  };
  const Case cases[] = {
      {"zero offset", src, sel, 0, 0},
      {"2 x 100", image(2, 100, flat), raster::new_mask(2, 100, 65535), 1, 0},
      {"weak selection", src, square_mask(100, 80, {10, 10, 20, 20}, 65), 30, 0},
      {"mask of another size", src, square_mask(90, 80, {10, 10, 20, 20}, 65535), 30, 0},
      {"moved off the image", src, sel, 0, 500},
  };
  for (const Case& c : cases)
    for (const bool destination : {false, true}) {
      // Source mode heals the selection itself, which is still on the image here, so the refusal
      // is expected only when the drop place is the target.
      if (!destination && std::string_view(c.name) == "moved off the image") continue;
      raster::Rgba16Raster target = c.source;
      EXPECT_FALSE(retouch::patch_tool(target, c.source, c.mask, c.dx, c.dy, destination, false))
          << c.name << " " << destination;
      // The target starts as a copy sharing its tiles, so an equal id shows that the tile was not
      // even detached for writing.
      EXPECT_EQ(target.tile_id(0), c.source.tile_id(0)) << c.name;
    }
}

TEST(PatchTool, SourceModeRepairsTheSelectionFromTheDropPlace) {
  auto target = image(100, 80, flat);
  for (std::uint64_t y = 12; y < 18; ++y)
    for (std::uint64_t x = 12; x < 18; ++x)
      target.tile_mut(0)[target.index_in_tile(x, y)] = rgba16(0.9f, 0.9f, 0.9f, 1);
  const raster::Rgba16Raster source = target;
  const auto sel = square_mask(100, 80, {10, 10, 20, 20}, 65535);
  const auto rect = retouch::patch_tool(target, source, sel, 40, 5, false, false);
  ASSERT_TRUE(rect);
  // The selection 10 to 20 grown by a frame of two pixels on each side: 8 to 22.
  EXPECT_EQ(*rect, (raster::Rect{8, 8, 22, 22}));
  EXPECT_NEAR(grey(target, 15, 15), 0.4f, 0.002f);
  // A half-covered pixel moves half-way to the healed colour.
  auto soft = square_mask(100, 80, {10, 10, 20, 20}, 65535);
  for (std::uint64_t x = 10; x < 20; ++x) soft.tile_mut(0)[soft.index_in_tile(x, 12)] = 32768;
  raster::Rgba16Raster half = source;
  ASSERT_TRUE(retouch::patch_tool(half, source, soft, 40, 5, false, false));
  // The weight 32768 / 65535 is about 0.5, so 0.9 moves half-way to the healed 0.4, giving 0.65.
  EXPECT_NEAR(grey(half, 15, 12), 0.65f, 0.003f);
}

TEST(PatchTool, DestinationModeLaysTheSelectionsTextureAtTheDropPlace) {
  auto target = image(120, 80, flat);
  // A checker inside the selection, flat around it.
  for (std::uint64_t y = 12; y < 28; ++y)
    for (std::uint64_t x = 12; x < 28; ++x) {
      const float v = ((x + y) % 2) ? 0.7f : 0.1f;
      target.tile_mut(0)[target.index_in_tile(x, y)] = rgba16(v, v, v, 1);
    }
  const raster::Rgba16Raster source = target;
  const auto sel = square_mask(120, 80, {10, 10, 30, 30}, 65535);
  const auto rect = retouch::patch_tool(target, source, sel, 60, 20, true, false);
  ASSERT_TRUE(rect);
  // In x, 10 + 60 - 2 = 68 and 30 + 60 + 2 = 92; in y, 10 + 20 - 2 = 28 and 30 + 20 + 2 = 52.
  EXPECT_EQ(*rect, (raster::Rect{68, 28, 92, 52}));
  float worst = 0.0f;
  for (std::uint64_t y = 12; y < 28; ++y)
    for (std::uint64_t x = 12; x < 28; ++x)
      worst = std::max(worst, std::fabs(grey(target, x + 60, y + 20) - grey(source, x, y)));
  // The selection's rim and the drop place are both flat 0.4, so no tone shift is blended in and
  // the checker must arrive unchanged.
  EXPECT_LT(worst, 0.003f);
  // The selection's own place keeps its content.
  EXPECT_EQ(target.get(15, 15), source.get(15, 15));
  // Dropped partly off the image: only what lands inside is healed.
  raster::Rgba16Raster edge = source;
  const auto cut = retouch::patch_tool(edge, source, sel, 100, 0, true, false);
  ASSERT_TRUE(cut);
  // The right side would reach 30 + 100 + 2 = 132 and is cut to the image width, 120.
  EXPECT_EQ(*cut, (raster::Rect{108, 8, 120, 32}));
}

}  // namespace
