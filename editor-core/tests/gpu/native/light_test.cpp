// The light family's twins against their kernels: fringes, dehaze, black and white, the view
// warp and the local masks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/fringes.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/develop/warp_params.hpp"
#include "gpu/native/light_common.hpp"
#include "gpu/native/parity.hpp"

namespace light_parity {

using gpu::Format;
using parity::Bind;
using parity::Case;
using parity::In;
using parity::Out;

std::string size_name(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Sizes every per-pixel kernel is held at: one texel, odd sides that are no multiple of a
// workgroup, and a typical tile.
constexpr std::pair<std::uint32_t, std::uint32_t> SIZES[] = {{1, 1}, {37, 21}, {64, 48}};

// Any bytes as a buffer binding (lists of floats or words, blocks with parts after them).
template <class T>
parity::Bytes raw(std::span<const T> v) {
  parity::Bytes out;
  out.bytes.resize(v.size_bytes());
  std::memcpy(out.bytes.data(), v.data(), v.size_bytes());
  return out;
}

// The twins' cube root and gamma take their powers from tables: held to the library's pow over
// every exponent of a normal float and across each mantissa's table points.
TEST(LightTwins, TablePowersMatchTheLibrary) {
  for (const double p : {1.0 / 3.0, static_cast<double>(1.0f / 2.2f)}) {
    const gpu::native::light_twin::Power power(p);
    float worst = 0.0f;
    for (float x = 1.2e-38f; x < 3.0e38f; x *= 1.0007f) {
      const double want = std::pow(static_cast<double>(x), p);
      const float got = power.of(x);
      worst = std::max(worst, static_cast<float>(std::fabs(got - want) / want));
    }
    EXPECT_LT(worst, 3e-7f) << "x^" << p;
  }
}

TEST(LightTwins, FringeKernelsMatch) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using namespace gpu::develop;
  const auto& mats = fringe_matrices();
  FringeLabPrm lab;
  std::copy(mats.begin(), mats.begin() + 9, lab.to_lms.begin());
  FringeApplyPrm apply;
  apply.around_from = defringe::AROUND_FROM;
  apply.around_to = defringe::AROUND_TO;
  std::copy(mats.begin() + 9, mats.end(), apply.from_lms.begin());
  const FringeMaskPrm mask{
      60.0f, 305.0f, 70.0f, 45.0f, 145.0f, 60.0f, defringe::CHROMA_FROM, defringe::CHROMA_TO};
  std::vector<Case> cases;
  for (const auto& [w, h] : SIZES) {
    const std::string n = size_name(w, h);
    const auto gx = parity::g16(w), gy = parity::g16(h);
    // The cube roots of Oklab: the device takes them as exp2(log2(x) / 3).
    cases.push_back(
        {"fringe_lab " + n,
         "fringe_lab",
         {parity::texture(Format::Rgba32Float, w, h, -0.2f, 1.5f, w, 7),
          Out{Format::Rgba32Float, w, h}, Out{Format::R32Float, w, h}, parity::block(lab)},
         gx,
         gy,
         {},
         2e-6f,
         4e-6f});
    cases.push_back(
        {"fringe_span " + n,
         "fringe_span",
         {parity::texture(Format::R32Float, w, h, 0.0f, 0.6f, w, 11),
          parity::texture(Format::R32Float, w, h, -0.3f, 0.0f, h, 13), Out{Format::R32Float, w, h},
          parity::block(FringeSpanPrm{defringe::SPAN_FROM, defringe::SPAN_TO})},
         gx,
         gy,
         {},
         0.0f,
         0.0f});
    // Lab with chroma about the gate and hues all round; near values up to 1.
    In labs = parity::texture(Format::Rgba32Float, w, h, -0.12f, 0.12f, 3, 9);
    for (std::size_t i = 0; i < labs.values.size(); i += 4) labs.values[i] = 0.5f;
    // Near strong contrast or not at all (a third of the plane 0, as flat parts of a photo).
    In near = parity::texture(Format::R32Float, w, h, -0.6f, 1.2f, 5, 17);
    for (float& v : near.values) v = v < 0.0f ? 0.0f : v;
    // atan's and the hue window's arithmetic: a few ulps of the hue move the feather's edge.
    cases.push_back({"fringe_mask " + n,
                     "fringe_mask",
                     {labs, near, Out{Format::Rgba32Float, w, h}, Out{Format::Rgba32Float, w, h},
                      parity::block(mask)},
                     gx,
                     gy,
                     {},
                     2e-5f,
                     2e-5f});
    In masks = parity::texture(Format::Rgba32Float, w, h, -0.4f, 1.2f, 8, 0);
    In around = parity::texture(Format::Rgba32Float, w, h, -0.1f, 0.4f, 9, 23);
    for (const float view : {0.0f, 1.0f}) {
      FringeApplyPrm p = apply;
      p.view = view;
      // The view's angles come from the device's cos and sin.
      cases.push_back({"fringe_apply view " + std::to_string(int(view)) + " " + n,
                       "fringe_apply",
                       {parity::texture(Format::Rgba32Float, w, h, -0.1f, 1.3f, 4, 19), labs,
                        around, masks, Out{Format::Rgba32Float, w, h}, parity::block(p)},
                       gx,
                       gy,
                       {},
                       2e-6f,
                       4e-6f});
    }
  }
  // The largest within r: radii 0, typical ones, and one past the row; both signs; planes with
  // NaN and infinities; a block that reaches past the texture (read as 0 there).
  struct MaxCase {
    std::uint32_t w, h, r;
    float sign;
    std::uint32_t block_w, block_h;
  };
  const MaxCase maxes[] = {{1, 1, 1, 1.0f, 1, 1},      {37, 21, 0, 1.0f, 37, 21},
                           {37, 21, 3, -1.0f, 37, 21}, {64, 48, 12, 1.0f, 64, 48},
                           {64, 48, 5, -1.0f, 64, 48}, {37, 21, 40, 1.0f, 37, 21},
                           {21, 37, 7, 1.0f, 30, 45}};
  for (const auto& m : maxes) {
    const std::string n = size_name(m.w, m.h) + " r" + std::to_string(m.r) +
                          (m.sign < 0 ? " negated" : "") +
                          (m.block_w != m.w ? " past the texture" : "");
    const float fw = float(m.block_w), fh = float(m.block_h), fr = float(m.r);
    cases.push_back(
        {"fringe_max_h " + n,
         "fringe_max_h",
         {parity::texture(Format::R32Float, m.w, m.h, -1.0f, 1.0f, m.r + 1, 9),
          Out{Format::R32Float, m.w, m.h}, parity::block(FringeMaxHPrm{fw, fh, fr, m.sign})},
         parity::g16(m.block_w),
         parity::g16(m.block_h),
         {},
         0.0f,
         0.0f});
    cases.push_back({"fringe_max_v " + n,
                     "fringe_max_v",
                     {parity::texture(Format::R32Float, m.w, m.h, -1.0f, 1.0f, m.r + 2, 9),
                      Out{Format::R32Float, m.w, m.h}, parity::block(FringeMaxVPrm{fw, fh, fr})},
                     parity::g16(m.block_w),
                     parity::g16(m.block_h),
                     {},
                     0.0f,
                     0.0f});
  }
  parity::hold(ctx, cases);
}

TEST(LightTwins, BlackAndWhiteMatches) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using gpu::develop::BwPrm;
  std::vector<Case> cases;
  // The model is read where the frame lies in the whole image: a band of a larger image, and a
  // frame that is the whole image, with a model smaller and larger than the frame.
  struct Frame {
    std::uint32_t w, h, mw, mh;
    BwPrm prm;
  };
  const Frame frames[] = {{1, 1, 3, 2, {0.0f, 0.0f, 1.0f, 1.0f}},
                          {37, 21, 7, 5, {0.0f, 0.0f, 37.0f, 21.0f}},
                          {37, 21, 9, 6, {40.0f, 17.0f, 120.0f, 80.0f}},
                          {64, 48, 100, 70, {0.0f, 0.0f, 64.0f, 48.0f}}};
  for (const auto& f : frames) {
    cases.push_back({"bw " + size_name(f.w, f.h) + " model " + size_name(f.mw, f.mh) + " at " +
                         std::to_string(int(f.prm.x0)),
                     "bw",
                     {parity::texture(Format::Rgba32Float, f.w, f.h, -0.1f, 2.0f, f.w, 7),
                      parity::texture(Format::Rgba32Float, f.mw, f.mh, -0.5f, 1.2f, f.mh),
                      Out{Format::Rgba32Float, f.w, f.h}, parity::block(f.prm)},
                     parity::g16(f.w),
                     parity::g16(f.h),
                     {},
                     0.0f,
                     0.0f});
  }
  parity::hold(ctx, cases);
}

