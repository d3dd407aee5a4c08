#include "transform/free.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>

#include "num.hpp"
#include "raster/build.hpp"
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

// Pixels of every coverage in patches: opaque runs long enough for whole rows of blocks, see-
// through ones and holes, colours that tell the position.
Rgba16Raster patched(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<Rgba16>(w, h, Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
    const std::uint64_t patch = (x / 37 + y / 29) % 4;
    const auto alpha = static_cast<std::uint16_t>(
        patch == 0 ? 0 : (patch == 1 ? (x * 131 + y * 71) % 65536 : 65535));
    return Rgba16{static_cast<std::uint16_t>(x * 977 % 65536),
                  static_cast<std::uint16_t>(y * 613 % 65536),
                  static_cast<std::uint16_t>((x * y) % 65536), alpha};
  });
}

// Source-over of sample p onto base pixel b, as the transform draws it.
Rgba16 drawn_over(Rgba16 b, const raster::Rgba& p) {
  const float ab = num::widen16(b[3]), a = p[3], out_a = ab * (1.0f - a) + a;
  for (int k = 0; k < 3; ++k)
    b[k] = num::quant16(((1.0f - a) * ab * num::widen16(b[k]) + a * p[k]) / out_a);
  b[3] = num::quant16(out_a);
  return b;
}

// Where output point (x, y) comes from in the source.
std::array<float, 2> inverse(const FreeTransform& t, float x, float y) {
  const float c = std::cos(t.angle), s = std::sin(t.angle);
  const float ex = x - t.pivot_x - t.offset_x, ey = y - t.pivot_y - t.offset_y;
  return {(ex * c + ey * s) / t.scale_x + t.pivot_x, (ey * c - ex * s) / t.scale_y + t.pivot_y};
}

TEST(FreeTransform, ResampledPixelsAreTheSamplersOverTheBase) {
  // Across tile edges, grown (one sample a pixel) and shrunk (n x n samples a pixel): each pixel
  // is the alpha-weighted mean of the sampler's values at its samples' inversely mapped points,
  // drawn over the base, to the bit.
  const Rgba16Raster opaque = numbered(600, 300, {0, 0, 600, 300}), mixed = patched(600, 300);
  const Rgba16Raster solid_base = raster::new_rgba16(600, 300, {1000, 2000, 3000, 65535});
  const Rgba16Raster clear_base = raster::new_rgba16(600, 300, {40000, 2000, 9000, 20000});
  const auto turned = [](float scale_x, float scale_y, float angle) {
    FreeTransform t;
    t.pivot_x = 300.0f;
    t.pivot_y = 150.0f;
    t.scale_x = scale_x;
    t.scale_y = scale_y;
    t.angle = angle;
    t.offset_x = 7.25f;
    t.offset_y = -3.5f;
    return t;
  };
  const struct {
    const char* what;
    const Rgba16Raster& src;
    const Rgba16Raster& base;
    FreeTransform t;
  } cases[] = {
      {"grown, opaque", opaque, solid_base, turned(1.5f, 1.5f, 0.3f)},
      {"shrunk, patches over a see-through base", mixed, clear_base, turned(0.7f, 0.6f, -0.5f)},
      {"shrunk far and flipped", mixed, solid_base, turned(-0.3f, 0.45f, 2.0f)},
  };
  for (const auto& [what, src, base, t] : cases) {
    SCOPED_TRACE(what);
    const Rgba16Raster out = transform::apply_free_transform(src, {0, 0, 600, 300}, base, t);
    const int n = transform::supersampling(t);
    for (std::uint64_t y = 0; y < 300; y += 3)
      for (std::uint64_t x = 0; x < 600; ++x) {
        float sum_a = 0.0f;
        std::array<float, 3> sum_c{};
        for (int k = 0; k < n * n; ++k) {
          const auto [sx, sy] =
              inverse(t, static_cast<float>(x) + (static_cast<float>(k % n) + 0.5f) / n,
                      static_cast<float>(y) + (static_cast<float>(k / n) + 0.5f) / n);
          const raster::Rgba p = transform::sample(src, sx, sy);
          sum_a += p[3];
          for (std::size_t c = 0; c < 3; ++c) sum_c[c] += p[3] * p[c];
        }
        const float a = sum_a / static_cast<float>(n * n);
        Rgba16 want = base.get(x, y);
        if (a > 0.0f)
          want = drawn_over(want, {sum_c[0] / sum_a, sum_c[1] / sum_a, sum_c[2] / sum_a, a});
        ASSERT_EQ(out.get(x, y), want) << x << "," << y;
      }
  }
}

