// Capture sharpening: when it runs, its kernels against their CPU twins, and what the whole
// deconvolution does to a blurred edge and to flat noise.
#include "gpu/develop/capture_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/planes.hpp"
#include "gpu/release.hpp"
#include "job.hpp"

namespace {

using namespace gpu::develop;
using dev_test::download;
using dev_test::GpuRun;
using dev_test::upload;

TEST(CaptureSigmas, WhenSharpeningRuns) {
  struct Case {
    float amount, radius;
    bool blur, scan;
    float center, edge, scale;
    bool runs;
    float c, e;
  };
  const Case cases[] = {
      {1, 0.4f, true, false, 0.9f, 1.0f, 1.0f, true, 0.4f, 0.4f},    // the user's σ
      {1, 0.4f, true, false, 0.9f, 1.0f, 0.5f, false, 0, 0},         // 0.2 at half size
      {1, 0.0f, true, false, 0.9f, 1.0f, 1.0f, true, 0.95f, 0.95f},  // close σ averaged
      {1, 0.0f, true, false, 0.6f, 1.2f, 0.5f, true, 0.3f, 0.6f},    // far apart: both kept
      {0, 0.0f, true, false, 0.9f, 1.0f, 1.0f, false, 0, 0},         // no amount
      {1, 0.0f, false, false, 0.9f, 1.0f, 1.0f, false, 0, 0},        // no measurement
      {1, 0.0f, true, true, 0.9f, 1.0f, 1.0f, false, 0, 0},          // a film scan
      {1, 0.0f, true, false, 0.9f, 1.0f, 0.001f, false, 0, 0},       // scale held at 0.01
  };
  for (const auto& c : cases) {
    ::develop::Develop d;
    d.capture = c.amount;
    d.capture_radius = c.radius;
    d.scan = c.scan;
    std::optional<capture::Blur> blur;
    if (c.blur) blur = capture::Blur{c.center, c.edge, 0.004f, true};
    const auto s = capture_sigmas(d, blur, c.scale);
    ASSERT_EQ(s.has_value(), c.runs) << c.amount << " " << c.radius << " " << c.scale;
    if (s) {
      EXPECT_FLOAT_EQ(s->first, c.c);
      EXPECT_FLOAT_EQ(s->second, c.e);
    }
  }
}

TEST(CaptureSteps, RatioAndFinish) {
  // A residual of nothing changes nothing, whatever the noise.
  EXPECT_EQ(capture::damped_ratio(0.3f, 0.3f, 0.01f, 2.0f), 1.0f);
  // Far beyond the noise the whole ratio.
  EXPECT_NEAR(capture::damped_ratio(0.4f, 0.2f, 0.001f, 2.0f), 2.0f, 1e-6f);
  // A black pixel keeps its colour.
  const std::array<float, 3> black = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(capture::finish_one(black, 0.1f, 0.0f, 0.2f, 0.3f, 0.1f, 0.02f, 0.01f, 1.0f, 2.0f),
            black);
  capture::Params p;
  p.W = 100;
  p.H = 50;
  EXPECT_NEAR(p.r2(49.5f, 24.5f), 0.0f, 1e-6f);
  EXPECT_NEAR(p.r2(-0.5f, -0.5f), 1.0f, 1e-6f);
  p.left = 50;  // a band of the right half: its first column lies at the centre
  EXPECT_NEAR(p.r2(-0.5f, 24.5f), 0.0f, 1e-6f);
}

std::vector<float> noise_plane(std::size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

TEST(CaptureGpu, KernelsMatchTheirCpuTwins) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 37, h = 29;
  const std::size_t n = w * h;
  const auto obs = noise_plane(n, 1, 0.001f, 0.5f), bc = noise_plane(n, 2, 0.001f, 0.5f),
             be = noise_plane(n, 3, 0.001f, 0.5f), m2e = noise_plane(n, 4, 0.0f, 0.01f);
  auto rgb = noise_plane(n * 4, 5, 0.0f, 0.8f);
  for (std::size_t i = 0; i < 7; ++i) rgb[i * 4] = rgb[i * 4 + 1] = rgb[i * 4 + 2] = 0.0f;
  capture::Params p;
  p.W = 80;
  p.H = 60;
  p.left = 11;
  p.top = 7;
  p.noise = 0.01f;
  p.amount = 0.8f;

  GpuRun run(ctx, w, h);
  auto to = [&](const std::vector<float>& v) {
    return upload(*ctx, w, h, gpu::Format::R32Float, v);
  };
  auto t_obs = to(obs), t_bc = to(bc), t_be = to(be), t_m1 = to(bc), t_m2 = to(m2e);
  auto t_rgb = upload(*ctx, w, h, gpu::Format::Rgba32Float, rgb);
  auto ratio = gpu::new_texture(*ctx->device, w, h, gpu::Format::R32Float);
  auto next = gpu::new_texture(*ctx->device, w, h, gpu::Format::R32Float);
  auto fin = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
  const float rp[] = {p.left, p.top, p.W, p.H, 0.3f * p.noise, 2.0f};
  const float up[] = {p.left, p.top, p.W, p.H};
  const float fp[] = {p.noise, p.amount, capture::CLAMP, 2.0f};
  const float weights[] = {1.0f};  // the packed finish's, unused here
  const auto g = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 15) / 16); };
  {
    const gpu::Binding b[] = {gpu::read(t_obs), gpu::read(t_bc), gpu::read(t_be), gpu::write(ratio),
                              gpu::buffer(gpu::params_buffer(*ctx, rp))};
    gpu::run(run.batch, "cap_ratio", b, g(w), g(h));
  }
  {
    const gpu::Binding b[] = {gpu::read(t_obs), gpu::read(t_bc), gpu::read(t_be), gpu::write(next),
                              gpu::buffer(gpu::params_buffer(*ctx, up))};
    gpu::run(run.batch, "cap_update", b, g(w), g(h));
  }
  {
    const gpu::Binding b[] = {gpu::read(t_rgb),
                              gpu::read(t_obs),
                              gpu::read(t_bc),
                              gpu::read(t_m1),
                              gpu::read(t_m2),
                              gpu::write(fin),
                              gpu::buffer(gpu::params_buffer(*ctx, fp)),
                              gpu::buffer(gpu::params_buffer(*ctx, weights))};
    gpu::run(run.batch, "cap_finish", b, g(w), g(h));
  }
  ASSERT_TRUE(run.submit());
  const auto got_ratio = download(*ctx, ratio), got_next = download(*ctx, next),
             got_fin = download(*ctx, fin);
  float worst = 0.0f;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      const float t = p.r2(static_cast<float>(x), static_cast<float>(y));
      const float b = bc[i] + (be[i] - bc[i]) * t;
      const float r = capture::damped_ratio(obs[i], b, 0.3f * p.noise, 2.0f);
      worst = std::max(worst, std::fabs(r - got_ratio[i]) / std::max(1.0f, std::fabs(r)));
      const float e = obs[i] * std::clamp(b, 0.5f, 2.0f);
      worst = std::max(worst, std::fabs(e - got_next[i]));
      float lo = 3e38f, hi = -3e38f;
      for (std::uint64_t j = y ? y - 1 : 0; j <= std::min(y + 1, h - 1); ++j)
        for (std::uint64_t k = x ? x - 1 : 0; k <= std::min(x + 1, w - 1); ++k) {
          lo = std::min(lo, obs[j * w + k]);
          hi = std::max(hi, obs[j * w + k]);
        }
      const auto c = capture::finish_one({rgb[i * 4], rgb[i * 4 + 1], rgb[i * 4 + 2]}, obs[i], lo,
                                         hi, bc[i], bc[i], m2e[i], p.noise, p.amount, 2.0f);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(c[k] - got_fin[i * 4 + k]));
      ASSERT_EQ(got_fin[i * 4 + 3], rgb[i * 4 + 3]);
    }
  EXPECT_LT(worst, 1e-5f);
}

