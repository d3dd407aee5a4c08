// The tone curve's and the tone map's kernels' twins against the kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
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
const std::pair<std::uint32_t, std::uint32_t> TONE_SIZES[] = {{1, 1}, {37, 21}, {64, 48}};

// The size goes into the name because a case's name is the trace printed with a failure, as in
// "tone_level 37x21"; the same kernel runs at several sizes.
std::string named(std::string_view what, std::uint32_t w, std::uint32_t h) {
  return std::string(what) + " " + std::to_string(w) + "x" + std::to_string(h);
}

// The default develop's tone table and its slopes, as the tone-curve step binds them.
std::vector<float> tone_tab() {
  // Table and slopes share one buffer, the slopes directly behind the last table entry. The slopes
  // are computed from the table before it grows, so the order of these steps matters.
  std::vector<float> tab = gpu::develop::tone_table(::develop::Develop{});
  const auto slopes = raw::tone_slopes(tab);
  tab.insert(tab.end(), slopes.begin(), slopes.end());
  return tab;
}

// Colours from below black to above clipping, with NaN and infinities among them.
parity::In colours(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  // Every 11th value is special, and 11 shares no factor with the four channels, so the special
  // values move through all of them: index 10 is NaN in channel 2, 21 is +inf in channel 1, 32 is
  // -inf in channel 0. The 1x1 size has four values and so gets none.
  return parity::texture(Format::Rgba32Float, w, h, -0.2f, 1.6f, seed, 11);
}

