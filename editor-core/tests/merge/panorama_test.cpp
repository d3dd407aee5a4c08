#include "merge/panorama.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(MergeHalf, RoundsToEvenAndOverflowsToInfinity) {
  struct Case {
    float v;
    std::uint16_t want;
  };
  const Case cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f + 0x1p-11f, 0x3C00},      // halfway: to the even 1.0
      {1.0f + 3 * 0x1p-11f, 0x3C02},  // halfway: to the even 1 + 2^-9
      {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},
      {65504.0f, 0x7BFF},
      {65519.99f, 0x7BFF},
      {65520.0f, 0x7C00},
      {-1e9f, 0xFC00},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {0x1p-14f, 0x0400},
      {0x1p-24f, 0x0001},
      {0x1p-25f, 0x0000},  // halfway to the smallest subnormal: the even zero
      {-0x1p-25f, 0x8000},
      {0x1.8p-25f, 0x0001},          // 0.75 of it: up
      {3 * 0x1p-25f, 0x0002},        // 1.5 units: to the even 2
      {1023.5f * 0x1p-24f, 0x0400},  // halfway between the top subnormal and 2^-14: even
      {0x1.ff8p-15f, 0x03FF},
  };
  for (const auto& c : cases) EXPECT_EQ(merge::float_to_half(c.v), c.want) << c.v;
  const std::uint16_t nan = merge::float_to_half(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan & 0x7E00, 0x7E00);
  // A signalling NaN comes out quiet.
  EXPECT_EQ(merge::float_to_half(std::bit_cast<float>(0x7F800001u)) & 0x7E00, 0x7E00);
  // Every finite half comes back to itself.
  for (std::uint32_t h = 0; h < 65536; ++h) {
    if ((h & 0x7C00) == 0x7C00) continue;
    ASSERT_EQ(merge::float_to_half(pano::half_to_float(static_cast<std::uint16_t>(h))), h) << h;
  }
}

TEST(MergePanoPhoto, GainsAndHalves) {
  std::vector<raw::Rgb> px{{1.0f, 2.0f, 4.0f}, {0.5f, -1.0f, 1e6f}};
  merge::apply_gains(px, {0.5f, 1.0f, 0.25f});
  EXPECT_EQ(px, (std::vector<raw::Rgb>{{0.5f, 2.0f, 1.0f}, {0.25f, -1.0f, 250000.0f}}));
  const auto p = merge::to_pano_photo(px, 2, 1, 3.0f);
  EXPECT_EQ(p.width, 2u);
  EXPECT_EQ(p.clip, 3.0f);
  EXPECT_EQ(p.pixels, (std::vector<std::uint16_t>{0x3800, 0x4000, 0x3C00, 0x3400, 0xBC00, 0x7C00}));
}

}  // namespace