// The five planes of a haze model: coefficients near the identity for the cleared rows, the
// held haze's and the air's.
std::vector<In> haze_planes(std::uint32_t mw, std::uint32_t mh) {
  std::vector<In> planes;
  for (std::uint32_t p = 0; p < 5; ++p) {
    In t = parity::texture(Format::Rgba32Float, mw, mh, -0.2f, 0.2f, 30 + p);
    for (std::size_t i = 0; i < t.values.size(); i += 4) {
      if (p < 3) t.values[i + p] += 1.3f;
      if (p == 3) t.values[i + 3] += 0.4f;
      if (p == 4)
        for (int c = 0; c < 3; ++c) t.values[i + c] += 0.7f;
    }
    planes.push_back(std::move(t));
  }
  return planes;
}

TEST(LightTwins, DehazeMatchesInEveryForm) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using gpu::develop::DehazeForm;
  using gpu::develop::DehazePrm;
  std::vector<Case> cases;
  struct Form {
    std::uint32_t w, h, mw, mh;
    float x0, y0, whole_w, whole_h;
    float amount;
    bool masks;
    DehazeForm form;
  };
  // The forms the chain picks (dehaze_form), each sign, a masks plane with amounts of both
  // signs, and blocks whose pixels' pairs reach the ends of their spans.
  const Form forms[] = {
      {1, 1, 2, 2, 0, 0, 1, 1, 40.0f, false, {1, 1, 2, 1}},
      {37, 21, 9, 7, 0, 0, 37, 21, 60.0f, false, {1, 1, 2, 1}},
      {37, 21, 9, 7, 0, 0, 37, 21, -45.0f, false, {-1, 1, 2, 1}},
      {37, 21, 9, 7, 0, 0, 37, 21, 30.0f, true, {0, 1, 2, 1}},
      {37, 21, 9, 7, 0, 0, 37, 21, 130.0f, false, {0, 1, 2, 1}},
      {64, 48, 20, 30, 0, 0, 64, 48, 70.0f, false, {1, 4, 3, 2}},
      {64, 48, 20, 30, 0, 0, 64, 48, -70.0f, false, {-1, 4, 3, 2}},
      {64, 48, 20, 30, 0, 0, 64, 48, 20.0f, true, {0, 4, 3, 2}},
      {37, 21, 30, 20, 12, 5, 60, 30, 80.0f, false, {1, 4, 4, 1}},
      {37, 21, 30, 20, 12, 5, 60, 30, 80.0f, false, {1, 4, 2, 2}},
      {37, 21, 5, 4, 100, 60, 200, 100, 50.0f, true, {0, 4, 2, 2}},
  };
  for (const auto& f : forms) {
    const DehazePrm prm{f.x0, f.y0, f.whole_w, f.whole_h, f.amount, f.masks ? 1.0f : 0.0f};
    auto planes = haze_planes(f.mw, f.mh);
    const In local = f.masks ? parity::texture(Format::R32Float, f.w, f.h, -150.0f, 150.0f, 3)
                             : In{Format::R32Float, 1, 1, {0.0f}};
    const std::uint32_t bw = static_cast<std::uint32_t>(f.form.block),
                        rows = static_cast<std::uint32_t>(f.form.rows);
    std::vector<Bind> binds = {
        parity::texture(Format::Rgba32Float, f.w, f.h, -0.05f, 1.2f, f.w, 11),
        planes[0],
        Out{Format::Rgba32Float, f.w, f.h},
        parity::block(prm),
        local,
        planes[1],
        planes[2],
        planes[3],
        planes[4]};
    // Sums, products, quotients and choices only: the device's texels to the bit.
    cases.push_back({"dehaze " + size_name(f.w, f.h) + " amount " + std::to_string(int(f.amount)) +
                         (f.masks ? " masks" : "") + " form " + std::to_string(f.form.sign) + "/" +
                         std::to_string(f.form.block) + "/" + std::to_string(f.form.span_x) + "/" +
                         std::to_string(f.form.rows),
                     "dehaze",
                     std::move(binds),
                     parity::g16((f.w + bw - 1) / bw),
                     parity::g16((f.h + rows - 1) / rows),
                     {f.form.sign, f.form.block, f.form.span_x, f.form.rows},
                     0.0f,
                     0.0f});
  }
  parity::hold(ctx, cases);
}

