/*
 * Checks the operations that move pixels: placing, shifting, cropping, quarter turns, flips, free
 * rotation and perspective. Most sources hold a number computed from their own coordinates, so an
 * expected value is written as the number of the source pixel that should have been read. Probes
 * sit on either side of image and tile edges, where offsets and fills go wrong first. The sampling
 * tests fix the bilinear rule by hand, and the turned crop is then compared with that sampler at
 * each pixel.
 */
#include "raster/geom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "job.hpp"
#include "num.hpp"

namespace {

using raster::MaskRaster;
using raster::Rect;
using raster::Rgba16;
using raster::Rgba16Raster;

// A mask whose value tells its own position.
MaskRaster numbered(std::uint64_t w, std::uint64_t h) {
  MaskRaster m = raster::new_mask(w, h, 0);
  for (std::size_t s = 0; s < m.slot_count(); ++s) {
    auto e = m.tile_mut(s);
    // Edge slots reach beyond the raster, so the loops stop at its width and height and the margin
    // keeps its 0.
    for (std::uint64_t y = m.slot_y0(s); y < std::min(h, m.slot_y0(s) + 256); ++y)
      for (std::uint64_t x = m.slot_x0(s); x < std::min(w, m.slot_x0(s) + 256); ++x)
        e[MaskRaster::index_in_tile(x, y)] = static_cast<std::uint16_t>(1 + (y * 613 + x) % 60000);
  }
  return m;
}
std::uint16_t number(std::uint64_t x, std::uint64_t y) {
  // Must stay the same formula as in numbered(). The result lies in 1 to 60000, so it cannot be
  // mistaken for the fills 0, 7, 9 and 65535 at the probes that compare it with them, as long as
  // the expected number differs from a small fill.
  return static_cast<std::uint16_t>(1 + (y * 613 + x) % 60000);
}

Rgba16Raster numbered_rgba(std::uint64_t w, std::uint64_t h) {
  Rgba16Raster r = raster::new_rgba16(w, h, {0, 0, 0, 0});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint16_t n = number(x, y);
      r.tile_mut(r.slot_of(x, y))[Rgba16Raster::index_in_tile(x, y)] = Rgba16{n, 2, 3, 65535};
    }
  return r;
}

template <class T>
bool same_pixels(const raster::Raster<T>& a, const raster::Raster<T>& b) {
  // Compares the pixels within the raster and ignores the tile margins, which may hold different
  // fills.
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::uint64_t y = 0; y < a.height(); ++y)
    for (std::uint64_t x = 0; x < a.width(); ++x)
      if (!raster::Raster<T>::same_value(a.get(x, y), b.get(x, y))) return false;
  return true;
}

TEST(Placed, EnlargedLayerLandsAtOffsetAndUntouchedTilesShareOneFill) {
  const Rgba16Raster src = numbered_rgba(100, 100);
  // The layer covers 100 to 199 in both directions, which lies wholly in slot 0. The probes below
  // take its outermost pixels and their neighbours one step outside.
  const Rgba16Raster out = raster::placed(src, 300, 300, 100, 100, Rgba16{0, 0, 0, 0});
  ASSERT_EQ(out.width(), 300u);
  for (auto [x, y] : {std::pair{100, 100}, {199, 150}, {150, 199}})
    EXPECT_EQ(out.get(x, y)[0], number(x - 100, y - 100));
  for (auto [x, y] : {std::pair{99, 100}, {200, 100}, {100, 200}, {299, 299}})
    EXPECT_EQ(out.get(x, y)[3], 0);
  // Tiles 1, 2 and 3 are not reached by the layer: one shared transparent tile.
  EXPECT_EQ(out.tile_id(1), out.tile_id(2));
  EXPECT_EQ(out.tile_id(1), out.tile_id(3));
  EXPECT_NE(out.tile_id(0), out.tile_id(1));
}

