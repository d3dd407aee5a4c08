// The layer composite's and the view read-back's twins against their kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "color.hpp"
#include "document/mod.hpp"
#include "gpu/composite_adjust.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/native/parity.hpp"
#include "gpu/params_composite.hpp"
#include "gpu/params_screen.hpp"
#include "gpu/params_transfer.hpp"
#include "gpu/transfer.hpp"
#include "scan/mod.hpp"

// Its own namespace: the folder's tests compile in unity batches with the other families'.
namespace composite_twins_test {
namespace {

using gpu::Format;
using parity::Out;

// A width and height in texels, used for parts, documents, layers and views alike.
struct Size {
  std::uint32_t w, h;
};
// One texel, a size that is no multiple of eight or sixteen, and one that is a multiple of both.
// 37 columns are four steps of eight and a tail of five, so the twins' wide loops and their
// remainders are both met.
constexpr Size SIZES[] = {{1, 1}, {37, 21}, {64, 48}};

// Builds the label a failing case is known by. A label can be passed in again as `what`: the
// reduction test nests two calls to get "reduce 37x21 10x6", source first.
std::string named(std::string_view what, Size s) {
  return std::string(what) + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
}

// For a 37x21 part this gives an origin of (3, 2) in a 40x23 document. The tests size their
// document-wide inputs with the same w + 3 and h + 2, so those sums and this one have to change
// together.
gpu::WinPrm window(Size part, std::int32_t backdrop) {
  // A document three texels wider and two taller than the part, the part at (3, 2).
  return {3, 2, std::int32_t(part.w + 3), std::int32_t(part.h + 2), backdrop, 1, 2};
}

// Colours with clipped channels, NaN and infinities among them, alphas partly outside 0..1.
parity::In colours(Size s, std::uint32_t seed, std::size_t special = 11) {
  // The cases give their bindings different seeds, so a twin that reads the wrong texture gets
  // other values and fails the comparison.
  return parity::texture(Format::Rgba32Float, s.w, s.h, -0.2f, 1.3f, seed, special);
}
// One channel, for masks and other planes. The range runs a tenth past 0 and 1 on both sides, so
// the treatment of out-of-range coverage is compared too.
parity::In plane(Size s, std::uint32_t seed) {
  return parity::texture(Format::R32Float, s.w, s.h, -0.1f, 1.1f, seed, 13);
}

// No input is bound here, so the comparison rests on which texels are written. A case lists its
// label, kernel, bindings in slot order, group counts in x and y, pipeline constants and, where
// results may differ, two tolerances.
TEST(CompositeTwins, ClearWritesItsDomainOnly) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const Size s : SIZES)
    cases.push_back({named("cmp_clear", s),
                     "cmp_clear",
                     {Out{Format::Rgba32Float, s.w, s.h}},
                     parity::g16(s.w),
                     parity::g16(s.h),
                     {}});
  // Fewer groups than the frame needs: the rest keeps what it held.
  cases.push_back(
      {"cmp_clear one group of 40x20", "cmp_clear", {Out{Format::Rgba32Float, 40, 20}}, 1, 1, {}});
  // The cases pushed so far are plain descriptions; they are checked by this call, so a case added
  // after it would go untested.
  parity::hold(ctx, cases);
}

// Three sweeps share one helper: blend modes at a single size, flags and backdrops at each of the
// three sizes in mode 12, and layers whose size differs from the part's.
TEST(CompositeTwins, OverMatchesItsKernelInEveryModeFlagAndBackdrop) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  // Appends one case. With `fixed` set, blend, flags and backdrop are also given as pipeline
  // constants, in that order; without it the list is empty and the kernel has only the parameter
  // blocks to read them from. The blocks are filled either way.
  const auto over = [&](std::string name, Size s, std::int32_t blend, std::uint32_t flags,
                        std::int32_t backdrop, float opacity, bool fixed, Size src_size) {
    // The same document size that window() states for this part.
    const Size doc{s.w + 3, s.h + 2};
    // A kept backdrop is bound at the document's size, the others at the part's. The first plane
    // is document-sized in each case, while the layer and the last plane share src_size, so the
    // kernel has to place inputs of different extents on one output.
    cases.push_back(
        {std::move(name),
         "cmp_over",
         {colours(backdrop == gpu::BACKDROP_KEPT ? doc : s, 1), colours(src_size, 2, 7),
          plane(doc, 3), colours(s, 4), plane(s, 5), plane(src_size, 6),
          Out{Format::Rgba32Float, s.w, s.h}, parity::block(gpu::OverPrm{blend, opacity, flags}),
          parity::block(window(s, backdrop))},
         parity::g16(s.w),
         parity::g16(s.h),
         fixed ? std::vector<std::int32_t>{blend, std::int32_t(flags), backdrop}
               : std::vector<std::int32_t>{}});
  };
  // Every mode and an unknown one, on a fixed pipeline and on the one reading prm.
  for (std::int32_t m = 0; m <= 26; ++m)
    for (const bool fixed : {true, false})
      over("mode " + std::to_string(m) + (fixed ? " fixed" : " from prm"), {37, 21}, m, 0,
           gpu::BACKDROP_OWN, 0.8f, fixed, {37, 21});
  // The three cover flags together, so that the layer's own mask, the base's alpha and the base's
  // mask take part in the same texel.
  const std::uint32_t cover = gpu::COVER_OWN_MASK | gpu::COVER_BASE_ALPHA | gpu::COVER_BASE_MASK;
  // One combination of flags, backdrop and opacity; the sizes and the choice of pipeline are
  // crossed with it below.
  struct Row {
    const char* what;
    std::uint32_t flags;
    std::int32_t backdrop;
    float opacity;
  } const rows[] = {
      {"covered by masks and base", cover, gpu::BACKDROP_OWN, 0.9f},
      {"own mask only", gpu::COVER_OWN_MASK, gpu::BACKDROP_OWN, 1.0f},
      {"alpha plane", gpu::OVER_ALPHA_PLANE, gpu::BACKDROP_OWN, 1.0f},
      {"passing through", gpu::OVER_PASS_THROUGH | gpu::COVER_OWN_MASK, gpu::BACKDROP_OWN, 0.7f},
      {"transparent backdrop", 0, gpu::BACKDROP_TRANSPARENT, 0.6f},
      {"kept backdrop", gpu::COVER_BASE_ALPHA, gpu::BACKDROP_KEPT, 1.0f},
      {"kept base of nothing", 0, gpu::BACKDROP_KEPT, 0.0f},
  };
  // Seven rows by three sizes by two pipelines make 42 cases. The label gets " fixed" for one
  // pipeline only, which tells the two apart in a failure.
  for (const auto& r : rows)
    for (const Size s : SIZES)
      for (const bool fixed : {true, false})
        over(named(r.what, s) + (fixed ? " fixed" : ""), s, 12, r.flags, r.backdrop, r.opacity,
             fixed, s);
  // Normal mode's rows take eight texels a step: covered, each texel's amount its own.
  for (const bool fixed : {true, false})
    over(std::string("normal covered") + (fixed ? " fixed" : ""), {37, 21}, 0, cover,
         gpu::BACKDROP_OWN, 0.9f, fixed, {37, 21});
  // A layer as large as the document is read at the part's origin; a smaller one ends in zeros.
  over("document-sized layer", {37, 21}, 2, cover, gpu::BACKDROP_OWN, 1.0f, true, {40, 23});
  // A 20x9 layer has 180 texels for a part of 777, so most of the output lies outside the layer.
  over("layer smaller than the part", {37, 21}, 0, 0, gpu::BACKDROP_OWN, 1.0f, true, {20, 9});
  parity::hold(ctx, cases);
}

