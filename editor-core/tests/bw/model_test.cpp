// The frame model's fit, reading and application on the CPU, and its key.
#include "bw/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "matting/mod.hpp"

namespace {

constexpr std::array<float, 3> LUMA = {0.28804f, 0.711874f, 0.000086f};

std::vector<color::Rgb> random_colours(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.1f, 0.8f);
  std::vector<color::Rgb> out(n);
  for (auto& c : out) c = {u(rng), u(rng), u(rng)};
  return out;
}

TEST(WindowMean, MatchesTheBoxMean) {
  struct Case {
    std::size_t w, h, r;
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-2.0f, 5.0f);
  for (const Case c :
       {Case{1, 1, 2}, Case{7, 3, 2}, Case{3, 9, 2}, Case{130, 70, 2}, Case{65, 66, 5}}) {
    std::vector<float> plane(c.w * c.h);
    for (auto& v : plane) v = u(rng);
    const auto want = matting::box_mean(plane, c.w, c.h, c.r);
    const auto got = bw::window_mean(plane, c.w, c.h, c.r);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], want[i], 1e-5f) << c.w << "x" << c.h << " at " << i;
  }
}

TEST(FitModel, FlatRegionFollowsLuminanceScaledToItsGrey) {
  bw::Bw b;
  const auto p = bw::BwParams::make(b);
  const color::Rgb c = {0.3f, 0.2f, 0.1f};
  const std::vector<color::Rgb> flat(8 * 6, c);
  const auto m = bw::fit_model(8, 6, flat, {}, p);
  ASSERT_EQ(m.texels.size(), flat.size());
  const float g = bw::gray_of(p, c);
  const float y = LUMA[0] * c[0] + LUMA[1] * c[1] + LUMA[2] * c[2];
  // The window's covariance is 0 up to the rounding of its f32 means, so the prior decides.
  for (const auto& t : m.texels) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(t[k], g / y * LUMA[k], 2e-3f);
    EXPECT_NEAR(t[3], 0.0f, 1e-3f);
    EXPECT_NEAR(bw::apply(t, c), g, 1e-3f * g);
  }
}

TEST(FitModel, BlackRegionAndBadValues) {
  const auto p = bw::BwParams::make(bw::Bw{});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<color::Rgb> px(5 * 5, color::Rgb{-1.0f, nan, 0.0f});
  const auto m = bw::fit_model(5, 5, px, {}, p);
  for (const auto& t : m.texels) EXPECT_EQ(t, (bw::Coefficients{0, 0, 0, 0}));
}

TEST(FitModel, RecoversALinearConversion) {
  // Without mixer and skin the conversion is the response alone: a linear map the fit finds.
  bw::Bw b;
  b.filter = bw::BwFilter::None;  // positive weights: no grey reaches the luminance bounds
  const auto p = bw::BwParams::make(b);
  const std::size_t w = 24, h = 16;
  const auto px = random_colours(w * h, 7);
  const auto m = bw::fit_model(w, h, px, {}, p);
  // The regulariser holds the map back across hues a little, so pixel noise this strong is
  // followed within a few percent.
  double err = 0.0, sum = 0.0;
  for (std::size_t i = 0; i < px.size(); ++i) {
    const float want = bw::gray_of(p, px[i]);
    const float got = bw::apply(bw::at(m, i % w, i / w, 0, 0, w, h), px[i]);
    const double e = std::fabs(got - want) / want;
    err = std::max(err, e);
    sum += e;
  }
  EXPECT_LT(err, 0.06);
  EXPECT_LT(sum / static_cast<double>(px.size()), 0.015);
}

TEST(FitModel, AFilterPlaneOfTheWrongLengthIsIgnored) {
  const auto p = bw::BwParams::make(bw::Bw{});
  const auto px = random_colours(6 * 6, 3);
  const std::vector<float> short_plane(35, 100.0f), full(36, 100.0f);
  const auto plain = bw::fit_model(6, 6, px, {}, p);
  EXPECT_EQ(bw::fit_model(6, 6, px, short_plane, p).texels, plain.texels);
  EXPECT_NE(bw::fit_model(6, 6, px, full, p).texels, plain.texels);
}

TEST(ModelAt, TexelCentresEdgesAndPartOrigin) {
  bw::ModelPlane m;
  m.width = 2;
  m.height = 1;
  m.texels = {{1, 0, 0, 0}, {0, 0, 0, 4}};
  struct Case {
    std::uint64_t x, x0;
    float a, b;
  };
  // A 4 x 2 frame over a 2 x 1 model: pixel x reads the model at p = (x + x0 + 0.5) / 2 - 0.5.
  const Case cases[] = {{0, 0, 1.0f, 0.0f},   // before the first centre: the edge texel
                        {1, 0, 0.75f, 1.0f},  // p = 0.25
                        {0, 1, 0.75f, 1.0f},  // the same place seen from a part at x0 = 1
                        {2, 0, 0.25f, 3.0f},  // p = 0.75
                        {3, 0, 0.0f, 4.0f}};  // beyond the last centre
  for (const auto& c : cases) {
    const auto v = bw::at(m, c.x, 1, c.x0, 0, 4, 2);
    EXPECT_FLOAT_EQ(v[0], c.a) << c.x << " " << c.x0;
    EXPECT_FLOAT_EQ(v[3], c.b) << c.x << " " << c.x0;
  }
}

TEST(ModelApply, BlackAndBounds) {
  const bw::Coefficients big = {20.0f, 20.0f, 20.0f, 0.0f};
  EXPECT_EQ(bw::apply(big, {0, 0, 0}), 0.0f);
  EXPECT_EQ(bw::apply(big, {-1, -1, -1}), 0.0f);
  const color::Rgb c = {0.1f, 0.1f, 0.1f};
  const float y = 0.1f * (LUMA[0] + LUMA[1] + LUMA[2]);
  EXPECT_FLOAT_EQ(bw::apply(big, c), 16.0f * y);
  EXPECT_FLOAT_EQ(bw::apply({0, 0, 0, -5.0f}, c), y / 64.0f);
}

TEST(ModelKey, EveryInputCounts) {
  bw::ModelKeyInputs base;
  base.content_key = 42;
  base.width = 6000;
  base.height = 4000;
  base.develop_text = "bw=classic\nexposure=0.5\n";
  base.shot_text = "Camera X";
  const auto k = bw::model_key(base);
  EXPECT_EQ(bw::model_key(base), k);
  std::vector<bw::ModelKeyInputs> changed(7, base);
  changed[0].content_key = 43;
  changed[1].width = 6001;
  changed[2].height = 4001;
  changed[3].develop_text = "bw=sky\nexposure=0.5\n";
  changed[4].shot_text = "Camera Y";
  changed[5].scale = std::array<float, 3>{2.0f, 1.5f, 1.8f};
  changed[6].haze = true;
  for (const auto& c : changed) EXPECT_NE(bw::model_key(c), k);
  // Scale values below 1 give the same headroom but still a different printed form.
  auto a = base, b = base;
  a.scale = std::array<float, 3>{0.5f, 1.0f, 1.0f};
  b.scale = std::array<float, 3>{0.25f, 1.0f, 1.0f};
  EXPECT_NE(bw::model_key(a), bw::model_key(b));
}

}  // namespace