// Both values of the mono switch run on the same colours, since the seed depends on the width
// alone. The cases name no tolerance, so Case's defaults of 1e-5 apply, absolute up to 1 and
// relative above it.
TEST(ToneTwins, LevelMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<Case> cases;
  for (const auto& [w, h] : TONE_SIZES)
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

// Mono and masks give four parameter blocks, and each runs twice: once with its switches fixed in
// the pipeline and once with them read from the block. Both ways must agree with the kernel, as a
// twin may branch on either source.
TEST(ToneTwins, ApplyMatchesItsKernelOnEveryPath) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::vector<float> tab = tone_tab();
  std::vector<Case> cases;
  for (const auto& [w, h] : TONE_SIZES) {
    for (const bool mono : {false, true}) {
      for (const bool masks : {false, true}) {
        const gpu::ToneApplyPrm p = gpu::develop::tone_apply_params(mono, masks);
        // The guided filter's model: slopes under and over 1, bases across the table.
        parity::In model = parity::texture(Format::Rg32Float, w, h, -8.0f, 1.0f, w + 5);
        // Only the even entries, the slopes, are remapped; the odd ones stay bases in [-8, 1). The
        // magnitude is scaled to 0..1 and then to 0.3..1: a drawn -8 gives 1.0, -4 gives 0.65 and
        // 0 gives 0.3.
        for (std::size_t i = 0; i < model.values.size(); i += 2)
          model.values[i] = 0.3f + 0.7f * std::fabs(model.values[i]) / 8.0f;
        // The masks' contrast in the fourth channel, both signs.
        parity::In local = parity::texture(Format::Rgba32Float, w, h, -150.0f, 150.0f, w + 7);
        for (const bool fixed : {true, false}) {
          // A dispatch without the pipeline's switches reads them from the block.
          std::vector<std::int32_t> switches;
          // The constant is derived from the same p that is bound as the block, so the fixed and
          // the unfixed dispatch describe the same work. An empty list means that no constant is
          // set.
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
  // Here the model has four channels instead of two and the last binding is a single one-channel
  // texel, which serves because masks is false in p. The 40x20 size takes 3x2 workgroups, the last
  // ones only partly filled.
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
  for (const auto& [w, h] : TONE_SIZES) {
    // The two inputs have special values at different periods, 7 and 5, so a special value mostly
    // meets a finite one. They first coincide at index 34, where the first input is +inf and the
    // second NaN.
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
    // A step of 8 floats changes every other texel. There channel 3 becomes the square of channel
    // 0 and channel 2 the product of channels 0 and 1: with 0.5 and -0.4 they are 0.25 and -0.2,
    // so variance and covariance both come out as 0. The texels between keep unrelated values, for
    // which the variance can even be negative.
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
    // The model may arrive with two channels or with four, and the twin has to step through its
    // texels correctly in both formats.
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

// The first parameter is 2^-16, about 0.000015, while the colours start at -0.2, so finite inputs
// fall on both sides of it, besides the NaN and infinite ones.
TEST(ToneTwins, MaxStopsMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<Case> cases;
  for (const auto& [w, h] : TONE_SIZES)
    cases.push_back({named("max_stops", w, h),
                     "max_stops",
                     {colours(w, h, w + 8), Out{Format::R32Float, w, h},
                      parity::block(gpu::StopsPrm{std::exp2(-16.0f), -3.6082323f})},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
  parity::hold(ctx, cases);
}

TEST(ToneTwins, PresenceMatchesItsKernelForEachControl) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // Each row turns on a different set of controls, with both signs among the amounts, so that a
  // path taken for one control alone is compared as well as the two together.
  struct Row {
    std::string_view name;
    float texture, clarity;
    bool masks;
  } const rows[] = {
      {"texture", 40.0f, 0.0f, false}, {"negative texture", -60.0f, 0.0f, false},
      {"clarity", 0.0f, 70.0f, false}, {"both", 30.0f, -50.0f, false},
      {"masks", 20.0f, 10.0f, true},
  };
  std::vector<Case> cases;
  for (const auto& [w, h] : TONE_SIZES)
    for (const auto& r : rows) {
      // The last two arguments say which controls are in use. An amount of 0 turns its control off
      // unless masks are given: "negative texture" passes true and false, while "masks" passes
      // true for both.
      const auto p =
          gpu::develop::presence_params(r.texture, r.clarity, r.masks, r.texture != 0.0f || r.masks,
                                        r.clarity != 0.0f || r.masks);
      // Only the colours and the first plane hold special values; the other planes stay finite.
      // Without masks the last binding is still filled, by a single texel, so that the binding
      // order is the same in every row.
      cases.push_back(
          {named(std::string("presence ") + std::string(r.name), w, h),
           "presence",
           {colours(w, h, w), parity::texture(Format::R32Float, w, h, -6.0f, 3.0f, w + 1, 17),
            parity::texture(Format::R32Float, w, h, -6.0f, 3.0f, w + 2),
            parity::texture(Format::R32Float, w, h, -6.0f, 3.0f, w + 3),
            parity::texture(Format::Rg32Float, w, h, -2.0f, 1.5f, w + 4),
            Out{Format::Rgba32Float, w, h}, parity::block(p),
            r.masks ? parity::texture(Format::Rgba32Float, w, h, -150.0f, 150.0f, w + 5)
                    : parity::texture(Format::R32Float, 1, 1, 0.0f, 1.0f)},
           parity::g16(w),
           parity::g16(h),
           {}});
    }
  parity::hold(ctx, cases);
}

// The next pyramid level's side.
std::uint32_t half(std::uint32_t n) {
  // Rounds up, so a side of at least 1 never shrinks to 0: 37 gives 19, 21 gives 11 and 1 stays 1.
  return n - n / 2;
}

TEST(ToneTwins, PyramidKernelsMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<Case> cases;
  for (const auto& [w, h] : TONE_SIZES) {
    // The kernels that step down are dispatched over the coarser output and not over their source:
    // for a width of 37 the output is 19 wide and takes 2 groups, where the source would take 3.
    const std::uint32_t hw = half(w), hh = half(h);
    cases.push_back({named("pyr_down", w, h),
                     "pyr_down",
                     {parity::texture(Format::R32Float, w, h, -8.0f, 3.0f, w, 13),
                      Out{Format::R32Float, hw, hh}},
                     parity::g16(hw),
                     parity::g16(hh),
                     {}});
    cases.push_back({named("pyr_down4", w, h),
                     "pyr_down4",
                     {parity::texture(Format::Rgba32Float, w, h, -8.0f, 3.0f, w + 1, 13),
                      Out{Format::Rgba32Float, hw, hh}},
                     parity::g16(hw),
                     parity::g16(hh),
                     {}});
    cases.push_back(
        {named("pyr_mode", w, h),
         "pyr_mode",
         {parity::texture(Format::R32Float, w, h, -8.0f, 3.0f, w + 2, 29),
          Out{Format::R32Float, hw, hh}, parity::block(gpu::develop::PyrModePrm{.range = 0.8f})},
         parity::g16(hw),
         parity::g16(hh),
         {}});
    // The step up reads a coarse plane and a fine one and writes at the fine size, so its groups
    // come from w and h. The fine plane is bound with add at 0 too, filled with values that would
    // show if the twin added them anyway.
    for (const float add : {0.0f, 1.0f})
      cases.push_back(
          {named(add > 0.5f ? "pyr_up add" : "pyr_up", w, h),
           "pyr_up",
           {parity::texture(Format::R32Float, hw, hh, -8.0f, 3.0f, w + 3, 13),
            parity::texture(Format::R32Float, w, h, -1.0f, 1.0f, w + 4, 7),
            Out{Format::R32Float, w, h}, parity::block(gpu::develop::PyrUpPrm{.add = add})},
           parity::g16(w),
           parity::g16(h),
           {}});
    // The source is a plain buffer of w x h floats in rows without padding, and no parameter block
    // is bound with it. Odd widths such as 37 therefore test how a row's start is found.
    cases.push_back({named("buf_to_plane", w, h),
                     "buf_to_plane",
                     {parity::floats(parity::noise(std::size_t{w} * h, -5.0f, 5.0f, w, 7)),
                      Out{Format::R32Float, w, h}},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
  }
  parity::hold(ctx, cases);
}

// Shift tables of the tone map on a layout of ch x cs tables: smooth shifts of either sign,
// a K per table and the (lowest, highest) range of each pair, as tone_map lays them out.
std::vector<float> shift_tables(const gpu::develop::TableLayout& l) {
  // The vector holds three runs in a fixed order: (ch + cs) tables of n shifts, one K for each
  // table, then two floats for each pair. With one table on each side and n = 64 that is 128 + 2 +
  // 2 = 132 floats.
  std::vector<float> t;
  // The first ch tables have amplitude -0.6 and the others 0.8, and each is shifted in phase by
  // its index, so that reading the wrong table or the wrong half gives different values.
  for (std::uint64_t k = 0; k < l.ch + l.cs; ++k)
    for (std::uint64_t e = 0; e < l.n; ++e)
      t.push_back((k < l.ch ? -0.6f : 0.8f) *
                  std::sin(0.15f * static_cast<float>(e) + 0.7f * static_cast<float>(k)));
  // Each K differs from the next by 1.5, starting 1.25, 2.75, 4.25, so that a K taken from the
  // wrong table changes the result.
  for (std::uint64_t k = 0; k < l.ch + l.cs; ++k) t.push_back(1.25f + 1.5f * static_cast<float>(k));
  for (std::uint64_t i = 0; i < l.ch; ++i)
    for (std::uint64_t j = 0; j < l.cs; ++j) {
      // Both ends start at 0, so the range of a pair includes 0 even where its summed shifts all
      // have one sign.
      float lowest = 0.0f, highest = 0.0f;
      for (std::uint64_t e = 0; e < l.n; ++e) {
        // A pair's shift is the sum of table i and table ch + j at the same entry. The reads stay
        // within the shifts at the front of t, so the ranges appended behind them do not disturb
        // later pairs.
        const float s = t[i * l.n + e] + t[(l.ch + j) * l.n + e];
        lowest = std::min(lowest, s);
        highest = std::max(highest, s);
      }
      // Lowest goes before highest, with j running fastest: the range of pair (i, j) begins at (ch
      // + cs) * (n + 1) + 2 * (i * cs + j), which is 130 for the only pair of the 132-float
      // layout.
      t.push_back(lowest);
      t.push_back(highest);
    }
  return t;
}

// The grids of the two controls: one table each, or the masks' spread of amounts about them.
std::pair<gpu::develop::Grid, gpu::develop::Grid> grids(bool amounts) {
  // The counts of these grids set how many tables the layout has. A case must therefore take its
  // layout, its tables and its parameter block from the same call.
  return {gpu::develop::make_grid(30.0f, amounts, -40.0f, 50.0f, -1.9f, 3.0f),
          gpu::develop::make_grid(-20.0f, amounts, -30.0f, 60.0f, -3.3f, 3.3f)};
}

template <class P>
void set_grids(P& p, const gpu::develop::Grid& hg, const gpu::develop::Grid& sg) {
  // The five floats of a grid are copied by position, so their order must stay at, under, over,
  // below, count. A template serves both parameter blocks that carry these fields, LlfRemap4Prm
  // and LocalApplyPrm.
  const auto a = hg.floats(), b = sg.floats();
  p.h_at = a[0], p.h_under = a[1], p.h_over = a[2], p.h_below = a[3], p.h_count = a[4];
  p.s_at = b[0], p.s_under = b[1], p.s_over = b[2], p.s_below = b[3], p.s_count = b[4];
}

TEST(ToneTwins, ToneMapKernelsMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<Case> cases;
  for (const auto& [w, h] : TONE_SIZES) {
    // The finite levels lie in [-10, 3), inside the tables bound below: 64 entries from -12 in
    // steps of 0.25 end at 3.75.
    const parity::In level = parity::texture(Format::R32Float, w, h, -10.0f, 3.0f, w, 19);
    const parity::In reach = parity::texture(Format::Rgba32Float, w, h, 0.3f, 1.8f, w + 1);
    // Without masks, with their exposure only, and with their amounts too.
    for (const auto& [exposure, amounts] : {std::pair{false, false}, {true, false}, {true, true}}) {
      const auto [hg, sg] = grids(amounts);
      const gpu::develop::TableLayout l{-12.0f, 0.25f, 64, hg.count, sg.count};
      // The exposure and amount textures are bound in full in all three forms, so a twin that read
      // them while their flag is 0 would give other values than the kernel.
      gpu::develop::LlfRemap4Prm p{.gamma = {-6.0f, -2.0f, 0.5f, 2.5f},
                                   .lo = l.lo,
                                   .step = l.step,
                                   .n = static_cast<float>(l.n),
                                   .exposure_given = exposure ? 1.0f : 0.0f,
                                   .amounts_given = amounts ? 1.0f : 0.0f};
      set_grids(p, hg, sg);
      cases.push_back({named(std::string("llf_remap4") + (exposure ? " exposure" : "") +
                                 (amounts ? " amounts" : ""),
                             w, h),
                       "llf_remap4",
                       {level, Out{Format::Rgba32Float, w, h}, parity::block(p),
                        parity::floats(shift_tables(l)), reach,
                        parity::texture(Format::R32Float, w, h, -1.0f, 1.0f, w + 2),
                        parity::texture(Format::Rgba32Float, w, h, -70.0f, 70.0f, w + 3)},
                       parity::g16(w),
                       parity::g16(h),
                       {}});
    }
    cases.push_back({named("tm_pack", w, h),
                     "tm_pack",
                     {level, parity::texture(Format::R32Float, w, h, -10.0f, 3.0f, w + 4, 7),
                      Out{Format::Rgba32Float, w, h}, reach},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
    // Uniform values over a width of 0.4, like the level below, have a standard deviation of about
    // 0.115, between spread_from and spread_to. The two ends of each pair of weights differ, so an
    // error in the blend between them shows.
    static constexpr gpu::develop::TmPlainPrm PLAIN{.radius = 2.5f,
                                                    .range = 0.35f,
                                                    .spread_from = 0.06f,
                                                    .spread_to = 0.2f,
                                                    .highlights_plain = 0.35f,
                                                    .highlights_textured = 1.0f,
                                                    .shadows_plain = 0.6f,
                                                    .shadows_textured = 1.75f};
    // A level that varies little, so that the spread falls between the plain and the textured;
    // with no NaN or infinity in a window, four pixels go at a time.
    for (const std::size_t special : {31u, 0u})
      cases.push_back({named(special ? "tm_plain" : "tm_plain numbers", w, h),
                       "tm_plain",
                       {parity::texture(Format::R32Float, w, h, -2.0f, -1.6f, w + 5, special),
                        Out{Format::Rgba32Float, w, h}, parity::block(PLAIN)},
                       parity::g16(w),
                       parity::g16(h),
                       {}});
  }
  parity::hold(ctx, cases);
}

TEST(ToneTwins, LocalApplyMatchesItsKernelOnEveryPath) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // The rows add one input at a time, from no map up to all of them. The last repeats "amounts"
  // without the pipeline constant, so that the switches come from the block.
  struct Row {
    std::string_view name;
    bool map, exposure, amounts, fixed;
  } const rows[] = {
      {"fade only", false, false, false, true}, {"map", true, false, false, true},
      {"exposure", true, true, false, true},    {"amounts", true, true, true, true},
      {"unfixed", true, true, true, false},
  };
  std::vector<Case> cases;
  for (const auto& [w, h] : TONE_SIZES)
    for (const auto& r : rows) {
      const auto [hg, sg] = grids(r.amounts);
      const gpu::develop::TableLayout l{-12.0f, 0.25f, 64, hg.count, sg.count};
      // A band of a larger frame, the map a quarter of the frame's size.
      const float frame_w = static_cast<float>(w) * 1.5f, frame_h = static_cast<float>(h) * 3.0f;
      // For 64x48 the frame is 96x144 and the band starts at (16, 48), so a twin that ignored the
      // offset would sample the wrong part of the map. For a width of 37 the offset is 9.25, which
      // is no whole pixel.
      gpu::develop::LocalApplyPrm p{.x0 = static_cast<float>(w) * 0.25f,
                                    .y0 = static_cast<float>(h),
                                    .frame_w = frame_w,
                                    .frame_h = frame_h,
                                    .level_floor = std::exp2(-16.0f),
                                    .map_given = r.map ? 1.0f : 0.0f,
                                    .headroom = 1.2f,
                                    .lo = l.lo,
                                    .step = l.step,
                                    .n = static_cast<float>(l.n),
                                    .exposure_given = r.exposure ? 1.0f : 0.0f,
                                    .amounts_used = r.amounts ? 1.0f : 0.0f};
      set_grids(p, hg, sg);
      // A quarter of the frame, 1.5w / 4 and 3h / 4, in whole numbers: 64x48 gives 24x36. The 1x1
      // size would round down to 0, so each side is kept at 1 or more.
      const std::uint32_t mw = std::max(1u, w * 3 / 8), mh = std::max(1u, h * 3 / 4);
      parity::In map = parity::texture(Format::Rgba32Float, mw, mh, 0.3f, 1.8f, w + 6);
      // One draw from [0.3, 1.8) fills all channels, and two of them are then moved: channel 0 is
      // stretched to a level in [-10, 3), where 1.05 becomes -3.5, and channel 1 is lowered to
      // [-0.7, 0.8). Channels 2 and 3 keep their range.
      for (std::size_t i = 0; i < map.values.size(); i += 4) {
        map.values[i] = -10.0f + 13.0f * (map.values[i] - 0.3f) / 1.5f;
        map.values[i + 1] = map.values[i + 1] - 1.0f;
      }
      std::vector<std::int32_t> fixed;
      if (r.fixed) fixed.push_back(gpu::develop::local_switches(p));
      // Stands in for each texture that a row does not use, because the bindings go by position
      // and a gap would move the later ones.
      const parity::In one = parity::texture(Format::R32Float, 1, 1, 0.0f, 1.0f);
      cases.push_back(
          {named(std::string("local_apply ") + std::string(r.name), w, h),
           "local_apply",
           {colours(w, h, w + 7), r.map ? map : one, Out{Format::Rgba32Float, w, h},
            parity::block(p),
            r.map ? parity::floats(shift_tables(l))
                  : parity::floats(std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}),
            r.exposure ? parity::texture(Format::R32Float, w, h, -1.0f, 1.0f, w + 8) : one,
            r.amounts ? parity::texture(Format::Rgba32Float, w, h, -70.0f, 70.0f, w + 9) : one},
           parity::g16(w),
           parity::g16(h),
           fixed});
    }
  parity::hold(ctx, cases);
}

// llf_acc4 adds into a buffer, which the parity harness does not compare: one run of it on the
// engine asked, and the buffer's floats after it.
std::vector<float> acc_once(gpu::ContextRef ctx, const parity::In& level,
                            const parity::In& remapped, const parity::In& coarser,
                            std::span<const float> start, const gpu::develop::LlfAcc4Prm& p,
                            bool native) {
  const auto up = [&](const parity::In& in) {
    return dev_test::upload(*ctx, in.width, in.height, in.format, in.values);
  };
  const gpu::Texture l = up(level), r = up(remapped), c = up(coarser);
  // The buffer starts with the caller's values, because the kernel adds to what is there. Each
  // call creates its own, so the second engine does not add onto the first one's result.
  const auto acc = ctx->device->create_buffer_init(
      std::as_bytes(start), gpu::hal::BUFFER_STORAGE | gpu::hal::BUFFER_COPY_SRC);
  const auto block = parity::block(p);
  const gpu::Binding b[] = {gpu::read(l), gpu::read(r), gpu::read(c), gpu::buffer(acc),
                            gpu::buffer(gpu::params_buffer_bytes(*ctx, block.bytes))};
  // The engine is a flag on the shared context. It is set before the batch is made and put back
  // only after the batch has been submitted and destroyed, so that the whole batch sees one engine
  // and later tests find the context as it was.
  const bool was = ctx->native;
  ctx->native = native;
  {
    gpu::Batch batch(ctx);
    gpu::run(batch, "llf_acc4", b, parity::g16(level.width), parity::g16(level.height));
    batch.submit();
  }
  ctx->native = was;
  // Submitting does not wait for the device, so the sums must be finished before the buffer's
  // memory is read.
  ctx->wait_idle();
  const auto bytes = acc->mapped_range(0, acc->size());
  std::vector<float> out(start.size());
  if (bytes.size() == start.size_bytes()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST(ToneTwins, AccumulationMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  for (const auto& [w, h] : TONE_SIZES)
    for (const float residual : {0.0f, 1.0f}) {
      SCOPED_TRACE(named(residual > 0.5f ? "llf_acc4 residual" : "llf_acc4", w, h));
      // Levels about the four γ and beyond them (whose weights are all 0), NaN and infinities.
      const parity::In level = parity::texture(Format::R32Float, w, h, -4.0f, 2.0f, w, 9);
      const parity::In remapped =
          parity::texture(Format::Rgba32Float, w, h, -3.0f, 3.0f, w + 1, 23);
      // The coarser level has the sides that pyr_down would write, rounded up: 19x11 for 37x21.
      const parity::In coarser =
          parity::texture(Format::Rgba32Float, half(w), half(h), -3.0f, 3.0f, w + 2, 29);
      // The start values are not zero, so a twin that overwrote the buffer instead of adding to it
      // would fail.
      const std::vector<float> start = parity::noise(std::size_t{w} * h, -1.0f, 1.0f, w + 3);
      // The four gammas are neighbours, one spacing of 0.25 apart, from the middle of the range -3
      // to 1. The finite levels run from -4 to 2 and so pass both ends of that range.
      const gpu::develop::LlfAcc4Prm p{.gamma = {-1.5f, -1.25f, -1.0f, -0.75f},
                                       .spacing = 0.25f,
                                       .gamma_lo = -3.0f,
                                       .gamma_hi = 1.0f,
                                       .residual = residual};
      const auto device = acc_once(ctx, level, remapped, coarser, start, p, false);
      // The count is taken after the device's run, so a rise can come only from the native one.
      // Without this check a dispatch that fell back to the device would be compared with itself
      // and pass.
      const std::uint64_t before = gpu::native::twin_runs();
      const auto native = acc_once(ctx, level, remapped, coarser, start, p, true);
      ASSERT_GT(gpu::native::twin_runs(), before) << "the twin of llf_acc4 did not run";
      for (std::size_t i = 0; i < device.size(); ++i) {
        // NaN is sorted out first because it equals nothing, itself included, and would fail the
        // comparisons below.
        if (std::isnan(device[i]) || std::isnan(native[i])) {
          EXPECT_TRUE(std::isnan(device[i]) && std::isnan(native[i])) << i;
          continue;
        }
        // Infinities need exact equality: the difference of two equal infinities is NaN, which
        // lies within no tolerance. Finite sums are held to an absolute 1e-5 at any magnitude,
        // without the relative part that parity::hold has.
        if (std::isinf(device[i]) || std::isinf(native[i]))
          EXPECT_EQ(device[i], native[i]) << "value " << i;
        else
          EXPECT_NEAR(device[i], native[i], 1e-5f) << "value " << i;
      }
    }
}

}  // namespace