// One dispatch composes the whole stack here, with a list of up to eight layers taking the place
// of one dispatch per layer.
TEST(CompositeTwins, StackedLayersMatchTheirKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  // The length of `modes` is the number of layers, bottom entry of the list first in the binding
  // order. The 40 in one row lies past the modes 0 to 26 that the single-layer test walks.
  struct Row {
    const char* what;
    std::vector<std::int32_t> modes;
    std::int32_t backdrop;
  } const rows[] = {
      {"two normal", {0, 0}, gpu::BACKDROP_OWN},
      {"three over nothing", {2, 7, 25}, gpu::BACKDROP_TRANSPARENT},
      {"five on a kept base", {1, 12, 14, 22, 40}, gpu::BACKDROP_KEPT},
      {"eight", {3, 5, 8, 10, 16, 21, 23, 24}, gpu::BACKDROP_OWN},
  };
  // All eight opacities are bound whatever the stack's height. The fifth is 0, so the stacks of
  // five and of eight each contain a layer of no opacity among visible ones.
  const std::array<float, 8> opacity = {1.0f, 0.5f, 0.25f, 0.9f, 0.0f, 1.0f, 0.75f, 0.3f};
  for (const auto& r : rows)
    for (const Size s : SIZES) {
      const Size doc{s.w + 3, s.h + 2};
      // The slots must come out as backdrop 0, layers 1 to 8, output 9, opacities 10 and window
      // 11.
      std::vector<parity::Bind> binds = {colours(r.backdrop == gpu::BACKDROP_KEPT ? doc : s, 1)};
      // The second layer is as large as the document and the others as the part, which mixes both
      // ways of reading within one stack. Slots past the stack's height get a one-texel plane:
      // without it the output would move down from slot 9.
      for (std::size_t k = 0; k < 8; ++k)
        binds.push_back(k < r.modes.size() ? colours(k == 1 ? doc : s, std::uint32_t(10 + k), 9)
                                           : plane({1, 1}, 0));
      binds.push_back(Out{Format::Rgba32Float, s.w, s.h});
      binds.push_back(parity::floats(opacity));
      binds.push_back(parity::block(window(s, r.backdrop)));
      // The constants are the layer count, the backdrop and then one mode per layer. Two normal
      // layers on their own backdrop give {2, BACKDROP_OWN, 0, 0}, so the list's length changes
      // with the stack.
      std::vector<std::int32_t> fixed = {std::int32_t(r.modes.size()), r.backdrop};
      fixed.insert(fixed.end(), r.modes.begin(), r.modes.end());
      cases.push_back({named(r.what, s), "cmp_layers", std::move(binds), parity::g16(s.w),
                       parity::g16(s.h), std::move(fixed)});
    }
  parity::hold(ctx, cases);
}

// Both kernels take document-sized input through the window and write part-sized output. cmp_clip
// has two outputs in one dispatch, a four-channel and a one-channel texture, and both are listed
// for comparison.
TEST(CompositeTwins, ClipBaseAndKLaneMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const Size s : SIZES) {
    const Size doc{s.w + 3, s.h + 2};
    // The mask plane is bound in both cases and only the flag differs, so the unmasked case shows
    // whether device and twin agree with a mask present but not asked for.
    for (const bool masked : {false, true})
      cases.push_back({named(masked ? "cmp_clip masked" : "cmp_clip", s),
                       "cmp_clip",
                       {colours(doc, 1), plane(doc, 2), Out{Format::Rgba32Float, s.w, s.h},
                        Out{Format::R32Float, s.w, s.h},
                        parity::block(gpu::ClipPrm{masked ? gpu::CLIP_BASE_MASK : 0u}),
                        parity::block(window(s, gpu::BACKDROP_OWN))},
                       parity::g16(s.w),
                       parity::g16(s.h),
                       {}});
    // As with the clip mask, the K plane stays bound when the block says 0, keeping the binding
    // layout the same for both cases.
    for (const bool k : {false, true})
      cases.push_back(
          {named(k ? "cmp_klane with a K plane" : "cmp_klane", s),
           "cmp_klane",
           {colours(s, 3), plane(doc, 4), Out{Format::Rgba32Float, s.w, s.h},
            parity::block(gpu::KlanePrm{k ? 1u : 0u}), parity::block(window(s, gpu::BACKDROP_OWN))},
           parity::g16(s.w),
           parity::g16(s.h),
           {}});
  }
  parity::hold(ctx, cases);
}

// The colour grid is four-dimensional, and its node count per axis is read from the parameter
// block. The node counts go from the smallest grid with an interval to interpolate in, two nodes,
// up to 17.
TEST(CompositeTwins, CmykDisplayMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const std::uint32_t nodes : {2u, 5u, 17u})
    for (const Size s : SIZES) {
      // Four axes of nodes with three values each: 2 nodes give 48 floats, 5 give 1875 and 17 give
      // 250563. The product is taken in size_t from its first factor on.
      const std::size_t size = std::size_t{nodes} * nodes * nodes * nodes * 3;
      // A grid one node short of its size: the last reads lie past its end.
      const auto grid = parity::noise(nodes == 5 ? size - 3 : size, 0.0f, 1.0f, nodes);
      cases.push_back({named("cmp_cmyk " + std::to_string(nodes) + " nodes", s),
                       "cmp_cmyk",
                       {colours(s, 1), plane(s, 2), Out{Format::Rgba32Float, s.w, s.h},
                        parity::block(gpu::CmykPrm{nodes}), parity::floats(grid)},
                       parity::g16(s.w),
                       parity::g16(s.h),
                       {}});
    }
  parity::hold(ctx, cases);
}