TEST(FreeTransform, WindowBlocksAreTheirCentresSampledFromTheirLevel) {
  // Each block of a coarse window is the sampler's value at its centre's inversely mapped point
  // in the level it reads, drawn over the base, or the sample's colour where it covers to
  // within half a 16-bit step; to the bit, over patches of every coverage and tile edges. The
  // base differs from pixel to pixel, so that a block drawn over (or left showing) another
  // pixel's base shows.
  constexpr std::uint64_t W = 900, H = 700;
  const Rgba16Raster src = patched(W, H);
  const Rgba16Raster base =
      raster::build_tiles<Rgba16>(W, H, Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        return Rgba16{static_cast<std::uint16_t>(x * 331 % 65536),
                      static_cast<std::uint16_t>(y * 977 % 65536),
                      static_cast<std::uint16_t>((x + y) * 53 % 65536),
                      static_cast<std::uint16_t>(20000 + (x * 7 + y * 13) % 40000)};
      });
  const Rgba16Raster shown = raster::new_rgba16(W, H, {1, 2, 3, 4});
  transform::Levels levels(src);
  FreeTransform t;
  t.pivot_x = 450.0f;
  t.pivot_y = 350.0f;
  t.angle = 0.2f;
  t.offset_x = -12.75f;
  // At 0.3 much of the window is left uncovered, where the base shows.
  for (const auto& [scale, step] :
       {std::pair{0.8f, 2u}, std::pair{1.3f, 4u}, std::pair{0.9f, 16u}, std::pair{0.3f, 2u}}) {
    SCOPED_TRACE(std::to_string(scale) + " at step " + std::to_string(step));
    t.scale_x = t.scale_y = scale;
    const raster::Rect win{3, 5, W - 1, H - 2};
    const Rgba16Raster got =
        transform::apply_free_transform_in(levels, {0, 0, W, H}, base, shown, t, {win, step});
    const auto n = static_cast<unsigned>(std::floor(std::log2(static_cast<float>(step) / scale)));
    const Rgba16Raster level = levels.level(n);
    const auto factor = static_cast<float>(1u << n);
    const auto fs = static_cast<float>(step);
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x) {
        Rgba16 want = shown.get(x, y);
        if (x >= win.x0 && x < win.x1 && y >= win.y0 && y < win.y1) {
          want = base.get(x, y);
          const auto [cx, cy] = inverse(t, static_cast<float>(x / step * step) + 0.5f * fs,
                                        static_cast<float>(y / step * step) + 0.5f * fs);
          const raster::Rgba p = transform::sample(level, cx / factor, cy / factor);
          if (p[3] >= 1.0f - 0.5f / 65535.0f)
            want = {num::quant16(p[0]), num::quant16(p[1]), num::quant16(p[2]), 65535};
          else if (p[3] > 0.0f)
            want = drawn_over(want, p);
        }
        ASSERT_EQ(got.get(x, y), want) << x << "," << y;
      }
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

// A picture with detail at every scale the drag views sample it at: smooth ramps and a wave, so
// that the window's block samples and the block means of the whole render may differ only by
// their filters, and a sharp opaque edge where the content ends.
Rgba16Raster ramps(std::uint64_t w, std::uint64_t h, raster::Rect opaque) {
  return raster::build_tiles<Rgba16>(w, h, Rgba16{}, [&](std::uint64_t x, std::uint64_t y) {
    if (x < opaque.x0 || x >= opaque.x1 || y < opaque.y0 || y >= opaque.y1) return Rgba16{};
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    return Rgba16{num::quant16(fx / static_cast<float>(w)),
                  num::quant16(fy / static_cast<float>(h)),
                  num::quant16(0.5f + 0.4f * std::sin(fx / 23.0f + fy / 31.0f)), 65535};
  });
}

