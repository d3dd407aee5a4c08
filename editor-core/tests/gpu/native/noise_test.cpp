// The noise step's twins against their kernels: the working planes, the colour models, the
// deviation map, the pyramid's steps and the joins, in every form the chain runs them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "gpu/develop/denoise.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/native/parity.hpp"

// A named namespace: the folder is built in unity batches.
namespace noise_twin_test {

using gpu::Format;
using parity::In;
using parity::Out;
namespace dv = gpu::develop;

std::string sized(std::string_view what, std::uint32_t w, std::uint32_t h) {
  return std::string(what) + " " + std::to_string(w) + "x" + std::to_string(h);
}

// The sizes every kernel is held at: one texel, odd sizes no multiple of a workgroup, a
// typical tile.
constexpr std::pair<std::uint32_t, std::uint32_t> SIZES[] = {{1, 1}, {37, 21}, {133, 70}};

// The colour filter's packs as nr_prep makes them from a luminance and chroma differences:
// ta = (y, y y, cb, cr), tb = (cg, y cb, y cr, y cg); realistic packs, so that the models'
// variances are those of an image and not of unrelated noise.
std::pair<In, In> packs(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  const auto y = parity::noise(std::size_t{w} * h, 0.0f, 1.0f, seed);
  const auto c = parity::noise(std::size_t{w} * h * 3, -0.2f, 0.2f, seed + 1);
  In a{Format::Rgba32Float, w, h, {}}, b{Format::Rgba32Float, w, h, {}};
  for (std::size_t i = 0; i < y.size(); ++i) {
    const float l = y[i], cb = c[3 * i], cr = c[3 * i + 1], cg = c[3 * i + 2];
    a.values.insert(a.values.end(), {l, l * l, cb, cr});
    b.values.insert(b.values.end(), {cg, l * cb, l * cr, l * cg});
  }
  return {a, b};
}

// Row sums of radius r (zero outside), as box4_2d's row pass leaves them; `keep` channels.
In row_sums(const In& src, int r, std::size_t keep) {
  const std::size_t n = parity::channels(src.format);
  In out{keep == 2 ? Format::Rg32Float : Format::Rgba32Float, src.width, src.height, {}};
  out.values.assign(std::size_t{src.width} * src.height * keep, 0.0f);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (int x = 0; x < static_cast<int>(src.width); ++x)
      for (int j = -r; j <= r; ++j) {
        const int q = x + j;
        if (q < 0 || q >= static_cast<int>(src.width)) continue;
        for (std::size_t c = 0; c < keep; ++c)
          out.values[(std::size_t{y} * src.width + x) * keep + c] +=
              src.values[(std::size_t{y} * src.width + q) * n + c];
      }
  return out;
}

// Square means of radius r of a pack (the means guided3_ab is given).
In square_means(const In& src, int r) {
  const std::size_t n = parity::channels(src.format);
  In out = src;
  const int w = static_cast<int>(src.width), h = static_cast<int>(src.height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (std::size_t c = 0; c < n; ++c) {
        float s = 0.0f;
        int count = 0;
        for (int j = std::max(y - r, 0); j <= std::min(y + r, h - 1); ++j)
          for (int i = std::max(x - r, 0); i <= std::min(x + r, w - 1); ++i, ++count)
            s += src.values[(std::size_t(j) * w + i) * n + c];
        out.values[(std::size_t(y) * w + x) * n + c] = s / static_cast<float>(count);
      }
  return out;
}

In plane(std::uint32_t w, std::uint32_t h, float lo, float hi, std::uint32_t seed,
         std::size_t special = 0) {
  return parity::texture(Format::R32Float, w, h, lo, hi, seed, special);
}

std::uint32_t g8(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + 127) / 128);
}

// A case of one invocation per texel in workgroups of 16 x 16, as most of the step's kernels
// are run.
parity::Case texelwise(std::string name, std::string_view kernel, std::vector<parity::Bind> binds,
                       std::uint32_t w, std::uint32_t h, std::vector<std::int32_t> fixed,
                       float tolerance) {
  return {std::move(name), kernel,           std::move(binds), parity::g16(w),
          parity::g16(h),  std::move(fixed), tolerance,        tolerance};
}