// The film tables are prepared on the CPU and handed to both sides as the same floats, so a
// difference comes from the kernel's arithmetic and not from the preparation.
TEST(CompositeTwins, ScanPositiveMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // `film` and `linear` choose the scan's table; `space` and `mode` choose the document's colour
  // conversion. The two pairs reach the kernel in separate buffers.
  struct Row {
    const char* what;
    std::uint8_t film;
    bool linear;
    std::uint8_t space, mode;
  } const rows[] = {
      {"colour negative in sRGB", 0, false, 0, document::MODE_RGB},
      {"slide, linear scan", 31, true, 0, document::MODE_RGB},
      {"a film of the table in another space", 5, false, 1, document::MODE_RGB},
      {"gray document", 0, false, 0, document::MODE_GRAY},
      {"Lab document", 12, false, 2, document::MODE_LAB},
  };
  std::vector<parity::Case> cases;
  for (const auto& r : rows)
    for (const Size s : SIZES) {
      // Fields not set here keep the defaults of scan::Scan. The setting has to be complete before
      // make(), since the table is taken from the prepared result.
      scan::Scan setting;
      setting.film = r.film;
      setting.linear = r.linear;
      const auto table = scan::PreparedScan::make(setting).gpu();
      cases.push_back({named(r.what, s),
                       "cmp_scan",
                       {parity::texture(Format::Rgba32Float, s.w + 3, s.h + 2, -0.1f, 1.1f, 4, 17),
                        Out{Format::Rgba32Float, s.w, s.h},
                        parity::block(gpu::composite::space_params(r.space, r.mode)),
                        parity::floats(table), parity::block(window(s, gpu::BACKDROP_OWN))},
                       parity::g16(s.w),
                       parity::g16(s.h),
                       {},
                       // exp2 and log2 differ in their last bits between the device and the C
                       // library; the space conversions on both sides of the scan and the film
                       // tables' steep slopes carry that up to a few 1e-5 on a rare texel.
                       1e-4f,
                       1e-4f});
    }
  parity::hold(ctx, cases);
}