TEST(FreeTransform, WindowDrawsTheViewsShareOfTheWholeRender) {
  constexpr std::uint64_t W = 700, H = 520;
  const transform::ContentRect box{40, 30, 660, 490};
  const Rgba16Raster src = ramps(W, H, {40, 30, 660, 490});
  const Rgba16Raster base = raster::new_rgba16(W, H, {9000, 30000, 50000, 65535});
  // What the output showed before: outside the window it must stay exactly this.
  const Rgba16Raster shown = raster::new_rgba16(W, H, {1, 2, 3, 4});
  transform::Levels levels(src);
  const auto turned = [](float deg, float sx, float sy, float dx) {
    FreeTransform t;
    t.pivot_x = 350.0f;
    t.pivot_y = 260.0f;
    t.angle = deg * std::numbers::pi_v<float> / 180.0f;
    t.scale_x = sx;
    t.scale_y = sy;
    t.offset_x = dx;
    t.offset_y = -11.5f;
    return t;
  };
  const struct {
    const char* what;
    FreeTransform t;
  } transforms[] = {
      {"rotate 10", turned(10.0f, 1.0f, 1.0f, 0.0f)},
      {"scale 0.5", turned(0.0f, 0.5f, 0.5f, 3.25f)},
      {"corner pulled out of proportion", turned(-4.0f, 1.3f, 0.7f, 60.0f)},
      {"flipped", turned(0.0f, -1.0f, 1.0f, -20.0f)},
      {"whole-pixel move", turned(0.0f, 1.0f, 1.0f, 0.0f)},
  };
  const struct {
    const char* what;
    transform::Window w;
  } views[] = {
      {"zoomed in on a corner", {{30, 20, 250, 170}, 1}},
      {"zoomed out", {{0, 0, W, H}, 4}},
      {"box half off screen", {{0, 100, 352, H}, 2}},
      {"zoomed out far, view beyond the output", {{0, 0, W + 300, H + 300}, 16}},
  };
  for (const auto& [tw, t0] : transforms) {
    FreeTransform t = t0;
    if (std::string_view(tw) == "whole-pixel move") t.offset_y = -11.0f;
    const Rgba16Raster whole = transform::apply_free_transform(src, box, base, t);
    for (const auto& [vw, view] : views) {
      SCOPED_TRACE(std::string(tw) + ", " + vw);
      const Rgba16Raster got =
          transform::apply_free_transform_in(levels, box, base, shown, t, view);
      ASSERT_EQ(got.width(), W);
      ASSERT_EQ(got.height(), H);
      const std::uint64_t k = view.step;
      const raster::Rect r{view.rect.x0, view.rect.y0, std::min(view.rect.x1, W),
                           std::min(view.rect.y1, H)};
      // Outside the window nothing changes.
      std::uint64_t outside_changed = 0;
      for (std::uint64_t y = 0; y < H; ++y)
        for (std::uint64_t x = 0; x < W; ++x)
          if ((x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) && got.get(x, y) != shown.get(x, y))
            ++outside_changed;
      EXPECT_EQ(outside_changed, 0u);
      // Inside, each block is the mean of the whole render over it: exactly at step 1 (and for
      // a whole-pixel move at any step, which copies), within the filters' difference beyond.
      const bool exact = k == 1 || transform::whole_shift(t).exact;
      double worst = 0.0, sum = 0.0;
      std::uint64_t blocks = 0;
      for (std::uint64_t by = r.y0; by < r.y1; by += k)
        for (std::uint64_t bx = r.x0; bx < r.x1; bx += k) {
          const std::uint64_t ex = std::min(bx + k, r.x1), ey = std::min(by + k, r.y1);
          std::array<double, 4> want{}, have{};
          for (std::uint64_t y = by; y < ey; ++y)
            for (std::uint64_t x = bx; x < ex; ++x) {
              if (exact) {
                ASSERT_EQ(got.get(x, y), whole.get(x, y)) << x << "," << y;
              }
              for (std::size_t c = 0; c < 4; ++c) {
                want[c] += whole.get(x, y)[c];
                have[c] += got.get(x, y)[c];
              }
            }
          const double n = static_cast<double>((ex - bx) * (ey - by)) * 65535.0;
          for (std::size_t c = 0; c < 4; ++c) {
            const double d = std::abs(want[c] - have[c]) / n;
            worst = std::max(worst, d);
            sum += d;
          }
          ++blocks;
        }
      // A block reads the coarser copy bilinearly where the whole render samples each pixel:
      // on this picture they differ by under 1 % of full scale on average; at the box's edge
      // the coarser copy softens the edge over about one block, so a block there may differ by
      // up to a third of the contrast across the edge.
      EXPECT_LT(sum / static_cast<double>(blocks * 4), 0.01);
      EXPECT_LT(worst, 0.34);
    }
  }
}

