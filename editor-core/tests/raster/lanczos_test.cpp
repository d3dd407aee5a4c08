/*
 * Checks the Lanczos resampler from its weight tables up to whole images and windows. A table
 * entry names the first source sample and the weights that follow it. Image tests cover alpha
 * weighting, opacity, sharing when nothing changes, and cancellation. The window test holds the
 * resampler to exact equality with plain_resize, a simple two-pass version kept here as the
 * reference, so the two must add their floats in the same order.
 */
#include "raster/lanczos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "job.hpp"
#include "raster/build.hpp"
#include "raster/scan.hpp"

namespace {

using raster::Rgba;

float sum(const std::vector<float>& w) {
  return std::accumulate(w.begin(), w.end(), 0.0f);
}

TEST(Lanczos, EqualLengthsAreTheIdentity) {
  const auto w = raster::lanczos_weights(4, 4);
  ASSERT_EQ(w.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    // At equal length the window runs from i - 3 to i + 3, cut to the source. The test on i keeps
    // the unsigned subtraction from wrapping below zero.
    const std::uint64_t first = i >= 3 ? i - 3 : 0, end = std::min<std::uint64_t>(i + 4, 4);
    EXPECT_EQ(w[i].first, first);
    ASSERT_EQ(w[i].weights.size(), end - first);
    // The Lanczos kernel is zero at whole distances other than 0, so the sample itself carries all
    // the weight.
    for (std::uint64_t k = first; k < end; ++k)
      EXPECT_NEAR(w[i].weights[k - first], k == i ? 1.0f : 0.0f, 1e-6f) << i << " " << k;
  }
}

TEST(Lanczos, HalvingWidensTheKernel) {
  const auto w = raster::lanczos_weights(8, 4);
  EXPECT_EQ(w[0].first, 0u);
  // Halving doubles the reach from 3 to 6. Output 0 is centred at source position 1, so it spans
  // -5 to 7, and cutting at 0 leaves samples 0 to 6.
  EXPECT_EQ(w[0].weights.size(), 7u);
  for (const auto& e : w) EXPECT_NEAR(sum(e.weights), 1.0f, 1e-5f);
  // Enlarging a single pixel: one tap of weight 1.
  for (const auto& e : raster::lanczos_weights(1, 5)) {
    EXPECT_EQ(e.first, 0u);
    ASSERT_EQ(e.weights.size(), 1u);
    EXPECT_EQ(e.weights[0], 1.0f);
  }
}

TEST(Lanczos, ZeroOrUnchangedSizeSharesTiles) {
  const auto src = raster::new_rgba(10, 6, {0.2f, 0.4f, 0.6f, 1});
  // A zero in either dimension counts as no resize: the result keeps both the size and the tiles
  // of the source.
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{10, 6}, {0, 6}, {10, 0}}) {
    const auto out = raster::resample_image(src, w, h);
    EXPECT_EQ(out.width(), 10u);
    EXPECT_EQ(out.tile_id(0), src.tile_id(0));
  }
}

TEST(Lanczos, TransparencyNeverBleedsColour) {
  // Left half opaque red, right half transparent with a green stored colour.
  const auto src = raster::build_tiles<Rgba>(40, 20, Rgba{}, [](std::uint64_t x, std::uint64_t) {
    return x < 20 ? Rgba{1, 0, 0, 1} : Rgba{0, 1, 0, 0};
  });
  // One size shrinks and the other enlarges, so both widened and normal kernels cross the border
  // at column 20.
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{17, 9}, {90, 45}}) {
    const auto out = raster::resample_image(src, w, h);
    ASSERT_EQ(out.width(), w);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const Rgba p = out.get(x, y);
        if (p[3] == 0) {
          EXPECT_EQ(p, (Rgba{0, 0, 0, 0}));
        } else {
          // The comparison can be exact because colour is multiplied by alpha before it is summed:
          // the transparent green adds 0 times its weight. Averaging the stored colours instead
          // would leave green along the border.
          EXPECT_EQ(p[1], 0.0f) << x << "," << y;
          EXPECT_NEAR(p[0], 1.0f, 1e-5f);
          EXPECT_LE(p[3], 1.0f);
        }
      }
    // The last column lies too far right for its taps to reach the red half, even with the wider
    // kernel used for 17 columns.
    EXPECT_EQ(out.get(w - 1, 0), (Rgba{0, 0, 0, 0}));
  }
}

