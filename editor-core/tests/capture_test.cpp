/*
 * Checks the blur and noise measurement on synthetic grey images whose right answers are known
 * beforehand. The image builders work in root values and square them, so the edges have exact
 * Gaussian widths once the square root is taken again. Each measuring test passes its buffer with
 * the same clip levels to capture::measure and compares the returned Blur with the defaults, with
 * the planted widths or with the planted noise. The random tests use fixed seeds, so they see the
 * same pixels on each run.
 */
#include "capture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "job.hpp"

namespace {

using capture::Blur;
using capture::Pixel;

constexpr std::array<float, 3> CAPTURE_CLIP{1.0f, 1.0f, 1.0f};

// Grey pixels whose root luminance is `root(x, y)`.
template <class F>
std::vector<Pixel> grey_from_root(std::size_t w, std::size_t h, F root) {
  std::vector<Pixel> px(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const float v = root(x, y) * root(x, y);
      px[y * w + x] = {v, v, v};
    }
  return px;
}

// Vertical steps every 20 columns (centres on even columns, so on the edge grid), alternately
// up and down, each blurred by a Gaussian whose σ is 1 inside r2 < 0.25 and 1.6 beyond r2 > 0.36
// (r2 of the edge's centre on that row), blended between.
std::vector<Pixel> blurred_steps(std::size_t w, std::size_t h) {
  // Dividing by norm makes r2 equal 1 at the corner (0, 0) and 0 at the centre. For 400 by 300
  // that is 200² + 150² = 62500.
  const double cx = w / 2.0, cy = h / 2.0, norm = cx * cx + cy * cy;
  return grey_from_root(w, h, [&](std::size_t x, std::size_t y) {
    // Each pixel belongs to its nearest edge, so x = 29 goes to 20 and x = 30 to 40. The hand-over
    // falls ten pixels from both edges, where the falling step at 20 and the rising step at 40
    // have both all but reached 0.2, so no extra edge appears there.
    const long edge = std::lround(static_cast<double>(x) / 20.0) * 20;
    const double r2 = ((edge - cx) * (edge - cx) + (y - cy) * (y - cy)) / norm;
    const double blend = std::clamp((r2 - 0.25) / 0.11, 0.0, 1.0);
    const double sigma = 1.0 + 0.6 * blend;
    const double phi = 0.5 * std::erfc(-(static_cast<double>(x) - edge) / (sigma * std::sqrt(2.0)));
    const bool up = (edge / 20) % 2 == 0;
    return static_cast<float>(up ? 0.2 + 0.4 * phi : 0.6 - 0.4 * phi);
  });
}

TEST(Capture, GuardsGiveTheDefaults) {
  struct Case {
    const char* what;
    std::size_t w, h, pixels;
  };
  // The first two cases have enough pixels but a side of 63. The last two have sides of 64 or
  // more, but a buffer that does not hold w * h pixels.
  const Case cases[] = {
      {"63 wide", 63, 4000, 63 * 4000},
      {"63 high", 4000, 63, 4000 * 63},
      {"one pixel short", 200, 200, 200 * 200 - 1},
      {"empty buffer", 64, 64, 0},
  };
  for (const auto& c : cases) {
    std::vector<Pixel> px(c.pixels, Pixel{0.3f, 0.3f, 0.3f});
    // Every seventh pixel is brighter, so the buffer is not flat, and the 0.004 expected below is
    // the default noise and not a measured floor.
    for (std::size_t i = 0; i < px.size(); i += 7) px[i] = {0.6f, 0.6f, 0.6f};
    EXPECT_EQ(capture::measure(px, c.w, c.h, CAPTURE_CLIP), (Blur{0.9f, 0.9f, 0.004f, false}))
        << c.what;
  }
}

TEST(Capture, SigmaSolverInvertsTheBlurredStep) {
  for (float sigma : {0.3f, 0.7f, 1.0f, 1.6f, 3.0f, 10.0f}) {
    // This is the share of a blurred step's height that lies within one pixel either side of its
    // centre. For a sigma of 1 it is erf(0.7071), about 0.683.
    const float ratio = std::erf(1.0f / (sigma * std::sqrt(2.0f)));
    EXPECT_NEAR(capture::sigma_for_ratio(ratio), sigma, sigma * 2e-3f) << sigma;
  }
  // A ratio of 1 is a perfectly sharp step, and the answer stops at 0.2 instead of reaching zero.
  // A ratio of 0 has no finite width, so it gives NaN, as does a NaN input.
  EXPECT_EQ(capture::sigma_for_ratio(1.0f), 0.2f);
  EXPECT_TRUE(std::isnan(capture::sigma_for_ratio(0.0f)));
  EXPECT_TRUE(std::isnan(capture::sigma_for_ratio(std::nanf(""))));
}

TEST(Capture, BlurredStepsGiveTheirWidthAtCentreAndCorners) {
  const std::size_t w = 400, h = 300;
  const auto px = blurred_steps(w, h);
  const Blur b = capture::measure(px, w, h, CAPTURE_CLIP);
  EXPECT_TRUE(b.measured);
  EXPECT_NEAR(b.center, 1.0f, 0.03f);
  EXPECT_NEAR(b.edge, 1.6f, 0.05f);
}

TEST(Capture, ClippedPixelsKeepTheirEdgesOut) {
  // Every bright side clipped: no edge survives, so the defaults stand but noise is measured.
  const std::size_t w = 400, h = 300;
  auto px = blurred_steps(w, h);
  // The bright plateaus are 0.6² = 0.36 and the dark ones 0.2² = 0.04, so 0.3 picks out the bright
  // sides. Only red reaches its clip level, which shows that one clipped channel is enough to rule
  // a pixel out.
  for (auto& p : px)
    if (p[0] > 0.3f) p = {1.0f, 0.5f, 0.5f};
  const Blur b = capture::measure(px, w, h, CAPTURE_CLIP);
  EXPECT_FALSE(b.measured);
  EXPECT_EQ(b.center, 0.9f);
  EXPECT_EQ(b.edge, 0.9f);
}

TEST(Capture, FlatNoiselessGreyHasTheNoiseFloor) {
  std::vector<Pixel> px(128 * 96, Pixel{0.18f, 0.18f, 0.18f});
  EXPECT_EQ(capture::measure(px, 128, 96, CAPTURE_CLIP), (Blur{0.9f, 0.9f, 0.00001f, false}));
}

TEST(Capture, NoiseOfFlatGreyIsItsDeviationScaledToMidGrey) {
  const std::size_t w = 300, h = 300;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<Pixel> px(w * h);
  for (auto& p : px) {
    const float v = 0.18f + noise(rng);
    p = {v, v, v};
  }
  // The flattest fifth is chosen by activity, which biases the deviation somewhat low.
  EXPECT_NEAR(capture::measure(px, w, h, CAPTURE_CLIP).noise, 0.01f, 0.002f);
}

TEST(Capture, ResultIsTheSameOnOneAndEightThreads) {
  const std::size_t w = 400, h = 300;
  auto px = blurred_steps(w, h);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  for (auto& p : px) p[1] += noise(rng);
  const auto one =
      job::run_on(job::make_job(), 1, [&] { return capture::measure(px, w, h, CAPTURE_CLIP); });
  const auto eight =
      job::run_on(job::make_job(), 8, [&] { return capture::measure(px, w, h, CAPTURE_CLIP); });
  // Comparing bit patterns catches a difference in the last bit, and it tells 0 from -0, which a
  // float comparison would not.
  const auto bits = [](const Blur& b) {
    return std::array<std::uint32_t, 4>{std::bit_cast<std::uint32_t>(b.center),
                                        std::bit_cast<std::uint32_t>(b.edge),
                                        std::bit_cast<std::uint32_t>(b.noise), b.measured};
  };
  EXPECT_EQ(bits(one.value), bits(eight.value));
  // Without this check, two runs that both fell back to the defaults would also pass as equal.
  EXPECT_TRUE(one.value.measured);
}

}  // namespace