TEST(Placed, NegativeAndOutOfRangeOffsets) {
  const MaskRaster src = numbered(100, 4);
  // Offset -50 makes result column x read source column x + 50. Column 49 reads the last one, 99,
  // and from column 50 on there is nothing left but the fill.
  const MaskRaster left = raster::placed(src, 100, 4, -50, 0, std::uint16_t{7});
  EXPECT_EQ(left.get(0, 2), number(50, 2));
  EXPECT_EQ(left.get(49, 3), number(99, 3));
  EXPECT_EQ(left.get(50, 0), 7);
  EXPECT_EQ(left.get(99, 3), 7);
  const MaskRaster beyond = raster::placed(src, 100, 4, 100, 0, std::uint16_t{7});
  EXPECT_EQ(beyond.get(0, 0), 7);
  EXPECT_EQ(beyond.slot_count(), 1u);
}

TEST(Shifted, MovesWithinItsSizeAndMaskRepeatsEdges) {
  const Rgba16Raster src = numbered_rgba(300, 20);
  // Result (x, y) reads source (x + 50, y - 3). Column 250 would need source column 300 and row 2
  // would need row -1, so both are transparent.
  const Rgba16Raster moved = raster::shifted(src, -50, 3);
  EXPECT_EQ(moved.get(0, 3)[0], number(50, 0));
  EXPECT_EQ(moved.get(249, 19)[0], number(299, 16));
  EXPECT_EQ(moved.get(250, 10)[3], 0);
  EXPECT_EQ(moved.get(10, 2)[3], 0);

  const MaskRaster mask = numbered(300, 20);
  const MaskRaster edge = raster::shifted_edge(mask, -50, 3);
  EXPECT_EQ(edge.get(0, 0), number(50, 0));      // rows above repeat source row 0
  EXPECT_EQ(edge.get(260, 10), number(299, 7));  // the last 50 columns repeat the last column
  EXPECT_EQ(edge.get(299, 19), number(299, 16));
  // The source position is clamped to the mask: (2, 0) asks for (-3, 30) and gets (0, 19).
  const MaskRaster right = raster::shifted_edge(mask, 5, -30);
  EXPECT_EQ(right.get(2, 0), number(0, 19));
  EXPECT_EQ(right.get(5, 0), number(0, 19));
  EXPECT_EQ(right.get(6, 0), number(1, 19));
}

TEST(Cropped, RunsCrossingSourceTilesCopyExactRows) {
  const MaskRaster src = numbered(600, 300);
  const MaskRaster out =
      raster::cropped(src, 400, 200, Rect{0, 0, 400, 200}, 130, 77, std::uint16_t{65535});
  // Column 126 reads source column 256 and row 179 reads source row 256, so the probes lie on both
  // sides of the source's tile edges.
  for (auto [x, y] : {std::pair{0, 0}, {125, 10}, {126, 10}, {127, 199}, {399, 178}, {399, 179}})
    EXPECT_EQ(out.get(x, y), number(x + 130, y + 77)) << x << "," << y;
}

TEST(RotatedQuarter, SmallImageAndFourTurnsAreTheIdentity) {
  // a b c over d e f
  MaskRaster m = raster::new_mask(3, 2, 0);
  const std::uint16_t v[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) m.tile_mut(0)[MaskRaster::index_in_tile(x, y)] = v[y][x];
  const MaskRaster cw = raster::rotated_quarter(m, true, std::uint16_t{65535});
  const MaskRaster ccw = raster::rotated_quarter(m, false, std::uint16_t{65535});
  // Clockwise, the left column read from the bottom becomes the top row: 4, 1. Counter-clockwise,
  // the right column read from the top does: 3, 6.
  const std::uint16_t want_cw[3][2] = {{4, 1}, {5, 2}, {6, 3}},
                      want_ccw[3][2] = {{3, 6}, {2, 5}, {1, 4}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(cw.get(x, y), want_cw[y][x]);
      EXPECT_EQ(ccw.get(x, y), want_ccw[y][x]);
    }

  const Rgba16Raster img = numbered_rgba(300, 40);
  Rgba16Raster turned = img;
  // Each turn swaps 300 x 40 and 40 x 300, so tile edges are crossed along both axes before the
  // size comes back.
  for (int i = 0; i < 4; ++i) turned = raster::rotated_quarter(turned, true, Rgba16{0, 0, 0, 0});
  EXPECT_TRUE(same_pixels(turned, img));
  EXPECT_TRUE(same_pixels(
      raster::rotated_quarter(raster::rotated_quarter(img, true, Rgba16{}), false, Rgba16{}), img));
}