// Four neighbouring pixels of a row in each texel, lanes past the row's end repeating its last.
std::vector<float> packed(const std::vector<float>& v, std::uint64_t w, std::uint64_t h) {
  const std::uint64_t tw = packed_width(w);
  std::vector<float> out(tw * 4 * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < tw * 4; ++x) out[y * tw * 4 + x] = v[y * w + std::min(x, w - 1)];
  return out;
}

// The signal made on packed planes equals cap_prep, the guided filter and cap_base on planes to
// the bit, padding lanes included: on images whose width is a multiple of four or not, down to
// images narrower and lower than the filter's reach, with weak and strong smoothing.
TEST(CaptureGpu, APackedSignalEqualsThePlanesSignal) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct SignalCase {
    std::uint64_t w, h;
    float noise;
  };
  // 301 x 7 and 9 x 100: many texels to a row and to a column (runs of several down a column).
  const SignalCase cases[] = {{1, 3, 0.01f},    {3, 2, 0.01f},   {6, 5, 0.01f},
                              {8, 13, 0.002f},  {37, 9, 0.01f},  {61, 40, 0.1f},
                              {64, 21, 0.002f}, {301, 7, 0.01f}, {9, 100, 0.01f}};
  for (const auto& [w, h, noise] : cases) {
    SCOPED_TRACE(testing::Message() << "size " << w << "x" << h << " noise " << noise);
    // Some colours have a negative luminance, which the signal takes as black.
    const auto rgb = noise_plane(w * h * 4, 12, -0.05f, 0.9f);
    GpuRun run(ctx, w, h);
    const auto g = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 15) / 16); };
    auto in = upload(*ctx, w, h, gpu::Format::Rgba32Float, rgb);
    auto y = gpu::new_texture(*ctx->device, w, h, gpu::Format::R32Float);
    {
      const gpu::Binding b[] = {gpu::read(in), gpu::write(y)};
      gpu::run(run.batch, "cap_prep", b, g(w), g(h));
    }
    auto s = gpu::guided(run.batch, run.lists, y, nullptr, 2, signal_eps(noise));
    const std::uint64_t tw = packed_width(w);
    auto want = gpu::new_texture(*ctx->device, tw, h, gpu::Format::Rgba32Float);
    {
      const auto& none = ctx->placeholders().first;
      const gpu::Binding b[] = {
          gpu::read(s),     gpu::write(none),
          gpu::write(none), gpu::write(want),
          gpu::read(s),     gpu::buffer(gpu::params_buffer(*ctx, gpu::GuidedSelfPrm{})),
          gpu::write(want)};
      const std::int32_t fixed[] = {0, 0};
      gpu::run(run.batch, "cap_base", b, g(tw), g(h), fixed);
    }
    auto got = packed_signal(run.batch, run.lists, in, noise);
    ASSERT_TRUE(run.submit());
    const auto a = download(*ctx, got), b = download(*ctx, want);
    ASSERT_EQ(a.size(), b.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    EXPECT_EQ(differ, 0u);
    // Smoothing took place: the signal is not the luminance's plain floored square everywhere.
    auto plain = packed(download(*ctx, y), w, h);
    for (auto& v : plain) v = std::max(v * v, 1e-6f);
    if (w * h > 40) {
      EXPECT_NE(b, plain);
    }
  }
}

