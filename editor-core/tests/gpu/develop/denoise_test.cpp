// The noise steps: the prepared form's numbers, the GPU stage against its CPU twin (perceptual
// and linear forms, one and three pyramid levels, boxed and near colour models), and what the
// stage does to pictures: noise on a flat grey falls while an edge keeps its step, sharpening
// raises an edge's contrast and leaves flat areas, a band equals the crop of the whole.
#include "gpu/develop/denoise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/planes.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/native/parity.hpp"

namespace {

using dev_test::download;
using dev_test::GpuRun;
using dev_test::max_diff;
using dev_test::upload;
using gpu::Format;
using gpu::develop::NoiseImage;

// [SECTION] the prepared form

TEST(NoisePlan, RadiiLevelsAndPyramid) {
  EXPECT_EQ(gpu::develop::color_radius(1.0f, 1.0f), 42u);
  EXPECT_EQ(gpu::develop::color_radius(1.0f, 0.25f), 11u);  // 10.5 rounds away from zero
  EXPECT_EQ(gpu::develop::color_radius(0.01f, 0.1f), 1u);
  EXPECT_EQ(gpu::develop::near_radius(1.0f), 7u);
  EXPECT_EQ(gpu::develop::near_radius(0.05f), 1u);
  const std::pair<float, int> levels[] = {{1.0f, 3}, {0.5f, 2}, {0.25f, 1}, {0.1f, 1}, {0.7f, 2}};
  for (const auto& [s, n] : levels) EXPECT_EQ(gpu::develop::level_count(s), n) << s;

  // A frame at an odd origin reduces into the whole image's 2 x 2 blocks.
  const auto p = gpu::develop::pyramid(5, 4, 10, 7, 3);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1], (gpu::develop::Level{2, 2, 1, 0, 6, 4}));
  EXPECT_EQ(p[2], (gpu::develop::Level{1, 1, 0, 0, 3, 2}));
}

TEST(NoisePlan, WhatRunsAndTheColourModels) {
  const denoise::Noise n;
  develop::Develop d;
  d.noise_luma = 0.0f;
  d.noise_color = 0.0f;
  d.sharpen = 0.0f;
  EXPECT_FALSE(gpu::develop::noise_plan(1.0f, d, n, true, true, false).run);

  // Colour noise is reduced even with luminance noise off; the luminance is only sharpened.
  d.noise_color = 0.3f;
  d.sharpen = 0.5f;
  auto p = gpu::develop::noise_plan(1.0f, d, n, true, false, false);
  EXPECT_TRUE(p.run && p.smoothed && p.boxed && p.sharpen);
  EXPECT_FALSE(p.nlm);
  EXPECT_EQ(p.r, 5u);
  EXPECT_FLOAT_EQ(p.amount, 0.8f);

  EXPECT_FALSE(p.fixed_boxes);  // r 5 reads its radius

  d.noise_color = 0.5f;
  EXPECT_FALSE(gpu::develop::noise_plan(1.0f, d, n, true, true, false).near);
  EXPECT_TRUE(gpu::develop::noise_plan(1.0f, d, n, true, true, false).fixed_boxes);  // r 7
  d.noise_color = 0.51f;
  p = gpu::develop::noise_plan(1.0f, d, n, true, true, false);
  EXPECT_TRUE(p.near);
  EXPECT_FALSE(p.boxed);
  EXPECT_EQ(p.r_near, 7u);
  EXPECT_FLOAT_EQ(p.bound, 1.5f);

  // Without the decoded luminance: no deviation map, no non-local means, no noise terms.
  d.noise_luma = 0.5f;
  p = gpu::develop::noise_plan(1.0f, d, n, false, true, false);
  EXPECT_FALSE(p.sigma || p.nlm);
  EXPECT_EQ(p.by_noise, 0.0f);
  EXPECT_EQ(p.bound, 0.0f);

  // One level at a quarter size: the single pass takes the amount A directly.
  p = gpu::develop::noise_plan(0.25f, d, n, true, true, false);
  EXPECT_EQ(p.levels, 1);
  EXPECT_TRUE(p.ratios.empty());
  EXPECT_FLOAT_EQ(p.amount_nlm, 0.75f);
  p = gpu::develop::noise_plan(1.0f, d, n, true, true, false);
  ASSERT_EQ(p.ratios.size(), 2u);
  // sigma(s / 2) / sigma(s): the fine factor 0.8 + k_a grows by k_a, the noise keeps 0.8.
  EXPECT_FLOAT_EQ(p.ratios[0], (0.8f + 0.7125f) * 0.8f / 0.8f);
}

TEST(NoisePlan, BalanceFallsBackToTheIdentity) {
  const auto none = gpu::develop::balance(std::nullopt);
  EXPECT_EQ(none.a, color::Mat3::identity().m);
  camcolor::Transform t;
  t.gains = {2.0f, 1.0f, 0.5f};
  t.matrix.m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  t.roots.m = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto b = gpu::develop::balance(t);
  EXPECT_EQ(b.a, (std::array<float, 9>{2, 0, 0, 0, 1, 0, 0, 0, 0.5f}));
  EXPECT_FLOAT_EQ(b.inverse[0], 0.5f);
  EXPECT_FLOAT_EQ(b.inverse[8], 2.0f);
  t.gains = {1.0f, 0.0f, 1.0f};  // singular: the way back is the identity
  b = gpu::develop::balance(t);
  EXPECT_EQ(b.inverse, color::Mat3::identity().m);
}

