#include "brush/dab.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "num.hpp"

namespace {

using brush::Params;
using brush::Point;
using raster::Rgba16;

constexpr Rgba16 CLEAR{0, 0, 0, 0};

float w16(std::uint16_t v) {
  return num::widen16(v);
}

TEST(BrushDabs, PositionsGiveTheCentreAloneForOnePointAndEvenStepsAlongASegment) {
  struct Case {
    float size;
    Point from, to;
    std::vector<Point> want;
  };
  const std::vector<Case> cases = {
      {100.0f, {5.0f, 5.0f}, {5.0f, 5.0f}, {{5.0f, 5.0f}}},
      // spacing 12: ceil(30 / 12) = 3 even steps, `from` itself left out
      {100.0f, {0.0f, 0.0f}, {30.0f, 0.0f}, {{10.0f, 0.0f}, {20.0f, 0.0f}, {30.0f, 0.0f}}},
      // size 4: spacing is one pixel, not 0.48
      {4.0f, {0.0f, 0.0f}, {0.0f, 2.0f}, {{0.0f, 1.0f}, {0.0f, 2.0f}}},
  };
  for (const auto& c : cases) EXPECT_EQ(brush::dab_positions(c.size, c.from, c.to), c.want);
  EXPECT_FLOAT_EQ(brush::spacing(4.0f), 1.0f);
  EXPECT_FLOAT_EQ(brush::spacing(100.0f), 12.0f);
  EXPECT_FLOAT_EQ(brush::spacing(std::nanf("")), 1.0f);
}

TEST(BrushDabs, CoverageFallsOffFromTheHardCoreToNothingAtTheRim) {
  const Params p{20.0f, 0.5f, 1.0f};
  const Point c{10.0f, 10.0f};
  // Pixel (x, 9) is sampled at (x + 0.5, 9.5): distance |x + 0.5 - 10| from the centre, so
  // x = 9 is 0.5 away (core), x = 19 is 9.5 away (u = 0.9), x = 0 is exactly the radius.
  EXPECT_FLOAT_EQ(brush::coverage(p, 1.0f, c, 9, 9), 1.0f) << "inside the hard core";
  const float d = std::hypot(9.5f, 0.5f), u = (d / 10.0f - 0.5f) / 0.5f;
  EXPECT_NEAR(brush::coverage(p, 1.0f, c, 19, 9), 1.0f - (3.0f - 2.0f * u) * u * u, 1e-6f);
  EXPECT_EQ(brush::coverage(p, 1.0f, {0.5f, 10.0f}, 10, 9), 0.0f) << "rim: distance = size / 2";
  EXPECT_FLOAT_EQ(brush::coverage(p, 0.25f, c, 9, 9), 0.25f) << "times the strength";
  // Hardness 1 is used as 0.99, so the outer hundredth of the radius still fades.
  const Params hard{20.0f, 1.0f, 1.0f};
  const float t = (9.5f + 0.45f) / 10.0f, u2 = (t - 0.99f) / 0.01f;
  EXPECT_NEAR(brush::coverage(hard, 1.0f, {-0.45f, 0.5f}, 9, 0),
              1.0f - (3.0f - 2.0f * u2) * u2 * u2, 1e-3f);
  EXPECT_LT(brush::coverage(hard, 1.0f, {-0.45f, 0.5f}, 9, 0), 1.0f);
}

TEST(BrushDabs, FlowHalfOnTransparentGivesAlphaHalfThenThreeQuarters) {
  auto r = raster::new_rgba16(64, 64, CLEAR);
  const Params p{20.0f, 0.99f, 0.5f};
  const color::Rgb red{1.0f, 0.0f, 0.0f};
  brush::paint_dab(r, p, nullptr, {32.0f, 32.0f}, brush::PaintMode::Paint, red);
  EXPECT_EQ(r.get(32, 32), (Rgba16{65535, 0, 0, num::quant16(0.5f)}))
      << "a transparent pixel takes exactly the paint colour; alpha carries the coverage";
  brush::paint_dab(r, p, nullptr, {32.0f, 32.0f}, brush::PaintMode::Paint, red);
  EXPECT_NEAR(w16(r.get(32, 32)[3]), 0.75f, 1.0f / 65535.0f);
  // At full flow a 0.99-hard dab leaves its centre completely opaque after a single stamp.
  auto full = raster::new_rgba16(64, 64, CLEAR);
  brush::paint_dab(full, {20.0f, 0.99f, 1.0f}, nullptr, {32.0f, 32.0f}, brush::PaintMode::Paint,
                   red);
  EXPECT_EQ(full.get(32, 32)[3], 65535);
}

TEST(BrushDabs, EraseLowersAlphaOnlyAndLaterPaintMixesByTheAlphaLeft) {
  auto r = raster::new_rgba16(32, 32, Rgba16{0, 65535, 0, 65535});
  const Params p{10.0f, 0.99f, 0.5f};
  brush::paint_dab(r, p, nullptr, {16.0f, 16.0f}, brush::PaintMode::Erase, {});
  EXPECT_EQ(r.get(16, 16), (Rgba16{0, 65535, 0, num::quant16(0.5f)}));
  brush::paint_dab(r, p, nullptr, {16.0f, 16.0f}, brush::PaintMode::None, {1.0f, 1.0f, 1.0f});
  EXPECT_EQ(r.get(16, 16), (Rgba16{0, 65535, 0, num::quant16(0.5f)})) << "mode 2 does nothing";
  brush::paint_dab(r, p, nullptr, {16.0f, 16.0f}, brush::PaintMode::Paint, {1.0f, 0.0f, 0.0f});
  // a' = 0.5 + 0.5 * 0.5 = 0.75; red = 0.5 / 0.75, green = 0.25 / 0.75
  const Rgba16 px = r.get(16, 16);
  EXPECT_NEAR(w16(px[0]), 2.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(w16(px[1]), 1.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(w16(px[3]), 0.75f, 1e-4f);
}

TEST(BrushDabs, ADabBeyondTheEdgeStillReachesTheEdgePixels) {
  auto r = raster::new_rgba16(16, 16, CLEAR);
  brush::paint_dab(r, {10.0f, 0.99f, 1.0f}, nullptr, {-3.0f, 8.0f}, brush::PaintMode::Paint,
                   {1.0f, 1.0f, 1.0f});
  EXPECT_GT(r.get(0, 8)[3], 0) << "centre 3.5 px from pixel 0's centre, radius 5";
  EXPECT_EQ(r.get(2, 8)[3], 0);
}

TEST(BrushDabs, ASelectionOfZeroKeepsTheTilesSharedAndScalesTheCoverage) {
  const auto base = raster::new_rgba16(600, 300, CLEAR);
  auto r = base;
  auto sel = raster::new_mask(600, 300, 0);
  brush::paint_dab(r, {200.0f, 0.99f, 1.0f}, &sel, {300.0f, 150.0f}, brush::PaintMode::Paint,
                   {1.0f, 1.0f, 1.0f});
  for (std::size_t s = 0; s < r.slot_count(); ++s) EXPECT_EQ(r.tile_id(s), base.tile_id(s)) << s;
  // A half selection halves the coverage.
  auto half = raster::new_mask(600, 300, 32768);
  brush::paint_dab(r, {200.0f, 0.99f, 1.0f}, &half, {300.0f, 150.0f}, brush::PaintMode::Paint,
                   {1.0f, 1.0f, 1.0f});
  EXPECT_NEAR(w16(r.get(300, 150)[3]), 0.5f, 1e-4f);
  EXPECT_EQ(r.tile_id(2), base.tile_id(2)) << "tiles the dab misses are not written";
}

TEST(BrushDabs, SmallDabsOnTheCallerAndLargeOnThePoolWriteTheSamePixels) {
  // 127 x 129 stays on the calling thread, 128 x 128 goes to the pool: the loops differ, the
  // pixels may not. Sizes chosen so that the dab box is exactly those sides.
  for (const float size : {124.0f, 125.0f, 126.0f}) {
    auto a = raster::new_rgba16(400, 400, Rgba16{1000, 2000, 3000, 40000});
    auto b = a;
    const Params p{size, 0.3f, 0.7f};
    brush::paint_dab(a, p, nullptr, {200.3f, 190.6f}, brush::PaintMode::Paint, {0.2f, 0.9f, 0.4f});
    // The same dab written pixel by pixel through the shared per-pixel rule.
    for (std::uint64_t y = 0; y < 400; ++y)
      for (std::uint64_t x = 0; x < 400; ++x) {
        const float k = brush::coverage(p, p.flow, {200.3f, 190.6f}, x, y);
        if (k > 0.0f) {
          const Rgba16 want =
              brush::paint_pixel(b.get(x, y), k, brush::PaintMode::Paint, {0.2f, 0.9f, 0.4f});
          ASSERT_EQ(a.get(x, y), want) << size << ": " << x << ", " << y;
        } else {
          ASSERT_EQ(a.get(x, y), b.get(x, y)) << size << ": " << x << ", " << y;
        }
      }
  }
}

TEST(BrushDabs, CloneReadsTheSourceAtTheWholePixelOffsetWeightedByItsAlpha) {
  auto src = raster::new_rgba16(64, 64, CLEAR);
  for (std::uint64_t y = 0; y < 64; ++y)
    for (std::uint64_t x = 0; x < 64; ++x)
      src.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = {
          static_cast<std::uint16_t>(x * 1000), static_cast<std::uint16_t>(y * 1000), 500,
          static_cast<std::uint16_t>(x < 40 ? 65535 : 32768)};
  auto dst = raster::new_rgba16(64, 64, CLEAR);
  brush::clone_dab(dst, {12.0f, 0.99f, 1.0f}, nullptr, {20.0f, 20.0f}, src, 7.0f, -3.0f);
  EXPECT_EQ(dst.get(20, 20), src.get(27, 17)) << "opaque source: the source pixel exactly";
  // Beyond x = 40 - 7 the source is half transparent: k' = k * 0.5 on a transparent target.
  brush::clone_dab(dst, {12.0f, 0.99f, 1.0f}, nullptr, {36.0f, 36.0f}, src, 7.0f, -3.0f);
  EXPECT_NEAR(w16(dst.get(36, 36)[3]), 0.5f, 1e-4f);
  // Sampling beyond the source reads transparency, which lays nothing.
  auto edge = raster::new_rgba16(64, 64, Rgba16{9, 9, 9, 65535});
  const auto before = edge.get(60, 60);
  brush::clone_dab(edge, {6.0f, 0.99f, 1.0f}, nullptr, {60.0f, 60.0f}, src, 30.0f, 30.0f);
  EXPECT_EQ(edge.get(60, 60), before);
}

struct ToneCase {
  const char* what;
  Rgba16 px;
  float k;
  brush::Tone tone;
  std::array<float, 3> want;
};

TEST(BrushDabs, ToneDodgesAndBurnsByRangeWithProtectKeepingLuminance) {
  const std::uint16_t g50 = num::quant16(0.5f);
  const float half = w16(g50);
  const std::vector<ToneCase> cases = {
      // Burn, midtones, exposure 1 on 50 % grey: w = 1, E = 0.05 -> at most 5 % darker.
      {"burn midtones",
       {g50, g50, g50, 65535},
       1.0f,
       {false, false, 1, false},
       {half * 0.95f, half * 0.95f, half * 0.95f}},
      // Dodge on black with protect: Y = 0, shadows w = 1, E = 0.05, every channel T.
      {"dodge black protect",
       {0, 0, 0, 65535},
       1.0f,
       {false, true, 0, true},
       {0.05f, 0.05f, 0.05f}},
      // Highlights weight L^2; a range above 2 counts as highlights.
      {"dodge highlights, range 9",
       {g50, g50, g50, 65535},
       1.0f,
       {false, true, 9, false},
       {half + (1 - half) * 0.05f * half * half, half + (1 - half) * 0.05f * half * half,
        half + (1 - half) * 0.05f * half * half}},
      // Lab: the first channel alone, Y is that channel.
      {"lab lightness only",
       {g50, 1000, 60000, 65535},
       1.0f,
       {true, false, 1, false},
       {half * 0.95f, w16(1000), w16(60000)}},
  };
  for (const auto& c : cases) {
    const Rgba16 out = brush::tone_pixel(c.px, c.k, c.tone);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w16(out[i]), c.want[i], 1.0f / 65535.0f) << c.what << i;
    EXPECT_EQ(out[3], c.px[3]) << c.what << ": alpha never changes";
  }
}

TEST(BrushDabs, ProtectedDodgeBringsTheLargestChannelToOneKeepingLuminance) {
  // A saturated red dodged hard: scaling by T / Y would push red past 1.
  const Rgba16 px{num::quant16(0.9f), num::quant16(0.2f), num::quant16(0.1f), 65535};
  const brush::Tone tone{false, true, 2, true};
  const Rgba16 out = brush::tone_pixel(px, 20.0f, tone);
  const float Y = 0.2126f * w16(px[0]) + 0.7152f * w16(px[1]) + 0.0722f * w16(px[2]);
  const float L = std::min(Y, 1.0f);
  const float E = std::clamp(20.0f * 0.05f * L * L, 0.0f, 1.0f);
  const float T = Y + (1.0f - Y) * E;
  EXPECT_EQ(out[0], 65535);
  const float Y2 = 0.2126f * w16(out[0]) + 0.7152f * w16(out[1]) + 0.0722f * w16(out[2]);
  EXPECT_NEAR(Y2, T, 2e-4f);
}

TEST(BrushDabs, MaskDabMovesTowardsTheValueByTheCoverage) {
  auto m = raster::new_mask(32, 32, 65535);
  brush::mask_dab(m, {10.0f, 0.99f, 0.5f}, nullptr, {16.0f, 16.0f}, 0.2f);
  EXPECT_EQ(m.get(16, 16), num::quant16(1.0f + 0.5f * (0.2f - 1.0f)));
  EXPECT_EQ(m.get(0, 0), 65535);
}

TEST(BrushSegment, BoxesAndTheirUnion) {
  auto r = raster::new_rgba16(100, 50, CLEAR);
  const color::Rgb white{1.0f, 1.0f, 1.0f};
  struct Case {
    const char* what;
    float size;
    Point a, b;
    raster::Rect want;
  };
  const std::vector<Case> cases = {
      {"one dab", 4.0f, {10.2f, 5.0f}, {10.2f, 5.0f}, {7, 2, 14, 8}},
      {"corner: negative ends become 0", 10.0f, {1.0f, 1.0f}, {1.0f, 1.0f}, {0, 0, 7, 7}},
      // Boxes beyond the right edge: x0 from the box, x1 clipped to the width.
      {"right of the layer", 4.0f, {200.0f, 5.0f}, {201.0f, 5.0f}, {198, 2, 100, 8}},
      // 17 centres from 20 + 20 / 17 to 40: `from` itself is not a centre.
      {"a segment", 10.0f, {20.0f, 20.0f}, {40.0f, 20.0f}, {15, 14, 46, 26}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brush::stamp_segment(r, {c.size, 0.5f, 1.0f}, c.a, c.b, nullptr,
                                   brush::PaintMode::Paint, white),
              c.want)
        << c.what;
  EXPECT_EQ(r.get(10, 5)[3], 65535) << "the one dab was stamped";
}

}  // namespace