// cap_base packs the signal it writes as a plane, and the finish on packed planes (a rows pass
// for the local mean and mean square, their columns summed inside cap_finish) gives the same
// colours to the bit as on planes with Gaussian passes, whatever the texels per invocation of
// the two passes (the stage's 1 and 2, and 2 and 4).
TEST(CaptureGpu, APackedFinishEqualsThePlanesFinish) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // The rows pass's texels per invocation or, above 0, its run along the row (the stage's 32).
  struct FinishCase {
    std::uint64_t w, h;
    std::int32_t rows_span, span, rows_run;
  };
  const FinishCase cases[] = {{6, 5, 1, 2, 0},   {8, 13, 1, 2, 0},  {37, 9, 1, 2, 0},
                              {6, 5, 2, 4, 0},   {37, 9, 2, 4, 0},  {130, 7, 1, 2, 0},
                              {6, 5, 1, 2, 32},  {37, 9, 1, 2, 32}, {130, 7, 1, 2, 32},
                              {300, 4, 1, 2, 32}};
  for (const auto& [w, h, rows_span, span, rows_run] : cases) {
    SCOPED_TRACE(testing::Message() << "size " << w << "x" << h << " spans " << rows_span << " "
                                    << span << " run " << rows_run);
    const std::size_t n = w * h;
    const auto sig = noise_plane(n, 8, -0.1f, 0.8f), est = noise_plane(n, 9, 0.001f, 0.6f),
               rgb = noise_plane(n * 4, 11, 0.0f, 0.8f);
    GpuRun run(ctx, w, h);
    const auto g = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 15) / 16); };
    const std::uint64_t tw = packed_width(w);
    auto t_sig = upload(*ctx, w, h, gpu::Format::R32Float, sig);
    auto base = gpu::new_texture(*ctx->device, w, h, gpu::Format::R32Float);
    auto base2 = gpu::new_texture(*ctx->device, w, h, gpu::Format::R32Float);
    auto pbase = gpu::new_texture(*ctx->device, tw, h, gpu::Format::Rgba32Float);
    {
      const gpu::Binding b[] = {
          gpu::read(t_sig),  gpu::write(base),
          gpu::write(base2), gpu::write(pbase),
          gpu::read(t_sig),  gpu::buffer(gpu::params_buffer(*ctx, gpu::GuidedSelfPrm{})),
          gpu::write(pbase)};
      gpu::run(run.batch, "cap_base", b, g(tw), g(h));
    }
    auto t_est = upload(*ctx, w, h, gpu::Format::R32Float, est);
    auto t_pest = upload(*ctx, tw, h, gpu::Format::Rgba32Float, packed(est, w, h));
    auto t_rgb = upload(*ctx, w, h, gpu::Format::Rgba32Float, rgb);
    const auto k = gaussian_weights(1.5f);
    const auto r = static_cast<std::int32_t>(k.size() / 2);
    const auto weights = gpu::buffer(gpu::params_buffer(*ctx, std::span<const float>(k)));
    const auto prm =
        gpu::buffer(gpu::params_buffer(*ctx, CapFinishPrm{0.01f, 0.8f, capture::CLAMP, 2.0f}));
    auto m1 = gaussian(1.5f, run.batch, run.lists, base);
    auto m2 = gaussian(1.5f, run.batch, run.lists, base2);
    auto want = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
    {
      const gpu::Binding b[] = {gpu::read(t_rgb),
                                gpu::read(base),
                                gpu::read(t_est),
                                gpu::read(m1),
                                gpu::read(m2),
                                gpu::write(want),
                                prm,
                                weights};
      gpu::run(run.batch, "cap_finish", b, g(w), g(h));
    }
    auto sums = gpu::new_texture(*ctx->device, 2 * tw, h, gpu::Format::Rgba32Float);
    {
      const auto px = static_cast<std::int32_t>(w);
      const gpu::Binding b[] = {
          gpu::read(pbase), gpu::write(sums), weights,
          gpu::buffer(gpu::params_buffer_bytes(*ctx, std::as_bytes(std::span(&px, 1))))};
      const std::int32_t fixed[] = {r, -1, rows_span, 1, rows_run};
      const std::int32_t step = rows_run > 0 ? rows_run : rows_span;
      gpu::run(run.batch, "cap_rows", b, g((tw + step - 1) / step), g(h), fixed);
    }
    auto got = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
    {
      const gpu::Binding b[] = {gpu::read(t_rgb),
                                gpu::read(pbase),
                                gpu::read(t_pest),
                                gpu::read(sums),
                                gpu::read(sums),
                                gpu::write(got),
                                prm,
                                weights};
      const std::int32_t fixed[] = {1, span, r};
      gpu::run(run.batch, "cap_finish", b, g(tw), g((h + span - 1) / span), fixed);
    }
    ASSERT_TRUE(run.submit());
    EXPECT_EQ(download(*ctx, pbase), packed(download(*ctx, base), w, h));
    const auto a = download(*ctx, got), b = download(*ctx, want);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    EXPECT_EQ(differ, 0u);
  }
}