TEST(NoiseTwins, WorkingPlanesMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const dv::NrMatrixPrm balance{{1.9f, -0.6f, -0.3f, -0.2f, 1.4f, -0.2f, 0.05f, -0.4f, 1.35f}};
  dv::NrShotPrm shot;
  shot.gains = {2.1f, 1.0f, 1.6f};
  shot.lm = {0.3f, 0.6f, 0.1f};
  shot.lr = {0.05f, -0.02f, 0.03f};
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    // Light with clipped and negative values, NaN and infinities among them.
    const In light = parity::texture(Format::Rgba32Float, w, h, -0.2f, 1.5f, w + h, 7);
    // The perceptual powers: the device's exp2 and log2 and the twins' polynomials differ in
    // the last bits (up to 3e-7 seen), relative above 1.
    cases.push_back(texelwise(sized("nr_prep", w, h), "nr_prep",
                              {light, Out{Format::R32Float, w, h}, Out{Format::Rgba32Float, w, h},
                               Out{Format::Rgba32Float, w, h}},
                              w, h, {}, 1e-6f));
    for (const int balanced : {0, 1}) {
      cases.push_back(
          {sized(balanced ? "nr_prep_lin balanced" : "nr_prep_lin", w, h),
           "nr_prep_lin",
           {light, Out{Format::R32Float, w, h}, Out{Format::R32Float, w, h},
            Out{Format::Rgba32Float, w, h}, Out{Format::Rgba32Float, w, h}, parity::block(balance)},
           parity::g16(w),
           parity::g16(h),
           {balanced},
           1e-6f,
           1e-6f});
    }
    cases.push_back(texelwise(sized("nr_matrix", w, h), "nr_matrix",
                              {light, parity::texture(Format::Rgba32Float, w, h, 0.0f, 1.0f, 3),
                               Out{Format::Rgba32Float, w, h}, parity::block(balance)},
                              w, h, {}, 1e-6f));
    cases.push_back(texelwise(sized("nr_shot", w, h), "nr_shot",
                              {light, Out{Format::R32Float, w, h}, parity::block(shot)}, w, h, {},
                              1e-6f));
  }
  parity::hold(ctx, cases);
}

TEST(NoiseTwins, ColourModelsMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const auto [ta, tb] = packs(w, h, w);
    for (const int r : {1, 5, 8}) {
      const gpu::GuidedSelfPrm p{static_cast<float>(w), static_cast<float>(h),
                                 static_cast<float>(r), 0.002f};
      // The generic pipeline reads the radius from the block, the fixed one from constant 2.
      for (const bool fixed : {false, true}) {
        cases.push_back({sized("g3_box2d r" + std::to_string(r) + (fixed ? " fixed" : ""), w, h),
                         "g3_box2d",
                         {row_sums(ta, r, 4), row_sums(tb, r, 4), Out{Format::Rgba32Float, w, h},
                          Out{Format::Rg32Float, w, h}, parity::block(p)},
                         parity::g16(w),
                         g8(h),
                         fixed ? std::vector<std::int32_t>{0, 0, r} : std::vector<std::int32_t>{},
                         // The same sums in the same order: a few rounding steps apart at most.
                         1e-6f,
                         1e-6f});
      }
    }
    cases.push_back(
        texelwise(sized("guided3_ab", w, h), "guided3_ab",
                  {square_means(ta, 3), square_means(tb, 3), Out{Format::Rgba32Float, w, h},
                   Out{Format::Rgba32Float, w, h}, parity::block(gpu::EpsPrm{0.003f})},
                  w, h, {}, 1e-6f));
  }
  parity::hold(ctx, cases);
}