TEST(FreeTransform, WindowMasksAndBaseTilesAsTheWholeRenderDoes) {
  constexpr std::uint64_t W = 600, H = 600;
  const MaskRaster m =
      raster::build_tiles<std::uint16_t>(W, H, 0, [](std::uint64_t x, std::uint64_t y) {
        return static_cast<std::uint16_t>((x * 90 + y * 17) % 65536);
      });
  const MaskRaster shown = raster::new_mask(W, H, 5);
  FreeTransform t;
  t.pivot_x = t.pivot_y = 300.0f;
  t.angle = 0.2f;
  t.scale_x = t.scale_y = 0.9f;
  const MaskRaster whole = transform::apply_to_raster(m, t);
  const MaskRaster got = transform::apply_to_raster_in(m, shown, t, {{100, 50, 420, 300}, 1});
  for (std::uint64_t y = 0; y < H; y += 3)
    for (std::uint64_t x = 0; x < W; x += 3) {
      const bool in = x >= 100 && x < 420 && y >= 50 && y < 300;
      ASSERT_EQ(got.get(x, y), in ? whole.get(x, y) : 5) << x << "," << y;
    }

  // Tiles wholly inside the window that the transform cannot reach are the base's own, and a
  // tile the window misses stays the shown picture's.
  const Rgba16Raster base = raster::new_rgba16(1024, 1024, {7, 7, 7, 65535});
  const Rgba16Raster before = raster::new_rgba16(1024, 1024, {1, 1, 1, 1});
  transform::Levels small(ramps(1024, 1024, {0, 0, 100, 100}));
  FreeTransform turn;
  turn.pivot_x = turn.pivot_y = 50.0f;
  turn.angle = 0.1f;
  const Rgba16Raster out = transform::apply_free_transform_in(small, {0, 0, 100, 100}, base, before,
                                                              turn, {{0, 0, 768, 1024}, 2});
  EXPECT_EQ(out.tile_id(1), base.tile_id(1));
  EXPECT_NE(out.tile_id(0), base.tile_id(0));
  EXPECT_EQ(out.tile_id(3), before.tile_id(3));
}

TEST(FreeTransform, CoarserLevelsAverageTwoByTwoOnAlphaWeightedColour) {
  Rgba16Raster r = raster::new_rgba16(3, 3, {0, 0, 0, 0});
  auto e = r.tile_mut(0);
  e[Rgba16Raster::index_in_tile(0, 0)] = Rgba16{65535, 0, 0, 65535};
  e[Rgba16Raster::index_in_tile(1, 0)] = Rgba16{0, 65535, 0, 65535};
  e[Rgba16Raster::index_in_tile(2, 2)] = Rgba16{0, 0, 65535, 65535};
  transform::Levels levels(r);
  const Rgba16Raster one = levels.level(1);
  ASSERT_EQ(one.width(), 2u);
  ASSERT_EQ(one.height(), 2u);
  // Half covered: the colour of the covered pixels, never darkened by the transparent ones; the
  // odd edge counts what lies beyond it as transparent.
  EXPECT_EQ(one.get(0, 0), (Rgba16{32768, 32768, 0, 32768}));
  EXPECT_EQ(one.get(1, 1), (Rgba16{0, 0, 65535, 16384}));
  EXPECT_EQ(one.get(1, 0), (Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(levels.level(2).width(), 1u);
  EXPECT_EQ(transform::window_step(3), 2u);
  EXPECT_EQ(transform::window_step(0), 1u);
  EXPECT_EQ(transform::window_step(1000), transform::MAX_WINDOW_STEP);
}
