/*
 * Feeds hand-built lists of tag and values to `color_profile`, `levels`, `int_levels` and
 * `float_gains` and compares the results with numbers worked out by hand, so no image file is
 * involved. `iota` and `mat` build the inputs and the expected matrices. Matrix entries are small
 * integers, which a float holds exactly, so they are compared with `EXPECT_EQ`; computed
 * multipliers get a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "linear/mod.hpp"

namespace {

using editor_raw::Mat3;
using editor_raw::linear::color_profile;
using io::ifd::Fields;

const std::vector<double> CM = {0.8, -0.2, -0.1, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};

// Counts from 1, so a value in a result tells where it was read: a 5 came from index 4.
std::vector<double> iota(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(i + 1);
  return v;
}

// Fills row by row and reads nine values without checking the length, so a shorter list would be
// read past its end.
Mat3 mat(std::initializer_list<double> v) {
  Mat3 m{};
  auto it = v.begin();
  for (auto& row : m)
    for (auto& x : row) x = static_cast<float>(*it++);
  return m;
}

TEST(LinearColor, MatrixShapes) {
  // Four colour planes: ColorMatrix1 of 12 values gives its first nine; ColorMatrix2 needs 12.
  const Fields f = {{50721, iota(12)}, {50722, iota(9)}, {50723, iota(16)}, {50724, iota(8)},
                    {50964, iota(12)}, {50965, iota(8)}, {50778, {70000}},  {50779, {-3}}};
  const auto got = color_profile(f);
  ASSERT_TRUE(got);
  const auto& p = got->profile;
  EXPECT_EQ(p.color_matrix[0], mat({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(p.color_matrix[1], Mat3{});
  EXPECT_EQ(p.calibration[0], mat({1, 2, 3, 5, 6, 7, 9, 10, 11}));     // top-left of 4 x 4
  EXPECT_EQ(p.calibration[1], mat({1, 0, 0, 0, 1, 0, 0, 0, 1}));       // 8 values: identity
  EXPECT_EQ(p.forward_matrix[0], mat({1, 2, 3, 5, 6, 7, 9, 10, 11}));  // 3 x 4
  EXPECT_EQ(p.forward_matrix[1], Mat3{});
  // The field held 70000 and the next one -3: both stop at the ends of the 16-bit range. Wrapping
  // would have given 4464 for 70000.
  EXPECT_EQ(p.illuminant[0], 65535);
  EXPECT_EQ(p.illuminant[1], 0);
  EXPECT_EQ(p.analog_balance, (std::array<float, 3>{1, 1, 1}));
}

TEST(LinearColor, MissingOrZeroColourMatrixFails) {
  EXPECT_FALSE(color_profile({}));
  // The usable neutral is there to show that it does not make up for a colour matrix of zeros.
  EXPECT_FALSE(color_profile({{50721, std::vector<double>(9, 0.0)}, {50728, {0.5, 1, 0.8}}}));
  EXPECT_FALSE(color_profile({{50721, {1, 2, 3, 4, 5, 6, 7, 8}}}));  // too short for 3 planes
}

struct NeutralCase {
  const char* what;
  Fields extra;
  std::array<float, 3> multipliers;
};

// The expected values are the smallest neutral component divided by the component: (0.5, 1, 0.8)
// gives 0.5/0.5, 0.5/1 and 0.5/0.8. An analog balance of 2 turns (0.5, 1, 0.5) into (1, 1, 0.5),
// hence (0.5, 0.5, 1). For (0.9, 0.5), z is 1 - 0.9 - 0.5 = -0.4, and the multipliers fall back to
// ones.
TEST(LinearColor, Multipliers) {
  // Through colour matrix 1 = identity, the white point (x, y) = (0.25, 0.5) is XYZ (0.5, 1, 0.5).
  const std::vector<NeutralCase> cases = {
      {"as-shot neutral", {{50728, {0.5, 1, 0.8}}}, {1, 0.5, 0.625}},
      {"a zero in the neutral is ignored", {{50728, {0.5, 0, 0.8}}}, {1, 1, 1}},
      {"two values are too few", {{50728, {0.5, 1}}}, {1, 1, 1}},
      {"white xy", {{50729, {0.25, 0.5}}}, {1, 0.5, 1}},
      {"white xy with analog balance", {{50729, {0.25, 0.5}}, {50727, {2, 1, 1}}}, {0.5, 0.5, 1}},
      {"white xy with y 0", {{50729, {0.25, 0}}}, {1, 1, 1}},
      {"white xy giving a negative", {{50729, {0.9, 0.5}}}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    Fields f = {{50721, {1, 0, 0, 0, 1, 0, 0, 0, 1}}};
    f.insert(f.end(), c.extra.begin(), c.extra.end());
    const auto got = color_profile(f);
    ASSERT_TRUE(got) << c.what;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got->multipliers[i], c.multipliers[i]) << c.what;
  }
}

TEST(LinearLevels, FloatRule) {
  using editor_raw::linear::levels;
  // The keys 1 to 4 are arbitrary; 5 is left out to reach the default. A NaN in third place makes
  // the first value serve all channels, while a NaN in front gives the default.
  const Fields f = {{1, {0.05}}, {2, {0.01, 0.02, NAN}}, {3, {0.1, 0.2, 0.3, 0.4}}, {4, {NAN}}};
  EXPECT_EQ(levels(f, 1, 0), (editor_raw::linear::ChannelLevels{0.05, 0.05, 0.05}));
  EXPECT_EQ(levels(f, 2, 0), (editor_raw::linear::ChannelLevels{0.01, 0.01, 0.01}));
  EXPECT_EQ(levels(f, 3, 0), (editor_raw::linear::ChannelLevels{0.1, 0.2, 0.3}));
  EXPECT_EQ(levels(f, 4, 7), (editor_raw::linear::ChannelLevels{7, 7, 7}));
  EXPECT_EQ(levels(f, 5, 1), (editor_raw::linear::ChannelLevels{1, 1, 1}));

  // With white 1 and black 0 the gain is the multiplier over 0.5, so 0.625 becomes 1.25.
  const auto g = editor_raw::linear::float_gains({1, 0.5f, 0.625f}, 0.5f, {1, 1, 1}, {0, 0, 0});
  EXPECT_DOUBLE_EQ(g[0], 2);
  EXPECT_DOUBLE_EQ(g[1], 1);
  EXPECT_DOUBLE_EQ(g[2], 1.25);
}

TEST(LinearLevels, IntegerRule) {
  using editor_raw::linear::int_levels;
  using L = std::array<double, 4>;
  // With `true`, a short list is filled up with its last value and a NaN becomes the default in
  // its own place. With `false`, the first value serves all four, or the default if that is NaN.
  const Fields f = {{1, {10, 20, 30}}, {2, {10, 20, NAN, 40}}, {3, {64}}, {4, {NAN, 5, 6}}};
  EXPECT_EQ(int_levels(f, 1, 0, true), (L{10, 20, 30, 30}));
  EXPECT_EQ(int_levels(f, 2, 0, true), (L{10, 20, 0, 40}));
  EXPECT_EQ(int_levels(f, 1, 0, false), (L{10, 10, 10, 10}));
  EXPECT_EQ(int_levels(f, 3, 0, true), (L{64, 64, 64, 64}));
  EXPECT_EQ(int_levels(f, 4, 255, false), (L{255, 255, 255, 255}));
  EXPECT_EQ(int_levels(f, 9, 65535, true), (L{65535, 65535, 65535, 65535}));
}

}  // namespace