TEST(RotatedQuarter, CancelledJobLeavesTheFill) {
  const MaskRaster m = numbered(20, 20);
  auto j = job::make_job();
  j->request_cancel();
  // Makes the cancelled job current for this thread, which is how the rotation sees it without
  // taking a job argument.
  job::ScopedCurrent scope(j);
  EXPECT_EQ(raster::rotated_quarter(m, true, std::uint16_t{65535}).get(3, 3), 65535);
}

TEST(CroppedTo, SidesRoundHalfAwayAndAtLeastOne) {
  // 2.5 rounds up to 3, while 0 and -4 are raised to 1 so that a crop never has an empty side.
  for (auto [side, want] : {std::pair{0.3f, 1u}, {2.5f, 3u}, {2.49f, 2u}, {0.0f, 1u}, {-4.0f, 1u}})
    EXPECT_EQ(raster::crop_side(side), want) << side;
}

TEST(CroppedTo, UnturnedWholePixelCropCopiesExactly) {
  const MaskRaster m = numbered(40, 30);
  // Left edge 5, top 7, 10 x 8.
  const MaskRaster out = raster::cropped_to(m, raster::CropRect{10.0f, 11.0f, 10.0f, 8.0f, 0.0f});
  ASSERT_EQ(out.width(), 10u);
  ASSERT_EQ(out.height(), 8u);
  for (std::uint64_t y = 0; y < 8; ++y)
    for (std::uint64_t x = 0; x < 10; ++x) ASSERT_EQ(out.get(x, y), number(x + 5, y + 7));
  const Rgba16Raster px =
      raster::cropped_to(numbered_rgba(40, 30), raster::CropRect{10.0f, 11.0f, 10.0f, 8.0f, 0.0f});
  EXPECT_EQ(px.get(9, 7)[0], number(14, 14));
  EXPECT_EQ(px.get(9, 7)[3], 65535);
}

TEST(CroppedTo, TurnedCornersBeyondTheSource) {
  const MaskRaster m = raster::new_mask(20, 20, 0);
  const Rgba16Raster px = raster::new_rgba16(20, 20, {1000, 2000, 3000, 65535});
  // At 45 degrees, result pixel (0, 0) lies 9.5 left of and above the centre and maps to about
  // (10, -3.4), above the source. There a mask reads 65535 and a colour raster reads transparent.
  const raster::CropRect crop{10.0f, 10.0f, 20.0f, 20.0f, std::numbers::pi_v<float> / 4};
  const MaskRaster cm = raster::cropped_to(m, crop);
  const Rgba16Raster cp = raster::cropped_to(px, crop);
  EXPECT_EQ(cm.get(0, 0), 65535);
  EXPECT_EQ(cm.get(10, 10), 0);
  EXPECT_EQ(cp.get(0, 0)[3], 0);
  EXPECT_EQ(cp.get(10, 10), (Rgba16{1000, 2000, 3000, 65535}));
}

