#include "inpaint/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "job.hpp"

namespace {

using raster::Rgba;

// A w x h rectangle of pixels with a square hole of side `side` in its middle; the rest is
// source.
struct Planes {
  std::uint32_t w, h;
  std::vector<Rgba> pixels;
  std::vector<std::uint8_t> hole, source;
  Planes(std::uint32_t w_, std::uint32_t h_, std::uint32_t side) : w(w_), h(h_) {
    pixels.assign(std::size_t(w) * h, Rgba{0, 0, 0, 1});
    hole.assign(pixels.size(), 0);
    source.assign(pixels.size(), 1);
    const std::uint32_t x0 = (w - side) / 2, y0 = (h - side) / 2;
    for (std::uint32_t y = y0; y < y0 + side; ++y)
      for (std::uint32_t x = x0; x < x0 + side; ++x) {
        hole[std::size_t(y) * w + x] = 1;
        source[std::size_t(y) * w + x] = 0;
        // What the hole holds must not matter.
        pixels[std::size_t(y) * w + x] = Rgba{1, 0, 1, 1};
      }
  }
  template <class F>
  void paint(F colour) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (!hole[std::size_t(y) * w + x]) pixels[std::size_t(y) * w + x] = colour(x, y);
  }
  auto fill() const { return inpaint::fill_planes(w, h, pixels, hole, source); }
};

TEST(InpaintLevels, HoleDepthDecidesTheLevelCount) {
  const struct {
    std::uint32_t depth, levels;
  } cases[] = {{0, 1}, {1, 1}, {13, 1}, {14, 2}, {27, 2}, {28, 3}, {55, 3}, {56, 4}};
  for (const auto& c : cases) EXPECT_EQ(inpaint::wanted_levels(c.depth), c.levels) << c.depth;

  // A square hole of side 2D - 1 is D deep (chessboard), and the pyramid follows it while its
  // halved source still holds a patch.
  const struct {
    std::uint32_t side, depth, levels;
  } holes[] = {{25, 13, 1}, {27, 14, 2}, {55, 28, 3}};
  for (const auto& c : holes) {
    Planes p(200, 200, c.side);
    EXPECT_EQ(inpaint::hole_depth(p.hole, p.w, p.h), c.depth) << c.side;
    EXPECT_EQ(inpaint::build_pyramid(p.w, p.h, p.pixels, p.hole, p.source).size(), c.levels)
        << c.side;
  }
}

TEST(InpaintLevels, PyramidStopsWhereTheHalvedSourceHoldsNoPatch) {
  // A deep hole in a rectangle whose source is only a frame of 8 pixels: halved once, the frame
  // is 4 wide, too thin for a 7 x 7 patch.
  Planes p(80, 80, 64);
  ASSERT_GE(inpaint::wanted_levels(inpaint::hole_depth(p.hole, p.w, p.h)), 3u);
  EXPECT_EQ(inpaint::build_pyramid(p.w, p.h, p.pixels, p.hole, p.source).size(), 1u);
}

TEST(InpaintLevels, MaskOperations) {
  // 10 x 9 plane, one set byte at (4, 4).
  std::vector<std::uint8_t> m(90, 0);
  m[4 * 10 + 4] = 1;
  const auto d = inpaint::dilate3(m, 10, 9);
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 10; ++x)
      EXPECT_EQ(d[y * 10 + x], (x >= 1 && x <= 7 && y >= 1 && y <= 7) ? 1 : 0) << x << "," << y;
  // All source: centres exist only 3 pixels inside the border; a rectangle under 7 has none.
  std::vector<std::uint8_t> all(90, 1);
  const auto c = inpaint::patch_centres(all, 10, 9);
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 10; ++x)
      EXPECT_EQ(c[y * 10 + x], (x >= 3 && x <= 6 && y >= 3 && y <= 5) ? 1 : 0);
  std::vector<std::uint8_t> narrow(6 * 20, 1);
  EXPECT_FALSE(inpaint::any_set(inpaint::patch_centres(narrow, 6, 20)));
  // A window without a valid sample means 0.
  std::vector<std::pair<std::uint8_t, float>> s(9, {0, 5.0f});
  s[0] = {1, 2.0f};
  s[8] = {1, 4.0f};
  const auto mean = inpaint::masked_box_mean(s, 3, 3, 1, 0);
  EXPECT_FLOAT_EQ(mean[0], 2.0f);
  EXPECT_FLOAT_EQ(mean[4], 2.0f);
  EXPECT_FLOAT_EQ(mean[8], 4.0f);
  EXPECT_FLOAT_EQ(mean[2], 0.0f);
}

TEST(InpaintSearch, RadiiHalveFromTheLongerSide) {
  EXPECT_EQ(inpaint::search_radii(100, 40), (std::vector<std::int32_t>{100, 50, 25, 13, 6, 3, 2}));
  EXPECT_EQ(inpaint::search_radii(1, 1), (std::vector<std::int32_t>{1}));
}

