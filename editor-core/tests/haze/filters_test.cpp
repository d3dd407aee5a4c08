#include "haze/filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(HazeFilters, SmoothAndCounts) {
  EXPECT_EQ(haze::smooth(-1.0f), 0.0f);
  EXPECT_EQ(haze::smooth(NaN), 0.0f);
  EXPECT_EQ(haze::smooth(2.0f), 1.0f);
  EXPECT_FLOAT_EQ(haze::smooth(0.5f), 0.5f);
  EXPECT_EQ(haze::count_of(2.5f), 3u);
  EXPECT_EQ(haze::count_of(-3.0f), 0u);
  EXPECT_EQ(haze::count_of(NaN), 0u);
}

TEST(HazeFilters, ScratchHandsOutOnlyPlanesOfTheAskedSize) {
  haze::Scratch scratch;
  std::vector<float> a = scratch.take(6);
  EXPECT_EQ(a.size(), 6u);
  const float* at = a.data();
  scratch.give(std::move(a));
  EXPECT_EQ(scratch.kept(), 1u);
  // Another size gets a plane of its own; the kept one stays.
  std::vector<float> b = scratch.take(5);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_NE(b.data(), at);
  EXPECT_EQ(scratch.kept(), 1u);
  // The asked size gets the plane given back.
  std::vector<float> c = scratch.take(6);
  EXPECT_EQ(c.data(), at);
  EXPECT_EQ(scratch.kept(), 0u);
  scratch.give(std::move(b));
  scratch.give(std::vector<float>{});  // nothing to keep
  EXPECT_EQ(scratch.kept(), 1u);
  EXPECT_EQ(scratch.take(5).size(), 5u);
  EXPECT_EQ(scratch.kept(), 0u);
}

TEST(HazeFilters, FiltersGiveTheSameWithAScratchOfUsedPlanes) {
  // The scratch holds planes of every size the filters ask for, all NaN: nothing of them may
  // show in a result, and each filter gives its working planes back.
  constexpr std::size_t w = 9, h = 7, hw = 5, hh = 4;
  std::vector<float> p(w * h), wx(w * h), wy(w * h);
  std::vector<haze::Rgb> c(w * h);
  std::vector<std::uint8_t> seed(w * h, 0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto f = static_cast<float>(i);
    p[i] = 0.5f + 0.4f * std::sin(0.7f * f);
    wx[i] = 1.0f + std::cos(f);
    wy[i] = 1.0f + std::sin(1.3f * f);
    c[i] = {p[i], 0.3f * p[i], 0.2f + 0.1f * std::cos(f)};
  }
  seed[3] = 1;
  const std::span<const float> half(p.data(), hw * hh);
  using Run = std::vector<float> (*)(const std::vector<float>&, const std::vector<float>&,
                                     const std::vector<float>&, const std::vector<haze::Rgb>&,
                                     const std::vector<std::uint8_t>&, haze::Scratch*);
  const std::pair<const char*, Run> cases[] = {
      {"min_filter", [](auto& p, auto&, auto&, auto&, auto&,
                        haze::Scratch* s) { return haze::min_filter(p, w, h, 2, s); }},
      {"geodesic", [](auto&, auto&, auto&, auto& c, auto& seed,
                      haze::Scratch* s) { return haze::geodesic_distance(seed, c, w, h, s); }},
      {"blur3", [](auto& p, auto&, auto&, auto&, auto&,
                   haze::Scratch* s) { return haze::blur3(p, w, h, 2, s); }},
      {"weighted_means",
       [](auto& p, auto&, auto&, auto& c, auto&, haze::Scratch* s) {
         return haze::weighted_means(p, c, w, h, 0.3f, s).g;
       }},
      {"halve_min", [](auto& p, auto&, auto&, auto&, auto&,
                       haze::Scratch* s) { return haze::halve_min(p, w, h, hw, hh, s); }},
      {"upsample",
       [](auto& p, auto&, auto&, auto&, auto&, haze::Scratch* s) {
         return haze::upsample(std::span<const float>(p.data(), hw * hh), hw, hh, w, h, s);
       }},
      {"smooth_wls",
       [](auto& p, auto& wx, auto& wy, auto&, auto&, haze::Scratch* s) {
         return haze::smooth_wls(p, haze::Confidence{wx, 0.01f}, wx, wy, 40.0f, w, h, s);
       }},
  };
  for (const auto& [name, run] : cases) {
    const std::vector<float> want = run(p, wx, wy, c, seed, nullptr);
    haze::Scratch scratch;
    for (std::size_t size : {w * h, w * h, w * h, w * h, w * h, hw * hh, hw * hh})
      scratch.give(std::vector<float>(size, NaN));
    const std::size_t kept = scratch.kept();
    const std::vector<float> got = run(p, wx, wy, c, seed, &scratch);
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << name;
    EXPECT_EQ(got.size(), want.size()) << name;
    // Only the result stays out (the weighted means' four planes, some of them new when its
    // blurs run side by side).
    EXPECT_GE(scratch.kept(), kept - 1) << name;
  }
}