// [SECTION] fixtures

// A light with a gradient, a bright disc and noise in every channel; alpha 0.75.
NoiseImage scene(std::uint64_t w, std::uint64_t h, unsigned seed, float sd) {
  std::mt19937 g(seed);
  // A standard normal scaled by sd: the distribution itself takes no deviation of 0.
  std::normal_distribution<float> unit(0.0f, 1.0f);
  const auto nd = [&](std::mt19937& e) { return sd * unit(e); };
  NoiseImage m{w, h, 4, std::vector<float>(w * h * 4)};
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x) / static_cast<float>(w);
      const float dx = static_cast<float>(x) - 0.5f * static_cast<float>(w);
      const float dy = static_cast<float>(y) - 0.5f * static_cast<float>(h);
      const bool disc = dx * dx + dy * dy < 0.1f * static_cast<float>(w * w);
      const float base = 0.05f + 0.2f * fx + (disc ? 0.3f : 0.0f);
      float* p = &m.v[(y * w + x) * 4];
      p[0] = std::max(base * 1.1f + nd(g), 0.001f);
      p[1] = std::max(base + nd(g), 0.001f);
      p[2] = std::max(base * 0.8f + nd(g), 0.001f);
      p[3] = 0.75f;
    }
  return m;
}

NoiseImage luma_of(const NoiseImage& m) {
  NoiseImage out{m.w, m.h, 1, std::vector<float>(m.w * m.h)};
  const auto& L = denoise::PROPHOTO_LUMA;
  for (std::size_t i = 0; i < m.w * m.h; ++i)
    out.v[i] = L[0] * m.v[4 * i] + L[1] * m.v[4 * i + 1] + L[2] * m.v[4 * i + 2];
  return out;
}

// The stage on the GPU at a frame origin, read back.
std::vector<float> gpu_stage(gpu::ContextRef ctx, float scale, const NoiseImage& src,
                             const NoiseImage* shot, std::uint64_t x0, std::uint64_t y0,
                             const develop::Develop& d, const denoise::Noise& n, bool do_noise,
                             bool linear, std::uint64_t whole_w = 0, std::uint64_t whole_h = 0,
                             gpu::develop::NoiseForms forms = {}) {
  GpuRun run(ctx, src.w, src.h);
  run.lists.left = x0;
  run.lists.top = y0;
  run.lists.whole_width = whole_w ? whole_w : src.w + x0;
  run.lists.whole_height = whole_h ? whole_h : src.h + y0;
  auto in = upload(*ctx, src.w, src.h, Format::Rgba32Float, src.v);
  std::optional<gpu::Texture> s;
  if (shot) s = upload(*ctx, shot->w, shot->h, Format::R32Float, shot->v);
  auto out = gpu::develop::noise_sharpen(scale, run.batch, run.lists, in, d, s ? &*s : nullptr, n,
                                         do_noise, linear, forms);
  EXPECT_TRUE(run.submit());
  if (!out) return src.v;
  auto v = download(*ctx, *out);
  run.lists.give_back(std::move(*out));
  return v;
}

struct TwinCase {
  const char* what;
  float scale;
  float luma, color, sharpen, radius;
  bool with_shot, do_noise, linear;
  std::uint64_t x0, y0;

  develop::Develop settings() const {
    develop::Develop d;
    d.noise_luma = luma;
    d.noise_color = color;
    d.sharpen = sharpen;
    d.sharpen_radius = radius;
    return d;
  }
};

// The measured noise the twin cases share.
denoise::Noise twin_noise() {
  denoise::Noise n;
  n.gray = 0.02f;
  n.floor = 0.01f;
  return n;
}

// [SECTION] GPU against the CPU twin

TEST(NoiseSharpen, GpuMatchesTheCpuTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const TwinCase cases[] = {
      {"three levels, boxed colour, sharpen", 1.0f, 0.5f, 0.3f, 0.6f, 1.0f, true, true, false, 5,
       3},
      {"two levels, near models", 0.5f, 0.8f, 0.8f, 0.4f, 2.0f, true, true, false, 0, 1},
      {"one level, wide colour radius", 0.25f, 0.3f, 1.0f, 0.0f, 1.0f, true, true, false, 2, 2},
      {"no decoded luminance: sharpen and colour", 1.0f, 0.5f, 0.2f, 1.0f, 0.5f, false, true, false,
       0, 0},
      {"luminance off (done early)", 1.0f, 0.6f, 0.0f, 0.7f, 1.0f, true, false, false, 1, 0},
      {"linear form", 1.0f, 0.6f, 0.7f, 0.0f, 1.0f, true, true, true, 3, 5},
  };
  const std::uint64_t w = 61, h = 45;
  const NoiseImage src = scene(w, h, 7, 0.02f);
  const NoiseImage shot = luma_of(src);
  const denoise::Noise n = twin_noise();
  for (const auto& c : cases) {
    const develop::Develop d = c.settings();
    const NoiseImage* s = c.with_shot ? &shot : nullptr;
    const auto want =
        gpu::develop::noise_sharpen_cpu(c.scale, src, c.x0, c.y0, d, s, n, c.do_noise, c.linear);
    const auto got = gpu_stage(ctx, c.scale, src, s, c.x0, c.y0, d, n, c.do_noise, c.linear);
    EXPECT_LT(max_diff(got, want.v), 2e-4f) << c.what;
  }
}

