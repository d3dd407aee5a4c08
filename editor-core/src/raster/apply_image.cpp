/*
 * Picks a grey or colour source from one pixel, then takes one of two paths: modes below APPLY_ADD
 * go to blend::composite, the rest do scaled arithmetic and are composited here.
 */
#include "raster/apply_image.hpp"

#include <algorithm>

#include "blend.hpp"

namespace raster {

void apply_image_pixel(Rgba& out, const ApplyImageParams& p, const Rgba& target,
                       const Rgba& source) {
  const float t = target[3];
  if (p.preserve == 1 && t <= 0.0f) {
    out = target;
    return;
  }
  // Inversion later touches cs alone, so an inverted source keeps its alpha as the compositing
  // weight.
  blend::Rgb cs;
  float alpha = source[3];
  switch (p.channel) {
    case 0:
      cs = {source[0], source[1], source[2]};
      break;
    case 1:
    case 2:
    case 3: {
      const float v = source[p.channel - 1];
      cs = {v, v, v};
      break;
    }
    default:  // transparency: the alpha as an opaque grey
      cs = {source[3], source[3], source[3]};
      alpha = 1.0f;
      break;
  }
  if ((p.invert & 1) != 0)
    for (float& v : cs) v = 1.0f - v;
  const float a = alpha * p.opacity;
  if (p.blend < APPLY_ADD) {
    out = blend::composite(target, {cs[0], cs[1], cs[2], alpha}, p.blend, p.opacity);
  } else {
    const float sign = p.blend == APPLY_ADD ? 1.0f : -1.0f;
    blend::Rgb r;
    // Subtract with target 0.8, source 0.2, scale 2 and offset 0.1 gives 0.6 / 2 + 0.1 = 0.4.
    for (int i = 0; i < 3; ++i)
      r[i] = std::clamp((target[i] + sign * cs[i]) / p.scale + p.offset, 0.0f, 1.0f);
    // Leaving early at zero alpha also keeps ao above 0 for the division below.
    if (a <= 0.0f) {
      out = target;
    } else if (t <= 0.0f) {
      out = {r[0], r[1], r[2], a};
    } else if (a >= 1.0f) {
      out = {r[0], r[1], r[2], 1.0f};
    } else {
      const float ao = a + t * (1.0f - a);
      for (int i = 0; i < 3; ++i)
        out[i] = std::clamp((a * r[i] + t * target[i] * (1.0f - a)) / ao, 0.0f, 1.0f);
      out[3] = ao;
    }
  }
  // t was copied before any write to out, so it still holds the target's alpha if both are one
  // object.
  if (p.preserve == 1) out[3] = t;
}

}  // namespace raster
