/*
 * Per-pixel arithmetic for edits made in place: source-over, alpha copy, restore and weighted
 * fill. Each entry point passes a lambda to composite_rect, which clips the rectangle and runs the
 * slots in parallel. A lambda therefore writes its own element alone and reads the other rasters
 * at the same position or at an offset it has checked. Both fills take their weight from
 * fill_body, so colour and mask targets agree on it.
 */
#include "raster/inplace.hpp"

#include "num.hpp"

namespace raster {

namespace {

// The early returns spare fully transparent and opaque sources any rounding, and leave sa above 0,
// so the division by oa holds. White at alpha 0.5 over black at alpha 0.5 gives oa = 0.75 and
// colour 0.5 / 0.75 = 0.667.
Rgba16 over(const Rgba16& d, const Rgba16& s) {
  const float sa = std::min(1.0f, num::widen16(s[3]));
  if (sa <= 0.0f) return d;
  if (sa >= 1.0f) return s;
  const float da = num::widen16(d[3]);
  const float oa = sa + da * (1.0f - sa);
  Rgba16 out{};
  // (d * da) * (1 - sa) in that order: the other grouping rounds a step lower now and then.
  for (std::size_t k = 0; k < 3; ++k)
    out[k] = num::quant16((num::widen16(s[k]) * sa + (num::widen16(d[k]) * da) * (1.0f - sa)) / oa);
  out[3] = num::quant16(oa);
  return out;
}

// Hands `pixel` the fill's weight at (x, y): weight plane x opacity x coverage.
template <class Pixel>
void fill_body(Pixel&& pixel, const PlaneRaster& weight, float opacity, const MaskRaster* mask,
               std::uint64_t x, std::uint64_t y) {
  float w = weight.get(x, y) * opacity;
  if (mask) w *= num::widen16(mask->get(x, y));
  pixel(w);
}

}  // namespace

void composite_source_over(Rgba16Raster& dst, const Rect& rect, const Rgba16Raster& src,
                           std::int64_t ox, std::int64_t oy) {
  const auto sw = static_cast<std::int64_t>(src.width()),
             sh = static_cast<std::int64_t>(src.height());
  composite_rect(dst, rect, [&](std::uint64_t x, std::uint64_t y, Rgba16& d) {
    // Signed, so a pixel left of or above the placed source gives a negative coordinate that the
    // test below rejects: x = 3 with ox = 5 gives -2.
    const std::int64_t sx = static_cast<std::int64_t>(x) - ox,
                       sy = static_cast<std::int64_t>(y) - oy;
    if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return;
    d = over(d, src.get(static_cast<std::uint64_t>(sx), static_cast<std::uint64_t>(sy)));
  });
}

void composite_alpha_copy(Rgba16Raster& dst, const Rect& rect, const Rgba16Raster& src) {
  composite_rect(dst, rect, [&](std::uint64_t x, std::uint64_t y, Rgba16& d) {
    d = Rgba16{65535, 65535, 65535, src.get(x, y)[3]};
  });
}

void composite_restore(Rgba16Raster& edited, const Rgba16Raster& unedited, const Rect& rect,
                       const std::array<bool, 3>& flags, const MaskRaster* mask) {
  const bool all = flags[0] && flags[1] && flags[2];
  composite_rect(edited, rect, [&](std::uint64_t x, std::uint64_t y, Rgba16& d) {
    const Rgba16 o = unedited.get(x, y);
    Rgba16 sel = d;
    if (!all) {
      for (std::size_t k = 0; k < 3; ++k)
        if (!flags[k]) sel[k] = o[k];
      // One cleared flag is enough to bring the old alpha back; an edited alpha is kept only when
      // all three flags are set.
      sel[3] = o[3];
    }
    if (!mask) {
      d = sel;  // lanes taken unchanged survive widening and quantising as they are
      return;
    }
    const float m = num::widen16(mask->get(x, y));
    for (std::size_t k = 0; k < 4; ++k) {
      const float ov = num::widen16(o[k]);
      d[k] = num::quant16((num::widen16(sel[k]) - ov) * m + ov);
    }
  });
}

void fill_weighted(Rgba16Raster& target, const Rect& rect, const PlaneRaster& weight, float opacity,
                   const MaskRaster* mask, const std::array<float, 3>& colour) {
  composite_rect(target, rect, [&](std::uint64_t x, std::uint64_t y, Rgba16& p) {
    fill_body(
        [&](float w) {
          if (!(w > 0.0f)) return;  // no weight: the pixel stays bit for bit
          const float a = num::widen16(p[3]);
          // Over a transparent pixel a and keep are 0 and ao = w, so the pixel takes the fill
          // colour at alpha w.
          const float ao = w + a * (1.0f - w);
          const float keep = a * (1.0f - w);
          for (std::size_t k = 0; k < 3; ++k)
            p[k] = num::quant16((colour[k] * w + num::widen16(p[k]) * keep) / ao);
          p[3] = num::quant16(ao);
        },
        weight, opacity, mask, x, y);
  });
}

void fill_weighted_mask(MaskRaster& target, const Rect& rect, const PlaneRaster& weight,
                        float opacity, const MaskRaster* mask, float value) {
  // No test on w here: a weight of 0 re-quantises the value, which leaves it as it was.
  composite_rect(target, rect, [&](std::uint64_t x, std::uint64_t y, std::uint16_t& v) {
    fill_body(
        [&](float w) {
          const float p = num::widen16(v);
          // With p = 0.2, value = 1 and w = 0.5 the mask goes to 0.6.
          v = num::quant16(p + w * (value - p));
        },
        weight, opacity, mask, x, y);
  });
}

}  // namespace raster