// The boxed colour side's passes on pipelines made for the radius give the stage's image to the
// bit, at every radius the boxed form takes, in both modes, with and without the noise map.
TEST(NoiseSharpen, FixedRadiusBoxPassesGiveTheSameBits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Case {
    std::uint32_t r;
    bool with_shot, linear;
  };
  const Case cases[] = {{1, true, false}, {5, false, false}, {7, true, false}, {8, false, true}};
  const std::uint64_t w = 61, h = 45;
  const NoiseImage src = scene(w, h, 11, 0.03f);
  const NoiseImage shot = luma_of(src);
  denoise::Noise n;
  n.gray = 0.02f;
  develop::Develop d;
  d.noise_luma = 0.5f;
  d.noise_color = 0.5f;
  d.sharpen = 0.6f;
  const auto stage = [&](const gpu::develop::NoisePlan& plan, bool with_shot) {
    GpuRun run(ctx, w, h);
    auto in = upload(*ctx, w, h, Format::Rgba32Float, src.v);
    auto s = upload(*ctx, w, h, Format::R32Float, shot.v);
    auto out =
        gpu::develop::noise_sharpen(plan, run.batch, run.lists, in, with_shot ? &s : nullptr);
    EXPECT_TRUE(run.submit());
    std::vector<float> v = out ? download(*ctx, *out) : std::vector<float>{};
    if (out) run.lists.give_back(std::move(*out));
    return v;
  };
  for (const auto& c : cases) {
    auto plan = gpu::develop::noise_plan(1.0f, d, n, c.with_shot, true, c.linear);
    ASSERT_TRUE(plan.boxed);
    plan.r = c.r;
    plan.fixed_boxes = false;
    const auto read_radius = stage(plan, c.with_shot);
    plan.fixed_boxes = true;
    const auto fixed_radius = stage(plan, c.with_shot);
    ASSERT_EQ(read_radius.size(), w * h * 4);
    ASSERT_EQ(fixed_radius.size(), read_radius.size());
    EXPECT_EQ(std::memcmp(fixed_radius.data(), read_radius.data(), read_radius.size() * 4), 0)
        << "r " << c.r << (c.linear ? " linear" : "");
  }
}

// The last step up the pyramid taken inside the blur's row pass and the join gives the bits of
// its own pass: both joins, with and without sharpening, a blur of the widest plain radius, two
// and three levels, an odd origin.
TEST(NoiseSharpen, FoldedStepUpGivesThePlainPassBits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const TwinCase cases[] = {
      {"three levels, boxed colour, sharpen", 1.0f, 0.5f, 0.3f, 0.6f, 1.0f, true, true, false, 5,
       3},
      {"two levels, near models", 0.5f, 0.8f, 0.8f, 0.4f, 2.0f, true, true, false, 0, 1},
      {"no sharpening", 1.0f, 0.4f, 0.5f, 0.0f, 1.0f, true, true, false, 1, 0},
      {"no colour models, widest blur", 1.0f, 0.7f, 0.0f, 1.2f, 3.0f, true, true, false, 2, 7},
  };
  const std::uint64_t w = 150, h = 97;
  const NoiseImage src = scene(w, h, 11, 0.03f);
  const NoiseImage shot = luma_of(src);
  const denoise::Noise n = twin_noise();
  for (const auto& c : cases) {
    const develop::Develop d = c.settings();
    const auto plain = gpu_stage(ctx, c.scale, src, &shot, c.x0, c.y0, d, n, true, false, 0, 0,
                                 gpu::develop::NoiseForms{.fold_up = false});
    const auto folded = gpu_stage(ctx, c.scale, src, &shot, c.x0, c.y0, d, n, true, false, 0, 0,
                                  gpu::develop::NoiseForms{.fold_up = true});
    ASSERT_EQ(plain.size(), folded.size()) << c.what;
    EXPECT_EQ(std::memcmp(plain.data(), folded.data(), plain.size() * sizeof(float)), 0)
        << c.what << ": largest difference " << max_diff(plain, folded);
  }
}