// A step on packed planes equals its Gaussians, cap_ratio and cap_update run one after the
// other on the planes, to the bit, in both forms of its passes (runs and spans): with one blur
// or two, the wider at the centre or in the corners, and on planes whose width is a multiple of
// four or not, down to planes narrower than a blur's reach. A σ past the exact kernel's range takes
// the separate passes.
TEST(CaptureGpu, AStepEqualsItsSeparatePasses) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // σ at the centre and in the corners; the fixed constants of the rows pass that serves them
  // (the radii, the corners' -1 when one blur serves both, and the texels per invocation), or
  // none when the Gaussian passes do; and the columns passes' texels per invocation, fewer
  // from a radius of 4 on.
  struct StepCase {
    float sc, se;
    std::vector<std::int32_t> fixed;
    std::int32_t column_span;
  };
  const StepCase cases[] = {{0.95f, 0.95f, {3, -1, 2, 0}, 4},
                            {0.6f, 1.2f, {2, 4, 1, 0}, 2},
                            {1.3f, 0.45f, {4, 2, 1, 0}, 2},
                            {2.9f, 0.2f, {9, 1, 1, 0}, 2},
                            {0.9f, 3.4f, {}, 0},
                            {0.7f, 0.71f, {3, -1, 2, 0}, 4},
                            {1.2f, 1.2f, {4, -1, 2, 0}, 2}};
  // 130 pixels: more texels than one workgroup of a rows pass makes at the span fixed there,
  // and more than one run of a row; 47 rows, more than one run of a column; 150 and 400 rows,
  // runs of 10 and 25 down a column, near the full frame's 30.
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{61, 47}, {64, 21}, {6, 9},
                                                           {130, 5}, {6, 150}, {9, 400}};
  // On the device's kernels and on the native engine's twins where the context runs it.
  const bool native = ctx->native;
  for (const bool twins : {false, true})
    for (const auto& [w, h] : sizes)
      for (const auto& [sc, se, fixed, column_span] : cases) {
        if (twins && !native) continue;
        ctx->native = twins;
        SCOPED_TRACE(testing::Message() << "size " << w << "x" << h << " sigma " << sc << " " << se
                                        << (twins ? " twins" : " kernels"));
        const std::size_t n = w * h;
        const auto obs = noise_plane(n, 6, 0.001f, 0.6f), est = noise_plane(n, 7, 0.001f, 0.6f);
        capture::Params p;
        p.W = 150;
        p.H = 90;
        p.left = 40;
        p.top = 13;
        p.noise = 0.004f;
        p.sigma_center = sc;
        p.sigma_edge = se;
        GpuRun run(ctx, w, h);
        const auto steps = PackedSteps::make(run.batch, p);
        ASSERT_EQ(steps.has_value(), !fixed.empty());
        if (!steps) continue;
        auto t_obs = upload(*ctx, w, h, gpu::Format::R32Float, obs);
        auto t_est = upload(*ctx, w, h, gpu::Format::R32Float, est);
        const auto blur = [&](const gpu::Texture& t) {
          auto c = gaussian(sc, run.batch, run.lists, t);
          std::optional<gpu::Texture> e;
          if (std::fabs(se - sc) >= 0.02f) e = gaussian(se, run.batch, run.lists, t);
          return std::make_pair(std::move(c), std::move(e));
        };
        const auto g = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 15) / 16); };
        auto [bc, be] = blur(t_est);
        auto ratio = gpu::new_texture(*ctx->device, w, h, gpu::Format::R32Float);
        const float rp[] = {p.left, p.top, p.W, p.H, 0.3f * p.noise, 2.0f};
        {
          const gpu::Binding b[] = {gpu::read(t_obs), gpu::read(bc), gpu::read(be ? *be : bc),
                                    gpu::write(ratio), gpu::buffer(gpu::params_buffer(*ctx, rp))};
          gpu::run(run.batch, "cap_ratio", b, g(w), g(h));
        }
        auto [rc, re] = blur(ratio);
        auto want = gpu::new_texture(*ctx->device, w, h, gpu::Format::R32Float);
        const float up[] = {p.left, p.top, p.W, p.H};
        {
          const gpu::Binding b[] = {gpu::read(t_est), gpu::read(rc), gpu::read(re ? *re : rc),
                                    gpu::write(want), gpu::buffer(gpu::params_buffer(*ctx, up))};
          gpu::run(run.batch, "cap_update", b, g(w), g(h));
        }
        const auto pw = packed_width(w);
        auto t_pobs = upload(*ctx, pw, h, gpu::Format::Rgba32Float, packed(obs, w, h));
        auto t_pest = upload(*ctx, pw, h, gpu::Format::Rgba32Float, packed(est, w, h));
        // The stage's runs and the earlier spans, from the same planes.
        using Form = PackedSteps::Form;
        const auto spans = PackedSteps::make(run.batch, p, Form::spans);
        ASSERT_TRUE(spans);
        auto got = steps->step(run.batch, run.lists, t_pest, t_pobs, w);
        auto got_spans = spans->step(run.batch, run.lists, t_pest, t_pobs, w);
        ASSERT_TRUE(run.submit());
        const auto b = download(*ctx, want);
        EXPECT_NE(b, est);
        for (const auto* t : {&got, &got_spans}) {
          SCOPED_TRACE(t == &got ? "runs" : "spans");
          const auto a = download(*ctx, *t);
          std::size_t differ = 0;
          for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) differ += a[y * pw * 4 + x] != b[y * w + x];
          EXPECT_EQ(differ, 0u);
        }
        // The kernels' pipelines as the stage fixes them (the twins make none).
        using Key = std::pair<std::string_view, std::vector<std::int32_t>>;
        if (!twins)
          for (const auto& [row_run, column_run] :
               {std::pair{PackedSteps::ROW_RUN, PackedSteps::COLUMN_RUN}, std::pair{0, 0}}) {
            auto rows = fixed;
            rows.push_back(row_run);
            EXPECT_TRUE(ctx->fixed_pipelines.contains(Key{"cap_rows", rows}));
            EXPECT_TRUE(ctx->fixed_pipelines.contains(
                Key{"cap_update_v", {fixed[0], fixed[1], column_span, column_run}}));
          }
      }
  ctx->native = native;
}