TEST(HazeFilters, MinFilterClipsAndSkipsNan) {
  // 4 x 2 plane with a NaN: it never becomes the minimum.
  const std::vector<float> p{5, NaN, 3, 9, 8, 7, 6, 1};
  const auto r1 = haze::min_filter(p, 4, 2, 1);
  EXPECT_EQ(r1, (std::vector<float>{5, 3, 1, 1, 5, 3, 1, 1}));
  // A radius beyond the plane takes the whole plane.
  for (float v : haze::min_filter(p, 4, 2, 10)) EXPECT_EQ(v, 1.0f);
  // Radius 0 keeps every finite value; a lone NaN stays +inf.
  const auto r0 = haze::min_filter(p, 4, 2, 0);
  EXPECT_EQ(r0[1], INF);
  EXPECT_EQ(r0[7], 1.0f);
}

TEST(HazeFilters, GeodesicDistance) {
  const std::size_t w = 5, h = 3;
  std::vector<haze::Rgb> log(w * h, haze::Rgb{0, 0, 0});
  // No seed: +inf everywhere.
  for (float d : haze::geodesic_distance(std::vector<std::uint8_t>(w * h, 0), log, w, h))
    EXPECT_EQ(d, INF);
  // A region joined by free steps (<= 0.02) spreads 0; a step of 0.51 costs 0.49.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) log[y * w + x] = {0.01f * x, 0.0f, x >= 3 ? 0.5f : 0.0f};
  std::vector<std::uint8_t> seed(w * h, 0);
  seed[w * 2] = 1;  // bottom left
  const auto d = haze::geodesic_distance(seed, log, w, h);
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[2], 0.0f);
  EXPECT_NEAR(d[3], 0.49f, 1e-6f);
  EXPECT_NEAR(d[w * 2 + 4], 0.49f, 1e-6f);
}

TEST(HazeFilters, WeightedMeansGiveTheWeightedColour) {
  const std::size_t w = 6, h = 4;
  std::vector<float> wt(w * h, 0.0f);
  std::vector<haze::Rgb> c(w * h, haze::Rgb{1, 1, 1});
  wt[5] = 1.0f;
  c[5] = {0.2f, 0.4f, 0.6f};
  const auto m = haze::weighted_means(wt, c, w, h, 0.5f);
  for (std::size_t i = 0; i < w * h; ++i) {
    ASSERT_GT(m.weight[i], 0.0f);
    EXPECT_NEAR(m.r[i] / m.weight[i], 0.2f, 1e-5f);
    EXPECT_NEAR(m.b[i] / m.weight[i], 0.6f, 1e-5f);
  }
}

