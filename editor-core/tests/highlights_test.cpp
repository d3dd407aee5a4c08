#include "highlights.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "job.hpp"

namespace {

using HighlightsLevels = highlights::Levels;

constexpr float HighlightsNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Random pixels of random hue and brightness up to `top` times the levels, each channel clipped
// at its level as a sensor would.
std::vector<float> clipped_scene(std::size_t n, const HighlightsLevels& levels, float top,
                                 std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> hue(0.3f, 1.0f), bright(0.0f, top);
  std::vector<float> px(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const float k = bright(rng);
    for (std::size_t c = 0; c < 3; ++c)
      px[3 * i + c] = std::min(k * hue(rng) * levels[c], levels[c]);
  }
  return px;
}

TEST(Highlights, ImageWithoutClipStaysBitForBit) {
  const HighlightsLevels levels = {1.0f, 0.8f, 1.3f};
  auto px = clipped_scene(5000, levels, 0.98f * 0.985f, 7);
  // Non-numbers below the thresholds do not make an image clipped either.
  px[30] = HighlightsNaN;
  px[31] = -INF;
  const auto before = px;
  highlights::rebuild_all(px, 5000, levels);
  EXPECT_TRUE(same_bits(px, before));
}

TEST(Highlights, InvalidArgumentsChangeNothing) {
  const HighlightsLevels good = {1.0f, 1.0f, 1.0f};
  struct Case {
    HighlightsLevels levels;
    std::size_t n;
  };
  const std::size_t count = 2000;
  for (const Case& c : {Case{{0.0f, 1.0f, 1.0f}, count}, Case{{1.0f, -1.0f, 1.0f}, count},
                        Case{{1.0f, 1.0f, HighlightsNaN}, count}, Case{{INF, 1.0f, 1.0f}, count},
                        Case{good, 0}, Case{good, count + 1}}) {
    auto px = clipped_scene(count, good, 2.0f, 3);
    const auto before = px;
    highlights::rebuild_all(px, c.n, c.levels);
    EXPECT_TRUE(same_bits(px, before)) << c.levels[0] << " " << c.levels[1] << " " << c.n;
  }
}

// Two hues whose green/blue keys lie far apart; red clips in both while green and blue stay well
// below their levels, so the learned ratios alone must bring red back, up to the largest level,
// which caps every prediction (the first hue goes past it).
// One sample at its threshold is found wherever it lies: in any channel, in a run of four pixels
// or in the last few of a chunk or of the image; just below it, nothing is.
TEST(Highlights, ASampleNearClipIsFoundAnywhere) {
  const HighlightsLevels t{0.9f, 0.8f, 0.7f};
  const std::size_t n = highlights::CHUNK + 7;
  std::vector<float> px(3 * n, 0.1f);
  EXPECT_FALSE(highlights::any_near_clip(px, n, t));
  for (const std::size_t at : {std::size_t{0}, std::size_t{5}, highlights::CHUNK - 1,
                               highlights::CHUNK, highlights::CHUNK + 4, n - 1})
    for (std::size_t c = 0; c < 3; ++c) {
      SCOPED_TRACE(testing::Message() << "pixel " << at << " channel " << c);
      px[3 * at + c] = std::nextafter(t[c], 0.0f);
      EXPECT_FALSE(highlights::any_near_clip(px, n, t));
      px[3 * at + c] = t[c];
      EXPECT_TRUE(highlights::any_near_clip(px, n, t));
      // Past the pixels counted it is not looked at.
      EXPECT_FALSE(highlights::any_near_clip(px, at, t));
      px[3 * at + c] = 0.1f;
    }
}

TEST(Highlights, FixedHueWithRedClippedIsRebuilt) {
  const HighlightsLevels levels = {1.0f, 1.4f, 1.1f};
  struct Hue {
    std::array<float, 3> ratios;
    float top;  // brightest k
  };
  const std::array<Hue, 2> hues = {{{{1.6f, 1.0f, 0.7f}, 0.95f}, {{1.5f, 0.6f, 1.0f}, 0.87f}}};
  const std::size_t steps = 20000;
  std::vector<float> truth, px;
  for (std::size_t i = 0; i < steps; ++i) {
    for (const auto& hue : hues) {
      const float k = 0.05f + (hue.top - 0.05f) * static_cast<float>(i) / (steps - 1.0f);
      for (std::size_t c = 0; c < 3; ++c) {
        truth.push_back(k * hue.ratios[c]);
        px.push_back(std::min(k * hue.ratios[c], levels[c]));
      }
    }
  }
  highlights::rebuild_all(px, px.size() / 3, levels);
  std::size_t clipped = 0, capped = 0;
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (i % 3 == 0 && truth[i] > levels[0]) ++clipped;
    if (truth[i] > 1.4f) ++capped;
    const float want = std::min(truth[i], 1.4f);
    ASSERT_NEAR(px[i], want, 0.02f * want) << "pixel " << i / 3 << " channel " << i % 3;
  }
  EXPECT_GT(clipped, steps / 2);
  EXPECT_GT(capped, steps / 20);
}