TEST(NoiseTwins, JoinsMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const auto [ma, mb] = packs(w, h, w + 5);
    const In y = plane(w, h, 0.0f, 1.0f, 11);
    const In blur = plane(w, h, 0.0f, 1.0f, 12);
    const In guide = plane(w, h, 0.0f, 1.0f, 13);
    const In noise = plane(w, h, 0.0f, 0.05f, 14);
    // The step up's difference one level coarser.
    const std::uint32_t cw = w / 2 + 1, chh = h / 2 + 1;
    const In e = plane(cw, chh, -0.05f, 0.05f, 15);
    const dv::NrUpPrm up{1.0f, 0.0f, 0.7f};
    // Models as slopes and offsets: (a0, b0, a1, b1) and (a2, b2).
    const In models_a = parity::texture(Format::Rgba32Float, w, h, -0.3f, 0.3f, 16);
    const In models_b = parity::texture(Format::Rgba32Float, w, h, -0.3f, 0.3f, 17);
    const In near_a = parity::texture(Format::Rgba32Float, w, h, -0.3f, 0.3f, 18);
    const In near_b = parity::texture(Format::Rg32Float, w, h, -0.3f, 0.3f, 19);
    for (const int r : {2, 6}) {
      for (const bool fold : {false, true})
        for (const bool linear : {false, true}) {
          const float amount = linear ? 0.0f : 1.2f;
          const dv::NrJoinBoxPrm p{static_cast<float>(w),
                                   static_cast<float>(h),
                                   static_cast<float>(r),
                                   amount,
                                   0.006f,
                                   0.5f,
                                   linear ? 1.0f : 0.0f};
          std::vector<std::int32_t> fixed;
          // The chain fixes the radius from 6 up, and constant 0 folds the step in.
          if (r >= 6)
            fixed = {fold ? 1 : 0, 0, r};
          else if (fold)
            fixed = {1};
          cases.push_back(
              {sized(std::string("nr_join_box r") + std::to_string(r) + (fold ? " folded" : "") +
                         (linear ? " linear" : ""),
                     w, h),
               "nr_join_box",
               {row_sums(models_a, r, 4), row_sums(models_b, r, 2), y, blur, guide, noise,
                Out{Format::Rgba32Float, w, h}, parity::block(p), e, parity::block(up)},
               parity::g16(w),
               g8(h),
               fixed,
               // The perceptual form's powers: exp2 and log2 in their last bits.
               1e-6f,
               1e-6f});
        }
    }
    // nr_join in the chain's forms: 8 sharpening alone (the default develop), 1 | 4 the early
    // step's linear colour, 1 | 2 | 8 the near models bound, 1 | 8 | 16 folded, and the generic
    // pipeline (-1) that reads the flags from the block.
    for (const int flags : {8, 1 | 4, 1 | 2 | 4, 1 | 2 | 8, 1 | 8 | 16, 8 | 16, -1}) {
      const dv::NrJoinPrm p{1.0f, 1.1f, 0.006f, 0.4f, 0.8f, 0.0f};
      const std::vector<std::int32_t> fixed =
          flags >= 0 ? std::vector<std::int32_t>{flags} : std::vector<std::int32_t>{};
      cases.push_back(
          texelwise(sized("nr_join " + std::to_string(flags), w, h), "nr_join",
                    {y, blur, guide, models_a, models_b, noise, near_a, near_b,
                     Out{Format::Rgba32Float, w, h}, parity::block(p), e, parity::block(up)},
                    w, h, fixed, 1e-6f));
    }
    // The colour models' second texture with two channels, as guided3_ab may write it.
    const In models_b2 = parity::texture(Format::Rg32Float, w, h, -0.3f, 0.3f, 22);
    for (const int flags : {1 | 8, 1 | 2 | 8})
      cases.push_back(texelwise(
          sized("nr_join " + std::to_string(flags) + " two-channel models", w, h), "nr_join",
          {y, blur, guide, models_a, models_b2, noise, near_a, near_b,
           Out{Format::Rgba32Float, w, h},
           parity::block(dv::NrJoinPrm{1.0f, 1.1f, 0.006f, 0.4f, 0.8f, 0.0f}), e,
           parity::block(up)},
          w, h, {flags}, 1e-6f));
    // Clipped luminance and NaN in the result the join takes.
    cases.push_back(
        {sized("nr_join special", w, h),
         "nr_join",
         {plane(w, h, -0.2f, 1.4f, 21, 5), blur, guide, ma, mb, noise, near_a, near_b,
          Out{Format::Rgba32Float, w, h},
          parity::block(dv::NrJoinPrm{0.0f, 0.9f, 0.006f, 0.4f, 0.0f, 0.0f}), e, parity::block(up)},
         parity::g16(w),
         parity::g16(h),
         {8},
         1e-6f,
         1e-6f});
  }
  parity::hold(ctx, cases);
}

