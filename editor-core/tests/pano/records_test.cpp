/*
 * Pins down small conversions the panorama code relies on: half-precision bits to float, the
 * numeric values of two enums with their error keys, and the scale of a working copy. Each test
 * stands alone and shares no state.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "pano/mod.hpp"

namespace {

TEST(PanoRecords, HalfToFloatIsExact) {
  const struct {
    std::uint16_t half;
    float value;
  } cases[] = {
      {0x0000, 0.0f},
      {0x3C00, 1.0f},
      {0xC000, -2.0f},
      {0x3555, 0.333251953125f},
      {0x7BFF, 65504.0f},
      {0x0400, 6.103515625e-05f},            // smallest normal
      {0x0001, 5.9604644775390625e-08f},     // smallest subnormal
      {0x03FF, 6.0975551605224609375e-05f},  // largest subnormal
      {0x7C00, std::numeric_limits<float>::infinity()},
      {0xFC00, -std::numeric_limits<float>::infinity()},
  };
  // Exact equality works because a float holds every half value: 0x3555 is (1 + 341/1024) / 4 =
  // 0.333251953125.
  for (const auto& c : cases) EXPECT_EQ(pano::half_to_float(c.half), c.value) << std::hex << c.half;
  // Negative zero compares equal to zero, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(pano::half_to_float(0x8000)));
  // NaN equals nothing, itself included, so these stay out of the table; a nonzero mantissa
  // separates them from the infinities.
  EXPECT_TRUE(std::isnan(pano::half_to_float(0x7E00)));
  EXPECT_TRUE(std::isnan(pano::half_to_float(0xFC01)));
}

TEST(PanoRecords, WireValuesAndTexts) {
  EXPECT_EQ(static_cast<int>(pano::Projection::Spherical), 0);
  EXPECT_EQ(static_cast<int>(pano::Projection::Cylindrical), 1);
  EXPECT_EQ(static_cast<int>(pano::Projection::Perspective), 2);
  const struct {
    pano::PanoError e;
    int value;
    const char* text;
  } cases[] = {{pano::PanoError::NoOverlap, 0, "merge.err.overlap"},
               {pano::PanoError::TooWide, 1, "merge.err.wide"},
               {pano::PanoError::TooLarge, 2, "merge.err.large"},
               {pano::PanoError::Stopped, 3, "err.cancelled"}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.e), c.value);
    EXPECT_EQ(pano::error_text(c.e), c.text);
  }
}

TEST(PanoRecords, WorkingScaleIsWidthRatio) {
  pano::PanoPhoto photo;
  photo.width = 4000;
  photo.height = 3000;
  pano::WorkImage work;
  work.width = 1600;
  work.height = 1200;
  // 1600 / 4000 = 0.4, working pixels per full pixel.
  EXPECT_EQ(pano::working_scale(work, photo), 0.4);
}

}  // namespace
