/*
 * Turns the develop settings into the parameter block of the "finish" kernel and records its
 * dispatch. Control enters at tone_curve_finish, which sends the curve step to tone_curve; for the
 * other step it derives the look record and, when whites or blacks are not zero, an Ends, then
 * calls finish. There finish_block flattens both into floats, and finish_switches reads the
 * pipeline's switches back from that same block, so the chosen pipeline and its data agree.
 */
#include "gpu/develop/finish.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "color.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/kernels.hpp"

namespace raw {

namespace {

using gpu::kernels::BLACK_CURVE;
using gpu::kernels::BLACK_LIFT;
using gpu::kernels::BLACK_POINT;
using gpu::kernels::BLACK_REACH;
using gpu::kernels::smoothstep;
using gpu::kernels::WHITE_CURVE;
using gpu::kernels::WHITE_PULL;
using gpu::kernels::WHITE_PULL_FROM;
using gpu::kernels::WHITE_REACH;
using gpu::kernels::WHITE_STRETCH;

}  // namespace

Ends Ends::of(float whites, float blacks) {
  const float w = std::clamp(whites, -100.0f, 100.0f) / 100.0f;
  const float b = std::clamp(blacks, -100.0f, 100.0f) / 100.0f;
  // The split by sign keeps the base of pow from going negative, which with a fractional exponent
  // would give NaN. The result is in stops: exp2 turns 0 into a gain of 1 and -1 into 0.5.
  const float stops = w >= 0.0f ? WHITE_STRETCH * std::pow(w, WHITE_CURVE)
                                : -WHITE_PULL * std::pow(-w, WHITE_CURVE);
  const float k = std::pow(std::fabs(b), BLACK_CURVE);
  // At most one of black and lift is above zero, since the sign of blacks picks which one is set.
  return {std::exp2(stops), b < 0.0f ? BLACK_POINT * k : 0.0f, b > 0.0f ? BLACK_LIFT * k : 0.0f};
}

float Ends::curve(float e) const {
  // A gain of 2 doubles values from WHITE_REACH up and fades to no change at 0; a gain of 0.5
  // halves 1 and leaves values up to WHITE_PULL_FROM alone.
  float v = gain >= 1.0f ? e * (1.0f + (gain - 1.0f) * smoothstep(0.0f, WHITE_REACH, e))
                         : e * (1.0f - (1.0f - gain) * smoothstep(WHITE_PULL_FROM, 1.0f, e));
  // Rescaling keeps 1 at 1: with black at 0.1, 0.1 and below go to 0 and 0.55 goes to 0.5. The
  // division needs black below 1.
  if (black > 0.0f) v = std::max(v - black, 0.0f) / (1.0f - black);
  v = v + lift * (1.0f - smoothstep(0.0f, BLACK_REACH, v));
  return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace raw

namespace gpu {

// Flags stored as floats are tested against 0.5; nature and vibrance are amounts, and vibrance can
// be negative, so there any non-zero value counts. A colour block from finish_block that changes
// only vibrance, under the sRGB curve, gives 8 + 32 = 40.
std::int32_t finish_switches(const FinishPrm& b) {
  const std::pair<bool, std::int32_t> on[] = {
      {b.ends_on > 0.5f, FINISH_ENDS},     {b.masks > 0.5f, FINISH_MASKS},
      {b.render_on > 0.5f, FINISH_RENDER}, {b.palette_on > 0.5f, FINISH_PALETTE},
      {b.nature != 0.0f, FINISH_NATURE},   {b.vibrance != 0.0f, FINISH_VIBRANCE},
      {b.banded > 0.5f, FINISH_BANDED},    {b.mono > 0.5f, FINISH_MONO},
      {b.toning_on > 0.5f, FINISH_TONING}, {b.transfer > 0.5f, FINISH_POWER}};
  std::int32_t s = 0;
  for (const auto& [yes, bit] : on)
    if (yes) s |= bit;
  return s;
}

}  // namespace gpu

namespace gpu::develop {

namespace {

using ::develop::Look;

struct LookColour {
  float chroma;
  float nature;
};

LookColour look_colour(Look look) {
  switch (look) {
    case Look::Vivid:
      return {1.25f, 0.05f};
    case Look::Portrait:
      return {0.92f, 0.0f};
    case Look::Landscape:
      return {1.06f, 0.12f};
    default:
      return {1.0f, 0.0f};
  }
}

float clamp100(float v) {
  return std::clamp(v, -100.0f, 100.0f);
}

}  // namespace

FinishParams finish_params(const ::develop::Develop& d) {
  FinishParams p;
  p.rendering_present = d.look != Look::Neutral;
  p.rendering = film::StandardRendering::get().rendering;
  if (d.bw) p.toning = bw::toning(*d.bw);
  p.palette = color::oklab_basis(color::WorkingSpace::ProPhoto);
  const LookColour look = look_colour(d.look);
  p.chroma = look.chroma * (1.0f + clamp100(d.saturation) / 100.0f);
  p.nature = look.nature;
  p.vibrance = clamp100(d.vibrance) / 100.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& c = d.hsl[i];
    // Controls of 50, -100 and 100 give 12.5, 0 and 1.3; zeros give 0, 1 and 1, the values that
    // change nothing.
    p.bands[i] = {25.0f * clamp100(c[0]) / 100.0f, 1.0f + clamp100(c[1]) / 100.0f,
                  1.0f + 0.3f * clamp100(c[2]) / 100.0f};
    for (float v : c) p.banded = p.banded || v != 0.0f;
  }
  return p;
}

FinishPrm finish_block(const FinishParams& p, bool mono, const std::optional<raw::Ends>& ends,
                       float whites, float blacks, bool masks, std::uint8_t space,
                       std::uint64_t offset_x, std::uint64_t offset_y) {
  const auto ws = static_cast<color::WorkingSpace>(std::min<std::uint8_t>(space, 3));
  FinishPrm b;
  if (ends) {
    b.ends_on = 1.0f;
    b.gain = ends->gain;
    b.black = ends->black;
    b.lift = ends->lift;
  } else {
    b.gain = b.black = b.lift = 0.0f;
  }
  b.mono = mono ? 1.0f : 0.0f;
  // Exact comparison works because a neutral look with saturation 0 computes 1 * (1 + 0), which is
  // exactly 1.
  const bool palette_on = p.chroma != 1.0f || p.nature != 0.0f || p.vibrance != 0.0f || p.banded;
  b.palette_on = palette_on ? 1.0f : 0.0f;
  b.chroma = p.chroma;
  b.nature = p.nature;
  b.vibrance = p.vibrance;
  b.banded = p.banded ? 1.0f : 0.0f;
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 3; ++j) b.bands[3 * i + j] = p.bands[i][j];
  b.to_lms = p.palette.to_lms.m;
  b.from_lms = p.palette.from_lms.m;
  b.space = color::space_matrix(color::WorkingSpace::ProPhoto, ws).m;
  b.gamut =
      block_from<GamutFitPrm>(color::GamutFit::make(color::WorkingSpace::ProPhoto, ws).gpu_block());
  const auto& info = color::space_info(ws);
  const bool power = info.curve_kind == mode::CurveKind::Power;
  b.transfer = power ? 1.0f : 0.0f;
  b.gamma = power ? info.gamma : 1.0f;
  // A mono image skips the colour rendering even when the look has one; render_on and its tables
  // then keep their zero defaults.
  if (p.rendering_present && !mono) {
    const auto& r = p.rendering;
    b.render_on = 1.0f;
    b.gains = r.gains;
    b.knee_start = r.knee[0];
    b.knee_limit = r.knee[1];
    b.density = r.coupling;
    // Entry i fills floats 3i to 3i + 2, so entry 35 ends at 107, the last slot; more than 36 hues
    // would overrun the array.
    for (std::size_t i = 0; i < r.hues.size(); ++i) {
      b.hues[3 * i] = r.hues[i].shift;
      b.hues[3 * i + 1] = r.hues[i].chroma;
      b.hues[3 * i + 2] = r.hues[i].lightness;
    }
  }
  b.masks = masks ? 1.0f : 0.0f;
  b.whites = whites;
  b.blacks = blacks;
  b.offset_x = static_cast<float>(offset_x);
  b.offset_y = static_cast<float>(offset_y);
  if (mono && p.toning) {
    b.toning_on = 1.0f;
    for (std::size_t i = 0; i < bw::TONING_STEPS; ++i)
      for (std::size_t j = 0; j < 3; ++j) b.toning[3 * i + j] = (*p.toning)[i][j];
  }
  return b;
}

StageImage finish(Batch& batch, BatchTextures& lists, const Texture& src, const FinishParams& p,
                  bool mono, const std::optional<raw::Ends>& ends, float whites, float blacks,
                  const Texture* masks, std::uint8_t space,
                  const std::optional<TargetView>& target) {
  auto& ctx = *batch.context;
  const FinishPrm block = finish_block(p, mono, ends, whites, blacks, masks != nullptr, space,
                                       target ? target->vx : 0, target ? target->vy : 0);
  // The binding list has four entries either way, so a placeholder fills the masks' place while
  // block.masks is 0.
  const Texture& local = masks ? *masks : ctx.placeholders().first;
  const auto prm = buffer(params_buffer(ctx, block));
  const std::array<std::int32_t, 1> switches = {finish_switches(block)};
  // One workgroup per 16 x 16 pixels, rounded up so the edges are covered: a width of 100 gives 7
  // groups.
  const auto tiles = [](const Texture& t) {
    return std::pair{static_cast<std::uint32_t>((t.width + 15) / 16),
                     static_cast<std::uint32_t>((t.height + 15) / 16)};
  };
  if (target && target->view) {
    const Binding b[] = {read(src), write(*target->view), prm, read(local)};
    const auto [gx, gy] = tiles(*target->view);
    run(batch, "finish", b, gx, gy, switches);
    return Kept{target->view};
  }
  Texture dst = lists.frame_texture(Format::Rgba32Float);
  const Binding b[] = {read(src), write(dst), prm, read(local)};
  const auto [gx, gy] = tiles(dst);
  run(batch, "finish", b, gx, gy, switches);
  return Own{std::move(dst)};
}

StageImage tone_curve_finish(Chain& chain, const Texture& current, ToneStep step) {
  const auto& d = chain.develop;
  if (step == ToneStep::Curve) {
    // Declared outside the branch because table may point into it until tone_curve has been
    // called.
    std::vector<float> made;
    std::span<const float> table = chain.tone_table;
    if (table.size() != film::TONE_SIZE) {
      made = tone_table(d);
      table = made;
    }
    const Texture* masks = chain.p1 ? &*chain.p1 : nullptr;
    return Own{tone_curve(chain.batch, chain.textures, current, chain.mono, table, masks)};
  }
  const FinishParams p = finish_params(d);
  std::optional<raw::Ends> ends;
  if (d.whites != 0.0f || d.blacks != 0.0f) ends = raw::Ends::of(d.whites, d.blacks);
  const Texture* masks = chain.p2 ? &*chain.p2 : nullptr;
  std::optional<TargetView> target;
  // A target without a view is dropped here: finish would still put its offsets in the block while
  // writing a whole new frame.
  if (chain.target && chain.target->view) target = chain.target;
  return finish(chain.batch, chain.textures, current, p, chain.mono, ends, d.whites, d.blacks,
                masks, chain.space, target);
}

}  // namespace gpu::develop