TEST(NoiseTwins, DeviationMapMatchesItsKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const gpu::ScanPrm p{static_cast<float>(w), static_cast<float>(h), 2.0f};
    cases.push_back({sized("nr_gain", w, h),
                     "nr_gain",
                     {plane(w, h, -0.1f, 1.0f, 31, 9), plane(w, h, 0.0f, 1.0f, 32),
                      Out{Format::Rgba32Float, w, h}, parity::block(p)},
                     parity::g16(parity::g16(w)),
                     parity::g16(h),
                     {},
                     1e-6f,
                     1e-6f});
    // Row sums of a light and its decoded luminance that agree, with flat and sloped parts.
    In rows{Format::Rgba32Float, w, h, {}};
    const auto v = parity::noise(std::size_t{w} * h, 0.01f, 0.8f, 33);
    const auto x = parity::noise(std::size_t{w} * h, 0.01f, 0.8f, 34);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const float vi = i % 3 == 0 ? v[i] : x[i] * 1.3f;
      rows.values.insert(rows.values.end(), {vi, x[i], x[i] * x[i], x[i] * vi});
    }
    for (const float floor : {0.0f, 0.01f}) {
      const dv::NrSigmaPrm s{0.012f, 1.3f, floor};
      cases.push_back(
          {sized("nr_sigma", w, h),
           "nr_sigma",
           {row_sums(rows, 2, 4), Out{Format::R32Float, w, h}, parity::block(s), parity::block(p)},
           parity::g16(w),
           g8(h),
           {},
           // The slope's power: the device's exp2 of log2 in its last bits.
           1e-6f,
           1e-6f});
    }
  }
  parity::hold(ctx, cases);
}

TEST(NoiseTwins, PyramidStepsMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  const auto coarser = [](std::uint32_t n, std::uint32_t phase) { return (n + phase + 1) / 2; };
  for (const auto& [w, h] : SIZES) {
    for (const std::uint32_t phase : {0u, 1u}) {
      const In fy = plane(w, h, 0.0f, 1.0f, 41, 11);
      const In fs = plane(w, h, 0.0f, 0.05f, 42);
      const std::uint32_t w1 = coarser(w, phase), h1 = coarser(h, phase);
      const std::uint32_t w2 = coarser(w1, 1 - phase), h2 = coarser(h1, 1 - phase);
      const std::string ph = " phase " + std::to_string(phase);
      dv::NrDownPrm one{static_cast<float>(phase), static_cast<float>(phase), 0.6f};
      cases.push_back(
          {sized("nr_down" + ph, w, h),
           "nr_down",
           {fy, fs, Out{Format::R32Float, w1, h1}, Out{Format::R32Float, w1, h1},
            parity::block(one), Out{Format::R32Float, 1, 1}, Out{Format::R32Float, 1, 1}},
           parity::g16(w1),
           parity::g16(h1),
           {},
           1e-6f,
           1e-6f});
      dv::NrDownPrm two = one;
      two.two = 1.0f;
      two.phase2_x = two.phase2_y = static_cast<float>(1 - phase);
      two.ratio2 = 0.55f;
      cases.push_back(
          {sized("nr_down two" + ph, w, h),
           "nr_down",
           {fy, fs, Out{Format::R32Float, w1, h1}, Out{Format::R32Float, w1, h1},
            parity::block(two), Out{Format::R32Float, w2, h2}, Out{Format::R32Float, w2, h2}},
           parity::g16(w2),
           parity::g16(h2),
           {},
           1e-6f,
           1e-6f});
      // The step up from the coarser level's difference.
      const In e = plane(w1, h1, -0.05f, 0.05f, 43, 13);
      const dv::NrUpPrm up{static_cast<float>(phase), static_cast<float>(phase), 0.8f};
      const auto weights = dv::gaussian_weights(1.1f);
      cases.push_back({sized("nr_up" + ph, w, h),
                       "nr_up",
                       {plane(w, h, 0.0f, 1.0f, 44), e, plane(w, h, 0.0f, 1.0f, 45),
                        Out{Format::R32Float, w, h}, parity::block(up), parity::block(up)},
                       parity::g16((w + 7) / 8),
                       parity::g16(h),
                       {},
                       1e-6f,
                       1e-6f});
      cases.push_back({sized("nr_up blur rows" + ph, w, h),
                       "nr_up",
                       {plane(w, h, 0.0f, 1.0f, 44), e, plane(w, h, 0.0f, 1.0f, 45),
                        Out{Format::R32Float, w, h}, parity::block(up), parity::floats(weights)},
                       parity::g16((w + 7) / 8),
                       parity::g16(h),
                       {1},
                       1e-6f,
                       1e-6f});
    }
  }
  parity::hold(ctx, cases);
}

