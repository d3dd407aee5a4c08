#include "perspective/warp.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "raster/build.hpp"

namespace {

using perspective::Homography;
using perspective::IDENTITY;
using raster::Rgba16;

// Varied pixels with some fully transparent ones that carry colour.
raster::Rgba16Raster pattern(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles(w, h, Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
    const auto v = static_cast<std::uint16_t>((x * 977 + y * 131) % 65536);
    const std::uint16_t a = (x + y) % 7 == 0 ? 0 : static_cast<std::uint16_t>(1000 + x * 61 + y);
    return Rgba16{v, static_cast<std::uint16_t>(65535 - v), static_cast<std::uint16_t>(x * y), a};
  });
}

TEST(PerspectiveWarp, IdentityKeepsMasksAndVisiblePixelsExact) {
  const auto src = pattern(300, 270);
  const auto out = perspective::warp_rgba16(src, IDENTITY);
  const auto mask =
      raster::build_tiles(300, 270, std::uint16_t{}, [](std::uint64_t x, std::uint64_t y) {
        return static_cast<std::uint16_t>((x * 7919 + y * 104729) % 65536);
      });
  const auto mout = perspective::warp_to_raster(mask, IDENTITY, 1.0f);
  for (std::uint64_t y = 0; y < 270; ++y)
    for (std::uint64_t x = 0; x < 300; ++x) {
      const Rgba16 p = src.get(x, y);
      ASSERT_EQ(out.get(x, y), p[3] == 0 ? Rgba16{} : p) << x << "," << y;
      ASSERT_EQ(mout.get(x, y), mask.get(x, y)) << x << "," << y;
    }
}

TEST(PerspectiveWarp, ShrinkingAveragesSamples) {
  // A one-pixel checker: halving takes 2 x 2 samples (grey), a tenfold shrink 4 x 4.
  const auto checker =
      raster::build_tiles(400, 400, Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        const std::uint16_t v = (x + y) % 2 ? 65535 : 0;
        return Rgba16{v, v, v, 65535};
      });
  for (double f : {2.0, 10.0}) {
    const Homography m{f, 0, 0, 0, f, 0, 0, 0, 1};
    const auto out = perspective::warp_rgba16(checker, m);
    const Rgba16 p = out.get(5, 5);
    EXPECT_NEAR(p[0], 32768, 1) << f;
    EXPECT_EQ(p[3], 65535);
  }
}

TEST(PerspectiveWarp, InvalidNeighbourGivesTheFill) {
  // d = 1 - x / 10.5: the centre of column 9 (9.5) has a source, column 10's (10.5) has none.
  const Homography m{1, 0, 0, 0, 1, 0, -1.0 / 10.5, 0, 1};
  const auto mask = raster::new_mask(20, 4, 1000);
  const auto out = perspective::warp_mask(mask, m, 7, 0.0f);
  EXPECT_NE(out.get(8, 1), 7);
  EXPECT_EQ(out.get(9, 1), 7);
  EXPECT_EQ(out.get(15, 1), 7);
}

TEST(PerspectiveWarp, OutsideReadsAndTransparentEdges) {
  const Homography shift{1, 0, -0.5, 0, 1, 0, 0, 0, 1};  // half a pixel to the right
  const auto mask = raster::new_mask(8, 8, 0);
  EXPECT_EQ(perspective::warp_to_raster(mask, shift, 1.0f).get(0, 3), 32768);
  // An opaque layer: the edge pixel half outside keeps its colour, with half the alpha.
  const auto layer = raster::new_rgba16(8, 8, {40000, 20000, 10000, 65535});
  const Rgba16 edge = perspective::warp_rgba16(layer, shift).get(0, 3);
  EXPECT_EQ(edge, (Rgba16{40000, 20000, 10000, 32768}));
}

TEST(PerspectiveWarp, PreviewKeepsOnlyAlphaAboveHalf) {
  // Two pixels: opaque red, then transparent; sampled a quarter, a half and more to the right.
  const std::vector<std::uint8_t> src{200, 0, 0, 1, 0, 0, 0, 0};
  const struct {
    double dx;
    std::uint8_t alpha;
  } cases[] = {{0.0, 1}, {0.4, 1}, {0.5, 0}};  // alpha 1 - t: 0.6 is above 0.5, 0.5 is not
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(8, 99);
    perspective::warp_rgba8(src, 2, 1, out, Homography{1, 0, c.dx, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(out[3], c.alpha) << c.dx;
    EXPECT_EQ(out[0], c.alpha ? 200 : 0) << c.dx;
  }
  std::vector<std::uint8_t> opaque{10, 20, 30, 255, 50, 60, 70, 255}, out(8);
  perspective::warp_rgba8(opaque, 2, 1, out, Homography{1, 0, 0.5, 0, 1, 0, 0, 0, 1});
  EXPECT_EQ(out[0], 30);
  EXPECT_EQ(out[3], 255);
}

TEST(PerspectiveWarp, HomographyFromPoints) {
  const std::array<std::array<double, 2>, 4> from{{{0, 0}, {100, 0}, {100, 80}, {0, 80}}};
  const std::array<std::array<double, 2>, 4> to{{{5, 3}, {90, -4}, {110, 95}, {-8, 70}}};
  const auto h = perspective::homography_from_points(from, to);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[8], 1.0);
  for (int k = 0; k < 4; ++k) {
    const auto p = perspective::map_point(*h, from[k][0], from[k][1]).value();
    EXPECT_NEAR(p[0], to[k][0], 1e-9);
    EXPECT_NEAR(p[1], to[k][1], 1e-9);
  }
  const std::array<std::array<double, 2>, 4> line{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}};
  EXPECT_FALSE(perspective::homography_from_points(line, to));
}

}  // namespace
