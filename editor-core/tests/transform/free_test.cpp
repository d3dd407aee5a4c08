#include "transform/free.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "num.hpp"
#include "raster/scan.hpp"

namespace {

using raster::MaskRaster;
using raster::Rgba16;
using raster::Rgba16Raster;
using transform::FreeTransform;

// Opaque pixels whose colour tells their position, on a transparent raster of w x h; the
// pixels inside `opaque` only.
Rgba16Raster numbered(std::uint64_t w, std::uint64_t h, raster::Rect opaque) {
  Rgba16Raster r = raster::new_rgba16(w, h, {0, 0, 0, 0});
  for (std::size_t s = 0; s < r.slot_count(); ++s) {
    auto e = r.tile_mut(s);
    for (std::uint64_t y = r.slot_y0(s); y < std::min(h, r.slot_y0(s) + 256); ++y)
      for (std::uint64_t x = r.slot_x0(s); x < std::min(w, r.slot_x0(s) + 256); ++x)
        if (x >= opaque.x0 && x < opaque.x1 && y >= opaque.y0 && y < opaque.y1)
          e[Rgba16Raster::index_in_tile(x, y)] =
              Rgba16{static_cast<std::uint16_t>(x * 977 % 65536),
                     static_cast<std::uint16_t>(y * 613 % 65536),
                     static_cast<std::uint16_t>((x * y) % 65536), 65535};
  }
  return r;
}

FreeTransform moved(float dx, float dy) {
  FreeTransform t;
  t.offset_x = dx;
  t.offset_y = dy;
  return t;
}

TEST(FreeTransform, WholePixelMovesCopyExactly) {
  const Rgba16Raster src = numbered(300, 280, {10, 20, 290, 270});
  const Rgba16Raster base = raster::new_rgba16(300, 280, {100, 200, 300, 65535});
  // Offsets within 1e-4 of a whole number copy; scale 1 and angle 0 are required exactly.
  for (const FreeTransform t : {moved(3.00005f, -2.0f), moved(3.0f, -2.0f)}) {
    const Rgba16Raster out = transform::apply_free_transform(src, {10, 20, 290, 270}, base, t);
    for (std::uint64_t y = 0; y < 280; ++y)
      for (std::uint64_t x = 0; x < 300; ++x) {
        const bool from_src = x >= 13 && x < 293 && y >= 18 && y < 268;
        ASSERT_EQ(out.get(x, y), from_src ? src.get(x - 3, y + 2) : base.get(x, y))
            << x << "," << y;
      }
  }
  EXPECT_TRUE(transform::whole_shift(moved(3.00005f, -2.0f)).exact);
  EXPECT_FALSE(transform::whole_shift(moved(3.0002f, -2.0f)).exact);
  EXPECT_EQ(transform::whole_shift(moved(-2.99995f, 0.0f)).dx, -3);

  // The mask moves the same way and shows full coverage where it uncovers.
  MaskRaster m = raster::new_mask(300, 280, 0);
  m.tile_mut(0)[MaskRaster::index_in_tile(5, 5)] = 1234;
  const MaskRaster mm = transform::apply_to_raster(m, moved(3.00005f, -2.0f));
  EXPECT_EQ(mm.get(8, 3), 1234);
  EXPECT_EQ(mm.get(0, 100), 65535);
  EXPECT_EQ(mm.get(100, 279), 65535);
  EXPECT_EQ(mm.get(100, 100), 0);
}

TEST(FreeTransform, HalfPixelMoveAveragesOnAlphaWeightedColour) {
  // Opaque red beside transparent black: the edge turns half transparent red, never dark.
  Rgba16Raster src = raster::new_rgba16(4, 1, {0, 0, 0, 0});
  src.tile_mut(0)[0] = Rgba16{65535, 0, 0, 65535};
  src.tile_mut(0)[1] = Rgba16{0, 65535, 0, 65535};
  const Rgba16Raster base = raster::new_rgba16(4, 1, {0, 0, 0, 0});
  const Rgba16Raster out = transform::apply_free_transform(src, {0, 0, 2, 1}, base, moved(0.5f, 0));
  EXPECT_EQ(out.get(0, 0), (Rgba16{65535, 0, 0, 32768}));
  EXPECT_EQ(out.get(1, 0), (Rgba16{32768, 32768, 0, 65535}));
  EXPECT_EQ(out.get(2, 0), (Rgba16{0, 65535, 0, 32768}));
  EXPECT_EQ(out.get(3, 0), (Rgba16{0, 0, 0, 0}));
}

TEST(FreeTransform, ShrinkingTakesUpToFourByFourSamples) {
  const struct {
    float scale;
    int n;
  } table[] = {{0.2f, 4}, {0.25f, 4}, {0.3f, 4},  {0.5f, 2}, {0.8f, 2},
               {1.0f, 1}, {3.0f, 1},  {-0.5f, 2}, {0.0f, 4}};
  for (const auto& c : table) {
    FreeTransform t;
    t.scale_x = 1.0f;
    t.scale_y = c.scale;
    EXPECT_EQ(transform::supersampling(t), c.n) << c.scale;
  }
  // About pivot 0, scales 1/2 and 1/4 put the samples on the source's pixel centres: each output
  // pixel is the mean of its 2 x 2 or 4 x 4 block, colour weighted by alpha.
  Rgba16Raster src = numbered(16, 16, {0, 0, 16, 16});
  src.tile_mut(0)[Rgba16Raster::index_in_tile(1, 0)][3] = 0;
  for (const std::uint64_t n : {2u, 4u}) {
    FreeTransform t;
    t.scale_x = t.scale_y = 1.0f / static_cast<float>(n);
    const Rgba16Raster out =
        transform::apply_free_transform(src, {0, 0, 16, 16}, raster::new_rgba16(16, 16, {}), t);
    for (std::uint64_t y = 0; y < 16 / n; ++y)
      for (std::uint64_t x = 0; x < 16 / n; ++x) {
        float a = 0.0f, c[3] = {};
        for (std::uint64_t j = 0; j < n; ++j)
          for (std::uint64_t i = 0; i < n; ++i) {
            const Rgba16 p = src.get(x * n + i, y * n + j);
            const float pa = num::widen16(p[3]);
            a += pa;
            for (int k = 0; k < 3; ++k) c[k] += pa * num::widen16(p[k]);
          }
        const Rgba16 got = out.get(x, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c[k] / a * 65535.0f, 1.0f) << n << " " << x;
        EXPECT_NEAR(got[3], a / float(n * n) * 65535.0f, 1.0f) << n << " " << x << "," << y;
      }
    EXPECT_EQ(out.get(16 / n, 0), (Rgba16{0, 0, 0, 0})) << n;
  }
}

TEST(FreeTransform, ResampledPixelsAreTheSamplersOverTheBase) {
  // Turned and grown (one sample a pixel) across tile edges: each pixel is the sampler's value
  // at its inversely mapped centre, drawn over an opaque base.
  const Rgba16Raster src = numbered(600, 300, {0, 0, 600, 300});
  const Rgba16Raster base = raster::new_rgba16(600, 300, {1000, 2000, 3000, 65535});
  FreeTransform t;
  t.pivot_x = 300.0f;
  t.pivot_y = 150.0f;
  t.scale_x = t.scale_y = 1.5f;
  t.angle = 0.3f;
  t.offset_x = 7.25f;
  const Rgba16Raster out = transform::apply_free_transform(src, {0, 0, 600, 300}, base, t);
  const float c = std::cos(t.angle), s = std::sin(t.angle);
  for (std::uint64_t y = 0; y < 300; y += 7)
    for (std::uint64_t x = 0; x < 600; x += 5) {
      const float ex = static_cast<float>(x) + 0.5f - t.pivot_x - t.offset_x,
                  ey = static_cast<float>(y) + 0.5f - t.pivot_y - t.offset_y;
      const raster::Rgba p = transform::sample(src, (ex * c + ey * s) / t.scale_x + t.pivot_x,
                                               (ey * c - ex * s) / t.scale_y + t.pivot_y);
      Rgba16 want = base.get(x, y);
      if (p[3] > 0.0f) {
        const float a = p[3], out_a = 1.0f * (1.0f - a) + a;
        for (int k = 0; k < 3; ++k)
          want[k] = num::quant16(((1.0f - a) * 1.0f * num::widen16(want[k]) + a * p[k]) / out_a);
        want[3] = num::quant16(out_a);
      }
      ASSERT_EQ(out.get(x, y), want) << x << "," << y;
    }
}

TEST(FreeTransform, ZeroScaleAndMissedPixelsKeepTheBase) {
  const Rgba16Raster src = numbered(600, 300, {0, 0, 100, 100});
  const Rgba16Raster base = numbered(600, 300, {0, 0, 600, 300});
  FreeTransform flat;
  flat.scale_x = 0.0f;
  const Rgba16Raster same = transform::apply_free_transform(src, {0, 0, 100, 100}, base, flat);
  for (std::size_t s = 0; s < base.slot_count(); ++s) EXPECT_EQ(same.tile_id(s), base.tile_id(s));
  const MaskRaster full = transform::apply_to_raster(raster::new_mask(50, 50, 7), flat);
  EXPECT_EQ(full.get(10, 10), 65535);
  EXPECT_EQ(full.get(49, 49), 65535);

  // A small turn near the top left: tiles far from it stay the base's own, and a pixel whose
  // samples all miss the source keeps its base value exactly.
  FreeTransform t;
  t.pivot_x = t.pivot_y = 50.0f;
  t.angle = 0.1f;
  const Rgba16Raster out = transform::apply_free_transform(src, {0, 0, 100, 100}, base, t);
  EXPECT_EQ(out.tile_id(2), base.tile_id(2));
  EXPECT_NE(out.tile_id(0), base.tile_id(0));
  EXPECT_EQ(out.get(200, 200), base.get(200, 200));
  EXPECT_EQ(out.get(0, 0), base.get(0, 0));  // a turned corner leaves the old corner uncovered
}

TEST(FreeTransform, TurnedMaskSamplesItsCentres) {
  MaskRaster m = raster::new_mask(10, 10, 0);
  for (std::uint64_t x = 0; x < 10; ++x) m.tile_mut(0)[MaskRaster::index_in_tile(x, 2)] = 65535;
  FreeTransform t;  // a quarter turn about the centre takes row 2 to column 7
  t.pivot_x = t.pivot_y = 5.0f;
  t.angle = std::numbers::pi_v<float> / 2.0f;
  const MaskRaster out = transform::apply_to_raster(m, t);
  EXPECT_EQ(out.get(7, 4), 65535);
  EXPECT_EQ(out.get(6, 4), 0);
  EXPECT_EQ(out.get(2, 4), 0);
}

TEST(FreeTransform, ContentBoundsCountAlphaAboveHalfAnEightBitStep) {
  for (const auto& [alpha, counts] : {std::pair{128, false}, std::pair{129, true}}) {
    Rgba16Raster r = raster::new_rgba16(300, 300, {0, 0, 0, 0});
    r.tile_mut(1)[Rgba16Raster::index_in_tile(260, 7)] =
        Rgba16{1, 2, 3, static_cast<std::uint16_t>(alpha)};
    const raster::Rect b = transform::content_bounds(r);
    EXPECT_EQ(b.x0 < b.x1, counts) << alpha;
    if (counts) {
      EXPECT_EQ(b, (raster::Rect{260, 7, 261, 8}));
    }
  }
}

TEST(FreeTransform, SamplerReadsPixelCentresAndFadesAtCorners) {
  Rgba16Raster r = raster::new_rgba16(2, 2, {0, 0, 0, 0});
  r.tile_mut(0)[0] = Rgba16{65535, 0, 32768, 65535};
  const raster::Rgba at_centre = transform::sample(r, 0.5f, 0.5f);
  EXPECT_FLOAT_EQ(at_centre[0], 1.0f);
  EXPECT_FLOAT_EQ(at_centre[2], num::widen16(32768));
  EXPECT_FLOAT_EQ(at_centre[3], 1.0f);
  const raster::Rgba at_corner = transform::sample(r, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(at_corner[0], 1.0f);
  EXPECT_FLOAT_EQ(at_corner[3], 0.25f);
  EXPECT_EQ(transform::sample(r, 5.0f, 5.0f), (raster::Rgba{0, 0, 0, 0}));
}

}  // namespace