// The coarser level's result less the 2 x 2 means of the finer level's, reads clamped to the
// finer level, summed in rows as the CPU twin sums them.
std::vector<float> level_difference(const std::vector<float>& fine, std::uint64_t fw,
                                    std::uint64_t fh, const std::vector<float>& coarse,
                                    const gpu::develop::Level& l) {
  std::vector<float> out(l.w * l.h);
  for (std::uint64_t gy = 0; gy < l.h; ++gy)
    for (std::uint64_t gx = 0; gx < l.w; ++gx) {
      float s = 0.0f;
      for (std::int64_t j = 0; j < 2; ++j)
        for (std::int64_t i = 0; i < 2; ++i) {
          const std::int64_t x = std::int64_t(2 * gx) - std::int64_t(l.phase_x) + i;
          const std::int64_t y = std::int64_t(2 * gy) - std::int64_t(l.phase_y) + j;
          s += fine[std::uint64_t(std::clamp<std::int64_t>(y, 0, std::int64_t(fh) - 1)) * fw +
                    std::uint64_t(std::clamp<std::int64_t>(x, 0, std::int64_t(fw) - 1))];
        }
      out[gy * l.w + gx] = coarse[gy * l.w + gx] - 0.25f * s;
    }
  return out;
}

// The difference one level up written by the finer level's non-local means is the twin's to the
// bit: every phase of the coarser grid, odd and even sizes (the edge quads' pixels outside the
// level), both forms; the finer level's own result is unchanged by writing it.
TEST(NoiseSharpen, DifferenceWrittenByTheMeansIsTheTwinsBits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Case {
    std::uint64_t x0, y0, w, h;
    bool linear;
  };
  const Case cases[] = {{0, 0, 64, 48, false}, {1, 0, 61, 45, false}, {0, 1, 70, 33, false},
                        {1, 1, 33, 70, false}, {3, 5, 40, 37, true},  {0, 0, 95, 64, true},
                        {1, 1, 32, 32, false}};
  for (const auto& c : cases) {
    const NoiseImage src = scene(c.w, c.h, 3, 0.03f);
    NoiseImage y = luma_of(src);
    NoiseImage sigma{c.w, c.h, 1, std::vector<float>(c.w * c.h)};
    for (std::size_t i = 0; i < sigma.v.size(); ++i)
      sigma.v[i] = 0.01f + 0.02f * static_cast<float>(i % c.w) / static_cast<float>(c.w);
    const auto levels = gpu::develop::pyramid(c.x0, c.y0, c.w, c.h, 2);
    const auto& fine = levels[0];
    const auto& coarse = levels[1];
    std::vector<float> coarse_v(coarse.w * coarse.h);
    for (std::size_t i = 0; i < coarse_v.size(); ++i)
      coarse_v[i] = 0.2f + 0.001f * static_cast<float>(i % 97);
    GpuRun run(ctx, c.w, c.h);
    run.lists.left = c.x0;
    run.lists.top = c.y0;
    auto ty = upload(*ctx, c.w, c.h, Format::R32Float, y.v);
    auto ts = upload(*ctx, c.w, c.h, Format::R32Float, sigma.v);
    auto tr = upload(*ctx, coarse.w, coarse.h, Format::R32Float, coarse_v);
    auto written = run.lists.plane(coarse.w, coarse.h);
    auto u_plain = gpu::develop::nlm_level(run.batch, run.lists, fine, ty, ts, 0.8f, c.linear);
    auto u_with = gpu::develop::nlm_level(run.batch, run.lists, fine, ty, ts, 0.8f, c.linear,
                                          gpu::develop::LevelDiff{tr, written});
    ASSERT_TRUE(run.submit());
    const auto a = download(*ctx, u_plain);
    ASSERT_EQ(a.size(), fine.w * fine.h);
    const auto want = level_difference(a, fine.w, fine.h, coarse_v, coarse);
    const auto got = download(*ctx, written);
    ASSERT_EQ(want.size(), got.size());
    EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
        << c.x0 << "," << c.y0 << " " << c.w << "x" << c.h << ": largest difference "
        << max_diff(want, got);
    const auto d = download(*ctx, u_with);
    EXPECT_EQ(std::memcmp(a.data(), d.data(), a.size() * sizeof(float)), 0);
    for (auto* t : {&written, &u_plain, &u_with}) run.lists.give_back(std::move(*t));
  }
}

