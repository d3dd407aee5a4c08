#include "demosaic/xtrans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mosaics.hpp"

namespace {

using demosaic::Plane;
using demosaic::Rgb;
using demosaic::Steps;

TEST(DemosaicXtrans, UniformMosaicStaysUniform) {
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{30, 27}, {64, 48}, {16, 16}})
    for (const float k : {0.0f, 0.25f, 1.0f}) {
      const auto out = demosaic::xtrans(mosaics::uniform(w, h, k), w, h, mosaics::xtrans_cfa());
      ASSERT_EQ(out.size(), w * h);
      for (std::size_t i = 0; i < out.size(); ++i)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(out[i][ch], k, 0.0001f) << w << "x" << h << " k " << k << " at " << i;
    }
}

TEST(DemosaicXtrans, TheTwelvePixelBorderIsTheBorderFillExactly) {
  const auto cfa = mosaics::xtrans_cfa();
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{24, 24}, {41, 37}}) {
    const Plane c = mosaics::scene(w, h);
    const auto out = demosaic::xtrans(c, w, h, cfa);
    std::size_t inside = 0;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const bool border = x < 12 || y < 12 || x + 12 >= w || y + 12 >= h;
        if (border)
          ASSERT_EQ(out[y * w + x], demosaic::border_pixel(c, w, h, cfa, x, y)) << x << "," << y;
        else
          ++inside;
      }
    EXPECT_EQ(inside, (w - 24) * (h - 24));
  }
}

TEST(DemosaicXtrans, TablesFindTheNearestGreenAndSameColour) {
  const auto t = demosaic::xtrans_tables(mosaics::xtrans_cfa());
  struct Case {
    int x, y;
    unsigned d;
    Steps green, same;
  };
  // Pattern rows 0 and 1: G G R G G B / G G B G G R; column 0 reads G G B G G R downwards.
  const Case cases[] = {
      {0, 0, 0, {1, 2}, {1, 2}},  // green: its own colour is green
      {2, 0, 0, {1, 1}, {0, 0}},  // red: no red within three steps along the row
      {0, 0, 1, {1, 2}, {1, 2}}, {0, 2, 1, {1, 1}, {0, 0}},  // blue in column 0
      {5, 0, 0, {1, 1}, {0, 0}},  // blue at the end of row 0: forward wraps to the next period
  };
  for (const auto& k : cases) {
    const auto pos = static_cast<std::size_t>(k.y * 6 + k.x);
    EXPECT_EQ(t.green[pos][k.d], k.green) << k.x << "," << k.y << " d" << k.d;
    EXPECT_EQ(t.same[pos][k.d], k.same) << k.x << "," << k.y << " d" << k.d;
  }
}

TEST(DemosaicXtrans, NeighbourListsAreOrderedWithDistances) {
  const auto cfa = mosaics::xtrans_cfa();
  const auto n = demosaic::xtrans_neighbours(cfa);
  for (std::size_t pos = 0; pos < 36; ++pos)
    for (const auto* list : {&n.red[pos], &n.blue[pos]}) {
      ASSERT_FALSE(list->empty());
      for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& e = (*list)[i];
        EXPECT_LE(std::abs(e.dx), 3);
        EXPECT_LE(std::abs(e.dy), 3);
        EXPECT_FLOAT_EQ(e.distance, std::sqrt(static_cast<float>(e.dx * e.dx + e.dy * e.dy)));
        const unsigned colour = cfa.colour(static_cast<std::size_t>(pos % 6 + 6 + e.dx),
                                           static_cast<std::size_t>(pos / 6 + 6 + e.dy));
        EXPECT_EQ(colour, list == &n.red[pos] ? 0u : 2u);
        if (i > 0) {
          const auto& prev = (*list)[i - 1];
          EXPECT_TRUE(prev.dy < e.dy || (prev.dy == e.dy && prev.dx < e.dx));
        }
      }
    }
  // Position (0, 0): the first red of its window lies three rows up, one column left.
  EXPECT_EQ(n.red[0].front().dy, -3);
  EXPECT_EQ(n.red[0].front().dx, -1);
}

