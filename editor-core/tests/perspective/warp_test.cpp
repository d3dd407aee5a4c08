#include "perspective/warp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "raster/build.hpp"

namespace {

using perspective::Homography;
using perspective::IDENTITY;
using raster::Rgba16;

// Assorted colours; a few pixels are clear yet still hold colour values.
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
  // Black/white checkerboard: at half size or smaller it must come out an even grey.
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
  // The last component reaches zero at x = 10.5: column 9 still maps, column 10 does not.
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
  // Opaque input: the border pixel, now half off the picture, keeps its colour at half alpha.
  const auto layer = raster::new_rgba16(8, 8, {40000, 20000, 10000, 65535});
  const Rgba16 edge = perspective::warp_rgba16(layer, shift).get(0, 3);
  EXPECT_EQ(edge, (Rgba16{40000, 20000, 10000, 32768}));
}

TEST(PerspectiveWarp, PreviewKeepsOnlyAlphaAboveHalf) {
  // Opaque red beside a clear pixel, read at growing offsets to the right.
  const std::vector<std::uint8_t> src{200, 0, 0, 1, 0, 0, 0, 0};
  const struct {
    double dx;
    std::uint8_t alpha;
  } cases[] = {{0.0, 1}, {0.4, 1}, {0.5, 0}};  // the mix falls to exactly half at the last one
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

// Keeps any optimised on-screen warp honest: a straightforward reference written out below must
// agree to the byte, over clear and semi-clear pixels and several kinds of distortion.
TEST(PerspectiveWarp, PreviewEqualsThePlainFormula) {
  const std::uint64_t w = 97, h = 61;
  std::vector<std::uint8_t> src(w * h * 4);
  std::uint32_t r = 7;
  for (auto& b : src) {
    r = r * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(r >> 24);
  }
  for (std::size_t i = 0; i < w * h; i += 5) src[4 * i + 3] = 0;
  for (std::size_t i = 1; i < w * h; i += 3) src[4 * i + 3] = 255;
  const auto plain = [&](const Homography& m) {
    std::vector<std::uint8_t> out(src.size(), 0);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const double px = double(x) + 0.5, py = double(y) + 0.5;
        const double d = m[6] * px + m[7] * py + m[8];
        if (!(d > perspective::MIN_DENOMINATOR)) continue;
        const double fx = (m[0] * px + m[1] * py + m[2]) / d - 0.5;
        const double fy = (m[3] * px + m[4] * py + m[5]) / d - 0.5;
        if (!(fx > -1.0 && fy > -1.0 && fx < double(w) && fy < double(h))) continue;
        const auto ix = static_cast<std::int64_t>(std::floor(fx));
        const auto iy = static_cast<std::int64_t>(std::floor(fy));
        const auto tx = static_cast<float>(fx - double(ix)),
                   ty = static_cast<float>(fy - double(iy));
        float p[4][4] = {};
        const std::int64_t nx[4] = {ix, ix + 1, ix, ix + 1}, ny[4] = {iy, iy, iy + 1, iy + 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < 0 || ny[k] < 0 || nx[k] >= std::int64_t(w) || ny[k] >= std::int64_t(h))
            continue;
          const std::uint8_t* q = &src[(std::size_t(ny[k]) * w + std::size_t(nx[k])) * 4];
          const float a = q[3];
          for (int c = 0; c < 3; ++c) p[k][c] = q[c] * a;
          p[k][3] = a;
        }
        float v[4];
        for (int c = 0; c < 4; ++c) {
          const float top = p[0][c] + (p[1][c] - p[0][c]) * tx;
          const float bottom = p[2][c] + (p[3][c] - p[2][c]) * tx;
          v[c] = top + (bottom - top) * ty;
        }
        if (!(v[3] > 0.5f)) continue;
        std::uint8_t* o = &out[(y * w + x) * 4];
        for (int c = 0; c < 3; ++c)
          o[c] = static_cast<std::uint8_t>(std::clamp(std::round(v[c] / v[3]), 0.0f, 255.0f));
        o[3] = static_cast<std::uint8_t>(std::clamp(std::round(v[3]), 0.0f, 255.0f));
      }
    return out;
  };
  const Homography cases[] = {
      IDENTITY,
      {1, 0, 0.5, 0, 1, -0.25, 0, 0, 1},
      {1.1, 0.2, -9, -0.1, 0.9, 6, 0.002, -0.001, 1},
      {0.8, -0.3, 20, 0.25, 1.2, -14, -0.003, 0.004, 1.05},
      {1, 0, 0, 0, 1, 0, 0.02, 0, -0.5},  // partly swung behind the viewer
  };
  for (const Homography& m : cases) {
    std::vector<std::uint8_t> out(src.size(), 99);
    perspective::warp_rgba8(src, w, h, out, m);
    EXPECT_TRUE(out == plain(m)) << m[0] << " " << m[2] << " " << m[6];
  }
}

// A zoomed view's region of the preview: at step 1 the crop of the whole warp, at step 2 every
// other pixel of it (the region's pixel centres on the whole result's), with the same reads; only
// the order of the sums differs, by at most one level.
TEST(PerspectiveWarp, PreviewRegionReadsWhatTheWholePreviewShowsThere) {
  const std::uint64_t w = 300, h = 200;
  std::vector<std::uint8_t> src(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &src[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7 % 256);
      p[1] = static_cast<std::uint8_t>(y * 5 % 256);
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      p[3] = (x / 9 + y / 7) % 5 == 0 ? 0 : 255;
    }
  const Homography m{0.8, -0.3, 40, 0.25, 1.2, -24, -0.0013, 0.0017, 1.05};
  std::vector<std::uint8_t> whole(src.size());
  perspective::warp_rgba8(src, w, h, whole, m);
  const struct {
    const char* what;
    perspective::WarpRegion region;
    std::uint64_t stride;  // whole pixels per region pixel
    std::uint64_t x0, y0;  // the whole pixel of region pixel (0, 0)
  } cases[] = {
      {"a corner at full size", {120, 90, 180, 110, 1.0}, 1, 180, 110},
      {"the middle at full size", {64, 48, 100, 70, 1.0}, 1, 100, 70},
      {"the whole at half size", {150, 100, -0.5, -0.5, 2.0}, 2, 0, 0},
      {"the bottom-right corner", {20, 20, 280, 180, 1.0}, 1, 280, 180},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> region(c.region.width * c.region.height * 4, 99);
    perspective::warp_rgba8_region(src, w, h, region, c.region, m);
    int worst = 0;
    for (std::uint64_t j = 0; j < c.region.height; ++j)
      for (std::uint64_t i = 0; i < c.region.width; ++i) {
        const std::uint64_t x = c.x0 + i * c.stride, y = c.y0 + j * c.stride;
        for (int k = 0; k < 4; ++k) {
          const int got = region[(j * c.region.width + i) * 4 + static_cast<std::size_t>(k)];
          // Beyond the whole picture the region reads on past its edge: transparent.
          const int want =
              x < w && y < h ? whole[(y * w + x) * 4 + static_cast<std::size_t>(k)] : 0;
          worst = std::max(worst, std::abs(got - want));
        }
      }
    EXPECT_LE(worst, 1) << c.what;
  }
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