// Two steps down the pyramid in one nr_down pass give both levels' planes to the bit as two
// passes of one step: every phase of both coarser grids, odd and even sizes (the edge blocks
// clamped at both levels).
TEST(NoiseSharpen, TwoStepsDownInOnePassAreTheOneStepPassesBits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Case {
    std::uint64_t x0, y0, w, h;
  };
  const Case cases[] = {{0, 0, 64, 48}, {1, 0, 61, 45}, {0, 1, 70, 33}, {1, 1, 33, 70},
                        {3, 5, 40, 37}, {2, 3, 95, 64}, {1, 1, 9, 7},   {6, 2, 30, 31}};
  using gpu::develop::NrDownPrm;
  for (const auto& c : cases) {
    const auto levels = gpu::develop::pyramid(c.x0, c.y0, c.w, c.h, 3);
    const auto& l1 = levels[1];
    const auto& l2 = levels[2];
    std::vector<float> y(c.w * c.h), sigma(c.w * c.h);
    for (std::size_t i = 0; i < y.size(); ++i) {
      y[i] = 0.1f + 0.7f * static_cast<float>((i * 7919) % 1009) / 1009.0f;
      sigma[i] = 0.01f + 0.02f * static_cast<float>((i * 104729) % 997) / 997.0f;
    }
    GpuRun run(ctx, c.w, c.h);
    auto ty = upload(*ctx, c.w, c.h, Format::R32Float, y);
    auto ts = upload(*ctx, c.w, c.h, Format::R32Float, sigma);
    gpu::Texture one[4] = {run.lists.plane(l1.w, l1.h), run.lists.plane(l1.w, l1.h),
                           run.lists.plane(l2.w, l2.h), run.lists.plane(l2.w, l2.h)};
    gpu::Texture two[4] = {run.lists.plane(l1.w, l1.h), run.lists.plane(l1.w, l1.h),
                           run.lists.plane(l2.w, l2.h), run.lists.plane(l2.w, l2.h)};
    const auto groups = [](std::uint64_t n) { return static_cast<std::uint32_t>((n + 15) / 16); };
    const auto f = [](std::uint64_t v) { return static_cast<float>(v); };
    const NrDownPrm p1{f(l1.phase_x), f(l1.phase_y), 0.7f};
    const NrDownPrm p2{f(l2.phase_x), f(l2.phase_y), 0.55f};
    // One nr_down pass: bindings 5 and 6 are the second level's, or the first level's again
    // when the pass makes one level.
    const auto down = [&](const gpu::Texture& y_in, const gpu::Texture& s_in, const NrDownPrm& p,
                          gpu::Texture* out, const gpu::Texture* second, std::uint64_t w,
                          std::uint64_t h) {
      const gpu::Binding b[] = {gpu::read(y_in),
                                gpu::read(s_in),
                                gpu::write(out[0]),
                                gpu::write(out[1]),
                                gpu::buffer(gpu::params_buffer(*ctx, p)),
                                gpu::write(second[0]),
                                gpu::write(second[1])};
      gpu::run(run.batch, "nr_down", b, groups(w), groups(h));
    };
    down(ty, ts, p1, one, one, l1.w, l1.h);
    down(one[0], one[1], p2, one + 2, one + 2, l2.w, l2.h);
    NrDownPrm both = p1;
    both.two = 1.0f;
    both.phase2_x = p2.phase_x;
    both.phase2_y = p2.phase_y;
    both.ratio2 = p2.ratio;
    down(ty, ts, both, two, two + 2, l2.w, l2.h);
    ASSERT_TRUE(run.submit());
    for (int k = 0; k < 4; ++k) {
      const auto want = download(*ctx, one[k]);
      const auto got = download(*ctx, two[k]);
      ASSERT_EQ(want.size(), got.size());
      EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0)
          << c.x0 << "," << c.y0 << " " << c.w << "x" << c.h << " plane " << k
          << ": largest difference " << max_diff(want, got);
    }
    for (auto& t : one) run.lists.give_back(std::move(t));
    for (auto& t : two) run.lists.give_back(std::move(t));
  }
}

TEST(NoiseSharpen, NothingToDoReturnsNone) {
  GPU_CONTEXT_OR_SKIP(ctx);
  GpuRun run(ctx, 16, 16);
  const NoiseImage src = scene(16, 16, 1, 0.0f);
  auto in = upload(*ctx, 16, 16, Format::Rgba32Float, src.v);
  develop::Develop d;
  d.noise_luma = d.noise_color = d.sharpen = 0.0f;
  EXPECT_FALSE(gpu::develop::noise_sharpen(1.0f, run.batch, run.lists, in, d, nullptr,
                                           denoise::Noise{}, true, false));
  EXPECT_TRUE(run.submit());
}

TEST(NoiseEarly, GpuMatchesTheCpuTwinAndKeepsAlpha) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 48, h = 40;
  const NoiseImage src = scene(w, h, 3, 0.03f);
  camcolor::Transform t;
  t.gains = {1.8f, 1.0f, 1.4f};
  t.matrix.m = {0.9f, 0.15f, -0.05f, 0.05f, 0.9f, 0.05f, 0.0f, 0.1f, 0.9f};
  t.roots.m = {0.02f, 0.0f, -0.01f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f, 0.02f};
  denoise::Noise n;
  n.gray = 0.03f;
  develop::Develop d;
  d.noise_luma = 0.5f;
  d.noise_color = 0.6f;
  d.sharpen = 1.0f;  // never sharpened early
  const auto want = gpu::develop::noise_early_cpu(1.0f, src, 0, 0, d, t, n);

  GpuRun run(ctx, w, h);
  auto in = upload(*ctx, w, h, Format::Rgba32Float, src.v);
  auto first = gpu::develop::noise_early(1.0f, run.batch, run.lists, true, 77, in, d, t, n);
  ASSERT_TRUE(std::holds_alternative<gpu::develop::Kept>(first));
  ASSERT_TRUE(run.submit());
  const auto got = download(*ctx, *gpu::develop::image_of(first));
  EXPECT_LT(max_diff(got, want.v), 3e-4f);
  for (std::size_t i = 0; i < w * h; ++i) ASSERT_EQ(got[4 * i + 3], 0.75f);

  // The same source and settings again: the kept texture, no new work.
  GpuRun again(ctx, w, h);
  auto second = gpu::develop::noise_early(1.0f, again.batch, again.lists, true, 77, in, d, t, n);
  ASSERT_TRUE(std::holds_alternative<gpu::develop::Kept>(second));
  EXPECT_EQ(gpu::develop::image_of(second), gpu::develop::image_of(first));
  EXPECT_TRUE(again.submit());
  EXPECT_NE(gpu::develop::noise_early_key(77, d, 0.5f, n),
            gpu::develop::noise_early_key(77, d, 1.0f, n));
}