// Two groups of cases run through the same kernel: the adjustment's stages switched by `on`, then
// the view of the grade's selection, which needs a second block in the parameter buffer.
TEST(CompositeTwins, AdjustmentMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // A table of n steps holds n + 1 values, one at each end. Three tone tables of 17 and five
  // curves of 33 make 51 + 165 = 216 floats in one buffer, and tone_n and curve_n in the block
  // must state the same counts.
  constexpr std::int32_t TONE_N = 16, CURVE_N = 32, GRADE = 5;
  // Tone and curve tables and a grade lattice of values in 0..1, the lattice a little past them.
  const auto tab = parity::noise(3 * (TONE_N + 1) + 5 * (CURVE_N + 1), 0.0f, 1.0f, 21);
  // Three values at each of 5 x 5 x 5 nodes, 375 floats. The block's grade_size has to be this
  // same GRADE.
  const auto grade = parity::noise(GRADE * GRADE * GRADE * 3, -0.05f, 1.05f, 22);
  // The scan's table is bound in every case, including those that leave the scan stage off,
  // because the kernel's slots stay the same.
  scan::Scan setting;
  setting.film = 5;
  const auto scn = scan::PreparedScan::make(setting).gpu();
  // 31 is five set bits, and the product moves them up to ON_CURVE0 and the four bits after it:
  // one switch for each of the five curve tables.
  const std::uint32_t curves = 31u * gpu::ON_CURVE0;
  const std::uint32_t cover = gpu::COVER_OWN_MASK | gpu::COVER_BASE_ALPHA | gpu::COVER_BASE_MASK;
  // `on` chooses the stages that run; `flags` governs coverage and the special inputs such as the
  // K plane or a film's start.
  struct Row {
    const char* what;
    std::uint32_t on, flags;
    std::int32_t blend;
    std::uint8_t mode, space;
    float grade_mix;
  } const rows[] = {
      {"tones, grade and curves", gpu::ON_TONE | gpu::ON_GRADE | curves, 0, 0, 0, 0, 1.0f},
      {"grade mixed in, multiply, covered", gpu::ON_GRADE, cover, 2, 0, 1, 0.6f},
      {"curves alone on a skipped stage", gpu::ON_SKIP | curves, 0, 12, 0, 0, 1.0f},
      {"scan only", gpu::ON_SCAN | gpu::ON_SCAN_ONLY, 0, 0, 0, 0, 1.0f},
      {"scan, tones and grade in another space", gpu::ON_SCAN | gpu::ON_TONE | gpu::ON_GRADE, 0, 24,
       0, 2, 1.0f},
      {"gray document", gpu::ON_TONE | curves, 0, 0, document::MODE_GRAY, 0, 1.0f},
      {"Lab document", gpu::ON_TONE | gpu::ON_GRADE | curves, 0, 5, document::MODE_LAB, 0, 1.0f},
      {"CMYK document", gpu::ON_TONE | curves, 0, 0, document::MODE_CMYK, 0, 1.0f},
      {"the K plane", gpu::ON_TONE | curves, gpu::ADJUST_K_PLANE, 0, document::MODE_CMYK, 0, 1.0f},
      {"a film's start", gpu::ON_TONE | gpu::ON_GRADE | curves, gpu::ADJUST_FILM_START, 0, 0, 1,
       1.0f},
      {"a film's start in Lab", gpu::ON_TONE | curves, gpu::ADJUST_FILM_START, 0,
       document::MODE_LAB, 0, 1.0f},
  };
  std::vector<parity::Case> cases;
  for (const auto& r : rows)
    for (const Size s : {Size{1, 1}, Size{37, 21}}) {
      // A new block for each case, so no field carries over from the row before. The slider values
      // are the same throughout, some positive and some negative; the row decides which stages use
      // them.
      gpu::AdjustPrm prm;
      prm.blend = r.blend;
      prm.opacity = 0.85f;
      prm.flags = r.flags;
      prm.on = r.on;
      prm.contrast = 1.2f;
      prm.highlights = -0.4f;
      prm.shadows = 0.3f;
      prm.whites = 0.2f;
      prm.blacks = -0.25f;
      prm.vibrance = 0.3f;
      prm.saturation = -0.2f;
      prm.grade_size = GRADE;
      prm.grade_mix = r.grade_mix;
      prm.tone_n = TONE_N;
      prm.curve_n = CURVE_N;
      prm.spaces = gpu::composite::space_params(r.space, r.mode);
      const Size doc{s.w + 3, s.h + 2};
      // The slots run source, document-sized plane, second colours, part-sized plane, output,
      // block, tone and curve tables, grade, scan and window. The selection cases below must
      // follow the same order.
      cases.push_back({named(r.what, s),
                       "cmp_adjust",
                       {colours(s, 1), plane(doc, 2), colours(s, 3), plane(s, 4),
                        Out{Format::Rgba32Float, s.w, s.h}, parity::block(prm), parity::floats(tab),
                        parity::floats(grade), parity::floats(scn),
                        parity::block(window(s, gpu::BACKDROP_OWN))},
                       parity::g16(s.w),
                       parity::g16(s.h),
                       {},
                       // The space conversions' exp2 and log2 differ in their last bits between
                       // the device and the C library; the noise tables' steep slopes (up to 16)
                       // carry that to about 2e-5.
                       1e-4f,
                       1e-4f});
    }
  // The grade selection's view: the qualifier's block follows the adjustment's in its buffer.
  struct MatteRow {
    // One selection of hues: its half width, the display curve's power, whether it is inverted,
    // and the adjustment's coverage flags.
    const char* what;
    std::uint8_t mode, space;
    float half_width, power, inverted;
    std::uint32_t flags;
  } const mattes[] = {
      {"selection of a hue", 0, 0, 40.0f, 0.0f, 0.0f, 0},
      {"selection under its mask, inverted", 0, 0, 25.0f, 0.0f, 1.0f, gpu::COVER_OWN_MASK},
      {"selection of all hues in another space", 0, 2, 180.0f, 1.8f, 0.0f, 0},
      {"selection in a Lab document", document::MODE_LAB, 0, 60.0f, 0.0f, 0.0f, 0},
  };
  for (const auto& r : mattes)
    for (const Size s : {Size{1, 1}, Size{37, 21}}) {
      // Fields left out here, such as blend and the grade's size, keep the block's defaults.
      // ON_MATTE is what asks for the selection's view in place of the adjusted colours.
      gpu::AdjustPrm prm;
      prm.opacity = 0.85f;
      prm.flags = r.flags;
      prm.on = gpu::ON_TONE | gpu::ON_MATTE;
      prm.contrast = 1.2f;
      prm.shadows = 0.3f;
      prm.tone_n = TONE_N;
      prm.curve_n = CURVE_N;
      prm.spaces = gpu::composite::space_params(r.space, r.mode);
      gpu::MattePrm m;
      m.on = 1.0f;
      // With a centre of 30, a half width of 40 reaches from -10 to 70, so the selection crosses
      // the zero of the hue circle; 180 takes in the whole circle.
      m.hue = 30.0f;
      m.half_width = r.half_width;
      m.chroma_low = 0.1f, m.chroma_high = 0.8f;
      m.lightness_low = 0.2f, m.lightness_high = 0.9f;
      m.softness = 0.4f;
      m.inverted = r.inverted;
      m.power = r.power;
      // Each row of three sums to 1, for instance 1.2 - 0.15 - 0.05, so equal channels stay equal
      // through the matrix while the other colours shift.
      m.to_srgb = {1.2f, -0.15f, -0.05f, -0.05f, 1.1f, -0.05f, 0.0f, -0.05f, 1.05f};
      // A power of 0 in the row marks the sRGB curve; the one row with 1.8 takes the power curve
      // instead.
      m.is_srgb = r.power == 0.0f ? 1.0f : 0.0f;
      // The two blocks go into one buffer end to end, adjustment first. The selection's fields are
      // found by their distance from the start, so the order matters and the adjustment's block
      // must be whole before the other is appended.
      parity::Bytes both = parity::block(prm);
      const parity::Bytes tail = parity::block(m);
      both.bytes.insert(both.bytes.end(), tail.bytes.begin(), tail.bytes.end());
      const Size doc{s.w + 3, s.h + 2};
      cases.push_back(
          {named(r.what, s),
           "cmp_adjust",
           {colours(s, 5), plane(doc, 6), colours(s, 7), plane(s, 8),
            Out{Format::Rgba32Float, s.w, s.h}, both, parity::floats(tab), parity::floats(grade),
            parity::floats(scn), parity::block(window(s, gpu::BACKDROP_OWN))},
           parity::g16(s.w),
           parity::g16(s.h),
           {},
           1e-4f,
           1e-4f});
    }
  parity::hold(ctx, cases);
}

// Four modes, three powers, two pipelines and three sizes are crossed in full, 72 cases.
TEST(CompositeTwins, DisplayFormMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // Linear sRGB from D50 XYZ, row by row.
  const std::array<float, 9> from_xyz = {3.1339f, -1.6169f, -0.4906f, -0.9788f, 1.9161f,
                                         0.0335f, 0.0719f,  -0.2290f, 1.4052f};
  std::vector<parity::Case> cases;
  for (const int mode : {0, 1, 2, 3})
    for (const float power : {0.0f, 2.2f, 1.8f})
      for (const bool fixed : {true, false})
        for (const Size s : SIZES) {
          // Mode and power are floats in this block. The fixed pipeline gets the mode a second
          // time as an integer constant, and both must name the same mode.
          gpu::SpacePrm prm;
          prm.mode = float(mode);
          prm.power = power;
          prm.from_xyz = from_xyz;
          cases.push_back({named("mode " + std::to_string(mode) + " power " +
                                     std::to_string(power) + (fixed ? " fixed" : ""),
                                 s),
                           "cmp_to_rgb",
                           {colours(s, 3), Out{Format::Rgba32Float, s.w, s.h}, parity::block(prm)},
                           parity::g16(s.w),
                           parity::g16(s.h),
                           fixed ? std::vector<std::int32_t>{mode} : std::vector<std::int32_t>{},
                           // pow differs in its last bits between the device and the C library.
                           2e-6f,
                           2e-6f});
        }
  parity::hold(ctx, cases);
}

