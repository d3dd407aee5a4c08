// The GPU filter library, the Gaussian blur and the texture-and-clarity step against CPU twins
// written from the same arithmetic, on small frames with radii on both sides of every switch.
#include "gpu/develop/filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "gpu/develop/planes.hpp"

namespace {

using dev_test::download;
using dev_test::GpuRun;
using dev_test::guided_model_cpu;
using dev_test::max_diff;
using dev_test::mean1d;
using dev_test::noise;
using dev_test::Plane;
using dev_test::square_mean;
using dev_test::upload;
using gpu::Format;

// Convolves channel 0 along one direction; the output starts as a copy of the input only to take
// its size. The index j + r runs from 0 to 2r, so the kernel must have an odd length: 19 weights
// give r = 9.
Plane conv(const Plane& in, const std::vector<float>& k, bool rows) {
  Plane out = in;
  const auto r = static_cast<std::int64_t>(k.size() / 2);
  const auto w = static_cast<std::int64_t>(in.w), h = static_cast<std::int64_t>(in.h);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      float s = 0.0f;
      for (std::int64_t j = -r; j <= r; ++j) {
        // Outside the frame the edge texel repeats, so the whole kernel counts at the border too
        // and the result needs no renormalising there.
        const float v = rows ? in.at(std::clamp<std::int64_t>(x + j, 0, w - 1), y, 0)
                             : in.at(x, std::clamp<std::int64_t>(y + j, 0, h - 1), 0);
        s += k[static_cast<std::size_t>(j + r)] * v;
      }
      out.at(x, y, 0) = s;
    }
  return out;
}

// Follows the sigma ranges of the GPU blur: below 0.2 a copy, up to and including 3 one weighted
// pass along rows and one along columns, above that three box means per direction. Weights and
// radii come from the library itself, so this twin checks the passes and not those tables, which
// BoxRadii looks at.
Plane gaussian_cpu(const Plane& in, float sigma) {
  // The negated comparison also sends a NaN sigma to the copy; sigma < 0.2f would let it through
  // to the box passes.
  if (!(sigma >= 0.2f)) return in;
  if (sigma <= 3.0f) {
    const auto k = gpu::develop::gaussian_weights(sigma);
    return conv(conv(in, k, true), k, false);
  }
  Plane p = in;
  for (const bool rows : {true, false})
    for (const auto r : gpu::develop::box_radii(sigma)) p = mean1d(p, r, rows, true);
  return p;
}

// Any count other than 1 or 2 gets the four-channel format, so a list with three values per texel
// would not fit its texture.
Format format_of(std::size_t ch) {
  return ch == 1 ? Format::R32Float : ch == 2 ? Format::Rg32Float : Format::Rgba32Float;
}

// The first `ch` channels of each texel of a list with `from` channels per texel.
std::vector<float> channels(const std::vector<float>& v, std::size_t from, std::size_t ch) {
  // The length of v must be a multiple of from, and ch at most from, or the inner loop reads past
  // a texel or past the end.
  std::vector<float> out;
  for (std::size_t i = 0; i < v.size(); i += from)
    for (std::size_t c = 0; c < ch; ++c) out.push_back(v[i + c]);
  return out;
}

// [SECTION] the library

TEST(FilterLibrary, PassChoice) {
  // The last argument only permits running sums: box_mean_h stays direct at radius 10 although it
  // is true, while box_ext_h takes the scan up to radius 384 and drops it at 385.
  EXPECT_FALSE(gpu::uses_scan("box_mean_h", 10, true));
  EXPECT_FALSE(gpu::uses_scan("box_mean_v", 10, true));
  EXPECT_TRUE(gpu::uses_scan("box_ext_h", 384, true));
  EXPECT_FALSE(gpu::uses_scan("box_ext_h", 385, true));
  EXPECT_FALSE(gpu::uses_scan("box4_v", 20, false));
  // Radius 6 is the last that sums without segments; from 7 on the segment is longer, reaching 16
  // at 385.
  EXPECT_EQ(gpu::segment_of(6), 1u);
  EXPECT_EQ(gpu::segment_of(7), 4u);
  EXPECT_EQ(gpu::segment_of(64), 8u);
  EXPECT_EQ(gpu::segment_of(385), 16u);
}