// The resize written plainly: the whole horizontal pass on alpha-weighted colour, then the
// vertical one, in the same order of sums as the resampler.
raster::RgbaRaster plain_resize(const raster::RgbaRaster& src, std::uint64_t width,
                                std::uint64_t height) {
  const auto cols = raster::lanczos_weights(src.width(), width);
  const auto rows = raster::lanczos_weights(src.height(), height);
  // Holds the horizontal pass, row by row: already the new width but still the source height.
  std::vector<Rgba> mid(width * src.height());
  for (std::uint64_t y = 0; y < src.height(); ++y)
    for (std::uint64_t x = 0; x < width; ++x) {
      Rgba acc{0, 0, 0, 0};
      for (std::size_t j = 0; j < cols[x].weights.size(); ++j) {
        const Rgba p = src.get(cols[x].first + j, y);
        const Rgba v{p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
        for (int c = 0; c < 4; ++c) acc[c] += cols[x].weights[j] * v[c];
      }
      mid[y * width + x] = acc;
    }
  return raster::build_tiles<Rgba>(width, height, Rgba{}, [&](std::uint64_t x, std::uint64_t y) {
    Rgba acc{0, 0, 0, 0};
    for (std::size_t j = 0; j < rows[y].weights.size(); ++j)
      for (int c = 0; c < 4; ++c)
        acc[c] += rows[y].weights[j] * mid[(rows[y].first + j) * width + x][c];
    const float a = std::clamp(acc[3], 0.0f, 1.0f);
    // Written as a negated comparison so that a NaN alpha also ends up transparent. It also guards
    // the divisions below against an alpha near zero.
    if (!(a > 1e-6f)) return Rgba{0, 0, 0, 0};
    // Dividing by alpha undoes the weighting, and the clamps cut the overshoot of the kernel's
    // negative lobes. An alpha within 1e-6 of 1 becomes exactly 1, which absorbs a weight sum such
    // as 0.9999998.
    return Rgba{std::clamp(acc[0] / a, 0.0f, 1.0f), std::clamp(acc[1] / a, 0.0f, 1.0f),
                std::clamp(acc[2] / a, 0.0f, 1.0f), a >= 1.0f - 1e-6f ? 1.0f : a};
  });
}

// An opaque picture stays opaque at any size, though the weights' float sums fall a little short
// of 1 (1000 to 300 has columns summing to 0.9999998).
TEST(Lanczos, OpaquePicturesStayOpaque) {
  const auto src =
      raster::build_tiles<Rgba>(1000, 700, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        return Rgba{static_cast<float>(x % 7) / 7, static_cast<float>(y % 5) / 5, 0.5f, 1};
      });
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{300, 200}, {500, 350}, {2000, 1400}})
    EXPECT_FALSE(raster::has_transparency(raster::resample_image(src, w, h))) << w;
}

TEST(Lanczos, WindowEqualsTheCropOfTheWholeResize) {
  // Noise with some transparency, so that every tap and the alpha weighting show.
  const auto src =
      raster::build_tiles<Rgba>(300, 270, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        // The products are cut to 32 bits, giving the same noise on each run. Transparent pixels
        // keep their random colour, so a missing alpha weighting would change the result.
        const auto h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u);
        return Rgba{static_cast<float>(h % 251) / 250.0f, static_cast<float>(h % 241) / 240.0f,
                    static_cast<float>(h % 239) / 238.0f, (h % 7) == 0 ? 0.0f : 1.0f};
      });
  struct Case {
    raster::Rect box;
    std::uint64_t width, height;
    raster::Rect window;
  };
  const Case cases[] = {
      {{0, 0, 300, 270}, 200, 180, {0, 0, 200, 180}},      // the whole image, shrunk
      {{13, 7, 297, 266}, 190, 173, {5, 9, 180, 170}},     // an inner box, shrunk
      {{40, 30, 140, 110}, 290, 260, {3, 250, 289, 259}},  // enlarged; the window crosses tiles
      {{40, 30, 140, 110}, 100, 80, {10, 10, 50, 40}},     // unchanged size: a plain cut
      {{0, 0, 300, 270}, 520, 31, {250, 0, 270, 31}},      // wider and much lower
  };
  for (const Case& c : cases) {
    // The box is cut out first so that the reference cannot see pixels beyond its edge. A window
    // must likewise stop its taps at the box, not at the image.
    const auto box = raster::copy_rows_in_rect(
        c.box.x1 - c.box.x0, c.box.y1 - c.box.y0, Rgba{},
        raster::Rect{0, 0, c.box.x1 - c.box.x0, c.box.y1 - c.box.y0}, src, c.box.x0, c.box.y0);
    // The reference resize would turn transparent pixels into zeros and lose their stored colour,
    // so an unchanged size has to be compared with the box itself.
    const auto whole = c.width == box.width() && c.height == box.height()
                           ? box
                           : plain_resize(box, c.width, c.height);
    const auto win = raster::resample_window(src, c.box, c.width, c.height, c.window);
    ASSERT_EQ(win.width(), c.window.x1 - c.window.x0);
    ASSERT_EQ(win.height(), c.window.y1 - c.window.y0);
    std::uint64_t differ = 0;
    for (std::uint64_t y = 0; y < win.height(); ++y)
      for (std::uint64_t x = 0; x < win.width(); ++x)
        differ += win.get(x, y) != whole.get(c.window.x0 + x, c.window.y0 + y);
    EXPECT_EQ(differ, 0u) << c.width << "x" << c.height << " window at " << c.window.x0 << ","
                          << c.window.y0;
  }
}

TEST(Lanczos, CancelledVerticalPassLeavesTransparentTiles) {
  const auto src = raster::new_rgba(300, 300, {1, 1, 1, 1});
  auto j = job::make_job();
  j->request_cancel();
  job::ScopedCurrent scope(j);
  // The source is opaque white, so a finished tile would show. The two pixels checked lie in the
  // first and last of the four output tiles.
  const auto out = raster::resample_image(src, 280, 280);
  EXPECT_EQ(out.get(0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(out.get(279, 279), (Rgba{0, 0, 0, 0}));
}

}  // namespace
