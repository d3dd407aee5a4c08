/*
 * Builds the tone table and applies it to the light on the GPU. tone_table computes the curve on
 * the CPU; tone_curve makes a guided-filter model of the light's level, then runs the apply pass
 * with the light, the model, the table and the parameters from tone_apply_params. Intermediate
 * textures go back to the free lists, while light and masks stay the caller's.
 */
#include "gpu/develop/tone.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "bw/mod.hpp"
#include "film.hpp"
#include "gpu/develop/filters.hpp"

namespace gpu::develop {

namespace {

using ::develop::Look;

// Indexed by the enum's value, so the array must follow the order of Look: value 2 gives 1.12, and
// a value past the sixth entry gives a neutral 1.
float look_factor(Look look) {
  static constexpr std::array<float, 6> F = {0.75f, 1.0f, 1.12f, 0.9f, 1.06f, 1.04f};
  const auto i = static_cast<std::size_t>(look);
  return i < F.size() ? F[i] : 1.0f;
}

}  // namespace

std::vector<float> tone_table(const ::develop::Develop& d) {
  // A black-and-white develop is printed on paper; its look and colour fields play no part.
  if (d.bw) return bw::print_curve(*d.bw, d.contrast);
  std::vector<float> t(film::TONE_SIZE);
  // The look scales the contrast rather than adding to it: a look of factor 0.75 gives three
  // quarters of the slope factor set by the contrast.
  const float a = film::contrast_factor(d.contrast) * look_factor(d.look);
  for (std::size_t i = 0; i < film::TONE_SIZE; ++i)
    t[i] = film::spread_value(film::tone_level(i), a, 0.0f);
  return t;
}

ToneApplyPrm tone_apply_params(bool mono, bool masks) {
  ToneApplyPrm p;
  p.mono = mono ? 1.0f : 0.0f;
  p.lo = -16.0f;
  p.hi = 4.0f;
  p.n = static_cast<float>(film::TONE_SIZE);
  p.detail = 0.8f;
  p.masks = masks ? 1.0f : 0.0f;
  p.pivot = -(film::GREY_STOPS + film::SPREAD_PIVOT);
  p.contrast = 0.0060000196f;
  return p;
}

Texture tone_curve(Batch& batch, BatchTextures& lists, const Texture& light, bool mono,
                   std::span<const float> table, const Texture* masks) {
  const std::uint64_t w = light.width, h = light.height;
  auto& ctx = *batch.context;
  // Measured on the whole image, not on this frame, so a band or part gets the same radius as a
  // full develop. A longer side of 6000 gives 24; one of 300 gives round(1.2) = 1, raised to 2.
  const auto whole = static_cast<float>(std::max(lists.whole_width, lists.whole_height));
  const auto r = static_cast<std::uint32_t>(std::max(2.0f, std::round(0.004f * whole)));
  // The running-sum passes compute the level as they read the light; the others need it as a
  // plane. The apply step computes it again from each colour either way.
  Texture model;
  if (guided_self_level_takes(r)) {
    model = guided_self_level(batch, lists, light, mono ? GUIDE_LEVEL_MONO : GUIDE_LEVEL, r, 0.1f);
  } else {
    Texture level = lists.plane(w, h);
    // The floor 2^-16 corresponds to the lower end, -16 stops, set in tone_apply_params.
    const Binding b[] = {
        read(light), write(level),
        buffer(params_buffer(ctx, LevelPrm{std::exp2(-16.0f), mono ? 1.0f : 0.0f}))};
    run(batch, "tone_level", b, static_cast<std::uint32_t>((w + 15) / 16),
        static_cast<std::uint32_t>((h + 15) / 16));
    model = guided_self(batch, lists, level, r, 0.1f);
    lists.give_back(std::move(level));
  }
  std::vector<float> tab(table.begin(), table.end());
  // Values and slopes share one buffer, the slopes starting right after the last value, at index
  // 2048 for a table of 2048.
  const auto slopes = raw::tone_slopes(table);
  tab.insert(tab.end(), slopes.begin(), slopes.end());
  Texture dst = lists.frame_texture(Format::Rgba32Float);
  // The pass has a texture bound in this slot even without masks; the masks parameter, 0 in that
  // case, tells the two apart.
  const Texture& local = masks ? *masks : ctx.placeholders().first;
  const ToneApplyPrm apply = tone_apply_params(mono, masks != nullptr);
  const std::array<std::int32_t, 1> switches = {tone_switches(apply)};
  const Binding b[] = {read(light),
                       read(model),
                       write(dst),
                       buffer(params_buffer(ctx, apply)),
                       buffer(params_buffer(ctx, std::span<const float>(tab))),
                       read(local)};
  run(batch, "tone_apply", b, static_cast<std::uint32_t>((w + 15) / 16),
      static_cast<std::uint32_t>((h + 15) / 16), switches);
  lists.give_back(std::move(model));
  return dst;
}

}  // namespace gpu::develop