// Colour noise alone makes no deviation map unless the near models bound with it (above 0.5):
// either way the result is the twin's, which always makes it.
TEST(NoiseEarly, ColourAloneMatchesTheCpuTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 48, h = 40;
  const NoiseImage src = scene(w, h, 3, 0.03f);
  camcolor::Transform t;
  t.gains = {1.8f, 1.0f, 1.4f};
  denoise::Noise n;
  n.gray = 0.03f;
  auto in = upload(*ctx, w, h, Format::Rgba32Float, src.v);
  for (const float colour : {0.25f, 0.5f, 0.6f}) {
    SCOPED_TRACE(colour);
    develop::Develop d;
    d.noise_luma = 0.0f;
    d.noise_color = colour;
    const auto want = gpu::develop::noise_early_cpu(1.0f, src, 0, 0, d, t, n);
    GpuRun run(ctx, w, h);
    auto out = gpu::develop::noise_early(1.0f, run.batch, run.lists, false, 77, in, d, t, n);
    ASSERT_NE(gpu::develop::image_of(out), nullptr);
    ASSERT_TRUE(run.submit());
    EXPECT_LT(max_diff(download(*ctx, *gpu::develop::image_of(out)), want.v), 3e-4f);
  }
}

// The frames the one-pass noise stages are held on: one pixel, shorter than the windows' reach,
// several strips high, odd widths; a few values in each that poison their windows (NaN, both
// infinities), the rest the noisy scene.
constexpr std::pair<std::uint64_t, std::uint64_t> ONE_PASS_SIZES[] = {
    {1, 1}, {37, 21}, {13, 2}, {61, 140}, {130, 9}};
NoiseImage poisoned_scene(std::uint64_t w, std::uint64_t h, unsigned seed) {
  NoiseImage src = scene(w, h, seed, 0.03f);
  src.v[0] = std::nanf("");
  src.v[((h / 2) * w + w / 2) * 4 + 1] = INFINITY;
  src.v[src.v.size() - 2] = -INFINITY;
  return src;
}

// On the native engine colour noise alone runs as one pass down the rows: the same bits as the
// stage's passes one after the other (noise_sharpen and the matrix back), on frames of one
// pixel, shorter than the windows' reach, split into several strips, at two radii, with NaN and
// infinities in the light.
TEST(NoiseEarly, OnePassColourStepGivesTheBitsOfItsPasses) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const parity::NativeScope native(ctx);
  camcolor::Transform t;
  t.gains = {1.8f, 1.0f, 1.4f};
  t.matrix.m = {0.9f, 0.15f, -0.05f, 0.05f, 0.9f, 0.05f, 0.0f, 0.1f, 0.9f};
  const denoise::Noise n;
  for (const auto& [w, h] : ONE_PASS_SIZES) {
    const auto in = upload(*ctx, w, h, Format::Rgba32Float, poisoned_scene(w, h, 5).v);
    for (const float colour : {0.1f, 0.3f}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " colour " +
                   std::to_string(colour));
      develop::Develop d;
      d.noise_luma = 0.0f;
      d.noise_color = colour;
      d.sharpen = 0.0f;
      const auto plan = gpu::develop::noise_plan(1.0f, d, n, false, true, true);
      ASSERT_TRUE(plan.boxed && !plan.near && !plan.nlm && !plan.sigma);
      const auto bal = gpu::develop::balance(t);
      GpuRun run(ctx, w, h);
      auto joined = gpu::develop::noise_sharpen(plan, run.batch, run.lists, in, nullptr, {}, bal.a);
      ASSERT_TRUE(joined);
      const auto passes = upload(*ctx, w, h, Format::Rgba32Float,
                                 std::vector<float>(std::size_t{w} * h * 4, -1.0f));
      const gpu::Binding b[] = {
          gpu::read(*joined), gpu::read(in), gpu::write(passes),
          gpu::buffer(gpu::params_buffer(*ctx, gpu::develop::NrMatrixPrm{bal.inverse}))};
      gpu::run(run.batch, "nr_matrix", b, static_cast<std::uint32_t>((w + 15) / 16),
               static_cast<std::uint32_t>((h + 15) / 16));
      const std::uint64_t before = gpu::native::twin_runs();
      auto one = gpu::develop::noise_early(1.0f, run.batch, run.lists, false, 0, in, d, t, n);
      ASSERT_EQ(gpu::native::twin_runs(), before + 1) << "the step was not one pass";
      ASSERT_TRUE(run.submit());
      parity::expect_same_bits(download(*ctx, passes),
                               download(*ctx, *gpu::develop::image_of(one)));
      run.lists.give_back(std::move(*joined));
    }
  }
}