TEST(DemosaicXtrans, EstimatesOnlyAtRedAndBlueSites) {
  const std::size_t w = 30, h = 30;
  const auto cfa = mosaics::xtrans_cfa();
  const Plane c = mosaics::scene(w, h);
  const Plane lum = demosaic::luminance_plane(c, w, h, cfa);
  const auto tables = demosaic::xtrans_tables(cfa);
  for (unsigned d = 0; d < 4; ++d) {
    const Plane est = demosaic::xtrans_estimate(c, lum, w, h, cfa, tables, d);
    const Plane grad = demosaic::xtrans_gradient(c, lum, w, h, cfa, tables, d);
    const Plane weight = demosaic::xtrans_weight(c, lum, grad, est, w, h, cfa);
    std::size_t defined = 0;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        const bool range = x >= 4 && y >= 4 && x + 4 < w && y + 4 < h;
        if (cfa.colour(x, y) == 1 || !range) {
          EXPECT_TRUE(std::isnan(est[i])) << d << " " << x << "," << y;
          EXPECT_EQ(weight[i], 0.0f);
        } else if (!std::isnan(est[i])) {
          ++defined;
        }
        if (std::isnan(est[i])) {
          EXPECT_EQ(weight[i], 0.0f);
        }
      }
    EXPECT_GT(defined, 0u) << d;
  }
}

TEST(DemosaicXtrans, DiagonalActivityIsScaledToStepLength) {
  // Every sample is 0.01 (x + y), whatever its colour: along the main diagonal both steps add,
  // along the anti-diagonal they cancel, and horizontal and vertical see one of them.
  const std::size_t w = 40, h = 40;
  const auto cfa = mosaics::xtrans_cfa();
  Plane c(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) c[y * w + x] = 0.01f * static_cast<float>(x + y);
  const Plane lum = demosaic::luminance_plane(c, w, h, cfa);
  const auto tables = demosaic::xtrans_tables(cfa);
  // The activity of one pixel is the box sum over nine; read far inside.
  const std::size_t i = 20 * w + 20;
  const float horizontal = demosaic::xtrans_gradient(c, lum, w, h, cfa, tables, 0)[i];
  const float main = demosaic::xtrans_gradient(c, lum, w, h, cfa, tables, 2)[i];
  // Every difference along the main diagonal is twice the horizontal one, and its same-colour
  // steps are longer here, so unscaled it would be more than twice the horizontal activity
  // (1.14 against 0.45); the 1 / sqrt(2) scale brings it to 0.81. The anti-diagonal follows a
  // line of equal values.
  EXPECT_GT(horizontal, 0.0f);
  EXPECT_GT(main, horizontal);
  EXPECT_LT(main, 2.0f * horizontal);
  EXPECT_NEAR(main, 0.806f, 0.001f);
  EXPECT_NEAR(demosaic::xtrans_gradient(c, lum, w, h, cfa, tables, 3)[i], 0.0f, 0.01f);
}

TEST(DemosaicXtrans, NoNegativeOrNonFiniteOutput) {
  const std::size_t w = 40, h = 36;
  Plane spike(w * h, 0.0f);
  spike[18 * w + 20] = 1.0f;
  Plane stripes(w * h);
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i % w) % 2 ? 1.0f : 0.0f;
  for (const Plane& c : {spike, stripes, mosaics::scene(w, h)}) {
    const auto out = demosaic::xtrans(c, w, h, mosaics::xtrans_cfa());
    for (const Rgb& p : out)
      for (float v : p) {
        ASSERT_GE(v, 0.0f);
        ASSERT_TRUE(std::isfinite(v));
      }
  }
}

TEST(DemosaicXtrans, GreenFallsBackToLuminanceWithoutEstimates) {
  const std::size_t w = 20, h = 20;
  const auto cfa = mosaics::xtrans_cfa();
  const Plane c = mosaics::scene(w, h);
  const Plane lum = demosaic::luminance_plane(c, w, h, cfa);
  std::array<Plane, 4> none, zero;
  for (auto& p : none) p.assign(w * h, std::numeric_limits<float>::quiet_NaN());
  for (auto& p : zero) p.assign(w * h, 0.0f);
  const Plane g = demosaic::xtrans_green(c, lum, none, zero, w, h, cfa);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      const bool range = x >= 6 && y >= 6 && x + 6 < w && y + 6 < h;
      EXPECT_EQ(g[i], range && cfa.colour(x, y) != 1 ? lum[i] : c[i]) << x << "," << y;
    }
}

}  // namespace
