/*
 * Checks the number conversions of num.hpp at the inputs where a plain cast is undefined or a
 * comparison mishandles NaN. Both quantisers are also run over their whole integer range, to show
 * that widening and quantising lose nothing.
 */
#include "num.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNumNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kNumInf = std::numeric_limits<float>::infinity();

TEST(Num, QuantisersClampRoundAndMapNaNToZero) {
  EXPECT_EQ(num::quant16(kNumNaN), 0);
  EXPECT_EQ(num::quant16(-1.0f), 0);
  EXPECT_EQ(num::quant16(2.0f), 65535);
  EXPECT_EQ(num::quant16(kNumInf), 65535);
  // 0.5 * 65535 is 32767.5 and 0.5 * 255 is 127.5; both halves go up.
  EXPECT_EQ(num::quant16(0.5f), 32768);
  EXPECT_EQ(num::quant8(0.5f), 128);
  EXPECT_EQ(num::quant8(kNumNaN), 0);
  // A value widened from 16 bits quantises back to itself, for every value.
  for (int v = 0; v <= 65535; ++v)
    ASSERT_EQ(num::quant16(num::widen16(static_cast<std::uint16_t>(v))), v);
  for (int v = 0; v <= 255; ++v)
    ASSERT_EQ(num::quant8(num::widen8(static_cast<std::uint8_t>(v))), v);
}

TEST(Num, SaturatingCast) {
  EXPECT_EQ(num::sat_cast<std::uint32_t>(kNumNaN), 0u);
  EXPECT_EQ(num::sat_cast<std::uint32_t>(-3.0f), 0u);
  // The largest float below 2^32, where floats lie 256 apart. The next one is 2^32 itself and
  // saturates.
  EXPECT_EQ(num::sat_cast<std::uint32_t>(4294967040.0f), 4294967040u);
  EXPECT_EQ(num::sat_cast<std::uint32_t>(4294967296.0f), 4294967295u);
  EXPECT_EQ(num::sat_cast<std::uint32_t>(kNumInf), 4294967295u);
  EXPECT_EQ(num::sat_cast<std::int32_t>(-kNumInf), std::numeric_limits<std::int32_t>::min());
  // The fraction is cut towards zero, not rounded.
  EXPECT_EQ(num::sat_cast<std::int32_t>(-2.9f), -2);
  EXPECT_EQ(num::sat_cast<std::uint8_t>(255.9f), 255);
}

TEST(Num, RoundingAndNaNIgnoringMinMax) {
  EXPECT_EQ(num::round_half_away(0.5f), 1.0f);
  EXPECT_EQ(num::round_half_away(-0.5f), -1.0f);
  EXPECT_EQ(num::round_half_away(2.5f), 3.0f);
  // Min and max return the operand that is a number, whereas clamp_keep_nan lets NaN through.
  EXPECT_EQ(num::fmin_nan(kNumNaN, 1.0f), 1.0f);
  EXPECT_EQ(num::fmax_nan(2.0f, kNumNaN), 2.0f);
  EXPECT_TRUE(std::isnan(num::fmax_nan(kNumNaN, kNumNaN)));
  EXPECT_TRUE(std::isnan(num::clamp_keep_nan(kNumNaN, 0.0f, 1.0f)));
}

}  // namespace