TEST(FilterLibrary, OneDirectionPassesMatchTheirTwins) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Kind {
    const char* kernel;
    std::size_t ch;
    bool rows, extended;
  };
  // The two flags choose the CPU twin, so they must agree with the direction and the edge handling
  // of the kernel named beside them.
  const Kind kinds[] = {{"box_mean_h", 1, true, false}, {"box_mean_v", 1, false, false},
                        {"box_ext_h", 1, true, true},   {"box_ext_v", 1, false, true},
                        {"box4_h", 4, true, false},     {"box4_v", 4, false, false}};
  // Lines of 300 span two scan tiles (300 x 200 along rows, 200 x 300 along columns); radius
  // 400 runs sliding segments of 16.
  for (const auto& k : kinds) {
    const Plane in = k.rows ? noise(300, 200, k.ch, 7) : noise(200, 300, k.ch, 7);
    // On a line of 300, radius 400 reaches past both ends from each position; radius 0 must give
    // the input back.
    for (const std::uint32_t r : {0u, 3u, 9u, 30u, 400u}) {
      // Both values run for each radius, since the kernel may decline the scan. The tolerance
      // below therefore asks uses_scan and not this flag.
      for (const bool cumulative : {false, true}) {
        GpuRun run(ctx, in.w, in.h);
        auto src = upload(*ctx, in.w, in.h, format_of(k.ch), in.v);
        auto dst = gpu::new_texture(*ctx->device, in.w, in.h, format_of(k.ch));
        gpu::box_pass(run.batch, run.lists, k.kernel, src, dst, r, cumulative);
        ASSERT_TRUE(run.submit()) << k.kernel << " r " << r;
        const Plane want = mean1d(in, r, k.rows, k.extended);
        // A mean read from running sums differs from the direct sum by the rounding of sums
        // over up to 1024 values (here about 500 in magnitude): 1e-4.
        const float tolerance = gpu::uses_scan(k.kernel, r, cumulative) ? 1e-4f : 2e-5f;
        EXPECT_LT(max_diff(download(*ctx, dst), want.v), tolerance)
            << k.kernel << " r " << r << " cumulative " << cumulative;
      }
    }
  }
}

TEST(FilterLibrary, SquareMeansMatchTheirTwins) {
  GPU_CONTEXT_OR_SKIP(ctx);
  for (const std::size_t ch : {std::size_t{4}, std::size_t{2}}) {
    // With 70 columns and 300 rows, radius 100 is wider than the frame in one direction only, and
    // 384 in both.
    const Plane in = noise(70, 300, ch, 11);
    // 8 is the last one-pass radius, 9 the first two-pass one.
    for (const std::uint32_t r : {0u, 1u, 8u, 9u, 100u, 384u}) {
      GpuRun run(ctx, in.w, in.h);
      auto src = upload(*ctx, in.w, in.h, format_of(ch), in.v);
      // The source is moved into the call and must not be used afterwards. Only four and two
      // channels have a function here, matching the list above.
      auto out = ch == 4 ? gpu::box_mean4(run.batch, run.lists, std::move(src), r)
                         : gpu::box_mean2(run.batch, run.lists, std::move(src), r);
      ASSERT_TRUE(run.submit());
      EXPECT_LT(max_diff(download(*ctx, out), square_mean(in, r).v), 2e-5f) << ch << " " << r;
    }
  }
}