TEST(CaptureGpu, ABlurredEdgeGetsSteeper) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 64, h = 32;
  // A vertical edge from 0.05 to 0.6 blurred by a Gaussian of σ 1.2, deconvolved with the
  // measured σ on packed planes; and one blurred by σ 3.2, deconvolved with the user's σ past
  // the exact kernel, on planes with the separate passes.
  for (const float sigma : {1.2f, 3.2f}) {
    SCOPED_TRACE(testing::Message() << "sigma " << sigma);
    std::vector<float> img(w * h * 4);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const float u = (static_cast<float>(x) + 0.5f - 32.0f) / (sigma * std::sqrt(2.0f));
        const float v = 0.05f + 0.55f * 0.5f * (1.0f + std::erf(u));
        for (int k = 0; k < 3; ++k) img[(y * w + x) * 4 + k] = v;
        img[(y * w + x) * 4 + 3] = 1.0f;
      }
    ::develop::Develop d;
    d.capture = 1.0f;
    d.capture_radius = sigma > 3.0f ? sigma : 0.0f;
    const capture::Blur blur{1.2f, 1.2f, 0.002f, true};
    GpuRun run(ctx, w, h);
    const auto sig = capture_sigmas(d, blur, 1.0f);
    ASSERT_TRUE(sig);
    auto in = upload(*ctx, w, h, gpu::Format::Rgba32Float, img);
    auto out = run.lists.frame_texture(gpu::Format::Rgba32Float);
    capture_sharpen(run.batch, run.lists, in, out, capture_params(run.lists, d, blur, 1.0f, *sig));
    ASSERT_TRUE(run.submit());
    const auto got = download(*ctx, out);
    const auto at = [&](const std::vector<float>& v, std::uint64_t x) {
      return v[(16 * w + x) * 4 + 1];
    };
    EXPECT_GT(at(got, 32) - at(got, 31), 1.2f * (at(img, 32) - at(img, 31)));
    // Flat light far from the edge stays as it was.
    EXPECT_NEAR(at(got, 4), at(img, 4), 1e-3f);
    EXPECT_NEAR(at(got, 60), at(img, 60), 1e-3f);
    // Colour ratios are kept: the step scales the three channels alike.
    for (std::uint64_t x = 0; x < w; ++x)
      ASSERT_NEAR(got[(16 * w + x) * 4], got[(16 * w + x) * 4 + 1], 1e-6f);
  }
}