// The scales cover no reduction at all, fractional ones, one that shrinks the width only, and
// outputs that are no whole fraction of their source.
TEST(CompositeTwins, ReductionMatchesItsKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // Source size first, then output size. {64, 48} to {17, 48} leaves the vertical scale at exactly
  // 1.
  struct Row {
    Size source;
    Size out;
  } const rows[] = {
      {{1, 1}, {1, 1}},     {{37, 21}, {37, 21}},   {{37, 21}, {10, 6}},
      {{64, 48}, {17, 48}}, {{200, 130}, {33, 19}}, {{5, 3}, {2, 2}},
  };
  std::vector<parity::Case> cases;
  for (const auto& r : rows) {
    // Source texels per output texel on each axis: 37x21 to 10x6 gives 3.7 and 3.5. The division
    // is done in double and rounded to float once.
    const gpu::ReducePrm prm{float(double(r.source.w) / r.out.w),
                             float(double(r.source.h) / r.out.h)};
    cases.push_back(
        {named(named("reduce", r.source), r.out),
         "reduce",
         {colours(r.source, 8), Out{Format::Rgba32Float, r.out.w, r.out.h}, parity::block(prm)},
         parity::g16(r.out.w),
         parity::g16(r.out.h),
         {},
         // Sums over up to forty texels: the device may fuse their multiply-adds.
         1e-5f,
         1e-5f});
  }
  parity::hold(ctx, cases);
}

// [SECTION] inputs the parity tables cannot state: 16-bit layers and buffers written

// A host texture of a 16-bit format holding round(v 65535) of the values, as layer records are.
gpu::Texture unorm16(gpu::GpuContext& c, Size s, Format f, const std::vector<float>& values) {
  // A device that cannot make the texture ends here with a recorded failure and an empty texture.
  // EXPECT is used with a return because gtest's ASSERT macros need a function returning void.
  auto t = gpu::hal::create_host_texture(*c.device, s.w, s.h, f);
  EXPECT_TRUE(t) << "a 16-bit host texture";
  if (!t) return {};
  gpu::Texture out(std::move(t), s.w, s.h, f);
  // The values are written straight into the texture's own memory, so this pointer is good only
  // while `out` holds the texture.
  const auto texels = gpu::transfer::host_texels(c, out);
  EXPECT_TRUE(texels && *texels);
  // One channel for a mask, four for a layer. `values` must hold w * h * ch floats, packed without
  // row gaps.
  const std::size_t ch = f == Format::R16Unorm ? 1 : 4;
  for (std::uint32_t y = 0; y < s.h; ++y) {
    // row_pitch counts bytes and may be larger than the row's texels, so each row is found from
    // the pitch on the byte pointer and only then seen as 16-bit values.
    auto* row = reinterpret_cast<std::uint16_t*>(texels->data + y * texels->row_pitch);
    for (std::size_t i = 0; i < s.w * ch; ++i) {
      const float v = std::clamp(values[y * s.w * ch + i], 0.0f, 1.0f);
      // Rounded to the nearest step, halves away from zero: 0.5 becomes 32767.5 and is stored as
      // 32768.
      row[i] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
    }
  }
  return out;
}

// One dispatch on the engine asked; the twin must run when native.
void run_on(gpu::ContextRef ctx, std::string_view kernel, std::span<const gpu::Binding> bindings,
            std::uint32_t gx, std::uint32_t gy, std::span<const std::int32_t> fixed, bool native) {
  // The switch belongs to the context, which all helpers share, so the caller's setting is kept
  // and put back after the dispatch.
  const bool was = ctx->native;
  ctx->native = native;
  // Read before the batch, as the check below compares against the count from before this
  // dispatch.
  const std::uint64_t before = gpu::native::twin_runs();
  {
    // Recording and submitting both happen while the switch is set, and the inner scope ends the
    // batch before the switch is put back.
    gpu::Batch batch(ctx);
    gpu::run(batch, kernel, bindings, gx, gy, fixed);
    batch.submit();
  }
  ctx->native = was;
  // Without this check a twin that was passed over for the device's kernel would have the device
  // compared with itself, and the test would pass having shown nothing.
  if (native) {
    EXPECT_GT(gpu::native::twin_runs(), before) << "the twin of " << kernel << " ran";
  }
}

// Runs one kernel into a new texture and returns its floats. The bindings are taken by value, so
// replacing the output's slot leaves the caller's list as it was, ready for the other engine's
// run.
std::vector<float> frame_of(gpu::ContextRef ctx, std::string_view kernel,
                            std::vector<gpu::Binding> bindings, std::size_t out_at, Size s,
                            std::span<const std::int32_t> fixed, bool native) {
  // Both engines start from the same -7 in every channel, a value far from the 0..1 inputs. A
  // texel that only one of them writes then shows up as a large difference.
  const gpu::Texture out = dev_test::upload(*ctx, s.w, s.h, Format::Rgba32Float,
                                            std::vector<float>(std::size_t{s.w} * s.h * 4, -7.0f));
  bindings[out_at] = gpu::write(out);
  run_on(ctx, kernel, bindings, parity::g16(s.w), parity::g16(s.h), fixed, native);
  return dev_test::download(*ctx, out);
}

// The difference must be within the tolerance for a value to pass, so NaN counts as bad, even on
// both sides, and so do two equal infinities, whose difference is NaN. The callers therefore feed
// values in 0..1 only.
void expect_near_all(const std::vector<float>& device, const std::vector<float>& native,
                     float tolerance) {
  ASSERT_EQ(device.size(), native.size());
  // Every bad value is counted, but only the first five are printed, so a frame that is wrong
  // throughout still gives a short log.
  std::size_t bad = 0;
  for (std::size_t i = 0; i < device.size(); ++i)
    if (!(std::fabs(device[i] - native[i]) <= tolerance) && ++bad <= 5)
      ADD_FAILURE() << "value " << i << ": device " << device[i] << ", native " << native[i];
  EXPECT_EQ(bad, 0u);
}

