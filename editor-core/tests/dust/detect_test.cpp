#include <gtest/gtest.h>

#include <algorithm>

#include "dust/mod.hpp"
#include "dust_scan.hpp"

namespace {

// Chessboard distance from p to the nearest set pixel of a mask (a large number when none).
std::uint64_t distance_to(const std::vector<std::uint8_t>& mask, std::uint64_t w, std::size_t p) {
  const auto px = static_cast<std::int64_t>(p % w), py = static_cast<std::int64_t>(p / w);
  std::uint64_t best = 1u << 30;
  for (std::size_t q = 0; q < mask.size(); ++q)
    if (mask[q] != 0) {
      const auto qx = static_cast<std::int64_t>(q % w), qy = static_cast<std::int64_t>(q / w);
      best = std::min<std::uint64_t>(
          best, static_cast<std::uint64_t>(std::max(std::abs(px - qx), std::abs(py - qy))));
    }
  return best;
}

TEST(DustDetect, FindsTheSpotsAndTheScratchAndNoCleanFilm) {
  const auto scan = scanfix::usual();
  const auto found = dust::detect(scan.rgb, scan.ir, scan.w, scan.h);
  // Five spots and one scratch, each one component.
  ASSERT_EQ(found.components.size(), 6u);
  std::vector<std::uint8_t> hit(scan.w * scan.h, 0);
  for (const auto& c : found.components) {
    EXPECT_LT(c.level, 0.8f);
    for (const std::uint32_t p : c.pixels) {
      hit[p] = 1;
      // The 5 x 5 smoothing widens a defect by at most 2 pixels.
      EXPECT_LE(distance_to(scan.ir_defect, scan.w, p), 2u) << p;
    }
  }
  std::size_t missed = 0;
  for (std::size_t p = 0; p < hit.size(); ++p) missed += scan.ir_defect[p] != 0 && hit[p] == 0;
  EXPECT_EQ(missed, 0u);
}

TEST(DustDetect, FlatCleanPlaneGivesTightThresholdsAndNothing) {
  // The same corrected infrared everywhere: N = S = 1, no noise, nothing below the seed.
  std::vector<dust::Rgb> rgb(100 * 80, dust::Rgb{0.4f, 0.3f, 0.2f});
  std::vector<std::uint16_t> ir(100 * 80, 50000);
  const auto found = dust::detect(rgb, ir, 100, 80);
  EXPECT_TRUE(found.components.empty());
  for (float v : found.smoothed) EXPECT_NEAR(v, 1.0f, 1e-6f);
  const auto th = dust::ir_thresholds(found.smoothed);
  EXPECT_FLOAT_EQ(th.seed, 0.97f);
  EXPECT_FLOAT_EQ(th.growth, 0.985f);
}

TEST(DustDetect, DarkPlaneIsOneComponentUnlessTooLarge) {
  // No light at all: the fallback thresholds and one component of the whole scan, which is
  // dropped above 60,000 pixels.
  for (const auto& [w, h, expected] :
       {std::tuple<std::uint64_t, std::uint64_t, std::size_t>{100, 100, 1}, {300, 300, 0}}) {
    std::vector<dust::Rgb> rgb(w * h, dust::Rgb{0.4f, 0.3f, 0.2f});
    std::vector<std::uint16_t> ir(w * h, 0);
    const auto found = dust::detect(rgb, ir, w, h);
    EXPECT_EQ(found.components.size(), expected) << w;
    if (expected == 1) {
      EXPECT_EQ(found.components[0].pixels.size(), w * h);
    }
  }
  EXPECT_EQ(dust::ir_thresholds(std::vector<float>(1000, 0.0f)).seed, 0.88f);
}

TEST(DustDetect, CrosstalkSlopeNeedsFourFullBins) {
  // 32 x 36: 1,152 pairs, 46 or 47 in a bin, so no bin counts.
  std::vector<dust::DensityPair> few;
  for (int i = 0; i < 1152; ++i) few.push_back({0.001f * i, 0.0005f * i});
  EXPECT_EQ(dust::crosstalk_slope(few), 0.0f);
  // Enough pairs on the line ir = 0.2 red + 0.1: the slope is found; a steep one is capped.
  for (const auto& [slope, expected] : {std::pair{0.2f, 0.2f}, {0.9f, 0.3f}, {-0.5f, 0.0f}}) {
    std::vector<dust::DensityPair> many;
    for (int i = 0; i < 5000; ++i) {
      const float red = 0.0003f * static_cast<float>((i * 7919) % 5000);
      many.push_back({red, slope * red + 0.1f});
    }
    EXPECT_NEAR(dust::crosstalk_slope(many), expected, 1e-4f) << slope;
  }
}

TEST(DustDetect, HysteresisGrowthAndConnectivity) {
  // 10 x 6 smoothed plane, seed 0.9 and growth 0.95:
  //   row 1: one seed pixel (0.85) continued by pixels between the thresholds (0.92);
  //   row 4: a pixel only touching the row-1 blob diagonally would be separate, and a blob that
  //   never drops under the seed is no defect.
  std::vector<float> s(60, 1.0f);
  s[1 * 10 + 1] = 0.85f;
  s[1 * 10 + 2] = 0.92f;
  s[1 * 10 + 3] = 0.92f;
  s[2 * 10 + 4] = 0.80f;  // diagonal to (3, 1): its own component
  s[4 * 10 + 7] = 0.93f;  // between the thresholds only: nothing
  const auto comps = dust::find_defects(s, 10, 6, {0.9f, 0.95f});
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0].pixels.size(), 3u);
  EXPECT_EQ(comps[0].x0, 1u);
  EXPECT_EQ(comps[0].x1, 4u);
  EXPECT_FLOAT_EQ(comps[0].level, 0.85f);
  EXPECT_EQ(comps[1].pixels, std::vector<std::uint32_t>{24});
}

TEST(DustDetect, OversizedComponentIsDroppedButDoesNotBlockLaterOnes) {
  for (const auto& [big, expected] :
       {std::pair<std::size_t, std::size_t>{60'001, 1}, {60'000, 2}}) {
    constexpr std::uint64_t W = 300, H = 210;
    std::vector<float> s(W * H, 1.0f);
    std::fill(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(big), 0.5f);
    s[205 * W + 150] = 0.5f;
    const auto comps = dust::find_defects(s, W, H, {0.9f, 0.95f});
    ASSERT_EQ(comps.size(), expected) << big;
    EXPECT_EQ(comps.back().pixels, std::vector<std::uint32_t>{205 * W + 150});
  }
}

}  // namespace