TEST(FilterLibrary, NarrowFrameClipsEveryWindow) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // Radius 20 makes windows of 41, one more than the 40 rows and far more than the 3 columns, so
  // there is no texel whose window fits in either direction.
  const Plane in = noise(3, 40, 4, 5);
  GpuRun run(ctx, in.w, in.h);
  auto src = upload(*ctx, in.w, in.h, Format::Rgba32Float, in.v);
  auto out = gpu::box_mean4(run.batch, run.lists, std::move(src), 20);
  ASSERT_TRUE(run.submit());
  EXPECT_LT(max_diff(download(*ctx, out), square_mean(in, 20).v), 2e-5f);
}

TEST(FilterLibrary, GuidedFiltersMatchTheirTwins) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Plane guide = noise(90, 60, 1, 3, 0.0f, 1.0f);
  const Plane input = noise(90, 60, 1, 4, 0.0f, 1.0f);
  // One pass, the two scans and the wide path.
  for (const std::uint32_t r : {2u, 8u, 9u, 30u, 400u}) {
    GpuRun run(ctx, guide.w, guide.h);
    auto g = upload(*ctx, guide.w, guide.h, Format::R32Float, guide.v);
    auto model = gpu::guided_self(run.batch, run.lists, g, r, 0.05f);
    ASSERT_TRUE(run.submit());
    // Above radius 384 the model arrives in a four-channel texture; its first two channels are the
    // coefficients, and the others are dropped before comparing.
    const std::size_t ch = r > 384 ? 4 : 2;
    EXPECT_EQ(model.format, format_of(ch)) << r;
    const auto got = channels(download(*ctx, model), ch, 2);
    EXPECT_LT(max_diff(got, guided_model_cpu(guide, nullptr, r, 0.05f).v), 1e-4f) << r;
  }
  for (const std::uint32_t r : {5u, 12u}) {
    GpuRun run(ctx, guide.w, guide.h);
    auto g = upload(*ctx, guide.w, guide.h, Format::R32Float, guide.v);
    auto p = upload(*ctx, guide.w, guide.h, Format::R32Float, input.v);
    auto out = gpu::guided(run.batch, run.lists, g, &p, r, 0.01f);
    ASSERT_TRUE(run.submit());
    // Here the GPU returns the filtered image and not the model, so the twin's slope (2i) and
    // offset (2i + 1) are applied to the guide first.
    const Plane m = guided_model_cpu(guide, &input, r, 0.01f);
    std::vector<float> want(guide.v.size());
    for (std::size_t i = 0; i < want.size(); ++i)
      want[i] = m.v[2 * i] * guide.v[i] + m.v[2 * i + 1];
    EXPECT_LT(max_diff(download(*ctx, out), want), 1e-4f) << r;
  }
}

TEST(FilterLibrary, GuidedKeepsAConstantRegion) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Plane flat{40, 40, 1, std::vector<float>(1600, 0.37f)};
  GpuRun run(ctx, 40, 40);
  auto g = upload(*ctx, 40, 40, Format::R32Float, flat.v);
  // A flat guide has no variance, so the slope is 0 and the offset is the local mean: 0.37 must
  // come back, at the borders as well, where a wrong divisor would show.
  auto out = gpu::guided(run.batch, run.lists, g, nullptr, 4, 0.1f);
  ASSERT_TRUE(run.submit());
  for (const float v : download(*ctx, out)) ASSERT_NEAR(v, 0.37f, 1e-6f);
}

// [SECTION] Gaussian blur