TEST(InpaintSearch, DistancesAreMeansOverTheClippedWindow) {
  Planes p(20, 20, 4);
  p.paint([](std::uint32_t x, std::uint32_t) { return Rgba{x % 2 ? 1.0f : 0.0f, 0, 0, 1}; });
  const auto levels = inpaint::build_pyramid(p.w, p.h, p.pixels, p.hole, p.source);
  const inpaint::Level& l = levels[0];
  // Away from the border (whose texture samples differ) the same phase matches exactly and
  // the other phase differs by 255 in red on every pixel.
  const std::uint32_t at = 3 * 20 + 5;
  EXPECT_FLOAT_EQ(inpaint::patch_distance(l, at, at + 2, 1e30f), 0.0f);
  EXPECT_NEAR(inpaint::patch_distance(l, at, at + 1, 1e30f), 255.0f * 255.0f, 1.0f);
  EXPECT_TRUE(std::isinf(inpaint::patch_distance(l, at, at + 1, 10.0f)));
  // A mask that hides every pixel leaves nothing to compare.
  std::vector<std::uint8_t> hidden(400, 1);
  EXPECT_EQ(inpaint::patch_distance_masked(l, hidden, 3 * 20 + 3, 3 * 20 + 4, 1.0f), 0.0f);
}

TEST(InpaintCore, FlatColourFillsExactly) {
  Planes p(60, 50, 16);
  const Rgba flat{0.25f, 0.5f, 0.75f, 1.0f};
  p.paint([&](std::uint32_t, std::uint32_t) { return flat; });
  const auto out = p.fill();
  ASSERT_TRUE(out.has_value());
  for (std::size_t i = 0; i < out->size(); ++i)
    for (int c = 0; c < 4; ++c) ASSERT_NEAR((*out)[i][c], flat[c], 1e-6f) << i;
}

TEST(InpaintCore, StripesContinueThroughTheHole) {
  // Vertical stripes, 3 pixels on, 3 off, over a deep hole that takes two levels.
  Planes p(120, 100, 30);
  const auto stripe = [](std::uint32_t x) { return (x / 3) % 2 ? 0.9f : 0.1f; };
  p.paint([&](std::uint32_t x, std::uint32_t) {
    return Rgba{stripe(x), stripe(x), stripe(x), 1.0f};
  });
  const auto out = p.fill();
  ASSERT_TRUE(out.has_value());
  std::size_t holes = 0, right = 0;
  for (std::uint32_t y = 0; y < p.h; ++y)
    for (std::uint32_t x = 0; x < p.w; ++x) {
      if (!p.hole[y * p.w + x]) continue;
      ++holes;
      if (std::fabs((*out)[y * p.w + x][0] - stripe(x)) < 0.05f) ++right;
    }
  EXPECT_GE(right, holes * 95 / 100) << right << " of " << holes;
}

TEST(InpaintCore, SameFillOnOneAndOnEightThreads) {
  Planes p(90, 80, 24);
  p.paint([](std::uint32_t x, std::uint32_t y) {
    return Rgba{0.5f + 0.4f * std::sin(0.3f * x), 0.5f + 0.4f * std::cos(0.21f * y),
                float((x * 7 + y * 13) % 17) / 17.0f, 1.0f};
  });
  const auto run = [&](unsigned threads) {
    return job::run_on(job::make_job(), threads, [&] { return p.fill(); }).value;
  };
  const auto one = run(1), eight = run(8);
  ASSERT_TRUE(one.has_value());
  ASSERT_TRUE(eight.has_value());
  EXPECT_TRUE(*one == *eight);
}

TEST(InpaintCore, RefusesWithoutHoleOrSource) {
  Planes p(40, 40, 10);
  std::vector<std::uint8_t> none(p.hole.size(), 0);
  EXPECT_EQ(inpaint::fill_planes(p.w, p.h, p.pixels, none, p.source).error(),
            inpaint::FillError::NoSelection);
  // A source band 6 pixels wide holds no 7 x 7 patch.
  std::vector<std::uint8_t> thin(p.hole.size(), 0);
  for (std::uint32_t y = 0; y < p.h; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) thin[y * p.w + x] = 1;
  EXPECT_EQ(inpaint::fill_planes(p.w, p.h, p.pixels, p.hole, thin).error(),
            inpaint::FillError::NoSource);
}

TEST(InpaintCore, CancelledJobStillGivesAWholePlane) {
  Planes p(60, 60, 20);
  p.paint([](std::uint32_t x, std::uint32_t) { return Rgba{float(x % 5) / 5.0f, 0.2f, 0.3f, 1}; });
  const job::JobPtr j = job::make_job();
  j->request_cancel();
  auto done = job::run_on(j, 2, [&] { return p.fill(); });
  EXPECT_TRUE(done.cancelled);
  ASSERT_TRUE(done.value.has_value());
  EXPECT_EQ(done.value->size(), p.pixels.size());
}

}  // namespace