// The parity tables describe their inputs as floats, so the 16-bit textures are made by hand here
// and each kernel is run once per engine through frame_of.
TEST(CompositeTwins, SixteenBitLayersAndMasksReadAsTheDeviceReadsThem) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->unorm16) GTEST_SKIP() << "the device has no 16-bit textures";
  for (const Size s : SIZES) {
    SCOPED_TRACE(named("16-bit", s));
    const Size doc{s.w + 3, s.h + 2};
    // Plain values in 0..1 with no special count asked for, since the comparison used here cannot
    // accept NaN or infinities.
    const auto backdrop = parity::texture(Format::Rgba32Float, s.w, s.h, 0.0f, 1.0f, 1);
    const gpu::Texture bd = dev_test::upload(*ctx, s.w, s.h, Format::Rgba32Float, backdrop.values);
    // The layer and mask cover the document and the second layer just the part, so 16-bit reads
    // are tested both with the window's offset and without it.
    const gpu::Texture layer = unorm16(*ctx, doc, Format::Rgba16Unorm,
                                       parity::noise(std::size_t{doc.w} * doc.h * 4, 0, 1, 2));
    const gpu::Texture second =
        unorm16(*ctx, s, Format::Rgba16Unorm, parity::noise(std::size_t{s.w} * s.h * 4, 0, 1, 3));
    const gpu::Texture mask =
        unorm16(*ctx, doc, Format::R16Unorm, parity::noise(std::size_t{doc.w} * doc.h, 0, 1, 4));
    const auto& ph = ctx->placeholders();
    const auto win = gpu::params_buffer(*ctx, window(s, gpu::BACKDROP_OWN));
    const std::uint32_t flags = gpu::COVER_OWN_MASK | gpu::COVER_BASE_ALPHA | gpu::COVER_BASE_MASK;
    // The order is that of the float cases in the mode test. One mask serves as both the layer's
    // and the base's, and slot 6 holds a texture only until frame_of puts the output there.
    const std::vector<gpu::Binding> over = {
        gpu::read(bd),
        gpu::read(layer),
        gpu::read(mask),
        gpu::read(second),
        gpu::read(mask),
        gpu::read(ph.second),
        gpu::read(bd),  // the output's place
        gpu::buffer(gpu::params_buffer(*ctx, gpu::OverPrm{13, 0.9f, flags})),
        gpu::buffer(win)};
    // The same mode and flags as in the block above; the fixed pipeline takes them from here, so
    // the two must agree.
    const std::array<std::int32_t, 3> fixed = {13, std::int32_t(flags), gpu::BACKDROP_OWN};
    // 16-bit steps are 1.5e-5 apart; their conversions to float agree to a few units of 1e-7.
    expect_near_all(frame_of(ctx, "cmp_over", over, 6, s, fixed, false),
                    frame_of(ctx, "cmp_over", over, 6, s, fixed, true), 1e-6f);
    std::vector<gpu::Binding> layers = {gpu::read(bd), gpu::read(layer), gpu::read(second)};
    // Two layers are real and six slots are filled, which puts the output at slot 9, the index
    // passed to frame_of below.
    for (int k = 2; k < 8; ++k) layers.push_back(gpu::read(ph.first));
    layers.push_back(gpu::read(bd));
    // The six entries not given are zero.
    const std::array<float, 8> opacity = {0.8f, 0.6f};
    layers.push_back(gpu::buffer(gpu::params_buffer(*ctx, std::span<const float>(opacity))));
    layers.push_back(gpu::buffer(win));
    // Two layers, the part's own backdrop, then modes 0 and 11 for the lower and upper layer.
    const std::array<std::int32_t, 4> stack = {2, gpu::BACKDROP_OWN, 0, 11};
    expect_near_all(frame_of(ctx, "cmp_layers", layers, 9, s, stack, false),
                    frame_of(ctx, "cmp_layers", layers, 9, s, stack, true), 1e-6f);
  }
}

// A storage buffer of `words` zeros, written by the kernel on the engine asked, read back.
std::vector<std::uint32_t> buffer_of(gpu::ContextRef ctx, std::string_view kernel,
                                     const gpu::Texture& src, std::size_t words,
                                     std::shared_ptr<gpu::hal::Buffer> prm, std::uint32_t gx,
                                     std::uint32_t gy, bool native) {
  // The zeros give both engines the same start, so a word that one of them leaves alone compares
  // as 0 and not as leftover memory.
  const std::vector<std::byte> zeros(words * 4);
  auto out =
      ctx->device->create_buffer_init(zeros, gpu::hal::BUFFER_STORAGE | gpu::hal::BUFFER_COPY_SRC);
  const gpu::Binding bindings[] = {gpu::read(src), gpu::buffer(out), gpu::buffer(std::move(prm))};
  run_on(ctx, kernel, bindings, gx, gy, {}, native);
  const auto floats = gpu_test::read_buffer(*ctx, out, words);
  std::vector<std::uint32_t> bits(words);
  // The read-back comes as floats, but the words are integers or arbitrary bits. Copying the bits
  // lets the caller compare exactly, whereas as floats a NaN pattern would differ from itself and
  // -0 would equal 0.
  std::memcpy(bits.data(), floats.data(), words * 4);
  return bits;
}

// A half-float texture of the values in host memory, each rounded toward zero (infinities and NaN
// kept).
gpu::Texture half_texture(gpu::GpuContext& c, Size size, const std::vector<float>& values) {
  // Each float is converted through its bits. The result has one half per value in the same order,
  // so `values` must hold four per texel.
  std::vector<std::uint16_t> halves;
  for (const float f : values) {
    const auto b = std::bit_cast<std::uint32_t>(f);
    // The sign moves from bit 31 to bit 15, and x keeps the magnitude. Magnitude bits order as the
    // numbers do, so the range checks below are integer comparisons.
    const std::uint32_t sign = (b >> 16) & 0x8000u, x = b & 0x7fffffffu;
    // NaN has to be tested first, as the next branch would make it infinity. In the normal range
    // the exponent's bias drops by 112, from 127 to 15, and 13 mantissa bits are cut: 1.0 is
    // 0x3f800000 and becomes 0x3c00, and 65535 becomes 0x7bff, the largest finite half. Below
    // 2^-14 the count of 2^-24 steps is the half itself: 2^-15 gives 512, or 0x200.
    std::uint32_t h = 0;
    if (x > 0x7f800000u)
      h = 0x7e00u;
    else if (x >= 143u << 23)  // 2^16 and beyond, infinity among them
      h = 0x7c00u;
    else if (x < 113u << 23)  // below 2^-14: a multiple of 2^-24
      h = static_cast<std::uint32_t>(std::bit_cast<float>(x) * 16777216.0f);
    else
      h = (x - (112u << 23)) >> 13;
    // The sign is put back last, so negative zero, infinities and NaN keep theirs.
    halves.push_back(static_cast<std::uint16_t>(h | sign));
  }
  // In host memory, as the view makes its images on a CPU device: the twin reads only those.
  gpu::Texture t(gpu::hal::create_host_texture(*c.device, size.w, size.h, Format::Rgba16Float),
                 size.w, size.h, Format::Rgba16Float);
  // The source rows are packed: four halves of two bytes, eight bytes a texel.
  c.device->write_texture(t.handle(), 0, 0, size.w, size.h, std::as_bytes(std::span(halves)),
                          std::uint64_t{size.w} * 8);
  return t;
}