TEST(CroppedTo, TurnedCropIsTheBilinearReadAtEachCentre) {
  // Varied colour and alpha across tile borders, a frame overhanging every edge.
  Rgba16Raster src = raster::new_rgba16(600, 300, {0, 0, 0, 0});
  for (std::uint64_t y = 0; y < 300; ++y)
    for (std::uint64_t x = 0; x < 600; ++x) {
      const std::uint16_t n = number(x, y);
      // The products wrap at 2^16, so neighbours differ strongly, and the zero alphas exercise the
      // alpha weighting.
      src.tile_mut(src.slot_of(x, y))[Rgba16Raster::index_in_tile(x, y)] =
          Rgba16{n, static_cast<std::uint16_t>(n * 7), static_cast<std::uint16_t>(x * 100),
                 static_cast<std::uint16_t>((x + y) % 5 == 0 ? 0 : n * 13)};
    }
  const raster::CropRect crop{300.0f, 150.0f, 640.5f, 330.0f, 0.3f};
  const Rgba16Raster out = raster::cropped_to(src, crop);
  ASSERT_EQ(out.width(), 641u);
  ASSERT_EQ(out.height(), 330u);
  const float s = std::sin(crop.angle), c = std::cos(crop.angle);
  for (std::uint64_t y = 0; y < out.height(); ++y)
    for (std::uint64_t x = 0; x < out.width(); ++x) {
      // The offset is taken from pixel centre to frame centre, using the rounded width 641 and not
      // the requested 640.5. With 640.5 all samples would be a quarter pixel off.
      const float u = static_cast<float>(x) + 0.5f - 641.0f * 0.5f,
                  v = static_cast<float>(y) + 0.5f - 330.0f * 0.5f;
      const raster::Rgba want =
          raster::sample_bilinear_rgba16(src, crop.cx + c * u - s * v, crop.cy + s * u + c * v);
      const Rgba16 q{num::quant16(want[0]), num::quant16(want[1]), num::quant16(want[2]),
                     num::quant16(want[3])};
      // The comparison is exact after rounding to 16 bits, so a faster path in the crop has to
      // agree with the plain sampler to the last unit.
      ASSERT_EQ(out.get(x, y), q) << x << "," << y;
    }
}

