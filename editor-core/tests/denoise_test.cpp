#include "denoise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>

#include "job.hpp"

namespace {

using denoise::Noise;
using denoise::NoiseStat;
using denoise::Pixel;

constexpr std::array<float, 3> DENOISE_CLIP{1.0f, 1.0f, 1.0f};

// Twelve vertical stripes of grey, one per brightness bin, with Gaussian noise of variance
// a·x + b at light x.
std::vector<Pixel> shot_noise_stripes(std::size_t w, std::size_t h, double a, double b,
                                      unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> unit(0.0, 1.0);
  std::vector<Pixel> px(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const double bin = std::floor(12.0 * static_cast<double>(x) / static_cast<double>(w));
      const double light = 0.002 * std::pow(400.0, (bin + 0.5) / 12.0);
      const auto v = static_cast<float>(light + std::sqrt(a * light + b) * unit(rng));
      px[y * w + x] = {v, v, v};
    }
  return px;
}

TEST(Denoise, GuardsGiveTheDefaults) {
  struct Case {
    const char* what;
    std::size_t w, h, pixels;
  };
  const Case cases[] = {
      {"127 wide", 127, 4000, 127 * 4000},
      {"127 high", 4000, 127, 4000 * 127},
      {"one pixel short", 200, 200, 200 * 200 - 1},
  };
  for (const auto& c : cases) {
    const auto px = shot_noise_stripes(c.w, c.h, 1e-4, 1e-6, 1);
    EXPECT_EQ(denoise::measure(std::span(px).first(c.pixels), c.w, c.h, DENOISE_CLIP, std::nullopt),
              (Noise{0.004f, 0.0f, {0.8f, 0.5f, 0.3f}}))
        << c.what;
  }
}

// What the flattest-fifth rule reads for white Gaussian noise of deviation 1: choosing the
// flattest places also favours centres close to their neighbours, so the rule reads about 0.8 of
// the true deviation. Measured here on one flat plane with the module's own statistics.
double flattest_fifth_response() {
  const std::size_t w = 600, h = 600;
  const double sigma = 0.01;
  std::mt19937 rng(23);
  std::normal_distribution<double> unit(0.0, sigma);
  std::vector<float> plane(w * h);
  for (auto& v : plane) v = static_cast<float>(0.18 + unit(rng));
  auto st = denoise::stats(plane, w, h, 0, h);
  std::stable_sort(st.begin(), st.end(),
                   [](const NoiseStat& a, const NoiseStat& b) { return a.activity < b.activity; });
  std::vector<float> r;
  for (std::size_t i = 0; i < st.size() / 5; ++i) r.push_back(st[i].residual);
  std::sort(r.begin(), r.end());
  return 1.4826 * r[r.size() / 2] / sigma;
}

TEST(Denoise, ShotAndReadNoiseGiveTheGreyDeviation) {
  const std::size_t w = 720, h = 480;
  const double a = 1e-4, b = 2e-6;
  const auto px = shot_noise_stripes(w, h, a, b, 11);
  const Noise n = denoise::measure(px, w, h, DENOISE_CLIP, std::nullopt);
  const double response = flattest_fifth_response();
  EXPECT_NEAR(response, 0.8, 0.05);
  const double want = response * std::sqrt(0.18 * a + b);
  EXPECT_NEAR(n.gray, want, 0.05 * want);
  // The floor is a ratio of the two variances, so the rule's response cancels in it.
  EXPECT_NEAR(n.floor, b / a, 0.5 * b / a);
  // White noise halves its deviation with every 2 × 2 mean.
  EXPECT_NEAR(n.coarse[0], 0.5f, 0.1f);
}

TEST(Denoise, FlatNoiselessGreyFallsBackToTheFloor) {
  std::vector<Pixel> px(160 * 160, Pixel{0.18f, 0.18f, 0.18f});
  EXPECT_EQ(denoise::measure(px, 160, 160, DENOISE_CLIP, std::nullopt),
            (Noise{0.00001f, 0.0f, {0.8f, 0.5f, 0.3f}}));
}

// 200 statistics per listed bin at light x with a noise deviation √(a·x + b).
std::vector<NoiseStat> bins_on_line(std::initializer_list<double> lights, double a, double b) {
  std::vector<NoiseStat> out;
  for (double x : lights) {
    const double bin = std::floor(12.0 * std::log(x / 0.002) / 5.9914646);
    const auto residual = static_cast<float>(std::sqrt(a * x + b) / 1.4826);
    for (int i = 0; i < 200; ++i)
      out.push_back(
          {static_cast<float>(i), residual, static_cast<std::uint8_t>(bin), static_cast<float>(x)});
  }
  return out;
}

TEST(Denoise, FitOfBinVariances) {
  struct Case {
    const char* what;
    std::vector<NoiseStat> stats;
    bool ok;
    double slope, intercept;
  };
  const Case cases[] = {
      {"three bins on a line", bins_on_line({0.01, 0.05, 0.3}, 2e-4, 1e-6), true, 2e-4, 1e-6},
      {"two bins are not enough", bins_on_line({0.01, 0.3}, 2e-4, 1e-6), false, 0, 0},
      // Variances on the line 3e-5·x − 2e-7, which crosses below zero at no light.
      {"negative intercept goes through the origin", bins_on_line({0.01, 0.1, 0.3}, 3e-5, -2e-7),
       true, -1, 0},
  };
  for (const auto& c : cases) {
    const auto f = denoise::fit(c.stats);
    EXPECT_EQ(f.ok, c.ok) << c.what;
    if (!c.ok) continue;
    if (c.slope > 0) {
      EXPECT_NEAR(f.slope, c.slope, 1e-3 * c.slope) << c.what;
    } else {
      EXPECT_GT(f.slope, 0.0f) << c.what;
    }
    EXPECT_NEAR(f.intercept, c.intercept, 1e-8) << c.what;
  }
}

TEST(Denoise, LumaGoesThroughTheTransformAndMarksClipping) {
  camcolor::Transform t;
  t.gains = {2.0f, 2.0f, 2.0f};
  const float threshold = 0.95f;
  EXPECT_FLOAT_EQ(denoise::luma({0.1f, 0.1f, 0.1f}, threshold, std::nullopt), 0.1f);
  EXPECT_FLOAT_EQ(denoise::luma({0.1f, 0.1f, 0.1f}, threshold, t), 0.2f);
  EXPECT_TRUE(std::isnan(denoise::luma({0.1f, 0.95f, 0.1f}, threshold, t)));
  EXPECT_TRUE(std::isnan(denoise::luma({0.1f, 0.95f, std::nanf("")}, threshold, std::nullopt)));
}

// A row's luminances, eight pixels a step where the transform allows, are each pixel's own:
// clipped, NaN, infinite and negative channels, without a transform, with one without root terms
// (and gains that take it beyond its bound) and with one that has them, in rows that end part
// way through a group of eight.
TEST(Denoise, LumaOfARowIsTheLumaOfEachPixel) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  std::vector<Pixel> px = {{0.1f, 0.2f, 0.3f},   {0.1f, 0.96f, 0.1f}, {nan, 0.1f, 0.1f},
                           {0.1f, 0.1f, nan},    {-inf, 0.2f, 0.1f},  {-0.5f, -0.0f, 0.2f},
                           {-3e18f, 0.1f, 0.1f}, {0.0f, 0.0f, 0.0f},  {0.5f, -1e30f, 0.5f}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> any(-0.2f, 1.1f);
  for (int i = 0; i < 200; ++i) px.push_back({any(rng), any(rng), any(rng)});
  camcolor::Transform plain;
  plain.gains = {1.9f, 1.0f, 1.4f};
  plain.matrix.m = {0.8f, 0.15f, 0.05f, 0.1f, 0.85f, 0.05f, -0.02f, 0.1f, 0.9f};
  camcolor::Transform rooted = plain;
  rooted.roots.m = {0.01f, 0.0f, -0.01f, 0.0f, 0.02f, 0.0f, 0.0f, 0.0f, 0.01f};
  // Gains whose balanced channels' products overflow: the whole transform's zero root terms
  // then add NaN, which the shortened one must not leave out.
  camcolor::Transform huge = plain;
  huge.gains = {1e20f, 1e20f, 1.0f};
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (const std::optional<camcolor::Transform>& t :
       {std::optional<camcolor::Transform>{}, std::optional{plain}, std::optional{rooted},
        std::optional{huge}})
    for (const std::size_t n : {px.size(), std::size_t{13}, std::size_t{5}}) {
      const std::span<const Pixel> row(px.data(), n);
      std::vector<float> got(n);
      denoise::luma_row(row, 0.95f, t, got);
      std::size_t differing = 0;
      for (std::size_t i = 0; i < n; ++i)
        differing += bits(got[i]) != bits(denoise::luma(row[i], 0.95f, t));
      EXPECT_EQ(differing, 0u) << n;
    }
}

// Without root terms (no spectral calibration) the transform's square roots add nothing: the
// measurement through it is the one of the pixels transformed beforehand, bit for bit, as the
// whole transform gives it.
TEST(Denoise, ATransformWithoutRootTermsMeasuresAsTheTransformedPixels) {
  const std::size_t w = 400, h = 300;
  const auto px = shot_noise_stripes(w, h, 1e-4, 2e-6, 9);
  camcolor::Transform t;
  t.gains = {0.9f, 1.0f, 0.8f};
  t.matrix.m = {0.8f, 0.15f, 0.05f, 0.1f, 0.85f, 0.05f, -0.02f, 0.1f, 0.9f};
  std::vector<Pixel> moved(px.size());
  for (std::size_t i = 0; i < px.size(); ++i) moved[i] = t.apply(px[i]);
  const auto bits = [](const Noise& n) {
    return std::array<std::uint32_t, 5>{
        std::bit_cast<std::uint32_t>(n.gray), std::bit_cast<std::uint32_t>(n.floor),
        std::bit_cast<std::uint32_t>(n.coarse[0]), std::bit_cast<std::uint32_t>(n.coarse[1]),
        std::bit_cast<std::uint32_t>(n.coarse[2])};
  };
  EXPECT_EQ(bits(denoise::measure(px, w, h, DENOISE_CLIP, t)),
            bits(denoise::measure(moved, w, h, DENOISE_CLIP, std::nullopt)));
}

TEST(Denoise, ResultIsTheSameOnOneAndEightThreads) {
  const std::size_t w = 400, h = 300;
  const auto px = shot_noise_stripes(w, h, 1e-4, 2e-6, 5);
  const auto run = [&](unsigned threads) {
    return job::run_on(job::make_job(), threads,
                       [&] { return denoise::measure(px, w, h, DENOISE_CLIP, std::nullopt); })
        .value;
  };
  const Noise one = run(1), eight = run(8);
  const auto bits = [](const Noise& n) {
    return std::array<std::uint32_t, 5>{
        std::bit_cast<std::uint32_t>(n.gray), std::bit_cast<std::uint32_t>(n.floor),
        std::bit_cast<std::uint32_t>(n.coarse[0]), std::bit_cast<std::uint32_t>(n.coarse[1]),
        std::bit_cast<std::uint32_t>(n.coarse[2])};
  };
  EXPECT_EQ(bits(one), bits(eight));
}

}  // namespace
