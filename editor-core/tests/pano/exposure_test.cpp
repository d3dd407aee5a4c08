#include "pano/exposure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
  const auto img = flat(10, 8, 0.5f);
  struct Case {
    Point at;
    float clip;
    std::optional<float> want;
  };
  const Case cases[] = {
      {{1, 1}, 1.0f, 0.5f},
      {{0.6, 6.4}, 1.0f, 0.5f},
      {{0.4, 3}, 1.0f, std::nullopt},   // rounds to column 0: the patch leaves the image
      {{8.5, 3}, 1.0f, std::nullopt},   // rounds away from zero to 9
      {{-0.6, 3}, 1.0f, std::nullopt},  // a negative column
      {{std::numeric_limits<double>::quiet_NaN(), 3}, 1.0f, std::nullopt},
      {{4, 4}, 0.7f, 0.5f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pano::sample_patch(img, c.clip, c.at), c.want) << c.at.x << "," << c.at.y;
  EXPECT_FALSE(pano::sample_patch(flat(10, 8, 0.005f), 1.0f, {4, 4}));
  // A mean of exactly 0.75 of the clip is too near clipping.
  EXPECT_FALSE(pano::sample_patch(flat(10, 8, 0.75f), 1.0f, {4, 4}));
  EXPECT_TRUE(pano::sample_patch(flat(10, 8, 0.75f), 1.0001f, {4, 4}));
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

}  // namespace
