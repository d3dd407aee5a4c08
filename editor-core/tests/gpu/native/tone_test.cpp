// The tone curve's and the tone map's kernels' twins against the kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "develop/mod.hpp"
#include "film.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/native/parity.hpp"

namespace {

using gpu::Format;
using parity::Case;
using parity::Out;

// A size of one texel, sizes that are no multiple of a workgroup, and a typical block.
const std::pair<std::uint32_t, std::uint32_t> SIZES[] = {{1, 1}, {37, 21}, {64, 48}};

std::string named(std::string_view what, std::uint32_t w, std::uint32_t h) {
  return std::string(what) + " " + std::to_string(w) + "x" + std::to_string(h);
}

// The default develop's tone table and its slopes, as the tone-curve step binds them.
std::vector<float> tone_tab() {
  std::vector<float> tab = gpu::develop::tone_table(::develop::Develop{});
  const auto slopes = raw::tone_slopes(tab);
  tab.insert(tab.end(), slopes.begin(), slopes.end());
  return tab;
}

// Colours from below black to above clipping, with NaN and infinities among them.
parity::In colours(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return parity::texture(Format::Rgba32Float, w, h, -0.2f, 1.6f, seed, 11);
}

TEST(ToneTwins, LevelMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<Case> cases;
  for (const auto& [w, h] : SIZES)
    for (const float mono : {0.0f, 1.0f})
      cases.push_back({named(mono > 0.5f ? "tone_level mono" : "tone_level", w, h),
                       "tone_level",
                       {colours(w, h, w + 3), Out{Format::R32Float, w, h},
                        parity::block(gpu::LevelPrm{std::exp2(-16.0f), mono})},
                       parity::g16(w),
                       parity::g16(h),
                       {}});
  parity::hold(ctx, cases);
}

TEST(ToneTwins, ApplyMatchesItsKernelOnEveryPath) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::vector<float> tab = tone_tab();
  std::vector<Case> cases;
  for (const auto& [w, h] : SIZES) {
    for (const bool mono : {false, true}) {
      for (const bool masks : {false, true}) {
        const gpu::ToneApplyPrm p = gpu::develop::tone_apply_params(mono, masks);
        // The guided filter's model: slopes under and over 1, bases across the table.
        parity::In model = parity::texture(Format::Rg32Float, w, h, -8.0f, 1.0f, w + 5);
        for (std::size_t i = 0; i < model.values.size(); i += 2)
          model.values[i] = 0.3f + 0.7f * std::fabs(model.values[i]) / 8.0f;
        // The masks' contrast in the fourth channel, both signs.
        parity::In local = parity::texture(Format::Rgba32Float, w, h, -150.0f, 150.0f, w + 7);
        for (const bool fixed : {true, false}) {
          // A dispatch without the pipeline's switches reads them from the block.
          std::vector<std::int32_t> switches;
          if (fixed) switches.push_back(gpu::tone_switches(p));
          cases.push_back({named(std::string("tone_apply") + (mono ? " mono" : "") +
                                     (masks ? " masks" : "") + (fixed ? "" : " unfixed"),
                                 w, h),
                           "tone_apply",
                           {colours(w, h, w), model, Out{Format::Rgba32Float, w, h},
                            parity::block(p), parity::floats(tab), local},
                           parity::g16(w),
                           parity::g16(h),
                           switches});
        }
      }
    }
  }
  // The model of the wide guided filter has four channels; a 1 x 1 masks placeholder.
  const gpu::ToneApplyPrm p = gpu::develop::tone_apply_params(false, false);
  cases.push_back({"tone_apply rgba model",
                   "tone_apply",
                   {colours(40, 20, 9), parity::texture(Format::Rgba32Float, 40, 20, 0.2f, 1.0f, 4),
                    Out{Format::Rgba32Float, 40, 20}, parity::block(p), parity::floats(tab),
                    parity::texture(Format::R32Float, 1, 1, 0.0f, 1.0f)},
                   parity::g16(40),
                   parity::g16(20),
                   {gpu::tone_switches(p)}});
  parity::hold(ctx, cases);
}

TEST(ToneTwins, GuidedFilterKernelsMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<Case> cases;
  for (const auto& [w, h] : SIZES) {
    cases.push_back({named("guided_prep", w, h),
                     "guided_prep",
                     {parity::texture(Format::R32Float, w, h, -2.0f, 2.0f, w, 7),
                      parity::texture(Format::R32Float, w, h, -2.0f, 2.0f, w + 1, 5),
                      Out{Format::Rgba32Float, w, h}},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
    // Means of a plane: a variance that is 0 leaves only eps under the slope.
    parity::In means = parity::texture(Format::Rgba32Float, w, h, -1.0f, 1.0f, w + 2, 13);
    for (std::size_t i = 0; i + 3 < means.values.size(); i += 8) {
      means.values[i + 3] = means.values[i] * means.values[i];
      means.values[i + 2] = means.values[i] * means.values[i + 1];
    }
    cases.push_back({named("guided_ab", w, h),
                     "guided_ab",
                     {means, Out{Format::Rgba32Float, w, h}, parity::block(gpu::EpsPrm{0.01f})},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
    for (const Format model : {Format::Rg32Float, Format::Rgba32Float})
      cases.push_back({named(model == Format::Rg32Float ? "guided_out" : "guided_out rgba", w, h),
                       "guided_out",
                       {parity::texture(model, w, h, -3.0f, 3.0f, w + 4, 9),
                        parity::texture(Format::R32Float, w, h, -1.0f, 2.0f, w + 6, 7),
                        Out{Format::R32Float, w, h}},
                       parity::g16(w),
                       parity::g16(h),
                       {}});
  }
  parity::hold(ctx, cases);
}

TEST(ToneTwins, MaxStopsMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<Case> cases;
  for (const auto& [w, h] : SIZES)
    cases.push_back({named("max_stops", w, h),
                     "max_stops",
                     {colours(w, h, w + 8), Out{Format::R32Float, w, h},
                      parity::block(gpu::StopsPrm{std::exp2(-16.0f), -3.6082323f})},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
  parity::hold(ctx, cases);
}

}  // namespace
