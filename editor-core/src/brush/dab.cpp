/*
 * Applies brush dabs to 16-bit pixels and masks. dab_positions spreads centres along a pointer
 * movement, and stamp_segment paints one dab at each and returns the area they span. The dab
 * functions hand detail::run_dab a small callback that turns a pixel and its strength k into the
 * new pixel through paint_pixel, tone_pixel or mask_pixel. Those three depend only on their
 * arguments, so the arithmetic can be followed apart from the loop.
 */
#include "brush/dab.hpp"

#include <algorithm>
#include <cmath>

#include "brush/loop.hpp"
#include "num.hpp"
#include "raster/geom.hpp"

namespace brush {

namespace {

float widen(std::uint16_t v) {
  return num::widen16(v);
}

}  // namespace

// A brush of size 50 places dabs at most 6 pixels apart; size 5 would give 0.6 and is held at 1.
float spacing(float size) {
  const float s = 0.12f * size;
  return s >= 1.0f ? s : 1.0f;  // NaN falls to one pixel as well
}

// The start point is left out when there is movement and the last dab lands on the end, so joined
// segments do not stamp the shared point twice. Over 20 pixels with size 50, ceil(20 / 6) gives 4
// dabs, 5 pixels apart.
std::vector<Point> dab_positions(float size, Point from, Point to) {
  const float s = spacing(size);
  const float dx = to.x - from.x, dy = to.y - from.y;
  const float dist = std::sqrt(dx * dx + dy * dy);
  // A NaN distance takes the single point; an infinite or absurdly long one would ask for
  // endless dabs.
  if (!(dist > 0.0f) || !std::isfinite(dist) || dist / s > MAX_SEGMENT_DABS) return {from};
  const std::uint64_t n =
      std::max<std::uint64_t>(num::sat_cast<std::uint64_t>(std::ceil(dist / s)), 1);
  std::vector<Point> out;
  out.reserve(n);
  for (std::uint64_t k = 1; k <= n; ++k) {
    const float f = static_cast<float>(k) / static_cast<float>(n);
    out.push_back({from.x + dx * f, from.y + dy * f});
  }
  return out;
}

float coverage(const Params& p, float strength, Point c, std::uint64_t x, std::uint64_t y) {
  return detail::Falloff(p, strength, c).at(x, y);
}

// The extra pixel leaves room for the soft rim: size 10 at x = 20 reaches from 14 to 26. A
// rectangle with no area is returned as the default one, so callers see a single form of empty.
raster::Rect dab_rect(float size, Point c, std::uint64_t width, std::uint64_t height) {
  const float m = size * 0.5f + 1.0f;
  raster::Rect r{num::sat_cast<std::uint64_t>(std::floor(c.x - m)),
                 num::sat_cast<std::uint64_t>(std::floor(c.y - m)),
                 std::min(width, num::sat_cast<std::uint64_t>(std::ceil(c.x + m))),
                 std::min(height, num::sat_cast<std::uint64_t>(std::ceil(c.y + m)))};
  if (r.empty()) return {};
  return r;
}

// Erasing lowers alpha alone and leaves the colour channels as they are. Modes other than Erase
// and Paint return the pixel unchanged.
raster::Rgba16 paint_pixel(raster::Rgba16 px, float k, PaintMode mode, const color::Rgb& colour) {
  const float a = widen(px[3]);
  if (mode == PaintMode::Erase) {
    px[3] = num::quant16(a * (1.0f - k));
    return px;
  }
  if (mode != PaintMode::Paint) return px;
  return detail::paint_over(px, k, colour);
}

// Lightens or darkens by a share E that depends on how well the pixel's luminance fits the chosen
// tonal range. With single_channel set, only the first channel is read and written.
raster::Rgba16 tone_pixel(raster::Rgba16 px, float k, const Tone& tone) {
  float ch[3] = {widen(px[0]), widen(px[1]), widen(px[2])};
  const int n = tone.single_channel ? 1 : 3;
  const float Y = tone.single_channel ? ch[0] : 0.2126f * ch[0] + 0.7152f * ch[1] + 0.0722f * ch[2];
  // Capped so that the weights below stay within 0..1. Range 0 favours dark pixels, 1 peaks at L =
  // 0.5, and 2 or more favours bright ones.
  const float L = std::min(Y, 1.0f);
  float w;
  switch (std::min<std::uint64_t>(tone.range, 2)) {
    case 0:
      w = (1.0f - L) * (1.0f - L);
      break;
    case 1:
      w = 4.0f * L * (1.0f - L);
      break;
    default:
      w = L * L;
      break;
  }
  // One dab moves a pixel by 5 % at most: a mid grey of 0.5 in range 1 at k = 1 has E = 0.05 and
  // dodges to 0.525.
  const float E = std::clamp(k * 0.05f * w, 0.0f, 1.0f);
  if (!tone.protect) {
    for (int i = 0; i < n; ++i)
      ch[i] = tone.dodge ? ch[i] + (1.0f - ch[i]) * E : ch[i] * (1.0f - E);
  } else {
    // T is the target luminance. Scaling the channels by T / Y reaches it with their ratios
    // intact, where the unprotected branch shifts them.
    const float T = tone.dodge ? Y + (1.0f - Y) * E : Y * (1.0f - E);
    if (Y > 0.00001f) {
      float M = 0.0f;
      for (int i = 0; i < n; ++i) {
        ch[i] *= T / Y;
        M = std::max(M, ch[i]);
      }
      // Bringing the largest channel back to 1 along the line through the target grey keeps
      // the luminance and the hue.
      if (M > 1.0f) {
        // With T 0.8 and the largest channel at 1.2, f is 0.5: that channel lands on 1 and one at
        // 0.6 moves to 0.7.
        const float f = (1.0f - T) / std::max(M - T, 0.000001f);
        for (int i = 0; i < n; ++i) ch[i] = (ch[i] - T) * f + T;
      }
    } else {
      // Near black, T / Y is no usable factor, so the pixel becomes a grey of the target
      // luminance.
      for (int i = 0; i < n; ++i) ch[i] = T;
    }
  }
  for (int i = 0; i < n; ++i) px[i] = num::quant16(ch[i]);
  return px;
}

// Moves the mask towards value by the share k: from 1 towards 0 at k = 0.25 gives 0.75.
std::uint16_t mask_pixel(std::uint16_t m, float k, float value) {
  const float v = widen(m);
  return num::quant16(v + k * (value - v));
}

void paint_dab(raster::Rgba16Raster& target, const Params& p, const raster::MaskRaster* selection,
               Point c, PaintMode mode, const color::Rgb& colour) {
  if (mode == PaintMode::None) return;
  detail::run_dab(target, p, p.flow, selection, c,
                  [&](raster::Rgba16& px, float k, std::uint64_t, std::uint64_t) {
                    px = paint_pixel(px, k, mode, colour);
                  });
}

void clone_dab(raster::Rgba16Raster& target, const Params& p, const raster::MaskRaster* selection,
               Point c, const raster::Rgba16Raster& source, float dx, float dy) {
  detail::run_dab(target, p, p.flow, selection, c,
                  [&](raster::Rgba16& px, float k, std::uint64_t x, std::uint64_t y) {
                    // The half pixel makes the sample start from the pixel's centre; dx and dy
                    // lead from the painted place to the place copied.
                    const raster::Rgba s =
                        raster::sample_bilinear_rgba16(source, static_cast<float>(x) + 0.5f + dx,
                                                       static_cast<float>(y) + 0.5f + dy);
                    // The source's alpha scales the strength, so transparent source areas leave
                    // the target as it is.
                    const float k2 = k * s[3];
                    if (!(k2 > 0.0f)) return;
                    px = paint_pixel(px, k2, PaintMode::Paint, {s[0], s[1], s[2]});
                  });
}

void tone_dab(raster::Rgba16Raster& target, const Params& p, const raster::MaskRaster* selection,
              Point c, const Tone& tone) {
  detail::run_dab(target, p, p.flow, selection, c,
                  [&](raster::Rgba16& px, float k, std::uint64_t, std::uint64_t) {
                    px = tone_pixel(px, k, tone);
                  });
}

void mask_dab(raster::MaskRaster& target, const Params& p, const raster::MaskRaster* selection,
              Point c, float value) {
  detail::run_dab(target, p, p.flow, selection, c,
                  [&](std::uint16_t& m, float k, std::uint64_t, std::uint64_t) {
                    m = mask_pixel(m, k, value);
                  });
}

raster::Rect stamp_segment(raster::Rgba16Raster& target, const Params& p, Point from, Point to,
                           const raster::MaskRaster* selection, PaintMode mode,
                           const color::Rgb& colour) {
  const std::vector<Point> centres = dab_positions(p.size, from, to);
  raster::Rect all{};
  bool first = true;
  // dab_positions returns at least one centre, so the first box is there to start the union;
  // starting from a zero rectangle would stretch it to the image corner.
  for (const Point c : centres) {
    const float r = p.size * 0.5f + 1.0f;
    const raster::Rect box{
        num::sat_cast<std::uint64_t>(std::floor(c.x - r)),
        num::sat_cast<std::uint64_t>(std::floor(c.y - r)),
        std::min(target.width(), num::sat_cast<std::uint64_t>(std::ceil(c.x + r))),
        std::min(target.height(), num::sat_cast<std::uint64_t>(std::ceil(c.y + r)))};
    if (!box.empty()) paint_dab(target, p, selection, c, mode, colour);
    if (first) {
      all = box;
      first = false;
    } else {
      all = {std::min(all.x0, box.x0), std::min(all.y0, box.y0), std::max(all.x1, box.x1),
             std::max(all.y1, box.y1)};
    }
  }
  return all;
}

}  // namespace brush
