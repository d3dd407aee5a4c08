#include "psd/vector.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hooks.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Path records with fractions of the canvas as 8.24 fixed point, vertical first.
struct Records {
  Bytes bytes;
  void u16(unsigned v) {
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  void fixed(double f) {
    const auto v =
        static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(f * 16777216.0)));
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
  }
  void length(unsigned selector = 0) {
    u16(selector);
    bytes.resize(bytes.size() + 24, 0);
  }
  // A knot whose control points lie on its anchor (fx, fy fractions of width and height).
  void knot(double fx, double fy, unsigned selector = 1) {
    u16(selector);
    for (int i = 0; i < 3; ++i) fixed(fy), fixed(fx);
  }
};

std::vector<std::string> logged;

TEST(PsdVectorMask, SquareOverTheCanvas) {
  Records r;
  r.length();
  r.knot(0, 0);
  r.knot(1, 0);
  r.knot(1, 1);
  r.knot(0, 1);
  const auto polys = psd::read_vector_mask(r.bytes, 200, 100);
  ASSERT_EQ(polys.size(), 1u);
  ASSERT_EQ(polys[0].size(), 64u);
  EXPECT_FLOAT_EQ(polys[0][0].x, 0.0f);
  EXPECT_FLOAT_EQ(polys[0][16].x, 200.0f);
  EXPECT_FLOAT_EQ(polys[0][32].y, 100.0f);
  // Straight edges: every point lies on the border.
  for (const auto& p : polys[0])
    EXPECT_TRUE(p.x == 0 || p.x == 200 || p.y == 0 || p.y == 100) << p.x << "," << p.y;
  EXPECT_DOUBLE_EQ(psd::vector_mask_cost(polys, 100), 8.0 * 100 + 64);
}

TEST(PsdVectorMask, SubpathsThatGiveNoPolygon) {
  Records r;
  r.knot(0.1, 0.1);  // before any length record
  r.length();
  r.knot(0.5, 0.5);  // a closed subpath of one knot
  r.length(3);       // an open subpath
  r.knot(0, 0, 4);
  r.knot(1, 1, 5);
  r.knot(1, 0, 5);
  EXPECT_TRUE(psd::read_vector_mask(r.bytes, 10, 10).empty());
}

TEST(PsdVectorMask, LimitsLeaveTheMaskOutWithALogLine) {
  hooks::set_log_hook([](std::string_view m) { logged.emplace_back(m); });
  // 100,000 records and 25 bytes more are read; one byte more is refused unread.
  Records big;
  big.length();
  big.knot(0, 0);
  big.knot(1, 0);
  big.knot(1, 1);
  big.bytes.resize(psd::VECTOR_MASK_MAX_BYTES - 1, 0);  // selector 0 records: empty subpaths
  logged.clear();
  // The last subpath started is empty, so the triangle is the only polygon.
  // (Records of zeros are closed length records.)
  const auto kept = psd::read_vector_mask(big.bytes, 10, 10);
  EXPECT_EQ(kept.size(), 1u);
  big.bytes.push_back(0);
  EXPECT_TRUE(psd::read_vector_mask(big.bytes, 10, 10).empty());
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "PSD: a vector mask with too many knots was left out (damaged file?)");

  // 1,000 knots between the top and the bottom of a 10,000-pixel canvas: 40,016,000 > limit.
  Records zigzag;
  zigzag.length();
  for (int i = 0; i < 1000; ++i) zigzag.knot(i / 1000.0, i % 2);
  const auto polys = psd::read_vector_mask(zigzag.bytes, 100, 10000);
  EXPECT_TRUE(polys.empty());
  EXPECT_EQ(logged.back(), "PSD: a vector mask too complex to fill was left out (damaged file?)");
}

}  // namespace