// The later step's sharpening alone runs as one pass on the native engine too: the same bits as
// nr_prep, the blur's two passes and nr_join one after the other, for two blurs, on frames of one
// pixel, shorter than the blur's reach and split into several strips, NaN and infinities among
// the light.
TEST(NoiseSharpen, OnePassSharpeningGivesTheBitsOfItsPasses) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const parity::NativeScope native(ctx);
  const denoise::Noise n;
  const auto groups = [](std::uint64_t v, std::uint64_t per) {
    return static_cast<std::uint32_t>((v + per - 1) / per);
  };
  for (const auto& [w, h] : ONE_PASS_SIZES) {
    const auto in = upload(*ctx, w, h, Format::Rgba32Float, poisoned_scene(w, h, 7).v);
    for (const float radius : {0.6f, 1.7f}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " radius " +
                   std::to_string(radius));
      develop::Develop d;
      d.noise_luma = 0.0f;
      d.noise_color = 0.0f;
      d.sharpen = 0.7f;
      d.sharpen_radius = radius;
      const auto plan = gpu::develop::noise_plan(1.0f, d, n, false, false, false);
      ASSERT_TRUE(plan.sharpen && !plan.smoothed && !plan.nlm && !plan.sigma);
      GpuRun run(ctx, w, h);
      const auto plane = [&](std::size_t ch) {
        return upload(*ctx, w, h, ch == 1 ? Format::R32Float : Format::Rgba32Float,
                      std::vector<float>(std::size_t{w} * h * ch, -1.0f));
      };
      const auto oy = plane(1), oa = plane(4), ob = plane(4), rows = plane(1), blurred = plane(1),
                 passes = plane(4);
      const auto block = [&](const auto& v) { return gpu::buffer(gpu::params_buffer(*ctx, v)); };
      const auto k = gpu::develop::gaussian_weights(plan.blur_sigma);
      const float r = static_cast<float>(k.size() / 2);
      const auto scan = block(gpu::ScanPrm{float(w), float(h), r});
      const auto weights = gpu::buffer(gpu::params_buffer(*ctx, std::span<const float>(k)));
      const auto join = block(gpu::develop::NrJoinPrm{0.0f, plan.amount, plan.threshold,
                                                      plan.by_noise, plan.bound, 0.0f});
      {
        const gpu::Binding b[] = {gpu::read(in), gpu::write(oy), gpu::write(oa), gpu::write(ob)};
        gpu::run(run.batch, "nr_prep", b, groups(w, 16), groups(h, 16));
      }
      {
        const gpu::Binding b[] = {gpu::read(oy), gpu::write(rows), scan, weights};
        gpu::run(run.batch, "conv_h", b, groups(groups(w, 4), 16), groups(h, 16));
      }
      {
        const gpu::Binding b[] = {gpu::read(rows), gpu::write(blurred), scan, weights};
        gpu::run(run.batch, "conv_v", b, groups(w, 16), groups(groups(h, 4), 16));
      }
      {
        const gpu::Binding b[] = {gpu::read(oy), gpu::read(blurred), gpu::read(oy),
                                  gpu::read(oa), gpu::read(ob),      gpu::read(oy),
                                  gpu::read(oa), gpu::read(ob),      gpu::write(passes),
                                  join,          gpu::read(oy),      join};
        const std::vector<std::int32_t> fixed = {8};  // sharpened, nothing else
        gpu::run(run.batch, "nr_join", b, groups(w, 16), groups(h, 16), fixed);
      }
      const std::uint64_t before = gpu::native::twin_runs();
      auto one = gpu::develop::noise_sharpen(plan, run.batch, run.lists, in, nullptr);
      ASSERT_TRUE(one);
      ASSERT_EQ(gpu::native::twin_runs(), before + 1) << "the sharpening was not one pass";
      ASSERT_TRUE(run.submit());
      parity::expect_same_bits(download(*ctx, passes), download(*ctx, *one));
      run.lists.give_back(std::move(*one));
    }
  }
}

// [SECTION] what it does to pictures

float mean_of(const std::vector<float>& v, std::uint64_t w, std::uint64_t x0, std::uint64_t x1,
              std::uint64_t y0, std::uint64_t y1, std::size_t ch, std::size_t c) {
  double s = 0.0;
  for (std::uint64_t y = y0; y < y1; ++y)
    for (std::uint64_t x = x0; x < x1; ++x) s += v[(y * w + x) * ch + c];
  return static_cast<float>(s / static_cast<double>((x1 - x0) * (y1 - y0)));
}

float deviation_of(const std::vector<float>& v, std::uint64_t w, std::uint64_t x0, std::uint64_t x1,
                   std::uint64_t y0, std::uint64_t y1, std::size_t c) {
  const float m = mean_of(v, w, x0, x1, y0, y1, 4, c);
  double s = 0.0;
  for (std::uint64_t y = y0; y < y1; ++y)
    for (std::uint64_t x = x0; x < x1; ++x) {
      const double d = v[(y * w + x) * 4 + c] - m;
      s += d * d;
    }
  return static_cast<float>(std::sqrt(s / static_cast<double>((x1 - x0) * (y1 - y0))));
}