// Both kernels write a storage buffer of words, and their results are compared exactly, with no
// tolerance.
TEST(CompositeTwins, HistogramAndGatherMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // `step` is the distance between samples. The histogram skips by it on both axes, the gathering
  // along the texels counted row by row.
  struct Row {
    Size size;
    std::uint32_t step;
  } const rows[] = {{{1, 1}, 1}, {{37, 21}, 1}, {{37, 21}, 4}, {{200, 130}, 7}, {{64, 48}, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(named("histogram", r.size) + " step " + std::to_string(r.step));
    const auto in = colours(r.size, 5);
    const gpu::Texture src = dev_test::upload(*ctx, r.size.w, r.size.h, in.format, in.values);
    // The block carries the row's step as it stands, 0 included, while the group counts below are
    // sized with a step of at least 1.
    const auto prm = gpu::params_buffer(*ctx, gpu::HistogramPrm{float(r.step)});
    const std::uint32_t step = std::max(r.step, 1u);
    // Samples per axis, rounded up so that the last partial step counts: 37 texels at step 4 give
    // 10 samples, and 21 give 6.
    const std::uint32_t gx = parity::g16((r.size.w + step - 1) / step);
    const std::uint32_t gy = parity::g16((r.size.h + step - 1) / step);
    EXPECT_EQ(buffer_of(ctx, "histogram", src, 1024, prm, gx, gy, false),
              buffer_of(ctx, "histogram", src, 1024, prm, gx, gy, true));
    // The view's reduced image, which the side panel counts, is of half floats.
    const gpu::Texture half = half_texture(*ctx, r.size, in.values);
    EXPECT_EQ(buffer_of(ctx, "histogram", half, 1024, prm, gx, gy, false),
              buffer_of(ctx, "histogram", half, 1024, prm, gx, gy, true));
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(named("gather_plane", r.size) + " step " + std::to_string(r.step));
    const auto in = plane(r.size, 6);
    const gpu::Texture src = dev_test::upload(*ctx, r.size.w, r.size.h, in.format, in.values);
    const std::uint32_t step = std::max(r.step, 1u);
    // Every step-th texel of the whole plane, rounded up: 200x130 at step 7 has 26000 texels and
    // gives 3715 samples.
    const std::uint32_t count = (r.size.w * r.size.h + step - 1) / step;
    const auto prm =
        gpu::params_buffer(*ctx, gpu::GatherPrm{float(r.size.w), float(step), float(count)});
    // 256 samples a group: 3715 need 15 groups, which have room for 3840. The last group thus
    // reaches past the count, and the extra word in the buffer shows whether anything is written
    // there.
    const std::uint32_t groups = (count + 255) / 256;
    // One word more than the samples: nothing is written past them.
    EXPECT_EQ(buffer_of(ctx, "gather_plane", src, count + 1, prm, groups, 1, false),
              buffer_of(ctx, "gather_plane", src, count + 1, prm, groups, 1, true));
  }
}

// An 8-bit view in host memory, as the screen makes it, after one "present" on the engine asked.
std::vector<std::uint8_t> view_of(gpu::ContextRef ctx, const gpu::Texture& src,
                                  const gpu::PresentPrm& prm, Size view, bool native,
                                  color::WorkingSpace space = color::WorkingSpace::Srgb) {
  // The engine that runs must not change what is drawn into, so each call makes a view of its own.
  // If that fails, the failure is already recorded, and the empty result cannot let the test pass.
  auto made = gpu::hal::create_host_texture(*ctx->device, view.w, view.h, Format::Rgba8Unorm);
  EXPECT_TRUE(made) << "an 8-bit host texture";
  if (!made) return {};
  const gpu::Texture out(std::move(made), view.w, view.h, Format::Rgba8Unorm);
  const auto texels = gpu::transfer::host_texels(*ctx, out);
  EXPECT_TRUE(texels && *texels);
  // Each byte starts as 0x5a, so texels outside the drawn part can be seen to keep their value,
  // and a missed texel inside it differs from the other engine's.
  for (std::uint32_t y = 0; y < view.h; ++y)
    std::memset(texels->data + y * texels->row_pitch, 0x5a, std::size_t{view.w} * 4);
  // The decoding table follows the working space, while the encoding table is the same for all of
  // them. A caller that passes a space must fill the block's matrix and fit for the same one.
  const auto dec = gpu::params_buffer(*ctx, color::display_tables(space).dec);
  const auto enc = gpu::params_buffer(*ctx, color::encode_table());
  const gpu::Binding bindings[] = {gpu::read(src), gpu::write(out),
                                   gpu::buffer(gpu::params_buffer(*ctx, prm)), gpu::buffer(dec),
                                   gpu::buffer(enc)};
  // The groups cover the whole view even when the block asks for a part, so keeping to the part is
  // left to the kernel.
  run_on(ctx, "present", bindings, parity::g16(view.w), parity::g16(view.h), {}, native);
  // The host memory is asked for again after the dispatch, so that what is read is the finished
  // image.
  const auto after = gpu::transfer::host_texels(*ctx, out);
  // Rows are packed without the pitch's gaps, so the comparison sees texels only and a byte's
  // index divided by four is its texel.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t y = 0; y < view.h; ++y) {
    const auto* row = after->data + y * after->row_pitch;
    for (std::size_t i = 0; i < std::size_t{view.w} * 4; ++i)
      bytes.push_back(std::to_integer<std::uint8_t>(row[i]));
  }
  return bytes;
}

// Views the same byte for byte, or within `steps` 8-bit steps.
void expect_bytes_near(const std::vector<std::uint8_t>& device,
                       const std::vector<std::uint8_t>& native, int steps) {
  // A difference in length ends this helper only; the calling test goes on with its next view.
  ASSERT_EQ(device.size(), native.size());
  // As with the floats, all bad bytes are counted and five are printed. Byte 150 of a view 37 wide
  // is texel 37, the first of the second row.
  std::size_t bad = 0;
  for (std::size_t i = 0; i < device.size(); ++i)
    if (std::abs(int(device[i]) - int(native[i])) > steps && ++bad <= 5)
      ADD_FAILURE() << "byte " << i << " (texel " << i / 4 << "): device " << int(device[i])
                    << ", native " << int(native[i]);
  EXPECT_EQ(bad, 0u) << "of " << device.size() << " bytes";
}

