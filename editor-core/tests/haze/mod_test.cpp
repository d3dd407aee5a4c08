#include "haze/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using haze::Rgb;

// A scene J with a dark channel near zero everywhere, veiled by I = J t + A (1 - t) with the
// transmission falling from the bottom rows (clear) to the top rows (opaque haze).
struct Hazy {
  std::size_t w = 96, h = 64;
  Rgb air{0.82f, 0.86f, 0.9f};
  std::vector<Rgb> clear, hazy;
  std::vector<float> t;
  Hazy() {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const float tt = std::min(1.0f, 0.02f + 0.98f * static_cast<float>(y) / (h - 1) * 1.2f);
        const int k = static_cast<int>((x / 6 + y / 5) % 3);
        Rgb j{0.15f, 0.3f, 0.45f};
        j[k] = 0.01f;  // one channel near black in every patch
        j[(k + 1) % 3] *= 1.0f + 0.3f * static_cast<float>((x / 6) % 2);
        clear.push_back(j);
        t.push_back(tt);
        Rgb i;
        for (int c = 0; c < 3; ++c) i[c] = j[c] * tt + air[c] * (1.0f - tt);
        hazy.push_back(i);
      }
  }
};

TEST(HazeModel, RefusesWhatItCannotEstimate) {
  EXPECT_FALSE(haze::Model::estimate({}, 0, 0));
  EXPECT_FALSE(haze::Model::estimate(std::vector<Rgb>(5, Rgb{0.5f, 0.5f, 0.5f}), 2, 3));
  EXPECT_FALSE(haze::Model::estimate(std::vector<Rgb>(12, Rgb{0, 0, 0}), 4, 3));  // black
  // Not-a-number and infinite channels act as 0: all black again.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(haze::Model::estimate(std::vector<Rgb>(4, Rgb{nan, inf, -1.0f}), 2, 2));
}

TEST(HazeModel, TinyFramesGivePlanesOfTheirSize) {
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{1, 1}, {1, 5}, {7, 1}, {3, 2}}) {
    const auto m = haze::Model::estimate(std::vector<Rgb>(w * h, Rgb{0.4f, 0.5f, 0.6f}), w, h);
    ASSERT_TRUE(m) << w << "x" << h;
    EXPECT_EQ(m->width, w);
    EXPECT_EQ(m->height, h);
    for (const auto& p : m->planes()) EXPECT_EQ(p.texels.size(), w * h);
    EXPECT_EQ(m->view().size(), w * h);
  }
}

TEST(HazeModel, RecoversTheAirAndClearsTheVeil) {
  const Hazy s;
  const auto m = haze::Model::estimate(s.hazy, s.w, s.h);
  ASSERT_TRUE(m);
  // The air light's luminance within 5 % (desaturation keeps luminance).
  EXPECT_NEAR(haze::luma(m->air_light), haze::luma(s.air), 0.05f * haze::luma(s.air));
  // Haze held stays between the refined haze and the prior, so inside [0, 1], and more haze
  // is found where the veil is thicker.
  double top = 0, bottom = 0;
  for (std::size_t x = 0; x < s.w; ++x) {
    top += m->haze[(s.h / 4) * s.w + x];
    bottom += m->haze[(s.h - 3) * s.w + x];
  }
  EXPECT_GT(top, bottom);
  // Full dehaze moves the hazy pixels toward the scene in the middle band.
  std::vector<Rgb> out = s.hazy;
  haze::apply_frame(out, s.w, s.h, 100.0f, *m);
  double before = 0, after = 0;
  for (std::size_t y = s.h / 3; y < 2 * s.h / 3; ++y)
    for (std::size_t x = 0; x < s.w; ++x) {
      const std::size_t i = y * s.w + x;
      for (int c = 0; c < 3; ++c) {
        before += std::abs(s.hazy[i][c] - s.clear[i][c]);
        after += std::abs(out[i][c] - s.clear[i][c]);
      }
    }
  EXPECT_LT(after, 0.5 * before) << "before " << before << " after " << after;
}

