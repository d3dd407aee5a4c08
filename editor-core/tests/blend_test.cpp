#include "blend.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Blend, TieBreaksOfBurnDodgeDivideAndHardMix) {
  struct Case {
    std::uint8_t mode;
    float b, s, want;
  };
  const Case cases[] = {
      {3, 1.0f, 0.0f, 1.0f},  // colour burn: the b test comes first
      {3, 0.5f, 0.0f, 0.0f},  {3, 0.5f, 1.0f, 0.5f},  {8, 0.0f, 1.0f, 0.0f},  // dodge: b = 0 first
      {8, 0.5f, 1.0f, 1.0f},  {8, 0.25f, 0.5f, 0.5f}, {21, 0.0f, 0.0f, 0.0f},
      {21, 0.3f, 0.0f, 1.0f}, {21, 0.2f, 0.4f, 0.5f}, {17, 0.4f, 0.6f, 1.0f},
      {17, 0.4f, 0.5f, 0.0f}, {13, 0.5f, 0.5f, 0.5f}, {11, 0.5f, 0.5f, 0.5f},
      {16, 0.8f, 0.5f, 0.8f}, {14, 0.5f, 0.5f, 0.5f}, {15, 0.9f, 0.9f, 1.0f},
      {20, 0.2f, 0.5f, 0.0f}, {19, 0.5f, 0.5f, 0.5f}, {12, 0.25f, 1.0f, 0.5f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(blend::separable(c.mode, c.b, c.s), c.want) << int(c.mode);
  // Normal, the whole-colour modes and unknown numbers give the source.
  for (std::uint8_t m : {0, 5, 10, 22, 23, 24, 25, 26, 200})
    EXPECT_EQ(blend::separable(m, 0.2f, 0.7f), 0.7f);
}

TEST(Blend, CompositeEdgesOfAlpha) {
  const blend::Rgba src = {0.2f, 0.4f, 0.6f, 1.0f};
  EXPECT_EQ(blend::composite({0.9f, 0.9f, 0.9f, 0.5f}, src, 0, 1.0f),
            src);  // normal, opaque, amount 1
  for (std::uint8_t m = 0; m < 27; ++m) {
    // Over a transparent backdrop the colour stays and alpha is scaled, whatever the mode.
    EXPECT_EQ(blend::composite({0.5f, 0.5f, 0.5f, 0.0f}, src, m, 0.25f),
              (blend::Rgba{0.2f, 0.4f, 0.6f, 0.25f}));
    EXPECT_EQ(blend::composite({0.5f, 0.5f, 0.5f, 1.0f}, src, m, 0.0f),
              (blend::Rgba{0.5f, 0.5f, 0.5f, 1.0f}));
  }
  // An unknown mode composites as normal.
  EXPECT_EQ(blend::composite({0.3f, 0.3f, 0.3f, 1.0f}, {0.8f, 0.1f, 0.1f, 0.5f}, 99, 1.0f),
            blend::composite({0.3f, 0.3f, 0.3f, 1.0f}, {0.8f, 0.1f, 0.1f, 0.5f}, 0, 1.0f));
}

TEST(Blend, HueAndSaturationOverGrayGiveTheBackdropsGray) {
  const blend::Rgb gray = {0.4f, 0.4f, 0.4f}, red = {0.9f, 0.1f, 0.2f};
  for (std::uint8_t m : {22, 23}) {
    const auto c = blend::mixed(m, gray, red);
    for (float v : c) EXPECT_NEAR(v, 0.4f, 1e-6f) << int(m);
  }
  EXPECT_EQ(blend::set_sat({0.3f, 0.3f, 0.3f}, 0.5f), (blend::Rgb{0, 0, 0}));
  // Two channels tied for the largest both take the saturation.
  EXPECT_EQ(blend::set_sat({0.8f, 0.8f, 0.2f}, 0.5f), (blend::Rgb{0.5f, 0.5f, 0.0f}));
  EXPECT_FLOAT_EQ(blend::lum({1.0f, 0.0f, 0.0f}), 0.3f);
  const auto lumi = blend::mixed(25, red, gray);
  EXPECT_NEAR(blend::lum(lumi), 0.4f, 1e-6f);
}

TEST(Blend, PremultipliedMix) {
  const blend::Rgba a = {1.0f, 0.0f, 0.0f, 1.0f}, b = {0.0f, 0.0f, 1.0f, 0.5f};
  const auto h = blend::mix_premultiplied(a, b, 0.5f);
  EXPECT_FLOAT_EQ(h[3], 0.75f);
  EXPECT_FLOAT_EQ(h[0], 0.5f / 0.75f);
  EXPECT_FLOAT_EQ(h[2], 0.25f / 0.75f);
  EXPECT_EQ(blend::mix_premultiplied({0, 0, 0, 0}, {1, 1, 1, 0}, 0.5f), (blend::Rgba{0, 0, 0, 0}));
  EXPECT_EQ(blend::mix_premultiplied(a, b, 1.0f), b);
}

}  // namespace
