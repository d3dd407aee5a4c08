#include "pano/exposure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using pano::Point;

pano::WorkImage flat(std::uint64_t w, std::uint64_t h, float v) {
  pano::WorkImage img;
  img.width = w;
  img.height = h;
  img.linear.assign(w * h, v);
  img.gamma.assign(w * h, v);
  return img;
}

TEST(PanoExposure, PatchSamplesInsideTheUsableRange) {
  // The patch is the 9 x 9 square around the rounded point: it must lie inside the image.
  const auto img = flat(20, 16, 0.5f);
  struct Case {
    Point at;
    float clip;
    std::optional<float> want;
  };
  const Case cases[] = {
      {{4, 4}, 1.0f, 0.5f},
      {{4.6, 11.4}, 1.0f, 0.5f},        // (5, 11): rows 7 to 15
      {{3.4, 8}, 1.0f, std::nullopt},   // rounds to column 3: the patch leaves the image
      {{15.5, 8}, 1.0f, std::nullopt},  // rounds away from zero to 16
      {{15.4, 8}, 1.0f, 0.5f},          // columns 11 to 19
      {{-0.6, 8}, 1.0f, std::nullopt},  // a negative column
      {{std::numeric_limits<double>::quiet_NaN(), 8}, 1.0f, std::nullopt},
      {{8, 8}, 0.7f, 0.5f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pano::sample_patch(img, c.clip, c.at), c.want) << c.at.x << "," << c.at.y;
  // Every pixel of the square counts, the corners too, and nothing outside it.
  auto marked = flat(20, 16, 0.5f);
  marked.linear[4 * 20 + 4] = 0.5f + 0.81f;  // corner of the patch around (8, 8)
  marked.linear[3 * 20 + 8] = 5.0f;          // just above it
  EXPECT_NEAR(*pano::sample_patch(marked, 10.0f, {8, 8}), 0.51f, 1e-6f);
  EXPECT_FALSE(pano::sample_patch(flat(20, 16, 0.005f), 1.0f, {8, 8}));
  // A mean of exactly 0.75 of the clip is too near clipping.
  EXPECT_FALSE(pano::sample_patch(flat(20, 16, 0.75f), 1.0f, {8, 8}));
  EXPECT_TRUE(pano::sample_patch(flat(20, 16, 0.75f), 1.0001f, {8, 8}));
}

// A pair whose photo b is twice as bright as photo a at `count` points.
std::vector<float> gains_for(std::size_t count) {
  std::vector<pano::WorkImage> work{flat(40, 40, 0.2f), flat(40, 40, 0.4f)};
  std::vector<pano::PanoPhoto> photos(2);
  pano::PairMatch m;
  m.a = 0;
  m.b = 1;
  for (std::size_t k = 0; k < count; ++k) {
    m.points_a.push_back({5.0 + static_cast<double>(k % 30), 10});
    m.points_b.push_back({5.0 + static_cast<double>(k % 30), 20});
  }
  const std::vector<std::uint64_t> group{0, 1};
  const std::vector<pano::PairMatch> pairs{m};
  return pano::even_exposures(pairs, group, work, photos);
}

TEST(PanoExposure, GainsEvenOutAPairAndIgnoreThinOnes) {
  const auto g = gains_for(100);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_NEAR(std::log(g[0]), 0.3457, 1e-4);
  EXPECT_NEAR(g[0], 1.413f, 1e-3f);
  EXPECT_NEAR(g[1], 0.708f, 1e-3f);
  EXPECT_EQ(gains_for(4), (std::vector<float>{1.0f, 1.0f}));
  EXPECT_NE(gains_for(5)[0], 1.0f);
  // No pairs at all: the prior alone.
  std::vector<pano::WorkImage> work{flat(4, 4, 0.2f), flat(4, 4, 0.2f), flat(4, 4, 0.2f)};
  std::vector<pano::PanoPhoto> photos(3);
  const std::vector<std::uint64_t> group{0, 2};
  EXPECT_EQ(pano::even_exposures({}, group, work, photos), (std::vector<float>{1.0f, 1.0f}));
}

TEST(PanoExposure, WhiteLevelIsTheLargestGainedClip) {
  std::vector<pano::PanoPhoto> photos(3);
  photos[0].clip = 1.0f;
  photos[2].clip = 1.5f;
  const std::vector<std::uint64_t> group{0, 2};
  EXPECT_FLOAT_EQ(pano::panorama_clip(group, std::vector<float>{1.2f, 0.8f}, photos), 1.2f);
  EXPECT_FLOAT_EQ(pano::panorama_clip(group, std::vector<float>{std::nanf(""), 0.8f}, photos),
                  1.2f);
}

// Three views of one textured scene at -0.5, 0 and +0.5 EV, with sensor noise, matched at
// points whose positions are off by up to one and a half working pixels, as the aligner's inliers
// are on busy texture. The evened gains must undo the exposures to within
// 0.3 % each, as a panorama's seams need.
TEST(PanoExposure, GainsRecoverKnownExposuresFromNoisyViews) {
  constexpr std::uint64_t W = 260, H = 200;
  const auto scene = [](double x, double y) {
    return 0.18 + 0.1 * std::sin(x * 0.37) * std::cos(y * 0.29) +
           0.06 * std::sin(x * 1.3 + y * 0.9) + 0.0005 * x;
  };
  const double ev[] = {-0.5, 0.0, 0.5};
  const double offset[] = {0.0, 30.0, 60.0};  // where each view starts in the scene
  std::mt19937 rng(17);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<pano::WorkImage> work(3);
  for (std::size_t v = 0; v < 3; ++v) {
    work[v] = flat(W, H, 0.0f);
    const double gain = std::exp2(ev[v]);
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x)
        work[v].linear[y * W + x] =
            static_cast<float>(gain *
                               scene(static_cast<double>(x) + offset[v], static_cast<double>(y))) +
            noise(rng);
  }
  std::vector<pano::PanoPhoto> photos(3);
  std::uniform_real_distribution<double> where(10.0, 160.0), jitter(-1.5, 1.5);
  std::vector<pano::PairMatch> pairs;
  for (const auto& [a, b] : {std::pair<std::uint64_t, std::uint64_t>{0, 1}, {1, 2}, {0, 2}}) {
    pano::PairMatch m;
    m.a = a;
    m.b = b;
    for (int k = 0; k < 300; ++k) {
      const double sx = where(rng) + offset[b], sy = where(rng) * (H - 20) / 170.0;
      m.points_a.push_back({sx - offset[a] + jitter(rng), sy + jitter(rng)});
      m.points_b.push_back({sx - offset[b] + jitter(rng), sy + jitter(rng)});
    }
    pairs.push_back(std::move(m));
  }
  const std::vector<std::uint64_t> group{0, 1, 2};
  const auto gains = pano::even_exposures(pairs, group, work, photos);
  ASSERT_EQ(gains.size(), 3u);
  for (std::size_t v = 0; v < 3; ++v) {
    // The true gain undoes the view's exposure; the gains' geometric mean is 1, as is theirs.
    const double want = std::exp2(-ev[v]);
    EXPECT_NEAR(gains[v] / want, 1.0, 0.003) << "view " << v << " at " << ev[v] << " EV";
  }
}

}  // namespace
