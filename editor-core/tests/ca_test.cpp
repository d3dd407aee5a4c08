#include "ca.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "job.hpp"

namespace {

using ca::CaFit;
using ca::Pixel;

constexpr std::array<float, 3> CLIP{1.0f, 1.0f, 1.0f};

// Concentric rings about the image centre with soft edges (period 12 pixels); red drawn
// `red_scale` times larger than green and blue `blue_scale` times.
std::vector<Pixel> rings(std::size_t w, std::size_t h, double red_scale, double blue_scale,
                         double noise = 0.0) {
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double pi = std::acos(-1.0);
  const auto f = [&](double r) {
    return 0.05 + 0.4 / (1.0 + std::exp(-3.0 * std::sin(2.0 * pi * r / 12.0)));
  };
  std::mt19937 rng(9);
  std::normal_distribution<double> unit(0.0, noise > 0 ? noise : 1.0);
  std::vector<Pixel> px(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const double r = std::hypot(x - cx, y - cy);
      const double n = noise > 0 ? unit(rng) : 0.0;
      px[y * w + x] = {static_cast<float>(f(r / red_scale) + n), static_cast<float>(f(r) + n),
                       static_cast<float>(f(r / blue_scale) + n)};
    }
  return px;
}

TEST(Ca, CandidateScales) {
  EXPECT_EQ(ca::CA_SCALES[0], 0.996f);
  EXPECT_EQ(ca::CA_SCALES[ca::UNIT_SCALE], 1.0f);
  EXPECT_EQ(ca::CA_SCALES[80], 1.004f);
}

TEST(Ca, MagnifiedChannelsAreMeasured) {
  const std::size_t w = 480, h = 360;
  const auto px = rings(w, h, 1.0015, 0.999);
  const CaFit fit = ca::measure_photo(px, w, h, CLIP, false);
  EXPECT_NEAR(fit.red[0], 1.0015f, 1e-4f);
  EXPECT_NEAR(fit.blue[0], 0.999f, 1e-4f);
  // A constant magnification has no radial terms worth keeping.
  for (const auto& c : {fit.red, fit.blue}) {
    for (float r2 : {0.0f, 0.5f, 1.0f}) EXPECT_NEAR(c[0] + c[1] * r2 + c[2] * r2 * r2, c[0], 2e-4f);
  }
}

// Samples made from 16-bit values take their logarithms from a table: the fit is the same bits as
// computing each, with some samples off the steps (as rebuilt highlights are), negative and
// negative zero, NaN and infinity among them, and with a step that is not the samples' own.
TEST(Ca, SixteenBitSamplesGiveTheFitOfComputedLogarithms) {
  const std::size_t w = 480, h = 360;
  const float step = 0.9f / 65535.0f;
  auto px = rings(w, h, 1.0015, 0.999, 0.01);
  for (std::size_t i = 0; i < px.size(); ++i)
    for (float& v : px[i]) {
      v = static_cast<float>(std::clamp(std::lround(v / step), 0L, 65535L)) * step;
      if (i % 97 == 0) v = std::nextafter(v, 1.0f);
    }
  px[1000][0] = -0.25f;
  px[1001][1] = -0.0f;
  px[1002][2] = std::nanf("");
  px[1003][0] = std::numeric_limits<float>::infinity();
  // The detail planes themselves, where eight samples are looked up at a time and a group with
  // one sample off the steps is looked up sample by sample.
  const auto plane_bits = [&](float given) {
    std::vector<std::uint32_t> out;
    for (const auto& plane : ca::log_details(px, w, h, given))
      for (float v : plane) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
  };
  EXPECT_EQ(plane_bits(step), plane_bits(0.0f));
  const auto bits = [](const CaFit& f) {
    std::vector<std::uint32_t> out;
    for (const auto& c : {f.red, f.blue})
      for (float v : c) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
  };
  const auto computed = bits(ca::measure_photo(px, w, h, CLIP, false));
  EXPECT_NE(computed, bits(CaFit{})) << "the rings are measured";
  for (const float given : {step, 2.0f * step, 1.0f, 1e-45f, 1e36f, -step})
    EXPECT_EQ(bits(ca::measure_photo(px, w, h, CLIP, false, given)), computed) << given;
}

TEST(Ca, TooLittleToMeasureGivesTheIdentity) {
  struct Case {
    const char* what;
    std::vector<Pixel> pixels;
    std::size_t w, h;
    bool pano;
  };
  const auto target = rings(200, 160, 1.002, 0.998);
  const Case cases[] = {
      {"merged panorama", target, 200, 160, true},
      {"63 wide", rings(63, 200, 1.002, 0.998), 63, 200, false},
      {"63 high", rings(200, 63, 1.002, 0.998), 200, 63, false},
      {"one pixel short", std::vector<Pixel>(target.begin(), target.end() - 1), 200, 160, false},
      {"flat", std::vector<Pixel>(200 * 160, Pixel{0.2f, 0.2f, 0.2f}), 200, 160, false},
      {"every pixel clipped", std::vector<Pixel>(200 * 160, Pixel{1.0f, 1.0f, 1.0f}), 200, 160,
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ca::measure_photo(c.pixels, c.w, c.h, CLIP, c.pano), CaFit{}) << c.what;
}

TEST(Ca, BlockKeepsClippingVisible) {
  // A 2 × 2 block whose red reaches 95 % of its clip keeps the maximum; green and blue average.
  const std::vector<Pixel> px{{0.96f, 0.2f, 0.1f},
                              {0.1f, 0.4f, 0.3f},  //
                              {0.1f, 0.2f, 0.1f},
                              {0.1f, 0.2f, 0.3f}};
  const Pixel v = ca::block_value(px, 2, 0, 0, 2, CLIP);
  EXPECT_EQ(v[0], 0.96f);
  EXPECT_FLOAT_EQ(v[1], 0.25f);
  EXPECT_FLOAT_EQ(v[2], 0.2f);
}

// A row's radial edges, four pixels a step inside the border, are those of the pixels one by one,
// to the bit: widths on both sides of a step, the centre on a pixel and between two, NaN and
// infinities in the plane.
TEST(Ca, RowOfRadialEdgesIsTheEdgesOfItsPixels) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const auto& [w, h] :
       {std::pair<std::size_t, std::size_t>{17, 17}, {18, 21}, {41, 30}, {64, 19}, {8, 40}}) {
    std::vector<float> v(w * h);
    for (float& f : v) f = u(rng);
    v[(h / 2) * w + w / 2 + 1] = std::nanf("");
    v[(h / 2 + 1) * w + 3] = INFINITY;
    const ca::Plane green{v, w, h};
    std::vector<float> row(w);
    for (std::size_t y = 0; y < h; ++y) {
      ca::radial_edge_row(green, y, row.data());
      for (std::size_t x = 0; x < w; ++x) {
        const float want = ca::radial_edge(green, y * w + x);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(row[x])) << w << "x" << h << " at " << x << ", " << y;
          continue;
        }
        EXPECT_EQ(std::bit_cast<std::uint32_t>(row[x]), std::bit_cast<std::uint32_t>(want))
            << w << "x" << h << " at " << x << ", " << y;
      }
    }
  }
}

