#include "raster/sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "num.hpp"
#include "raster/build.hpp"

namespace {

using raster::Span;

TEST(RasterSample, SplitRangeTable) {
  struct Case {
    std::uint64_t n, k;
    std::vector<Span> spans;
  };
  const std::vector<Case> cases = {
      {10, 3, {{0, 4}, {3, 7}, {6, 10}}},
      {3, 5, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}},
      {4, 2, {{0, 2}, {2, 4}}},
      {3, 2, {{0, 2}, {1, 3}}},                  // column 1 counts in both
      {2, 4, {{0, 1}, {0, 1}, {1, 2}, {1, 2}}},  // growing repeats pixels
      {3, 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}},
      {7, 3, {{0, 3}, {2, 5}, {4, 7}}},
      {1, 3, {{0, 1}, {0, 1}, {0, 1}}},  // growing: every span keeps one element
      {5, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(raster::split_range(c.n, 8, c.k, 2).spans, c.spans) << c.n << "/" << c.k;
  EXPECT_EQ(raster::split_range(10, 8, 3, 2).ratio, 4.0f);
  EXPECT_TRUE(raster::split_range(0, 1, 0, 1).spans.empty());
  EXPECT_DEATH((void)raster::split_range(0, 1, 3, 1), "empty source range");
  // Rows follow the same rule.
  EXPECT_EQ(raster::span_at(1, 10.0f / 3.0f, 10), (Span{3, 7}));
}

TEST(RasterSample, BilinearMaskReads) {
  auto m = raster::new_mask(4, 4, 0);
  {
    auto t = m.tile_mut(0);
    t[0] = 65535;                                        // (0, 0)
    t[1] = 0;                                            // (1, 0)
    t[raster::MaskRaster::index_in_tile(3, 3)] = 65535;  // (3, 3)
  }
  struct Case {
    float x, y, outside, want;
  };
  for (const Case c :
       {Case{0.5f, 0.5f, 0.0f, 1.0f},  // a pixel centre reads the pixel
        Case{1.0f, 0.5f, 0.0f, 0.5f},  // half way between (0,0) and (1,0)
        Case{1.0f, 1.0f, 0.0f, 0.25f}, Case{0.0f, 0.5f, 1.0f, 1.0f},  // half outside, outside 1
        Case{0.0f, 0.5f, 0.0f, 0.5f},                                 // half outside, outside 0
        Case{4.0f, 4.0f, 0.0f, 0.25f},   // the corner pixel with three outside neighbours
        Case{-50.0f, 2.0f, 1.0f, 1.0f},  // far outside
        Case{1e30f, 2.0f, 0.7f, 0.7f}}) {
    EXPECT_FLOAT_EQ(raster::sample_bilinear_u16(m, c.x, c.y, c.outside), c.want)
        << c.x << "," << c.y;
  }
  EXPECT_TRUE(std::isnan(
      raster::sample_bilinear_u16(m, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f)));
  const auto full = raster::new_mask(3, 3, 65535);
  EXPECT_EQ(num::quant16(raster::sample_bilinear_u16(full, 0.2f, 2.9f, 1.0f)), 65535);
}

TEST(RasterSample, BoxRowsAverage) {
  // 4 x 2 mask shrunk to 2 x 1: each destination pixel averages a 2 x 2 block.
  auto m = raster::new_mask(4, 2, 0);
  {
    auto t = m.tile_mut(0);
    t[0] = 65535;
    t[1] = 65535;
    t[256] = 65535;  // (0, 1)
  }
  const auto split = raster::split_range(4, 2, 2, 1);
  std::vector<float> row(3, -1.0f);
  raster::box_row_mask(m, 0, split.spans, split.ratio, row);
  EXPECT_FLOAT_EQ(row[0], 0.75f);
  EXPECT_FLOAT_EQ(row[1], 0.0f);
  EXPECT_EQ(row[2], -1.0f);  // beyond the spans: untouched

  auto c = raster::new_rgba(4, 2, {0, 0, 0, 0});
  {
    auto t = c.tile_mut(0);
    t[0] = {1.0f, 0.0f, 0.0f, 1.0f};
    t[1] = {0.0f, 1.0f, 0.0f, 0.5f};  // colour weighted by alpha, alpha by area
    t[2] = {5.0f, 5.0f, 5.0f, 0.0f};  // the right block is all transparent
  }
  std::vector<raster::Rgba> out(2);
  raster::box_row_rgba(c, 0, split.spans, split.ratio, out);
  EXPECT_FLOAT_EQ(out[0][0], 1.0f / 1.5f);
  EXPECT_FLOAT_EQ(out[0][1], 0.5f / 1.5f);
  EXPECT_FLOAT_EQ(out[0][3], 1.5f / 4.0f);
  EXPECT_EQ(out[1], (raster::Rgba{0, 0, 0, 0}));

  std::vector<std::array<float, 3>> pre(8);
  raster::to_premultiplied_rgb(c, pre);
  EXPECT_EQ(pre[1], (std::array<float, 3>{0.0f, 0.5f, 0.0f}));
  EXPECT_EQ(pre[2], (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

// The box sums in their stated order, element by element: row by row, left to right, colour
// weighted by alpha, 16-bit values widened first.
template <class T>
raster::BoxValue<T> box_by_hand(const raster::Raster<T>& src, Span rows, Span cols) {
  using V = raster::BoxValue<T>;
  V acc{};
  for (std::uint64_t y = rows.start; y < rows.end; ++y)
    for (std::uint64_t x = cols.start; x < cols.end; ++x) {
      const T e = src.get(x, y);
      if constexpr (std::is_same_v<T, std::uint16_t>) {
        acc += num::widen16(e);
      } else {
        raster::Rgba p;
        for (int k = 0; k < 4; ++k)
          p[k] = std::is_same_v<T, raster::Rgba16> ? num::widen16(e[k]) : float(e[k]);
        for (int k = 0; k < 3; ++k) acc[k] += p[k] * p[3];
        acc[3] += p[3];
      }
    }
  const float count = static_cast<float>((rows.end - rows.start) * (cols.end - cols.start));
  if constexpr (std::is_same_v<T, std::uint16_t>) {
    return acc / count;
  } else {
    if (acc[3] <= 0.0f) return V{0, 0, 0, 0};
    return V{acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], acc[3] / count};
  }
}

template <class T>
void expect_box_rows_by_hand(const raster::Raster<T>& src) {
  // Shrinks by a ratio that is not whole, so neighbouring spans share border columns and some
  // cross the tile edge at 256; also a row of single-column spans, one repeated.
  const auto split = raster::split_range(src.width(), src.height(), 7, 2);
  std::vector<Span> singles = {{254, 255}, {255, 256}, {255, 256}, {256, 257}};
  for (const auto& spans : {split.spans, singles})
    for (std::uint64_t y = 0; y < 2; ++y) {
      const Span rows = raster::span_at(y, split.ratio, src.height());
      std::vector<raster::BoxValue<T>> out(spans.size());
      raster::box_row(src, rows, std::span<const Span>(spans), std::span(out));
      for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto want = box_by_hand(src, rows, spans[i]);
        EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << "row " << y << " column " << i;
      }
    }
}

TEST(RasterSample, BoxRowsSumInTheirStatedOrderAcrossTiles) {
  constexpr std::uint64_t W = 600, H = 5;
  const auto h = [](std::uint64_t x, std::uint64_t y) {
    return static_cast<std::uint16_t>((x * 2654435761u + y * 40503u) >> 7);
  };
  expect_box_rows_by_hand(raster::build_tiles(W, H, std::uint16_t{0}, h));
  expect_box_rows_by_hand(
      raster::build_tiles(W, H, raster::Rgba16{}, [&](std::uint64_t x, std::uint64_t y) {
        // Some pixels fully transparent, so some blocks are too.
        const std::uint16_t a = x % 100 < 15 ? 0 : h(y, x);
        return raster::Rgba16{h(x, y), h(x + 1, y), h(x, y + 3), a};
      }));
  expect_box_rows_by_hand(
      raster::build_tiles(W, H, raster::Rgba{}, [&](std::uint64_t x, std::uint64_t y) {
        // Out-of-range colours and alphas, as float composites may hold.
        return raster::Rgba{h(x, y) / 30000.0f - 0.5f, h(x + 1, y) / 65535.0f, 1.5f,
                            h(y, x) / 50000.0f};
      }));
}

TEST(RasterSample, UniformScans) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto p = raster::new_plane(768, 256, 0.0f);
  p.tile_mut(1)[0] = -0.0f;  // equal to 0.0: still uniform
  p.tile_mut(2)[500] = 0.5f;
  const auto nans = raster::new_plane(10, 10, nan);
  const std::vector<std::size_t> slots = {0, 1, 2};
  const auto r = raster::scan_uniform_f32(p, slots);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0].uniform);
  EXPECT_TRUE(r[1].uniform);
  EXPECT_FALSE(r[2].uniform);
  EXPECT_EQ(r[1].id, p.tile_id(1));
  const std::vector<std::size_t> zero = {0};
  EXPECT_FALSE(raster::scan_uniform_f32(nans, zero)[0].uniform);
  const auto m = raster::new_mask(10, 10, 7);
  const auto mr = raster::scan_uniform(m, zero);
  EXPECT_TRUE(mr[0].uniform);
  EXPECT_EQ(mr[0].first, 7);
}

}  // namespace