TEST(HazeFilters, Resampling) {
  // Same size: the input itself.
  const std::vector<haze::Rgb> p{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  EXPECT_EQ(haze::area_resample(p, 3, 1, 3, 1), p);
  // 3 -> 2: overlaps of 1 and 0.5.
  const auto a = haze::area_resample(p, 3, 1, 2, 1);
  EXPECT_NEAR(a[0][0], (1 + 0.5f * 4) / 1.5f, 1e-6f);
  EXPECT_NEAR(a[1][0], (0.5f * 4 + 7) / 1.5f, 1e-6f);
  // Block minimum of a 3-wide row uses columns 0-1 and 1-2; non-finite counts as 0.
  EXPECT_EQ(haze::halve_min(std::vector<float>{3, 2, 5}, 3, 1, 2, 1), (std::vector<float>{2, 2}));
  EXPECT_EQ(haze::halve_min(std::vector<float>{3, INF, 5, 4}, 4, 1, 2, 1),
            (std::vector<float>{0, 4}));
  EXPECT_EQ(haze::halve_min(std::vector<float>{0.5f}, 1, 1, 1, 1), (std::vector<float>{0.5f}));
  // Upsampling a single sample gives a constant plane; a ramp stays a ramp inside.
  for (float v : haze::upsample(std::vector<float>{0.25f}, 1, 1, 4, 3)) EXPECT_EQ(v, 0.25f);
  const auto up = haze::upsample(std::vector<float>{0, 1}, 2, 1, 4, 1);
  EXPECT_EQ(up, (std::vector<float>{0, 0.25f, 0.75f, 1}));
}

TEST(HazeFilters, LineSolveMatchesTheSystem) {
  // (I + lambda L) u = f on a line of five with varying weights.
  const std::vector<float> f{1, 0, 2, 5, 3};
  const std::vector<float> e{0.5f, 1, 0.1f, 2, 0};
  std::vector<float> u = f;
  const float lambda = 3.0f;
  haze::solve_line(u, e, lambda);
  for (std::size_t i = 0; i < f.size(); ++i) {
    float lhs = u[i];
    if (i > 0) lhs += lambda * e[i - 1] * (u[i] - u[i - 1]);
    if (i + 1 < f.size()) lhs += lambda * e[i] * (u[i] - u[i + 1]);
    EXPECT_NEAR(lhs, f[i], 1e-4f) << i;
  }
  std::vector<float> one{4.0f};
  haze::solve_line(one, std::vector<float>{9.0f}, 10.0f);
  EXPECT_EQ(one[0], 4.0f);
}

TEST(HazeFilters, SmoothWls) {
  const std::size_t w = 4, h = 3;
  std::vector<float> f(w * h), zero(w * h, 0.0f), ones(w * h, 1.0f), c(w * h);
  for (std::size_t i = 0; i < f.size(); ++i) {
    f[i] = static_cast<float>(i % 5);
    c[i] = 0.1f * static_cast<float>(i % 3);
  }
  // No weights: the data back; with a confidence f c / (c + floor).
  EXPECT_EQ(haze::smooth_wls(f, std::nullopt, zero, zero, 5.0f, w, h), f);
  const auto fc = haze::smooth_wls(f, haze::Confidence{c, 0.01f}, zero, zero, 5.0f, w, h);
  for (std::size_t i = 0; i < f.size(); ++i)
    EXPECT_NEAR(fc[i], f[i] * c[i] / (c[i] + 0.01f), 1e-5f);
  // Strong uniform weights flatten towards the mean and keep the sum.
  const auto s = haze::smooth_wls(f, std::nullopt, ones, ones, 1000.0f, w, h);
  float sf = 0, ss = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    sf += f[i];
    ss += s[i];
  }
  EXPECT_NEAR(ss, sf, 1e-3f);
  for (float v : s) EXPECT_NEAR(v, sf / 12.0f, 0.2f);
}

// A small random plane for the comparisons with the plain definitions below.
std::vector<float> random_plane(std::size_t n, std::uint32_t seed, float scale) {
  std::vector<float> out(n);
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / 16777216.0f * scale;
  }
  return out;
}