// The log detail is each sample's logarithm minus their mean over its 7 x 7 window clipped to
// the image, at the edges and corners too: images narrower than the window and than its reach,
// and taller than one strip of rows, with negative and NaN samples (both count as 0).
TEST(Ca, LogDetailIsTheLogMinusItsClippedWindowMean) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (const auto& [w, h] :
       {std::pair<std::size_t, std::size_t>{40, 23}, {5, 9}, {2, 7}, {23, 150}}) {
    std::vector<Pixel> px(w * h);
    for (Pixel& p : px)
      for (float& v : p) v = u(rng);
    px[1][0] = -0.5f;
    px[w * h - 1][2] = std::nanf("");
    const auto detail = ca::log_details(px, w, h, 0.0f);
    const auto log_of = [](float v) { return std::log((v > 0.0f ? v : 0.0f) + 0.001); };
    double worst = 0.0;
    for (int c = 0; c < 3; ++c)
      for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
          double sum = 0.0;
          std::size_t n = 0;
          for (std::size_t yy = y >= 3 ? y - 3 : 0; yy < std::min(h, y + 4); ++yy)
            for (std::size_t xx = x >= 3 ? x - 3 : 0; xx < std::min(w, x + 4); ++xx, ++n)
              sum += log_of(px[yy * w + xx][c]);
          const double want = log_of(px[y * w + x][c]) - sum / static_cast<double>(n);
          worst = std::max(worst, std::fabs(detail[c][y * w + x] - want));
        }
    EXPECT_LT(worst, 1e-4) << w << "x" << h;
  }
}

TEST(Ca, ResultIsTheSameOnOneAndEightThreads) {
  const std::size_t w = 400, h = 300;
  const auto px = rings(w, h, 1.001, 0.9985, 0.002);
  const auto run = [&](unsigned threads) {
    return job::run_on(job::make_job(), threads,
                       [&] { return ca::measure_photo(px, w, h, CLIP, false); })
        .value;
  };
  const CaFit one = run(1), eight = run(8);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(one.red[c]), std::bit_cast<std::uint32_t>(eight.red[c]));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(one.blue[c]),
              std::bit_cast<std::uint32_t>(eight.blue[c]));
  }
  EXPECT_NE(one, CaFit{});
}

}  // namespace