TEST(LightTwins, ViewWarpMatches) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::develop::ViewWarpPrm shift, turn, horizon;
  shift.h = {1.0f, 0.0f, 3.25f, 0.0f, 1.0f, -2.5f, 0.0f, 0.0f, 1.0f};
  turn.h = {0.8f, -0.45f, 10.0f, 0.45f, 0.8f, -4.0f, 0.0f, 0.0f, 1.0f};
  // A projective map whose horizon crosses the view: part of it looks past it.
  horizon.h = {1.1f, 0.1f, -3.0f, 0.05f, 0.9f, 2.0f, 0.004f, -0.02f, 0.7f};
  std::vector<Case> cases;
  for (const auto& [w, h] : SIZES) {
    // NaN and infinite texels only under the shift, whose places are exact: elsewhere a place
    // a unit in the last place off an integer picks other neighbours, and a neighbour's NaN
    // shows even at weight 0.
    In special = parity::texture(Format::Rgba32Float, w + 3, h + 2, -0.1f, 1.2f, w, 13);
    In plain = parity::texture(Format::Rgba32Float, w + 3, h + 2, -0.1f, 1.2f, w);
    // Alpha as a developed part has it (opaque, fading at its edge), here between a half and
    // one: where the blended alpha nears 0 the division by it magnifies any rounding.
    for (In* t : {&special, &plain})
      for (std::size_t i = 3; i < t->values.size(); i += 4)
        t->values[i] =
            std::isnan(t->values[i]) ? t->values[i] : 0.5f + 0.4f * std::fabs(t->values[i]);
    for (const auto& [name, prm] :
         {std::pair{"shift", shift}, std::pair{"turn", turn}, std::pair{"horizon", horizon}}) {
      const In& src = std::string_view(name) == "shift" ? special : plain;
      // The device rounds the projective place's multiply-adds its own way, a unit in the last
      // place of the place apart at times; that moves the blend by as much times the step
      // between neighbouring texels.
      cases.push_back({std::string("view_warp ") + name + " " + size_name(w, h),
                       "view_warp",
                       {src, Out{Format::Rgba32Float, w, h}, parity::block(prm)},
                       parity::g16(w),
                       parity::g16(h),
                       {},
                       1e-5f,
                       3e-5f});
    }
  }
  parity::hold(ctx, cases);
}