TEST(Gaussian, BoxRadii) {
  // Three boxes of radius 3 are 7 wide and have a variance of 3 x (49 - 1) / 12 = 12, close to 3.5
  // squared, 12.25.
  EXPECT_EQ(gpu::develop::box_radii(3.5f), (std::array<std::uint32_t, 3>{3, 3, 3}));
  EXPECT_EQ(gpu::develop::gaussian_weights(3.0f).size(), 19u);
  // Weights that did not add up to 1 would brighten or darken flat areas.
  float sum = 0.0f;
  for (const float k : gpu::develop::gaussian_weights(1.3f)) sum += k;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

TEST(Gaussian, MatchesItsTwinOnBothSidesOfTheSwitch) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Plane in = noise(61, 47, 1, 9);
  // One copy, two weighted blurs and two box blurs; 3.0 is the last sigma on the weighted side.
  for (const float sigma : {0.1f, 0.8f, 3.0f, 3.5f, 8.0f}) {
    GpuRun run(ctx, in.w, in.h);
    auto src = upload(*ctx, in.w, in.h, Format::R32Float, in.v);
    auto out = gpu::develop::gaussian(sigma, run.batch, run.lists, src);
    ASSERT_TRUE(run.submit());
    const auto got = download(*ctx, out);
    if (sigma < 0.2f)
      EXPECT_EQ(got, in.v);  // an exact copy
    else
      EXPECT_LT(max_diff(got, gaussian_cpu(in, sigma).v), 2e-5f) << sigma;
  }
}

// The two plain passes on frames narrower and shorter than a workgroup's four outputs, and at
// the largest radius.
TEST(Gaussian, MatchesItsTwinOnNarrowFrames) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Case {
    std::uint64_t w, h;
    float sigma;
  };
  const Case cases[] = {{3, 70, 1.3f}, {66, 2, 2.0f}, {37, 29, 3.0f}};
  for (const auto& c : cases) {
    const Plane in = noise(c.w, c.h, 1, 5);
    GpuRun run(ctx, in.w, in.h);
    auto src = upload(*ctx, in.w, in.h, Format::R32Float, in.v);
    auto out = gpu::develop::gaussian(c.sigma, run.batch, run.lists, src);
    ASSERT_TRUE(run.submit());
    EXPECT_LT(max_diff(download(*ctx, out), gaussian_cpu(in, c.sigma).v), 2e-5f)
        << c.w << "x" << c.h << " σ " << c.sigma;
  }
}

// [SECTION] texture and clarity

TEST(Presence, Factors) {
  // The same amount acts more weakly downwards: 50 gives 0.6 and 0.4, -50 gives -0.45 and -0.35.
  // The finest flag is set only for the negative pair; the step's twin below shows its effect.
  const auto up = gpu::develop::presence_params(50.0f, 50.0f, false, true, true);
  EXPECT_FLOAT_EQ(up.kt, 0.6f);
  EXPECT_FLOAT_EQ(up.kc, 0.4f);
  EXPECT_EQ(up.finest, 0.0f);
  const auto down = gpu::develop::presence_params(-50.0f, -50.0f, false, true, true);
  EXPECT_FLOAT_EQ(down.kt, -0.45f);
  EXPECT_FLOAT_EQ(down.kc, -0.35f);
  EXPECT_EQ(down.finest, 1.0f);
}

// A rise from 0 to 1 with parabolic ends and a straight middle. Pieces meet without a jump or
// kink: at t = 0.3 both formulas give k x 0.15, about 0.214, with slope k, and at 0.7 both give
// about 0.786.
float ramp(float t) {
  const float e = 0.3f, k = 1.0f / (1.0f - e);
  t = std::clamp(t, 0.0f, 1.0f);
  if (t < e) return k * t * t / (2.0f * e);
  if (t <= 1.0f - e) return k * (t - e / 2.0f);
  return 1.0f - k * (1.0f - t) * (1.0f - t) / (2.0f * e);
}