TEST(HazeApply, AmountRules) {
  haze::Sample s;
  s.row0 = {2, 0, 0, -0.2f};
  s.row1 = {0, 2, 0, -0.2f};
  s.row2 = {0, 0, 2, -0.2f};
  s.held = {0, 0, 0, 0};  // no haze held
  s.air = {0.8f, 0.8f, 0.8f, 1};
  const Rgb c{0.3f, 0.4f, 0.5f};
  // Zero: unchanged; beyond +-100 acts as +-100.
  EXPECT_EQ(haze::apply(c, 0.0f, s), c);
  EXPECT_EQ(haze::apply(c, 250.0f, s), haze::apply(c, 100.0f, s));
  EXPECT_EQ(haze::apply(c, -250.0f, s), haze::apply(c, -100.0f, s));
  // -100 at zero haze mixes 0.7 * 0.35 = 0.245 of the air in; at full haze 0.7.
  const Rgb added = haze::apply(c, -100.0f, s);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(added[k], c[k] * 0.755f + 0.8f * 0.245f, 1e-6f);
  s.held = {0, 0, 0, 1};
  const Rgb full = haze::apply(c, -100.0f, s);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(full[k], c[k] * 0.3f + 0.8f * 0.7f, 1e-6f);
  // Clearing never leaves a channel negative and never grows saturation beyond its limit.
  const Rgb j = haze::apply(c, 100.0f, s);
  for (float v : j) EXPECT_GE(v, 0.0f);
  const float lc = haze::luma(c), lj = haze::luma(j);
  float was = 0, now = 0;
  for (int k = 0; k < 3; ++k) {
    was = std::max(was, std::abs(c[k] - lc) / lc);
    now = std::max(now, std::abs(j[k] - lj) / lj);
  }
  EXPECT_LE(now, was * 1.3f + 1e-5f);
}

TEST(HazeApply, LeastClearedKeepsTheDarkestShare) {
  // With no haze the darkest channel keeps 85 % of its share of the air.
  const Rgb air{1, 1, 1};
  const Rgb c{0.5f, 0.6f, 0.7f};
  EXPECT_NEAR(haze::least_cleared(c, 0.0f, air)[0], 0.85f * 0.5f, 1e-6f);
  // From a haze of 0.15 on, only a quarter.
  EXPECT_NEAR(haze::least_cleared(c, 0.5f, air)[0], 0.25f * 0.5f, 1e-6f);
  // A channel above the air is left alone.
  EXPECT_EQ(haze::least_cleared(Rgb{0.5f, 2.0f, 0.5f}, 0.5f, air)[1], 2.0f);
}

TEST(HazeApply, ReadsSamplesAtTheirCentres) {
  haze::Model m;
  m.width = 2;
  m.height = 1;
  for (auto* p : {&m.row0, &m.row1, &m.row2, &m.held, &m.air})
    *p = {haze::Texel{0, 0, 0, 0}, haze::Texel{1, 1, 1, 1}};
  // Whole image 8 wide: sample centres at x = 1.5 and 5.5 (pixel x reads (x + 0.5) / 4 - 0.5);
  // outside them the edges hold.
  EXPECT_EQ(haze::at(m, 0, 0, 0, 0, 8, 1).air[0], 0.0f);
  EXPECT_EQ(haze::at(m, 7, 0, 0, 0, 8, 1).air[0], 1.0f);
  EXPECT_FLOAT_EQ(haze::at(m, 3, 0, 0, 0, 8, 1).air[0], 0.375f);
  // A band's origin shifts the read: pixel 0 of a band at x0 = 3 reads like pixel 3.
  EXPECT_EQ(haze::at(m, 0, 0, 3, 0, 8, 1).air[0], haze::at(m, 3, 0, 0, 0, 8, 1).air[0]);
}

}  // namespace