// [SECTION] the local masks

gpu::develop::MaskFrame frame_of(std::uint32_t w, std::uint32_t h) {
  return {w, h, w + 20, h + 10, 12, 6};
}

gpu::develop::MaskPartPrm linear_part(float mode, float invert, std::array<float, 4> ab) {
  return {0.0f, mode, invert, {ab[0], ab[1], ab[2], ab[3], 0.0f, 0.0f}};
}
gpu::develop::MaskPartPrm radial_part(float mode, float invert, std::array<float, 6> shape) {
  return {1.0f, mode, invert, {shape[0], shape[1], shape[2], shape[3], shape[4], shape[5]}};
}

TEST(LightTwins, MaskPartsAndJoinsMatch) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using namespace gpu::develop;
  std::vector<Case> cases;
  // Runs of parts as the chain makes them: a first linear part, radial parts joined in each
  // mode, inverted, a run joined onto coverage before it, and a run without parts.
  const std::vector<MaskPartPrm> runs[] = {
      {linear_part(0, 0, {0.2f, 0.1f, 0.6f, 0.5f})},
      {radial_part(0, 0, {0.5f, 0.4f, 0.3f, 0.2f, 0.6f, 0.5f}),
       linear_part(1, 1, {0.9f, 0.0f, 0.1f, 0.6f}),
       radial_part(2, 0, {0.3f, 0.3f, 0.2f, 0.35f, -1.1f, 0.0f})},
      {linear_part(2, 0, {0.4f, 0.4f, 0.4f, 0.4f}),
       radial_part(1, 1, {0.4f, 0.2f, 0.01f, 0.5f, 2.0f, 1.0f}),
       radial_part(0, 0, {0.1f, 0.6f, 0.25f, 0.1f, 0.3f, 0.8f})},
      {}};
  for (const auto& [w, h] : SIZES) {
    const MaskFrame f = frame_of(w, h);
    for (std::size_t r = 0; r < std::size(runs); ++r)
      for (const bool before : {false, true}) {
        MaskAlphaPrm prm{float(w),  float(h), float(f.left),         float(f.top),
                         f.pixel(), 0.8f,     float(runs[r].size()), before ? 1.0f : 0.0f};
        std::vector<std::byte> bytes(sizeof(prm) + runs[r].size() * sizeof(MaskPartPrm));
        std::memcpy(bytes.data(), &prm, sizeof(prm));
        if (!runs[r].empty())
          std::memcpy(bytes.data() + sizeof(prm), runs[r].data(),
                      runs[r].size() * sizeof(MaskPartPrm));
        // The radial parts' angles go through the device's cos and sin.
        cases.push_back(
            {"mask_alpha run " + std::to_string(r) + (before ? " before " : " ") + size_name(w, h),
             "mask_alpha",
             {Out{Format::R32Float, w, h}, parity::Bytes{bytes},
              before ? parity::texture(Format::R32Float, w, h, 0.0f, 1.0f, r + 3, 17)
                     : In{Format::R32Float, 1, 1, {0.0f}}},
             parity::g16(w),
             parity::g16(h),
             {},
             2e-6f,
             4e-6f});
      }
    for (const bool first : {true, false})
      for (const float mode : {0.0f, 1.0f, 2.0f})
        for (const float invert : {0.0f, 1.0f}) {
          if (first && mode > 0.0f) continue;
          const MaskCombinePrm prm{first ? 1.0f : 0.0f, mode, invert, 0.7f};
          cases.push_back({"mask_combine" + std::string(first ? " first" : "") + " mode " +
                               std::to_string(int(mode)) + (invert > 0 ? " inverted " : " ") +
                               size_name(w, h),
                           "mask_combine",
                           {first ? In{Format::R32Float, 1, 1, {0.0f}}
                                  : parity::texture(Format::R32Float, w, h, 0.0f, 1.0f, 4, 13),
                            parity::texture(Format::R32Float, w, h, -0.3f, 1.3f, 5, 11),
                            Out{Format::R32Float, w, h}, parity::block(prm)},
                           parity::g16(w),
                           parity::g16(h),
                           {},
                           0.0f,
                           0.0f});
        }
    for (const bool first : {true, false}) {
      const MaskAccumPrm prm{first ? 1.0f : 0.0f, {0.5f, -1.25f, 0.0f, 3.0f}};
      cases.push_back({"mask_accum" + std::string(first ? " first " : " ") + size_name(w, h),
                       "mask_accum",
                       {parity::texture(Format::R32Float, w, h, 0.0f, 1.0f, 6, 19),
                        first ? In{Format::R32Float, 1, 1, {0.0f}}
                              : parity::texture(Format::Rgba32Float, w, h, -2.0f, 2.0f, 7, 29),
                        Out{Format::Rgba32Float, w, h}, parity::block(prm)},
                       parity::g16(w),
                       parity::g16(h),
                       {},
                       0.0f,
                       0.0f});
    }
    // The guide's gamma goes through the device's pow; its light may be smaller than the frame.
    for (const auto& [lw, lh] : {std::pair{w, h}, std::pair{(w + 1) / 2, (h + 2) / 3}})
      cases.push_back({"brush_guide " + size_name(w, h) + " light " + size_name(lw, lh),
                       "brush_guide",
                       {parity::texture(Format::Rgba32Float, lw, lh, -0.1f, 1.5f, 8, 7),
                        Out{Format::R32Float, w, h}},
                       parity::g16(w),
                       parity::g16(h),
                       {},
                       2e-6f,
                       4e-6f});
  }
  // The references: points inside and beyond the light, in rows of `columns`, the last row
  // partly filled. exp and log2 are the device's.
  for (const auto& [n, columns] : {std::pair{1u, 1u}, std::pair{37u, 16u}, std::pair{300u, 40u}}) {
    const std::vector<float> points = parity::noise(2 * n, -0.05f, 1.05f, n);
    const BrushRefsPrm prm{float(n), float(columns), 40.0f};
    const std::uint32_t rows = (n + columns - 1) / columns;
    cases.push_back(
        {"brush_refs " + std::to_string(n),
         "brush_refs",
         {parity::texture(Format::Rgba32Float, 40, 30, 0.0f, 1.5f, 9),
          Out{Format::Rgba32Float, columns, rows}, parity::block(prm), parity::floats(points)},
         parity::g16(columns),
         parity::g16(rows),
         {},
         2e-6f,
         4e-6f});
  }
  parity::hold(ctx, cases);
}