TEST(Presence, StepMatchesItsTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Plane light = noise(64, 48, 4, 21, 0.0f, 1.5f);
  struct Case {
    float texture, clarity, scale;
  };
  // Texture alone, both controls with opposite signs, and clarity alone at a reduced scale, so
  // each branch of the twin is also tested without the other.
  for (const Case c :
       {Case{60.0f, 0.0f, 1.0f}, Case{-40.0f, 70.0f, 1.0f}, Case{0.0f, -30.0f, 0.25f}}) {
    GpuRun run(ctx, light.w, light.h);
    auto src = upload(*ctx, light.w, light.h, Format::Rgba32Float, light.v);
    auto out = gpu::develop::texture_clarity_step(run.batch, run.lists, c.scale, src, c.texture,
                                                  c.clarity, nullptr);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(run.submit());
    Plane stops{light.w, light.h, 1, std::vector<float>(light.w * light.h)};
    for (std::size_t i = 0; i < stops.v.size(); ++i) {
      // The largest channel stands for the texel, and the floor of 2^-16 keeps log2 finite on
      // black, which lands at about -12.39. The added constant decides which light counts as
      // midtone further down, so it must match the GPU step's.
      const float m = std::max({light.v[4 * i], light.v[4 * i + 1], light.v[4 * i + 2]});
      stops.v[i] = std::log2(std::max(m, std::exp2(-16.0f))) + 3.608232f;
    }
    // The lower bounds matter at small scales: at 0.25 the fine sigma would be 0.2 and is raised
    // to 0.3, while the coarse one stays at 1.25.
    const Plane fine = gaussian_cpu(stops, std::max(0.8f * c.scale, 0.3f));
    const Plane coarse = gaussian_cpu(stops, std::max(5.0f * c.scale, 0.6f));
    const Plane model = guided_model_cpu(stops, nullptr, 1, 0.2f);  // round(0.012 x 64) = 1
    const auto p = gpu::develop::presence_params(c.texture, c.clarity, false, true, true);
    std::vector<float> want(light.v.size());
    for (std::size_t i = 0; i < stops.v.size(); ++i) {
      const float v = stops.v[i];
      float delta = 0.0f;
      if (p.kt != 0.0f) {
        // With finest at 0 this is the detail between the two blurs; at 1 the fine blur cancels
        // out and the band becomes v - coarse, so the smallest detail is reduced too.
        const float band = fine.v[i] - coarse.v[i] + p.finest * (v - fine.v[i]);
        // A soft limit: a band of 0.6 stop counts as 0.3, and a larger one approaches 0.6 without
        // reaching it, which restrains halos at strong edges.
        delta += p.kt * band / (1.0f + std::fabs(band) / 0.6f);
      }
      if (p.kc != 0.0f) {
        const float b = model.v[2 * i] * v + model.v[2 * i + 1];
        // Full strength while the base lies within 2 stops of zero, half at 3.25 and none from 4.5
        // on, so clarity leaves deep shadows and bright highlights alone.
        const float mid = 1.0f - ramp((std::fabs(b) - 2.0f) / 2.5f);
        const float det = v - b;
        delta += p.kc * mid * det / (1.0f + std::fabs(det) / 1.5f);
      }
      // Delta is in stops, so 1 doubles the light. One factor for all three channels keeps their
      // ratios, and so the hue.
      for (std::size_t k = 0; k < 3; ++k) want[4 * i + k] = light.v[4 * i + k] * std::exp2(delta);
      // The source's fourth channel is noise, so a step that passed it through would fail here.
      want[4 * i + 3] = 1.0f;
    }
    EXPECT_LT(max_diff(download(*ctx, *out), want), 2e-4f) << c.texture << " " << c.clarity;
  }
}

TEST(Presence, NothingToDoLeavesTheLight) {
  GPU_CONTEXT_OR_SKIP(ctx);
  GpuRun run(ctx, 8, 8);
  std::vector<float> v(256, 0.5f);
  auto src = upload(*ctx, 8, 8, Format::Rgba32Float, v);
  // With both amounts at 0 the step returns no texture, and a caller has to go on with its source.
  // The batch must still submit afterwards.
  EXPECT_FALSE(
      gpu::develop::texture_clarity_step(run.batch, run.lists, 1.0f, src, 0.0f, 0.0f, nullptr));
  EXPECT_TRUE(run.submit());
}

}  // namespace
