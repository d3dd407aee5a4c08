/*
 * Checks 16-bit RGBA and mask resizing by building small rasters from per-pixel formulas, resizing
 * them and reading back pixels or tile ids. A float resample of the same picture serves as the
 * reference for general content. Flat, transparent and sharp-edged inputs have results known in
 * advance, so those are compared exactly. Tile ids show whether storage is shared, which pixel
 * values alone could not reveal.
 */
#include "transform/resize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "raster/build.hpp"
#include "raster/lanczos.hpp"
#include "raster/pack.hpp"

namespace {

using raster::Rgba16;

// Every fifth column has alpha 0 but keeps its colour, so a resize that ignored alpha would bleed
// that colour into its neighbours. Elsewhere alpha runs from 20000 to at most 65534, so the sum
// fits 16 bits.
raster::Rgba16Raster picture(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<Rgba16>(w, h, Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
    const auto a = static_cast<std::uint16_t>(x % 5 == 0 ? 0 : 20000 + (y * 977) % 45535);
    return Rgba16{static_cast<std::uint16_t>((x * 2311) % 65536),
                  static_cast<std::uint16_t>((y * 4099) % 65536),
                  static_cast<std::uint16_t>(((x + y) * 613) % 65536), a};
  });
}

// Collapses repeated ids, so a result of size 1 means all slots point at one tile.
std::set<std::uint64_t> tile_ids(const raster::Rgba16Raster& r) {
  std::set<std::uint64_t> ids;
  for (std::size_t s = 0; s < r.slot_count(); ++s) ids.insert(r.tile_id(s));
  return ids;
}

TEST(Resize, UnchangedSizeSharesTilesAndZeroSidesCountAsOne) {
  const raster::Rgba16Raster src = picture(300, 20);
  const raster::Rgba16Raster same = transform::resize_rgba16(src, 300, 20);
  // Equal ids prove the tiles are reused; a copy with equal pixels would fail here.
  for (std::size_t s = 0; s < src.slot_count(); ++s) EXPECT_EQ(same.tile_id(s), src.tile_id(s));
  const raster::Rgba16Raster dot = transform::resize_rgba16(src, 0, 0);
  EXPECT_EQ(dot.width(), 1u);
  EXPECT_EQ(dot.height(), 1u);
  // Raising a zero side to one applies to the requested size only: an empty source stays empty
  // whatever is asked for.
  const raster::Rgba16Raster empty;
  EXPECT_EQ(transform::resize_rgba16(empty, 40, 40).width(), 0u);
}

// Both passes against the float resize of the same picture, down and up, across band edges.
TEST(Resize, MatchesTheFloatResizeOfTheSamePicture) {
  const raster::Rgba16Raster src = picture(700, 530);
  const raster::RgbaRaster as_float = raster::rgba16_to_rgba(src);
  // Halving, enlarging by 1.5, and a mixed case that shrinks the width from 700 to 123 while
  // stretching the height from 530 to 600.
  const struct { std::uint64_t w, h; } sizes[] = {{350, 265}, {1050, 795}, {123, 600}};
  for (const auto& k : sizes) {
    const raster::Rgba16Raster got = transform::resize_rgba16(src, k.w, k.h);
    const raster::RgbaRaster want = raster::resample_image(as_float, k.w, k.h);
    ASSERT_EQ(got.width(), k.w);
    ASSERT_EQ(got.height(), k.h);
    int worst = 0;
    for (std::uint64_t y = 0; y < k.h; y += 7)
      for (std::uint64_t x = 0; x < k.w; x += 3) {
        const Rgba16 g = got.get(x, y);
        const raster::Rgba f = want.get(x, y);
        // The float result is not limited to 0..1, so it is clamped before scaling. An alpha of
        // 0.5 becomes int(32767.5 + 0.5) = 32768.
        const float a = std::clamp(f[3], 0.0f, 1.0f);
        if (a <= 1e-6f) {
          EXPECT_EQ(g, (Rgba16{0, 0, 0, 0}));
          continue;
        }
        // The alpha decides how exactly colour survives: a faint pixel divides by little.
        worst = std::max(worst, std::abs(int(g[3]) - int(a * 65535.0f + 0.5f)));
        if (a > 0.25f)
          for (int c = 0; c < 3; ++c)
            worst = std::max(
                worst, std::abs(int(g[c]) - int(std::clamp(f[c], 0.0f, 1.0f) * 65535.0f + 0.5f)));
      }
    EXPECT_LE(worst, 8) << k.w << " x " << k.h;
  }
}

TEST(Resize, TransparentStaysSharedAndEdgesKeepTheirColour) {
  // The colour is nonzero under zero alpha, so the all-zero pixel expected below shows that hidden
  // colour is dropped.
  const raster::Rgba16Raster clear = raster::new_rgba16(900, 600, Rgba16{65535, 0, 65535, 0});
  const raster::Rgba16Raster small = transform::resize_rgba16(clear, 450, 700);
  EXPECT_EQ(tile_ids(small).size(), 1u);
  EXPECT_EQ(small.get(10, 10), (Rgba16{0, 0, 0, 0}));

  // Opaque red on the left, transparent green on the right: no green fringe and no darkening,
  // and the lobes' overshoot at the sharp edge stays inside 0..65535.
  const raster::Rgba16Raster half =
      raster::build_tiles<Rgba16>(64, 8, Rgba16{}, [](std::uint64_t x, std::uint64_t) {
        return x < 32 ? Rgba16{65535, 0, 0, 65535} : Rgba16{0, 65535, 0, 0};
      });
  for (const std::uint64_t w : {24u, 100u, 193u}) {
    const raster::Rgba16Raster r = transform::resize_rgba16(half, w, 8);
    for (std::uint64_t x = 0; x < w; ++x) {
      const Rgba16 p = r.get(x, 4);
      // Fully transparent pixels carry no meaningful colour; every other one, however faint, must
      // be pure red.
      if (p[3] == 0) continue;
      EXPECT_EQ(p[0], 65535) << w << " " << x;
      EXPECT_EQ(p[1], 0) << w << " " << x;
    }
    EXPECT_EQ(r.get(0, 4)[3], 65535);
    EXPECT_EQ(r.get(w - 1, 4)[3], 0);
  }
}

TEST(Resize, FullMaskStaysFullAndMaskEdgesAreClamped) {
  const raster::MaskRaster full = raster::new_mask(500, 300, 65535);
  const raster::MaskRaster r = transform::resize_mask(full, 777, 123);
  // No tolerance here: filter weights that summed to slightly less than one would already show as
  // 65534.
  for (std::uint64_t y = 0; y < 123; y += 11)
    for (std::uint64_t x = 0; x < 777; x += 13) ASSERT_EQ(r.get(x, y), 65535);
  const raster::MaskRaster step = raster::build_tiles<std::uint16_t>(
      40, 4, 0, [](std::uint64_t x, std::uint64_t) { return x < 20 ? 65535 : 0; });
  // Tripling the width moves the edge from x = 20 to x = 60, so columns 58 and 62 lie close on
  // either side of it.
  const raster::MaskRaster up = transform::resize_mask(step, 120, 4);
  // The overshoot just inside each side of the edge is clamped rather than wrapped.
  EXPECT_EQ(up.get(58, 1), 65535);
  EXPECT_EQ(up.get(62, 1), 0);
  EXPECT_EQ(up.get(0, 1), 65535);
}

}  // namespace