TEST(SampleBilinear, ColourIsWeightedByAlpha) {
  // A transparent neighbour lends no colour.
  Rgba16Raster c = raster::new_rgba16(2, 1, {65535, 0, 0, 65535});
  c.tile_mut(0)[1] = Rgba16{0, 65535, 0, 0};
  // x = 1.0 is midway between the centres 0.5 and 1.5, so both weights are 0.5. Alpha is 0.5 * 1 +
  // 0.5 * 0 = 0.5, and red is 0.5 / 0.5 = 1 after dividing by it.
  const raster::Rgba s = raster::sample_bilinear_rgba16(c, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(s[0], 1.0f);
  EXPECT_FLOAT_EQ(s[1], 0.0f);
  EXPECT_FLOAT_EQ(s[3], 0.5f);
  EXPECT_FLOAT_EQ(raster::sample_bilinear_rgba16(c, 0.5f, 0.5f)[0], 1.0f);
  EXPECT_FLOAT_EQ(raster::sample_bilinear_rgba16(c, -3.0f, 0.5f)[3], 0.0f);
}

TEST(SampleBilinear, NoCoverageIsClearAndAlphaIsCapped) {
  // A pixel's own centre gives the pixel; its corner a quarter of its alpha in the same colour.
  Rgba16Raster c = raster::new_rgba16(3, 3, {0, 0, 0, 0});
  c.tile_mut(0)[0] = Rgba16{65535, 32768, 0, 65535};
  const raster::Rgba centre = raster::sample_bilinear_rgba16(c, 0.5f, 0.5f);
  EXPECT_EQ(centre, (raster::Rgba{1.0f, num::widen16(32768), 0.0f, 1.0f}));
  const raster::Rgba corner = raster::sample_bilinear_rgba16(c, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(corner[0], 1.0f);
  EXPECT_FLOAT_EQ(corner[1], num::widen16(32768));
  EXPECT_FLOAT_EQ(corner[3], 0.25f);

  // Float sources: alpha over 1 comes back as 1, a coverage at or below 1e-6 as all zero.
  const struct {
    float alpha;
    raster::Rgba want;
  } cases[] = {
      {3.0f, {0.5f, 0.25f, 2.0f, 1.0f}},
      {1e-6f, {0.0f, 0.0f, 0.0f, 0.0f}},
      {-1.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
      {2e-6f, {0.5f, 0.25f, 2.0f, 2e-6f}},
  };
  for (const auto& k : cases) {
    const raster::RgbaRaster f = raster::new_rgba(2, 2, raster::Rgba{0.5f, 0.25f, 2.0f, k.alpha});
    // The point (1, 1) is the common corner of the four pixels, each weighing 0.25, so the sampled
    // coverage equals the case's alpha. The blue value 2 shows that colour lanes are not capped.
    const raster::Rgba got = raster::sample_bilinear_rgba(f, 1.0f, 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], k.want[i], 1e-6f) << k.alpha << " " << i;
  }
}

TEST(RemapTiles, FlipsAndFillsBeyondTheEdge) {
  const Rgba16Raster img = numbered_rgba(300, 10);
  // Result column x reads column 299 - x. Column 44 reads 255, the last of the source's first
  // tile, so one result tile is assembled from two source tiles.
  const Rgba16Raster h = raster::remap_tiles(img, Rect{0, 0, 300, 10}, true, Rgba16{0, 0, 0, 0});
  EXPECT_EQ(h.get(0, 4)[0], number(299, 4));
  EXPECT_EQ(h.get(299, 4)[0], number(0, 4));
  EXPECT_EQ(h.get(44, 9)[0], number(255, 9));
  EXPECT_EQ(h.tile(1)[255], (Rgba16{0, 0, 0, 0}));  // margin beyond the width
  EXPECT_TRUE(same_pixels(raster::remap_tiles(h, Rect{0, 0, 300, 10}, true, Rgba16{}), img));

  const MaskRaster m = numbered(10, 300);
  const MaskRaster v = raster::remap_tiles(m, Rect{0, 0, 10, 300}, false, std::uint16_t{65535});
  EXPECT_EQ(v.get(3, 0), number(3, 299));
  EXPECT_EQ(v.tile(1)[MaskRaster::index_in_tile(3, 255)], 65535);
  EXPECT_TRUE(
      same_pixels(raster::remap_tiles(v, Rect{0, 0, 10, 300}, false, std::uint16_t{65535}), m));

  const MaskRaster part =
      raster::remap_tiles(numbered(600, 10), Rect{0, 0, 200, 10}, true, std::uint16_t{9});
  // The rectangle limits what is written, but the mirror still uses the full width of 600, so
  // column 0 reads 599.
  EXPECT_EQ(part.get(0, 0), number(599, 0));
  EXPECT_EQ(part.get(300, 0), 9);
}

}  // namespace

TEST(Warped, IdentityShiftAndHorizon) {
  auto src = raster::new_rgba16(300, 20, {0, 0, 0, 65535});
  for (std::uint64_t x = 0; x < 300; ++x)
    src.tile_mut(src.slot_of(x, 5))[raster::Rgba16Raster::index_in_tile(x, 5)] = {
        static_cast<std::uint16_t>(x * 200), 0, 0, 65535};
  // The identity keeps every pixel.
  const auto same = raster::warped(src, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  for (std::uint64_t x = 0; x < 300; ++x) ASSERT_EQ(same.get(x, 5), src.get(x, 5));
  // A translation by one pixel reads the neighbour; the last column reads beyond the edge and
  // keeps only the weight-free transparent result.
  const auto moved = raster::warped(src, {1, 0, 1, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(moved.get(10, 5), src.get(11, 5));
  EXPECT_EQ(moved.get(299, 5)[3], 0);
  // A denominator at or below 1e-9 leaves the pixel transparent.
  const auto behind = raster::warped(src, {1, 0, 0, 0, 1, 0, 0, 0, 0});
  EXPECT_EQ(behind.get(3, 3), (raster::Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(behind.width(), 300u);
}