TEST(NoiseTwins, NonLocalMeansMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  constexpr std::uint32_t B = dv::NLM_BLOCK;
  for (const auto& [w, h] : SIZES) {
    for (const bool linear : {false, true}) {
      const std::string_view kernel = linear ? "nr_nlm_lin" : "nr_nlm";
      for (const std::uint32_t phase : {0u, 1u}) {
        const In src = plane(w, h, 0.0f, 1.0f, 51 + phase);
        const In sigma = plane(w, h, 0.005f, 0.05f, 53);
        const std::uint32_t cw = (w + phase + 1) / 2, chh = (h + phase + 1) / 2;
        const In coarse = plane(cw, chh, 0.0f, 1.0f, 54);
        const std::uint32_t gx = (w + phase + B - 1) / B;
        const std::uint32_t rows = (h + phase + B - 1) / B;
        const auto ph = static_cast<float>(phase);
        const std::string name = std::string(kernel) + " phase " + std::to_string(phase);
        // The whole level in one dispatch, writing the coarser level's difference too.
        cases.push_back({sized(name + " with difference", w, h),
                         kernel,
                         {src, sigma, Out{Format::R32Float, w, h},
                          parity::block(dv::NrNlmPrm{dv::NLM_STRENGTH, 1.0f, 0.0f, ph, ph, 1.0f}),
                          coarse, Out{Format::R32Float, cw, chh}},
                         gx,
                         rows,
                         {},
                         // The weights' powers of two: the device's exp2 and the twin's
                         // polynomial differ in their last bits (1e-6 seen).
                         2e-6f,
                         2e-6f});
        // A band of the level (a sliced batch's dispatch) with part of the amount; bindings 4
        // and 5 stand in for themselves as the chain binds them.
        const float row0 = rows > 1 ? 1.0f : 0.0f;
        cases.push_back({sized(name + " band", w, h),
                         kernel,
                         {src, sigma, Out{Format::R32Float, w, h},
                          parity::block(dv::NrNlmPrm{dv::NLM_STRENGTH, 0.6f, row0, ph, ph, 0.0f}),
                          src, Out{Format::R32Float, 1, 1}},
                         gx,
                         1,
                         {},
                         2e-6f,
                         2e-6f});
      }
    }
    // NaN and infinities in the level, with NaN and infinities in the deviation too (infinite
    // ones make zero factors), or with a strength whose square is infinite: every factor zero,
    // and an infinite distance's weight NaN.
    struct Special {
      const char* name;
      float strength;
      std::size_t deviation_special;
    };
    for (const std::string_view kernel : {"nr_nlm", "nr_nlm_lin"})
      for (const Special& sp : {Special{"special deviation", dv::NLM_STRENGTH, 89},
                                Special{"special, infinite strength", 1e30f, 0}})
        cases.push_back(
            {sized(std::string(kernel) + " " + sp.name, w, h),
             kernel,
             {plane(w, h, 0.0f, 1.0f, 57, 53), plane(w, h, 0.005f, 0.05f, 58, sp.deviation_special),
              Out{Format::R32Float, w, h},
              parity::block(dv::NrNlmPrm{sp.strength, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}),
              plane(1, 1, 0.0f, 1.0f, 1), Out{Format::R32Float, 1, 1}},
             (w + B - 1) / B,
             (h + B - 1) / B,
             {},
             2e-6f,
             2e-6f});
    // NaN and infinities in the level.
    cases.push_back({sized("nr_nlm special", w, h),
                     "nr_nlm",
                     {plane(w, h, 0.0f, 1.0f, 55, 97), plane(w, h, 0.005f, 0.05f, 56),
                      Out{Format::R32Float, w, h},
                      parity::block(dv::NrNlmPrm{dv::NLM_STRENGTH, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}),
                      plane(1, 1, 0.0f, 1.0f, 1), Out{Format::R32Float, 1, 1}},
                     (w + B - 1) / B,
                     (h + B - 1) / B,
                     {},
                     2e-6f,
                     2e-6f});
  }
  parity::hold(ctx, cases);
}

}  // namespace noise_twin_test
