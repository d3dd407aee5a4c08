#include "matting/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "filters/mod.hpp"
#include "num.hpp"
#include "raster/build.hpp"

namespace {

TEST(Matting, DistanceTransformCases) {
  // One set element: exact Euclidean distances.
  std::vector<std::uint8_t> one(10 * 8, 0);
  one[2 * 10 + 1] = 1;
  const auto d = matting::distance_transform(one, 10, 8);
  EXPECT_FLOAT_EQ(d[2 * 10 + 1], 0.0f);
  EXPECT_FLOAT_EQ(d[6 * 10 + 4], 5.0f);  // offset (3, 4)
  EXPECT_FLOAT_EQ(d[2 * 10 + 9], 8.0f);
  // No flag set: the cap everywhere; all set: zero everywhere; a single row.
  const auto none = matting::distance_transform(std::vector<std::uint8_t>(12, 0), 4, 3);
  for (float v : none) EXPECT_FLOAT_EQ(v, 1e10f);
  const auto all = matting::distance_transform(std::vector<std::uint8_t>(12, 1), 4, 3);
  for (float v : all) EXPECT_EQ(v, 0.0f);
  const auto row = matting::distance_transform(std::vector<std::uint8_t>{0, 0, 1, 0}, 4, 1);
  EXPECT_EQ(row, (std::vector<float>{2, 1, 0, 1}));
}

TEST(Matting, BoxMeanClipsTheWindowAtTheBorder) {
  const std::vector<float> p{1, 2, 3, 4, 5, 6};  // 3 x 2
  EXPECT_EQ(matting::box_mean(p, 3, 2, 0), p);
  const auto m = matting::box_mean(p, 3, 2, 1);
  EXPECT_FLOAT_EQ(m[0], (1 + 2 + 4 + 5) / 4.0f);
  EXPECT_FLOAT_EQ(m[1], 21 / 6.0f);
}

// The clipped box mean line by line: each row's window sums from a prefix in doubles, then each
// column's the same way over those sums, divided by the window's size.
std::vector<float> box_mean_by_lines(const std::vector<float>& p, std::size_t w, std::size_t h,
                                     std::size_t r) {
  std::vector<float> rows(w * h), out(w * h);
  std::vector<double> prefix;
  for (std::size_t y = 0; y < h; ++y) {
    prefix.assign(w + 1, 0.0);
    for (std::size_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + p[y * w + x];
    for (std::size_t x = 0; x < w; ++x)
      rows[y * w + x] =
          static_cast<float>(prefix[std::min(w, x + r + 1)] - prefix[x >= r ? x - r : 0]);
  }
  for (std::size_t x = 0; x < w; ++x) {
    prefix.assign(h + 1, 0.0);
    for (std::size_t y = 0; y < h; ++y) prefix[y + 1] = prefix[y] + rows[y * w + x];
    const std::size_t nx = std::min(w, x + r + 1) - (x >= r ? x - r : 0);
    for (std::size_t y = 0; y < h; ++y) {
      const std::size_t a = y >= r ? y - r : 0, b = std::min(h, y + r + 1);
      out[y * w + x] = static_cast<float>(prefix[b] - prefix[a]) / static_cast<float>(nx * (b - a));
    }
  }
  return out;
}

TEST(Matting, BoxMeanOfTallPlanesMatchesLineByLineSums) {
  // Tall planes take narrower spans of columns; every height gives the same values, also when
  // written into a plane the caller holds (filled with NaN first).
  struct Case {
    std::size_t w, h, r;
  };
  for (const Case c : {Case{70, 5, 2}, Case{70, 300, 3}, Case{45, 1100, 1}, Case{19, 2500, 40}}) {
    std::vector<float> p(c.w * c.h);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::sin(0.37f * static_cast<float>(i));
    const std::vector<float> want = box_mean_by_lines(p, c.w, c.h, c.r);
    EXPECT_EQ(matting::box_mean(p, c.w, c.h, c.r), want) << c.w << "x" << c.h;
    std::vector<float> into(p.size(), std::nanf(""));
    matting::box_mean(p, c.w, c.h, c.r, into);
    EXPECT_EQ(into, want) << c.w << "x" << c.h;
  }
}

TEST(Matting, WriteMaskChangesOnlyTheTilesTheRectangleMeets) {
  // 600 x 300: three tiles across, two down. The rectangle crosses the first two tiles of the
  // top row only; the mask shares its tiles with a copy taken before the write.
  raster::MaskRaster mask = raster::new_mask(600, 300, 1000);
  const raster::MaskRaster before = mask;
  const raster::Rect rect{250, 10, 262, 14};
  const std::uint64_t ox = 240, oy = 8, stride = 30;
  std::vector<float> plane(stride * 8);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i) / 300.0f;
  plane[(255 - ox) + stride * (12 - oy)] = 1.00001f;  // clamps to 65535
  plane[(256 - ox) + stride * (12 - oy)] = -0.2f;     // clamps to 0
  plane[(257 - ox) + stride * (12 - oy)] = 0.5f;      // 32767.5 + 0.5 truncates to 32768
  matting::write_mask(mask, plane, ox, oy, stride, rect);
  for (std::size_t slot = 0; slot < mask.slot_count(); ++slot)
    EXPECT_EQ(mask.tile_id(slot) != before.tile_id(slot), slot < 2) << "slot " << slot;
  for (std::uint64_t y = 8; y < 16; ++y)
    for (std::uint64_t x = 240; x < 270; ++x) {
      const bool inside = x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
      const std::uint16_t want =
          inside ? num::quant16(plane[(x - ox) + stride * (y - oy)]) : std::uint16_t{1000};
      EXPECT_EQ(mask.get(x, y), want) << x << "," << y;
      EXPECT_EQ(before.get(x, y), 1000);
    }
  EXPECT_EQ(mask.get(255, 12), 65535);
  EXPECT_EQ(mask.get(256, 12), 0);
  EXPECT_EQ(mask.get(257, 12), 32768);
  // A rectangle beyond the mask is clipped; an empty one changes nothing.
  raster::MaskRaster edge = raster::new_mask(20, 20, 0);
  matting::write_mask(edge, std::vector<float>(40 * 40, 1.0f), 0, 0, 40, {15, 15, 40, 40});
  EXPECT_EQ(edge.get(19, 19), 65535);
  EXPECT_EQ(edge.get(14, 19), 0);
  const auto id = edge.tile_id(0);
  matting::write_mask(edge, plane, 0, 0, 1, {5, 5, 5, 9});
  EXPECT_EQ(edge.tile_id(0), id);
}

TEST(Filters, GaussianKeepsConstantsAndMass) {
  for (float sigma : {0.1f, 1.0f, 2.5f, 6.0f}) {
    std::vector<float> c(40 * 30, 0.25f);
    filters::gaussian(c, 40, 30, sigma);
    for (float v : c) ASSERT_NEAR(v, 0.25f, 1e-6f) << sigma;
    // A centred impulse spreads symmetrically and keeps its mass far from the border.
    std::vector<float> imp(61 * 61, 0.0f);
    imp[30 * 61 + 30] = 1.0f;
    filters::gaussian(imp, 61, 61, sigma);
    double sum = 0;
    for (float v : imp) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-4) << sigma;
    EXPECT_NEAR(imp[30 * 61 + 27], imp[30 * 61 + 33], 1e-6f);
    EXPECT_NEAR(imp[27 * 61 + 30], imp[30 * 61 + 27], 1e-6f);
  }
}

}  // namespace