// The stage keeps its result for the next develop of the same input and settings, one entry per
// source, and offers nothing from a cancelled run, whose estimate was cut short.
TEST(CaptureStage, KeptByKeyOnePerSourceNoneWhenCancelled) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 24, h = 16;
  const auto in = upload(*ctx, w, h, gpu::Format::Rgba32Float, std::vector<float>(w * h * 4, 0.4f));
  ::develop::Develop d;
  d.capture = 1.0f;
  const capture::Blur blur{1.2f, 1.2f, 0.002f, true};
  const auto in_slot = [&] {
    const std::lock_guard lk(ctx->kept_mutex);
    return std::ranges::count_if(
        ctx->kept, [](const gpu::KeptEntry& e) { return e.slot_key == slot_key("capture", 4321); });
  };
  GpuRun run(ctx, w, h);
  const capture::Params p =
      capture_params(run.lists, d, blur, 1.0f, *capture_sigmas(d, blur, 1.0f));
  // Without a key (the chain does not track reuse) the result is the caller's alone.
  const KeyedImage own = capture_stage(run.batch, run.lists, in, std::nullopt, p);
  EXPECT_TRUE(std::holds_alternative<Own>(own.image));
  EXPECT_FALSE(own.key);

  const KeyedImage first = capture_stage(run.batch, run.lists, in, 4321, p);
  ASSERT_TRUE(std::holds_alternative<Kept>(first.image));
  EXPECT_EQ(first.key, capture_key(4321, p));
  const KeyedImage again = capture_stage(run.batch, run.lists, in, 4321, p);
  ASSERT_TRUE(std::holds_alternative<Kept>(again.image));
  EXPECT_EQ(std::get<Kept>(again.image).texture, std::get<Kept>(first.image).texture);
  // Another amount: a new key, replacing the source's entry.
  capture::Params stronger = p;
  stronger.amount = 1.5f;
  EXPECT_NE(capture_key(4321, stronger), capture_key(4321, p));
  EXPECT_TRUE(
      std::holds_alternative<Kept>(capture_stage(run.batch, run.lists, in, 4321, stronger).image));
  EXPECT_EQ(in_slot(), 1);
  const std::uint64_t kept_key = capture_key(4321, stronger);
  {
    const auto job = job::make_job();
    job->request_cancel();
    const job::ScopedCurrent scope(job);
    stronger.amount = 1.8f;
    EXPECT_TRUE(
        std::holds_alternative<Own>(capture_stage(run.batch, run.lists, in, 4321, stronger).image));
  }
  {
    const std::lock_guard lk(ctx->kept_mutex);
    const auto entry = std::ranges::find_if(
        ctx->kept, [](const gpu::KeptEntry& e) { return e.slot_key == slot_key("capture", 4321); });
    ASSERT_NE(entry, ctx->kept.end());
    EXPECT_EQ(entry->content_key, kept_key);  // the cancelled run left the entry alone
    std::erase_if(ctx->kept,
                  [](const gpu::KeptEntry& e) { return e.slot_key == slot_key("capture", 4321); });
  }
  EXPECT_TRUE(run.submit());
}

}  // namespace