// Each source is drawn in sRGB for every row, whole and in part, with bytes required to be equal.
// It is then drawn for three wider spaces, where one 8-bit step is allowed.
TEST(CompositeTwins, PresentMatchesItsKernelInEverySamplingAndMap) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // `span` is the number of source texels per view texel. At 2.5 from -3.5, 37 columns reach to
  // 89, so the view passes both the left and the right edge of the source, which is 80 wide.
  // `clip` picks a clipping map and `shown` a single plane, with 0 for neither.
  struct Row {
    const char* what;
    Size view;
    float origin_x, origin_y, span;
    std::int32_t sampling, clip, shown;
  } const rows[] = {
      {"mean 1:1", {37, 21}, 0.0f, 0.0f, 1.0f, gpu::PRESENT_MEAN, 0, 0},
      {"mean of 2.5 off the edge", {37, 21}, -3.5f, 2.25f, 2.5f, gpu::PRESENT_MEAN, 0, 0},
      {"mean of 3.3", {64, 48}, 1.0f, -1.0f, 3.3f, gpu::PRESENT_MEAN, 0, 0},
      {"mean one pixel", {1, 1}, 0.0f, 0.0f, 7.0f, gpu::PRESENT_MEAN, 0, 0},
      {"smooth", {64, 48}, -2.25f, 3.5f, 0.7f, gpu::PRESENT_SMOOTH, 0, 0},
      {"squares", {64, 48}, 5.0f, -4.75f, 0.3f, gpu::PRESENT_SQUARES, 0, 0},
      {"whites clipped",
       {37, 21},
       0.0f,
       0.0f,
       1.5f,
       gpu::PRESENT_MEAN,
       gpu::PRESENT_CLIP_WHITES,
       0},
      {"blacks clipped",
       {37, 21},
       0.0f,
       0.0f,
       0.6f,
       gpu::PRESENT_SMOOTH,
       gpu::PRESENT_CLIP_BLACKS,
       0},
      {"gray plane", {37, 21}, 0.0f, 0.0f, 1.25f, gpu::PRESENT_MEAN, 0, 1},
      {"green against white", {37, 21}, 0.5f, 0.5f, 0.9f, gpu::PRESENT_SMOOTH, 0, 3},
      {"blue against white", {37, 21}, 0.0f, 0.0f, 2.0f, gpu::PRESENT_MEAN, 0, 4},
  };
  const Size source{80, 60};
  // Colours in 0..1 with their alphas, then with clipped values, NaN and infinities, and those
  // as half floats (the reduced view's format).
  for (const int form : {0, 1, 2}) {
    const bool special = form > 0;
    const auto in = special ? colours(source, 9)
                            : parity::texture(Format::Rgba32Float, source.w, source.h, 0, 1, 9);
    // The half-float form reuses the special values of the second one, so it differs from that in
    // format and precision and not in content.
    const gpu::Texture src = form == 2
                                 ? half_texture(*ctx, source, in.values)
                                 : dev_test::upload(*ctx, source.w, source.h, in.format, in.values);
    for (const auto& r : rows) {
      SCOPED_TRACE(named(r.what, r.view) + (special ? " special" : "") +
                   (form == 2 ? " half" : ""));
      gpu::PresentPrm prm;
      prm.clip_map = r.clip;
      prm.origin_x = r.origin_x;
      prm.origin_y = r.origin_y;
      prm.span = r.span;
      prm.width = float(source.w);
      prm.height = float(source.h);
      prm.sampling = r.sampling;
      prm.what = r.shown;
      // The device's view is the expected side and the twin's the actual one. Bytes are compared
      // here, so NaN in the source is no obstacle to an exact match.
      EXPECT_EQ(view_of(ctx, src, prm, r.view, false), view_of(ctx, src, prm, r.view, true));
      // A part of the view, reaching past its right edge: the texels outside it stay as they
      // were, those inside as the whole view draws them.
      prm.part_x = std::min<std::int32_t>(3, std::int32_t(r.view.w) - 1);
      prm.part_y = std::min<std::int32_t>(2, std::int32_t(r.view.h) - 1);
      // The part is as wide as the view and starts at 3, so in a view 37 wide it ends at column
      // 40, three past the edge. Its nine rows begin at row 2 and leave the lower rows of the
      // larger views untouched.
      prm.part_width = std::int32_t(r.view.w);
      prm.part_height = 9;
      EXPECT_EQ(view_of(ctx, src, prm, r.view, false), view_of(ctx, src, prm, r.view, true))
          << "part";
    }
    // Views of the other working spaces, through their tables and the gamut fit into sRGB, with
    // and without the gamut warning. The fit's cube roots and powers (exp2 and log2) differ in
    // their last bits between the device and the C library, which moves a rare texel across an
    // 8-bit step: one step is allowed there.
    for (const auto space : {color::WorkingSpace::AdobeRgb, color::WorkingSpace::ProPhoto,
                             color::WorkingSpace::DisplayP3})
      for (const bool warning : {false, true})
        for (const auto& r : rows) {
          // Single planes and clipping maps are left to the sRGB pass above; six rows remain, for
          // 36 comparisons per source form.
          if (r.shown != 0 || r.clip != 0) continue;
          SCOPED_TRACE(named(r.what, r.view) + " in space " + std::to_string(int(space)) +
                       (warning ? " warning" : "") + (special ? " special" : ""));
          gpu::PresentPrm prm;
          prm.convert = 1;
          prm.gamut_warning = warning ? 1 : 0;
          // The matrix, the fit and the tables view_of binds all come from the same `space`.
          // Mixing two spaces would give both engines the same wrong colours, and the comparison
          // would not notice.
          prm.to_srgb = color::space_matrix(space, color::WorkingSpace::Srgb).m;
          prm.fit = gpu::block_from<gpu::GamutFitPrm>(color::display_tables(space).fit.gpu_block());
          prm.origin_x = r.origin_x;
          prm.origin_y = r.origin_y;
          prm.span = r.span;
          prm.width = float(source.w);
          prm.height = float(source.h);
          prm.sampling = r.sampling;
          expect_bytes_near(view_of(ctx, src, prm, r.view, false, space),
                            view_of(ctx, src, prm, r.view, true, space), 1);
        }
  }
}

}  // namespace
}  // namespace composite_twins_test