TEST(Highlights, PixelsWithoutStatisticsTable) {
  struct Case {
    HighlightsLevels levels;
    std::array<float, 3> in, out;
  };
  // A lone pixel gives no usable statistics, so every ratio is 1.
  for (const Case& c : {
           // Fully clipped: neutral at the largest level, whatever the recorded values.
           Case{{1.0f, 0.8f, 1.2f}, {1.0f, 0.8f, 1.2f}, {1.2f, 1.2f, 1.2f}},
           Case{{1.0f, 0.8f, 1.2f}, {2.0f, 0.79f, 1.19f}, {1.2f, 1.2f, 1.2f}},
           // With an unclipped channel a value above every level is kept.
           Case{{1.0f, 1.0f, 1.0f}, {2.0f, 0.3f, 0.3f}, {2.0f, 0.3f, 0.3f}},
           // Only red clipped: red = max(r, min((g + b) / 2, Lmax)).
           Case{{0.2f, 1.0f, 1.0f}, {0.2f, 0.8f, 0.6f}, {0.7f, 0.8f, 0.6f}},
           // The prediction is below the recorded value: the recorded value stays.
           Case{{1.0f, 1.0f, 1.0f}, {1.0f, 0.3f, 0.5f}, {1.0f, 0.3f, 0.5f}},
           // Red clipped with green and blue 0.
           Case{{1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
       }) {
    std::vector<float> px(c.in.begin(), c.in.end());
    highlights::rebuild_all(px, 1, c.levels);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_FLOAT_EQ(px[k], c.out[k]) << c.in[0] << " " << c.in[1] << " " << c.in[2];
  }
}

TEST(Highlights, LookupPositions) {
  highlights::Table table;
  for (std::size_t i = 0; i < highlights::Table::SIZE; ++i) {
    const float v = static_cast<float>(i);
    table.entries[i] = {v, 2 * v, -v};
  }
  struct Case {
    std::size_t h;
    float a, c, position;
  };
  for (const Case& k :
       {Case{0, 0.0f, 1.0f, 0.0f}, Case{0, 1.0f, 0.0f, 63.0f}, Case{0, 1.0f, 1.0f, 31.5f},
        Case{0, 1.0f, 3.0f, 15.5f}, Case{0, -1.0f, 2.0f, 0.0f}, Case{0, 0.0f, 0.0f, 31.5f},
        Case{0, HighlightsNaN, 1.0f, 31.5f}, Case{0, INF, 1.0f, 31.5f}, Case{1, 1.0f, 1.0f, 95.5f},
        Case{2, 3.0f, 1.0f, 128.0f + 47.5f}, Case{2, 1.0f, 0.0f, 191.0f}}) {
    const auto e = highlights::lookup(table, k.h, k.a, k.c);
    EXPECT_FLOAT_EQ(e[0], k.position) << k.h << " " << k.a << " " << k.c;
    EXPECT_FLOAT_EQ(e[1], 2 * k.position);
    EXPECT_FLOAT_EQ(e[2], -k.position);
  }
}

TEST(Highlights, GatherBinsAndWeights) {
  const HighlightsLevels levels = {1.0f, 1.0f, 1.0f};
  const auto t = highlights::thresholds(levels);
  // Too dark, weighted, red only (green and blue 0), clipped, NaN.
  const std::vector<float> px = {0.3f, 0.4f,  0.2f, 0.7f, 0.5f,          0.0f, 0.7f, 0.0f,
                                 0.0f, 0.99f, 0.5f, 0.5f, HighlightsNaN, 0.7f, 0.7f};
  const auto acc = highlights::gather(px, t, levels);
  const auto bin = [](std::size_t h, std::size_t k) { return 4 + (h * 64 + k) * 4; };
  const double w = 0.7407407407;  // smoothstep((0.7 - 0.5) / 0.3)
  EXPECT_NEAR(acc.sums[0], 2 * w, 1e-6);
  EXPECT_NEAR(acc.sums[1], w * 1.75 + w * 3.0, 1e-5);   // red ratios 0.7/0.4 and 0.7/0.2333
  EXPECT_NEAR(acc.sums[3], w * 0.25 + w * 0.25, 1e-5);  // blue ratios at the floor
  EXPECT_NEAR(acc.sums[bin(0, 63)], w, 1e-6);           // g/(g+b) = 1
  EXPECT_NEAR(acc.sums[bin(0, 32)], w, 1e-6);           // no green or blue
  EXPECT_NEAR(acc.sums[bin(1, 63)], 2 * w, 1e-6);       // r/(r+b) = 1 for both
  EXPECT_NEAR(acc.sums[bin(2, 37)], w, 1e-6);           // r/(r+g) = 0.583
  EXPECT_NEAR(acc.sums[bin(2, 63)], w, 1e-6);
}

TEST(Highlights, SmoothingTapsAndPrior) {
  // Bins 10 and 14 of histogram 0 with opposite colours, one unit of weight each.
  highlights::Accumulator acc;
  acc.sums = {};
  acc.sums[0] = 2.0;
  acc.sums[1] = acc.sums[2] = acc.sums[3] = 2.0;
  const auto put = [&](std::size_t bin, double red, double green) {
    const std::size_t base = 4 + bin * 4;
    acc.sums[base] = 1.0;
    acc.sums[base + 1] = red;
    acc.sums[base + 2] = green;
    acc.sums[base + 3] = 1.0;
  };
  put(10, 2.0, 0.5);
  put(14, 0.5, 2.0);
  const auto table = highlights::smooth(acc);
  const double prior = 2.0 * 0.02 / 64;
  struct Case {
    std::size_t entry;
    double near, far;  // taps toward bin 10 and bin 14
  };
  const double t[6] = {1.0,          0.800737381f,  0.411112249f,
                       0.135335281f, 0.0285654925f, 0.00386592094f};
  for (const Case c :
       {Case{10, t[0], t[4]}, Case{11, t[1], t[3]}, Case{12, t[2], t[2]}, Case{8, t[2], 0.0},
        Case{5, t[5], 0.0}, Case{19, 0.0, t[5]}, Case{4, 0.0, 0.0}, Case{64 + 10, 0.0, 0.0}}) {
    const double ws = c.near + c.far + prior;
    EXPECT_FLOAT_EQ(table.entries[c.entry][0],
                    static_cast<float>((2.0 * c.near + 0.5 * c.far + prior) / ws))
        << c.entry;
    EXPECT_FLOAT_EQ(table.entries[c.entry][1],
                    static_cast<float>((0.5 * c.near + 2.0 * c.far + prior) / ws))
        << c.entry;
  }
  // Bins past the ends repeat the end bin: bin 0 seen from bin 2 counts three times.
  highlights::Accumulator edge;
  edge.sums[0] = 1.0;
  edge.sums[1] = edge.sums[2] = edge.sums[3] = 1.0;
  edge.sums[4] = 1.0;
  edge.sums[5] = 3.0;
  const auto at_edge = highlights::smooth(edge);
  const double w2 = t[2] + t[3] + t[4] + t[5];  // bin 2 reads bin 0 at d = -2 .. -5
  const double p2 = 0.02 / 64;
  EXPECT_FLOAT_EQ(at_edge.entries[2][0], static_cast<float>((3.0 * w2 + p2) / (w2 + p2)));
  EXPECT_EQ(table.global(), (std::array<float, 3>{1.0f, 1.0f, 1.0f}));

  const auto empty = highlights::smooth(highlights::Accumulator{});
  for (const auto& e : empty.entries) EXPECT_EQ(e, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
}

// Non-numbers never feed the statistics: the other pixels come out exactly as if those pixels
// were black, and the non-number pixels themselves end finite unless nothing in them clipped
// or they held +inf.
TEST(Highlights, NonNumberSamples) {
  const HighlightsLevels levels = {1.0f, 0.9f, 1.1f};
  const std::size_t n = 20000;
  auto px = clipped_scene(n, levels, 1.6f, 11);
  auto black = px;
  const std::vector<std::array<float, 3>> odd = {{HighlightsNaN, 0.9f, 0.3f},
                                                 {INF, 0.3f, 0.3f},
                                                 {HighlightsNaN, 0.3f, 0.3f},
                                                 {-INF, 1.1f, 0.2f},
                                                 {HighlightsNaN, HighlightsNaN, HighlightsNaN}};
  for (std::size_t k = 0; k < odd.size(); ++k) {
    for (std::size_t c = 0; c < 3; ++c) {
      px[3 * (100 * k + 5) + c] = odd[k][c];
      black[3 * (100 * k + 5) + c] = 0.0f;
    }
  }
  highlights::rebuild_all(px, n, levels);
  highlights::rebuild_all(black, n, levels);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 100 == 5 && i / 100 < odd.size()) continue;
    ASSERT_EQ(std::memcmp(&px[3 * i], &black[3 * i], 3 * sizeof(float)), 0) << i;
  }
  const auto at = [&](std::size_t k, std::size_t c) { return px[3 * (100 * k + 5) + c]; };
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::isfinite(at(0, c))) << c;
    EXPECT_TRUE(std::isfinite(at(3, c))) << c;
  }
  EXPECT_EQ(at(1, 0), INF);
  EXPECT_TRUE(std::isfinite(at(1, 1)) && std::isfinite(at(1, 2)));
  EXPECT_TRUE(std::isnan(at(2, 0)));  // nothing clipped there: left as it was
  EXPECT_FLOAT_EQ(at(2, 1), 0.3f);
  EXPECT_TRUE(std::isnan(at(4, 0)));
}

TEST(Highlights, SameResultOnOneAndEightThreads) {
  const HighlightsLevels levels = {1.0f, 0.7f, 1.4f};
  const std::size_t n = 700000;  // several statistics tasks
  const auto scene = clipped_scene(n, levels, 1.5f, 5);
  auto one = scene, eight = scene;
  job::run_on(job::make_job(), 1, [&] { highlights::rebuild_all(one, n, levels); });
  job::run_on(job::make_job(), 8, [&] { highlights::rebuild_all(eight, n, levels); });
  EXPECT_FALSE(same_bits(one, scene));
  EXPECT_TRUE(same_bits(one, eight));
}

}  // namespace
