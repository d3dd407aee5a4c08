/*
 * Checks the resampling weights by themselves, then whole images put through resample_image. The
 * weight tests look at where each output pixel's taps begin, how many there are and what they add
 * up to; the image tests cover shared tiles, transparency and a cancelled job.
 */
#include "io/lanczos.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "job.hpp"
#include "raster/build.hpp"

namespace {

using raster::Rgba;

float sum(const std::vector<float>& w) {
  return std::accumulate(w.begin(), w.end(), 0.0f);
}

TEST(Lanczos, EqualLengthsAreTheIdentity) {
  const auto w = io::lanczos_weights(4, 4);
  ASSERT_EQ(w.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    // The window is three pixels to either side, clamped to the source; at length 4 each i
    // therefore gets all of 0 to 3.
    const std::uint64_t first = i >= 3 ? i - 3 : 0, end = std::min<std::uint64_t>(i + 4, 4);
    EXPECT_EQ(w[i].first, first);
    ASSERT_EQ(w[i].weights.size(), end - first);
    for (std::uint64_t k = first; k < end; ++k)
      EXPECT_NEAR(w[i].weights[k - first], k == i ? 1.0f : 0.0f, 1e-6f) << i << " " << k;
  }
}

TEST(Lanczos, HalvingWidensTheKernel) {
  const auto w = io::lanczos_weights(8, 4);
  EXPECT_EQ(w[0].first, 0u);
  // Halving doubles the reach from 3 to 6. Output pixel 0 is centred at 1 in the source, so its
  // taps end at 7 and, cut off at the left edge, cover pixels 0 to 6.
  EXPECT_EQ(w[0].weights.size(), 7u);
  for (const auto& e : w) EXPECT_NEAR(sum(e.weights), 1.0f, 1e-5f);
  // Enlarging a single pixel: one tap of weight 1.
  for (const auto& e : io::lanczos_weights(1, 5)) {
    EXPECT_EQ(e.first, 0u);
    ASSERT_EQ(e.weights.size(), 1u);
    EXPECT_EQ(e.weights[0], 1.0f);
  }
}

TEST(Lanczos, ZeroOrUnchangedSizeSharesTiles) {
  const auto src = raster::new_rgba(10, 6, {0.2f, 0.4f, 0.6f, 1});
  // A zero side counts as unchanged, and the equal tile id shows that no pixels were copied.
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{10, 6}, {0, 6}, {10, 0}}) {
    const auto out = io::resample_image(src, w, h);
    EXPECT_EQ(out.width(), 10u);
    EXPECT_EQ(out.tile_id(0), src.tile_id(0));
  }
}

TEST(Lanczos, TransparencyNeverBleedsColour) {
  // Left half opaque red, right half transparent with a green stored colour.
  const auto src = raster::build_tiles<Rgba>(40, 20, Rgba{}, [](std::uint64_t x, std::uint64_t) {
    return x < 20 ? Rgba{1, 0, 0, 1} : Rgba{0, 1, 0, 0};
  });
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{17, 9}, {90, 45}}) {
    const auto out = io::resample_image(src, w, h);
    ASSERT_EQ(out.width(), w);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const Rgba p = out.get(x, y);
        if (p[3] == 0) {
          EXPECT_EQ(p, (Rgba{0, 0, 0, 0}));
        } else {
          // Exactly zero, which holds only if colour is weighted by alpha before it is summed.
          EXPECT_EQ(p[1], 0.0f) << x << "," << y;
          EXPECT_NEAR(p[0], 1.0f, 1e-5f);
          // The kernel's negative lobes can push a sum past 1 beside an edge, so alpha has to be
          // clamped.
          EXPECT_LE(p[3], 1.0f);
        }
      }
    EXPECT_EQ(out.get(w - 1, 0), (Rgba{0, 0, 0, 0}));
  }
}

TEST(Lanczos, CancelledVerticalPassLeavesTransparentTiles) {
  const auto src = raster::new_rgba(300, 300, {1, 1, 1, 1});
  auto j = job::make_job();
  // The cancel comes before the work starts, so the call still returns an image, but with nothing
  // drawn in it.
  j->request_cancel();
  job::ScopedCurrent scope(j);
  const auto out = io::resample_image(src, 280, 280);
  EXPECT_EQ(out.get(0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(out.get(279, 279), (Rgba{0, 0, 0, 0}));
}

}  // namespace