TEST(LightTwins, MaskBrushMatches) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using namespace gpu::develop;
  const auto stroke = [](std::vector<rawmask::Point> pts, float r, float feather, float flow,
                         float density, bool erase, bool auto_) {
    rawmask::Stroke s;
    s.points = std::move(pts);
    s.r = r;
    s.feather = feather;
    s.flow = flow;
    s.density = density;
    s.erase = erase;
    s.auto_ = auto_;
    return s;
  };
  // Paint laid over paint, a dab of one point, a stroke thinner than a pixel, an erase, and
  // auto strokes compared with the light under their path.
  const std::vector<rawmask::Stroke> plain = {
      stroke({{0.05f, 0.1f}, {0.4f, 0.3f}, {0.6f, 0.05f}}, 0.08f, 0.5f, 0.8f, 1.0f, false, false),
      stroke({{0.3f, 0.3f}}, 0.12f, 0.3f, 0.6f, 0.7f, false, false),
      stroke({{0.1f, 0.4f}, {0.7f, 0.2f}}, 0.001f, 0.0f, 1.0f, 1.0f, false, false),
      stroke({{0.2f, 0.05f}, {0.3f, 0.35f}}, 0.05f, 0.9f, 0.9f, 1.0f, true, false)};
  std::vector<rawmask::Stroke> mixed = plain;
  mixed.push_back(
      stroke({{0.0f, 0.2f}, {0.35f, 0.25f}, {0.65f, 0.4f}}, 0.1f, 0.6f, 1.0f, 1.0f, false, true));
  mixed.push_back(stroke({{0.5f, 0.1f}}, 0.15f, 0.2f, 0.7f, 0.9f, false, true));
  const std::vector<BrushRef> refs = {
      {-1.0f, 0.3f, 0.3f}, {0.2f, 0.4f, 0.2f}, {-3.0f, 0.33f, 0.4f}, {0.0f, 0.2f, 0.5f}};
  std::vector<Case> cases;
  for (const auto& [w, h] : SIZES) {
    const MaskFrame f = frame_of(w, h);
    for (const int form : {-1, 0, 1}) {
      const bool with_light = form != 0;
      const auto& strokes = with_light ? mixed : plain;
      const BrushPack pack = pack_brush(strokes, f, refs, 0);
      const MaskBrushPrm prm{float(w),
                             float(h),
                             float(f.left),
                             float(f.top),
                             f.pixel(),
                             float(pack.tiles_across),
                             with_light ? 1.0f : 0.0f,
                             0.4f,
                             0.03f,
                             -10.0f,
                             -6.0f};
      const std::vector<float> segs = pack.segs.empty() ? std::vector<float>{0.0f} : pack.segs;
      // Light near the references' looks, with clipped and dark texels.
      In light = with_light ? parity::texture(Format::Rgba32Float, w, h, 0.0f, 1.6f, w + 1)
                            : In{Format::R32Float, 1, 1, {0.0f}};
      // The auto test's light and colour distances go through the device's log2.
      cases.push_back(
          {"mask_brush " +
               std::string(form < 0    ? "auto read from block "
                           : form == 0 ? "plain "
                                       : "auto ") +
               size_name(w, h),
           "mask_brush",
           {Out{Format::R32Float, w, h}, parity::block(prm), raw(std::span<const float>(segs)),
            raw(std::span<const float>(pack.strokes)),
            raw(std::span<const std::uint32_t>(pack.tiles)), light},
           pack.tiles_across,
           pack.tiles_down,
           {form},
           2e-6f,
           4e-6f});
    }
  }
  parity::hold(ctx, cases);
}

}  // namespace light_parity