// The smoother as the definition states it: each row solved in place, each column gathered,
// solved and scattered back, the confidence smoothed after the data in each round.
TEST(HazeFilters, SmoothWlsMatchesLineByLineSolves) {
  const std::size_t w = 45, h = 31;  // more columns than one span of the column solve
  const auto f = random_plane(w * h, 1, 1.0f), c = random_plane(w * h, 2, 1.0f);
  const auto wx = random_plane(w * h, 3, 2.0f), wy = random_plane(w * h, 4, 2.0f);
  const auto pass = [&](std::vector<float>& s, float lt) {
    for (std::size_t y = 0; y < h; ++y)
      haze::solve_line(std::span(s.data() + y * w, w), std::span(wx.data() + y * w, w), lt);
    for (std::size_t x = 0; x < w; ++x) {
      std::vector<float> line(h), e(h);
      for (std::size_t y = 0; y < h; ++y) {
        line[y] = s[y * w + x];
        e[y] = wy[y * w + x];
      }
      haze::solve_line(line, e, lt);
      for (std::size_t y = 0; y < h; ++y) s[y * w + x] = line[y];
    }
  };
  const float lambda = 40.0f;
  std::vector<float> s = f, cs = c;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] *= c[i];
  std::vector<float> plain = f;
  for (int t = 1; t <= 3; ++t) {
    const float lt = 1.5f * lambda * std::pow(4.0f, static_cast<float>(3 - t)) / 63.0f;
    pass(s, lt);
    pass(cs, lt);
    pass(plain, lt);
  }
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = s[i] / (cs[i] + 0.01f);
  EXPECT_EQ(haze::smooth_wls(f, std::nullopt, wx, wy, lambda, w, h), plain);
  EXPECT_EQ(haze::smooth_wls(f, haze::Confidence{c, 0.01f}, wx, wy, lambda, w, h), s);
}

// The geodesic distance as the definition states it: three sweeps of two raster passes that
// relax each pixel from its neighbours in a fixed order.
TEST(HazeFilters, GeodesicDistanceMatchesRasterSweeps) {
  const std::size_t w = 23, h = 19;
  const auto r = random_plane(w * h, 5, 0.3f), g = random_plane(w * h, 6, 0.1f);
  std::vector<haze::Rgb> log(w * h);
  std::vector<std::uint8_t> seed(w * h, 0);
  for (std::size_t i = 0; i < w * h; ++i) {
    log[i] = {r[i], g[i], 0.5f * r[i]};
    seed[i] = i % 97 == 3 ? 1 : 0;
  }
  log[40][1] = NaN;  // its steps cost NaN and never relax
  std::vector<float> d(w * h);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = seed[i] ? 0.0f : INF;
  const auto relax = [&](std::size_t p, std::size_t q) {
    const float s = std::abs(log[p][0] - log[q][0]) + std::abs(log[p][1] - log[q][1]) +
                    std::abs(log[p][2] - log[q][2]);
    const float c = d[q] + std::max(s - 0.02f, 0.0f);
    if (c < d[p]) d[p] = c;
  };
  for (int sweep = 0; sweep < 3; ++sweep) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t p = y * w + x;
        if (x > 0) relax(p, p - 1);
        if (y > 0) relax(p, p - w);
        if (y > 0 && x > 0) relax(p, p - w - 1);
        if (y > 0 && x + 1 < w) relax(p, p - w + 1);
      }
    for (std::size_t y = h; y-- > 0;)
      for (std::size_t x = w; x-- > 0;) {
        const std::size_t p = y * w + x;
        if (x + 1 < w) relax(p, p + 1);
        if (y + 1 < h) relax(p, p + w);
        if (y + 1 < h && x + 1 < w) relax(p, p + w + 1);
        if (y + 1 < h && x > 0) relax(p, p + w - 1);
      }
  }
  EXPECT_EQ(haze::geodesic_distance(seed, log, w, h), d);
}

}  // namespace