// Grey 0.1 left of column 64 and 0.4 right of it, with the noise the record describes.
NoiseImage noisy_edge(std::uint64_t w, std::uint64_t h, const denoise::Noise& n, unsigned seed) {
  std::mt19937 g(seed);
  std::normal_distribution<float> nd(0.0f, 1.0f);
  NoiseImage m{w, h, 4, std::vector<float>(w * h * 4)};
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float v = x < w / 2 ? 0.1f : 0.4f;
      const float sd = n.gray * std::sqrt((v + n.floor) / (0.18f + n.floor));
      float* p = &m.v[(y * w + x) * 4];
      const float e = sd * nd(g);  // luminance noise, the same in every channel
      for (int c = 0; c < 3; ++c) p[c] = v + e;
      p[3] = 1.0f;
    }
  return m;
}

TEST(NoiseSharpen, NoiseFallsWhileTheEdgeKeepsItsStep) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 128, h = 96;
  denoise::Noise n;
  n.gray = 0.012f;
  const NoiseImage src = noisy_edge(w, h, n, 11);
  const NoiseImage shot = luma_of(src);
  develop::Develop d;
  d.noise_luma = 0.8f;
  d.noise_color = 0.0f;
  d.sharpen = 0.0f;
  const auto out = gpu_stage(ctx, 1.0f, src, &shot, 0, 0, d, n, true, false);
  const std::pair<std::uint64_t, std::uint64_t> flats[] = {{8, 48}, {80, 120}};
  for (const auto& [x0, x1] : flats) {
    const float before = deviation_of(src.v, w, x0, x1, 8, h - 8, 1);
    const float after = deviation_of(out, w, x0, x1, 8, h - 8, 1);
    EXPECT_LT(after, 0.4f * before) << x0;
  }
  // The step across the edge: two columns on either side keep their means.
  const float step_before =
      mean_of(src.v, w, 64, 66, 8, h - 8, 4, 1) - mean_of(src.v, w, 62, 64, 8, h - 8, 4, 1);
  const float step_after =
      mean_of(out, w, 64, 66, 8, h - 8, 4, 1) - mean_of(out, w, 62, 64, 8, h - 8, 4, 1);
  EXPECT_NEAR(step_after, step_before, 0.05f * step_before);
}

TEST(NoiseSharpen, SharpeningRaisesEdgeContrastAndLeavesFlatAreas) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 64, h = 32;
  NoiseImage src{w, h, 4, std::vector<float>(w * h * 4)};
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        src.v[(y * w + x) * 4 + c] = c == 3 ? 1.0f : (x < 32 ? 0.1f : 0.4f);
  develop::Develop d;
  d.noise_luma = 0.0f;
  d.noise_color = 0.0f;
  d.sharpen = 1.0f;
  d.sharpen_radius = 1.0f;
  const auto out = gpu_stage(ctx, 1.0f, src, nullptr, 0, 0, d, denoise::Noise{}, true, false);
  const auto px = [&](std::uint64_t x) { return out[(16 * w + x) * 4 + 1]; };
  EXPECT_GT(px(32), 0.4f + 0.02f);  // overshoot on the bright side
  EXPECT_LT(px(31), 0.1f - 0.02f);  // undershoot on the dark side
  const std::uint64_t flat[] = {2, 20, 44, 61};
  for (const std::uint64_t x : flat) EXPECT_NEAR(px(x), x < 32 ? 0.1f : 0.4f, 1e-5f) << x;
}

TEST(NoiseSharpen, ABandEqualsTheCropOfTheWhole) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 64, h = 256, top = 64;
  const NoiseImage whole = scene(w, h, 5, 0.03f);
  const NoiseImage shot = luma_of(whole);
  NoiseImage band{w, h - top, 4,
                  std::vector<float>(whole.v.begin() + static_cast<std::ptrdiff_t>(top * w * 4),
                                     whole.v.end())};
  NoiseImage band_shot{
      w, h - top, 1,
      std::vector<float>(shot.v.begin() + static_cast<std::ptrdiff_t>(top * w), shot.v.end())};
  denoise::Noise n;
  n.gray = 0.03f;
  develop::Develop d;
  d.noise_luma = 0.6f;
  d.noise_color = 0.4f;
  d.sharpen = 0.5f;
  const auto all = gpu_stage(ctx, 1.0f, whole, &shot, 0, 0, d, n, true, false);
  const auto part = gpu_stage(ctx, 1.0f, band, &band_shot, 0, top, d, n, true, false, w, h);
  // Rows 128 .. 192 lie far enough inside the band for every window to see the same pixels.
  std::vector<float> a(all.begin() + 128 * w * 4, all.begin() + 192 * w * 4);
  std::vector<float> b(part.begin() + (128 - top) * w * 4, part.begin() + (192 - top) * w * 4);
  EXPECT_LT(max_diff(a, b), 1e-5f);
}

}  // namespace
