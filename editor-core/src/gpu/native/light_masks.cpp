// Twins of the local masks' kernels: linear and radial parts, brush parts, their joins, the
// control planes, and the auto brush's guide and references.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/develop/masks.hpp"
#include "gpu/native/light_common.hpp"

namespace gpu::native {

namespace light_twin {

using develop::BrushRefsPrm;
using develop::MaskAccumPrm;
using develop::MaskAlphaPrm;
using develop::MaskBrushPrm;
using develop::MaskCombinePrm;
using develop::MaskPartPrm;

// A part's value at one pixel, its shape's constants taken once for the part.
struct LinearShape {
  // The ramp starts at (ax, ay) and runs along the unit vector (dx, dy). `start` and `span` are
  // distances along that vector, in the same units as the pixel places.
  float ax, ay, dx, dy, start, span;
  LinearShape(const MaskPartPrm& q, float px) : ax(q.shape[0]), ay(q.shape[1]) {
    const float abx = q.shape[2] - ax, aby = q.shape[3] - ay;
    const float len = std::sqrt(abx * abx + aby * aby);
    // Two ends that coincide have no direction, so (0, 1) stands in and nothing is divided by a
    // zero length.
    dx = len > 1e-9f ? abx / len : 0.0f;
    dy = len > 1e-9f ? aby / len : 1.0f;
    // The ramp is at least one pixel wide and is widened about its own middle. With len 0.001 and
    // px 0.01, span is 0.01 and start is -0.0045, so the ramp runs from -0.0045 to 0.0055 and its
    // midpoint stays at 0.0005.
    span = gmax(len, px);
    start = (len - span) * 0.5f;
  }
  float at(float x, float y) const {
    // Only the distance along the direction counts, so coverage is constant across it: 1 before
    // the ramp, 0 past its end.
    const float along = (x - ax) * dx + (y - ay) * dy;
    return 1.0f - smooth01((along - start) / span);
  }
};

struct RadialShape {
  float cx, cy, rx, ry, cs, sn, band, inner;
  RadialShape(const MaskPartPrm& q, float px) : cx(q.shape[0]), cy(q.shape[1]) {
    // Radii of at least one pixel keep the divisions in `at` finite for a collapsed ellipse.
    rx = gmax(q.shape[2], px);
    ry = gmax(q.shape[3], px);
    cs = std::cos(q.shape[4]);
    sn = std::sin(q.shape[4]);
    const float f = gclamp(q.shape[5], 0.0f, 1.0f);
    // Distances here are in radii, so one pixel is px over the smaller radius. The fade is never
    // narrower than that, nor wider than the whole radius.
    band = gmin(gmax(f, px / gmin(rx, ry)), 1.0f);
    // When the band had to be widened, half of the excess goes outside the outline. With f = 0 and
    // band 0.02, inner is 0.99 and the fade ends at 1.01, with half coverage on the outline
    // itself. With f = 0.5 and no widening, it runs from 0.5 to 1.
    inner = 1.0f + (band - f) * 0.5f - band;
  }
  float at(float x, float y) const {
    const float x0 = x - cx, y0 = y - cy;
    // The offset is turned into the ellipse's own axes and then divided by the radii, so d is 1 on
    // the outline whatever the angle or aspect.
    const float u = x0 * cs + y0 * sn;
    const float v = -x0 * sn + y0 * cs;
    const float d = std::sqrt((u / rx) * (u / rx) + (v / ry) * (v / ry));
    return 1.0f - smooth01((d - inner) / band);
  }
};

// How a part joins the coverage before it: 0 the larger, 1 cut away, 2 both.
template <class Shape>
void join_part(const Shape& s, bool invert, int mode, const float* xs, float y, std::uint32_t n,
               float* v) {
  for (std::uint32_t x = 0; x < n; ++x) {
    float k = s.at(xs[x], y);
    // Inversion comes before the join, so an inverted part that cuts away keeps what lies inside
    // its shape.
    if (invert) k = 1.0f - k;
    // For v = 0.8 and k = 0.25 the three modes give 0.8, 0.6 and 0.2.
    if (mode == 0)
      v[x] = gmax(v[x], k);
    else if (mode == 1)
      v[x] = v[x] * (1.0f - k);
    else
      v[x] = v[x] * k;
  }
}

// A join mode as the kernels branch on it.
inline int mode_of(float m) {
  // The thresholds lie halfway between the whole numbers, so a slightly inexact float still picks
  // its mode. A NaN fails both tests and gives 2.
  return m < 0.5f ? 0 : m < 1.5f ? 1 : 2;
}

// The pixel's place in the masks' units along one side.
inline float unit_place(std::uint32_t g, float origin, float px) {
  // The half moves from a pixel's corner to its centre. `origin` is counted in pixels, since it is
  // added before the scale.
  return (static_cast<float>(g) + origin + 0.5f) * px;
}

// mask_alpha: a run of linear and radial parts joined in order onto what came before.
bool mask_alpha(const Dispatch& d) {
  const Image& dst = d.image(0);
  const auto& prm = d.block<MaskAlphaPrm>(1);
  const Image& before = d.image(2);
  // Returning false declines the dispatch. Each such test comes before the first write, so a
  // declined dispatch leaves dst untouched.
  if (dst.float_channels() != 1 || before.float_channels() == 0) return false;
  const auto bytes = d.words<const std::byte>(1);
  // The parts follow the header in the same binding. The division counts whole parts, so a partial
  // one at the end does not add to the room.
  const std::size_t room = (bytes.size() - sizeof(MaskAlphaPrm)) / sizeof(MaskPartPrm);
  const std::uint32_t n = count_of(prm.parts);
  // The device reads parts past the buffer's end as zeros; a block that counts more parts than
  // it holds is not the chain's, and is left to the device.
  if (n > room) return false;
  std::vector<MaskPartPrm> parts(n);
  if (n > 0)
    std::memcpy(parts.data(), bytes.data() + sizeof(MaskAlphaPrm), n * sizeof(MaskPartPrm));
  // The area written is the smallest of what the dispatch covers, what the block asks for and what
  // dst holds.
  const std::uint32_t w = std::min(reach16(d.groups_x, count_of(prm.width)), dst.width);
  const std::uint32_t h = std::min(reach16(d.groups_y, count_of(prm.height)), dst.height);
  const float px = prm.pixel;
  const bool has_before = prm.before > 0.5f;
  std::vector<float> xs(w);
  for (std::uint32_t x = 0; x < w; ++x) xs[x] = unit_place(x, prm.left, px);
  // Shapes are split by kind so that join_part is compiled for each without a branch per pixel.
  // Each vector keeps the parts' order, which the row loop relies on to find them again.
  std::vector<LinearShape> linear;
  std::vector<RadialShape> radial;
  for (const auto& q : parts) {
    if (q.kind < 0.5f)
      linear.emplace_back(q, px);
    else
      radial.emplace_back(q, px);
  }
  for_rows(h, w * (n + 1), [&](std::uint32_t y0, std::uint32_t y1) {
    // Each row range has its own `v`. The parts, shapes and `xs` are only read from here on, so
    // ranges can run side by side.
    std::vector<float> v(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      if (has_before)
        fetch_row(before, 1, y, w, v.data());
      else
        std::fill(v.begin(), v.end(), 0.0f);
      const float fy = unit_place(y, prm.top, px);
      // One cursor per kind restores the original order of the parts. The test on q.kind below
      // must match the one that filled the vectors, or a cursor would pick the wrong shape.
      std::size_t li = 0, ri = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const auto& q = parts[i];
        // With nothing before it, the first part is joined onto zeros, where cutting or
        // multiplying would leave 0 whatever its shape. Mode 0 makes it the starting coverage
        // instead.
        const int mode = (i == 0 && !has_before) ? 0 : mode_of(q.mode);
        const bool invert = q.invert > 0.5f;
        if (q.kind < 0.5f)
          join_part(linear[li++], invert, mode, xs.data(), fy, w, v.data());
        else
          join_part(radial[ri++], invert, mode, xs.data(), fy, w, v.data());
      }
      float* out = dst.row_out(y);
      // The amount scales the finished coverage once. Applied inside the loop, it would weaken
      // earlier parts again at each join.
      for (std::uint32_t x = 0; x < w; ++x) out[x] = v[x] * prm.amount;
    }
  });
  return true;
}

// mask_combine: a brush part joined to the coverage before it.
bool mask_combine(const Dispatch& d) {
  const Image& before = d.image(0);
  const Image& part = d.image(1);
  const Image& dst = d.image(2);
  const auto& prm = d.block<MaskCombinePrm>(3);
  if (before.float_channels() == 0 || part.float_channels() == 0 || dst.float_channels() != 1)
    return false;
  // Only dst bounds the area. Where `part` or `before` is smaller, fetch_row fills the rest with
  // 0.
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  const bool first = prm.first > 0.5f, invert = prm.invert > 0.5f;
  const int mode = mode_of(prm.mode);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> k(w), v(w);
    for (std::uint32_t y = y0; y < y1; ++y) {
      fetch_row(part, 1, y, w, k.data());
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        // A refined brush may stray past 0..1.
        k[x] = clamp_to(k[x], 0.0f, 1.0f);
        // This must follow the clamp: a stray 1.2 is held to 1 and inverts to 0, not to -0.2.
        // Texels past the part's edge read 0 and so invert to full coverage.
        if (invert) k[x] = 1.0f - k[x];
      }
      // The first part replaces the coverage: its mode is ignored and `before` is not read, though
      // `before` must still have passed the format test above.
      if (first) {
        for (std::uint32_t x = 0; x < w; ++x) out[x] = k[x] * prm.amount;
        continue;
      }
      fetch_row(before, 1, y, w, v.data());
      if (mode == 0)
        for (std::uint32_t x = 0; x < w; ++x) v[x] = gmax(v[x], k[x]);
      else if (mode == 1)
        for (std::uint32_t x = 0; x < w; ++x) v[x] = v[x] * (1.0f - k[x]);
      else
        for (std::uint32_t x = 0; x < w; ++x) v[x] = v[x] * k[x];
      for (std::uint32_t x = 0; x < w; ++x) out[x] = v[x] * prm.amount;
    }
  });
  return true;
}

// mask_accum: one mask's coverage times its four offsets, added to a control plane.
bool mask_accum(const Dispatch& d) {
  const Image& alpha = d.image(0);
  const Image& prev = d.image(1);
  const Image& dst = d.image(2);
  const auto& prm = d.block<MaskAccumPrm>(3);
  if (alpha.float_channels() == 0 || prev.float_channels() == 0 || dst.float_channels() != 4)
    return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  // Exactly 0.5 counts as first here, unlike in mask_combine, where the flag must exceed 0.5.
  const bool first = prm.first >= 0.5f;
  const std::array<float, 4> o = prm.offsets;
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    // The zeros in `before` stay in place when this is the first mask, so the sum starts from 0
    // without reading `prev`.
    std::vector<float> a(w), before(std::size_t{w} * 4, 0.0f);
    for (std::uint32_t y = y0; y < y1; ++y) {
      fetch_row(alpha, 1, y, w, a.data());
      if (!first) fetch_row(prev, 4, y, w, before.data());
      float* out = dst.row_out(y);
      F4 offsets;
      std::memcpy(&offsets, o.data(), sizeof offsets);
      for (std::uint32_t x = 0; x < w; ++x) {
        F4 b;
        std::memcpy(&b, &before[4 * std::size_t{x}], sizeof b);
        // The four lanes are the four channels of one pixel, not four pixels. A previous value of
        // 0.2, a coverage of 0.5 and an offset of 1 give 0.7. Nothing is clamped, so masks that
        // overlap add up.
        const F4 v = b + a[x] * offsets;
        std::memcpy(out + 4 * std::size_t{x}, &v, sizeof v);
      }
    }
  });
  return true;
}

// brush_guide: the light's channel mean in gamma 2.2, held at the light's last texel.
bool brush_guide(const Dispatch& d) {
  const Image& light = d.image(0);
  const Image& dst = d.image(1);
  if (light.float_channels() != 4 || dst.float_channels() != 1) return false;
  // An empty light has no last texel to hold, and width - 1 would wrap round.
  if (light.width == 0 || light.height == 0) return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  // The table is built on the first call and only read afterwards. The exponent is divided in
  // float and then widened, so it is the same number that the std::pow fallback below uses.
  static const Power gamma(static_cast<double>(1.0f / 2.2f));
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = light.row(std::min(y, light.height - 1));
      float* out = dst.row_out(y);
      const std::uint32_t last = light.width - 1;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float* c = in + 4 * std::size_t{std::min(x, last)};
        // A negative or NaN mean becomes 0 here, because clamp_to returns the lower bound when its
        // first comparison fails.
        const float m = clamp_to((c[0] + c[1] + c[2]) / 3.0f, 0.0f, INFINITY);
        // pow(0, g) is 0 on the device, as exp2(g log2 0) = exp2(-inf).
        out[x] = Power::takes(m) ? gamma.of(m) : std::pow(m, 1.0f / 2.2f);
      }
    }
  });
  return true;
}

// The look of a colour the auto brush compares: stops, red share, blue share.
struct Look {
  // Doubling the light adds 1 to `stops` and leaves both shares alone, so brightness and colour
  // can be compared separately. The green share is implied by the other two.
  float stops, red, blue;
};
inline Look look_of(float r, float g, float b) {
  // The floor keeps the logarithm and the divisions finite for black, which gives about -19.9
  // stops and shares of 0. For (0.5, 0.25, 0.25) the result is 0 stops, red 0.5 and blue 0.25.
  const float s = gmax(r + g + b, 1e-6f);
  return {std::log2(s), gmax(r, 0.0f) / s, gmax(b, 0.0f) / s};
}

// brush_refs: the light under each painted point, a 5 x 5 Gaussian about it.
bool brush_refs(const Dispatch& d) {
  const Image& light = d.image(0);
  const Image& dst = d.image(1);
  const auto& prm = d.block<BrushRefsPrm>(2);
  const auto points = d.words<const float>(3);
  if (light.float_channels() != 4 || dst.float_channels() != 4) return false;
  if (light.width == 0 || light.height == 0) return false;
  const std::uint32_t w = reach16(d.groups_x, dst.width), h = reach16(d.groups_y, dst.height);
  // The indices are 64-bit so that y * columns cannot overflow for any counts that count_of lets
  // through.
  const std::int64_t columns = count_of(prm.columns), count = count_of(prm.points);
  const std::int64_t lx = light.width - 1, ly = light.height - 1;
  for_rows(h, w * 25, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* out = dst.row_out(y);
      for (std::uint32_t x = 0; x < w; ++x) {
        float* o = out + 4 * std::size_t{x};
        // Points fill the output row by row: with 64 columns, texel (3, 2) holds point 131. Texels
        // past the last point are zeroed, so the fourth channel tells a real reference (1) from an
        // empty place (0).
        const std::int64_t i = std::int64_t{y} * columns + x;
        if (i >= count) {
          o[0] = o[1] = o[2] = o[3] = 0.0f;
          continue;
        }
        // Subtracting a half puts texel centres on whole numbers. A coordinate of 0.5 with side
        // 100 gives 49.5, which rounds to 50, so the window covers texels 48 to 52.
        const float ax = word_at(points, 2 * i) * prm.side - 0.5f;
        const float ay = word_at(points, 2 * i + 1) * prm.side - 0.5f;
        // Round half to even; a place beyond any texture is held far outside it.
        const auto centre = [](float v) {
          // The clamp has to come before the cast, since converting a NaN or an out-of-range float
          // to an integer is undefined. A NaN is held at the lower bound.
          return static_cast<std::int64_t>(clamp_to(std::nearbyint(v), -1.0e9f, 1.0e9f));
        };
        const std::int64_t cx = centre(ax), cy = centre(ay);
        float sr = 0.0f, sg = 0.0f, sb = 0.0f, wsum = 0.0f;
        for (std::int64_t j = -2; j <= 2; ++j)
          for (std::int64_t k = -2; k <= 2; ++k) {
            const std::int64_t qx = cx + k, qy = cy + j;
            // The weight uses the unclamped position and only the fetch is clamped, so near an
            // edge the border texel is repeated with the weights of the places it stands in for.
            const float dx = static_cast<float>(qx) - ax, dy = static_cast<float>(qy) - ay;
            const float wt = std::exp(-0.5f * (dx * dx + dy * dy));
            const float* t =
                light.row(static_cast<std::uint32_t>(std::clamp<std::int64_t>(qy, 0, ly))) +
                4 * std::clamp<std::int64_t>(qx, 0, lx);
            sr += wt * t[0];
            sg += wt * t[1];
            sb += wt * t[2];
            wsum += wt;
          }
        // The weights depend on where the point falls within its texel and stop at 5 x 5, so their
        // sum must be divided out. The look is taken of the mean light, not averaged from the
        // looks of single texels.
        const Look l = look_of(sr / wsum, sg / wsum, sb / wsum);
        o[0] = l.stops;
        o[1] = l.red;
        o[2] = l.blue;
        o[3] = 1.0f;
      }
    }
  });
  return true;
}

// [SECTION] mask_brush

constexpr std::uint32_t TILE = 16, TILE_PIXELS = TILE * TILE;

// A stroke's constants as the kernel reads them (0 past the buffer's end).
struct StrokeOf {
  // `band`, `outer` and `inner` are in units of the radius `r`, which is itself at least one
  // pixel.
  float r, flow, density, band, outer, inner;
  bool erase, auto_;
  StrokeOf(std::span<const float> strokes, std::int64_t k, float px) {
    // Each stroke takes eight floats, of which the first six are used. For k = -1 all of them read
    // as 0, so the flow is 0 and `lay` leaves the coverage as it was.
    const std::int64_t at = 8 * k;
    r = gmax(word_at(strokes, at), px);
    const float f = word_at(strokes, at + 1);
    flow = word_at(strokes, at + 2);
    density = word_at(strokes, at + 3);
    erase = word_at(strokes, at + 4) > 0.5f;
    auto_ = word_at(strokes, at + 5) > 0.5f;
    // As in RadialShape, the fade is at least a pixel wide and any widening is centred on the
    // edge. With r = 0.1, px = 0.001 and f = 0, the band is 0.01 and the fade runs from 0.995 to
    // 1.005 radii.
    band = gmin(gmax(f, px / r), 1.0f);
    outer = 1.0f + (band - f) * 0.5f;
    inner = outer - band;
  }
  // The fade at a distance from the stroke's path, 0 from r x outer on.
  float fade(float dist) const {
    const float v = 1.0f - smooth01((dist / r - inner) / band);
    return dist >= r * outer ? 0.0f : v;
  }
  // Painting moves v towards the density by the share a and never lowers a v already above it.
  // With density 0.8, flow 0.5 and s = 1, a v of 0.2 becomes 0.5, and a second such stroke makes
  // it 0.65. Erasing that 0.5 instead gives 0.5 * (1 - 0.4) = 0.3.
  float lay(float v, float s) const {
    const float a = flow * s;
    if (erase) return v * (1.0f - a * density);
    return v + clamp_to(density - v, 0.0f, INFINITY) * a;
  }
};

// The stroke index a segment names, as int() reads it; -1 for what no stroke can be.
inline std::int64_t stroke_index(float v) {
  // The cast drops the fraction, so -0.4 names stroke 0. A NaN fails the comparisons and gives -1.
  return v > -1.0f && v < 1.0e9f ? static_cast<std::int64_t>(v) : -1;
}

// mask_brush: one brush part, each tile walking the segments binned into it.
bool mask_brush(const Dispatch& d) {
  const Image& dst = d.image(0);
  const auto& prm = d.block<MaskBrushPrm>(1);
  const auto segs = d.words<const float>(2);
  const auto strokes = d.words<const float>(3);
  const auto tiles = d.words<const std::uint32_t>(4);
  const Image& light = d.image(5);
  if (dst.float_channels() != 1) return false;
  const std::int32_t fixed_auto = d.constant(0, -1);
  // A constant of 0 or more decides whether the light is compared, and the block's flag counts
  // only when the constant is negative. The light's format matters only if this comes out true.
  const bool auto_test = fixed_auto >= 0 ? fixed_auto == 1 : prm.light > 0.5f;
  if (auto_test && (light.float_channels() != 4 || light.width == 0 || light.height == 0))
    return false;
  const std::uint32_t w = std::min(reach16(d.groups_x, count_of(prm.width)), dst.width);
  const std::uint32_t h = std::min(reach16(d.groups_y, count_of(prm.height)), dst.height);
  const std::uint64_t across = count_of(prm.tiles_across);
  // This one buffer holds both each tile's start and the lists those starts point into. If words 0
  // and 1 are 5 and 8, tile 0 walks entries 5, 6 and 7, and each entry is a segment's number.
  const auto tile_word = [&](std::uint64_t i) -> std::uint64_t {
    return i < tiles.size() ? tiles[i] : 0u;
  };
  // A tile list that runs past the buffer is not the chain's: the device walks it, not we.
  for (std::uint32_t ty = 0; ty * TILE < h; ++ty)
    for (std::uint32_t tx = 0; tx * TILE < w; ++tx) {
      const std::uint64_t tile = ty * across + tx;
      // An end past the buffer matters only if the list is not empty, since a tile whose end does
      // not exceed its start walks nothing.
      if (tile_word(tile + 1) > tiles.size() && tile_word(tile + 1) > tile_word(tile)) return false;
    }
  const float px = prm.pixel;
  // Rounding up takes in partial tiles: a width of 100 needs 7, the last with 4 columns in use.
  const std::uint32_t tiles_w = (w + TILE - 1) / TILE, tiles_h = (h + TILE - 1) / TILE;
  const std::int64_t last_x = light.width - 1, last_y = light.height - 1;
  // The ranges count rows of tiles, not of pixels, so no two ranges write the same row of dst.
  for_rows(tiles_h, tiles_w * TILE_PIXELS, [&](std::uint32_t t0, std::uint32_t t1) {
    // `v` gathers the part's coverage over all strokes of a tile, while `near2` (squared distance)
    // and `s` serve one stroke and are reset for each.
    std::array<float, TILE_PIXELS> xs, ys, v, near2, s;
    std::array<float, TILE_PIXELS> mine_stops, mine_red, mine_blue;
    for (std::uint32_t ty = t0; ty < t1; ++ty)
      for (std::uint32_t tx = 0; tx < tiles_w; ++tx) {
        const std::uint32_t gx0 = tx * TILE, gy0 = ty * TILE;
        for (std::uint32_t i = 0; i < TILE_PIXELS; ++i) {
          xs[i] = unit_place(gx0 + i % TILE, prm.left, px);
          ys[i] = unit_place(gy0 + i / TILE, prm.top, px);
          v[i] = 0.0f;
        }
        if (auto_test) {
          // The mean of the 3 x 3 texels about the pixel, held at the light's edges.
          for (std::uint32_t i = 0; i < TILE_PIXELS; ++i) {
            const std::int64_t gx = gx0 + i % TILE, gy = gy0 + i / TILE;
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (std::int64_t j = -1; j <= 1; ++j) {
              const float* row = light.row(
                  static_cast<std::uint32_t>(std::clamp<std::int64_t>(gy + j, 0, last_y)));
              for (std::int64_t k = -1; k <= 1; ++k) {
                // A clamped texel is counted again, so there are nine samples even at a corner and
                // the division by 9 holds.
                const float* t = row + 4 * std::clamp<std::int64_t>(gx + k, 0, last_x);
                r += t[0];
                g += t[1];
                b += t[2];
              }
            }
            const Look l = look_of(r / 9.0f, g / 9.0f, b / 9.0f);
            mine_stops[i] = l.stops;
            mine_red[i] = l.red;
            mine_blue[i] = l.blue;
          }
        }
        const std::uint64_t tile = std::uint64_t{ty} * across + tx;
        std::uint64_t j = tile_word(tile);
        const std::uint64_t end = tile_word(tile + 1);
        const auto seg_word = [&](std::uint64_t entry, std::int64_t k) {
          // A segment takes twelve floats: its two ends at 0 to 3, its stroke at 4, and the looks
          // at the two ends at 5 to 7 and 8 to 10, each in the order stops, red, blue.
          return word_at(segs, static_cast<std::int64_t>(tile_word(entry)) * 12 + k);
        };
        // One run per stroke: a plain stroke's fade is taken once from its nearest segment.
        while (j < end) {
          // A run lasts while neighbouring entries name the same stroke. The list must keep a
          // stroke's segments together, or its flow would be laid once per run. The first entry
          // matches its own k, so every run moves j on.
          const std::int64_t k = stroke_index(seg_word(j, 4));
          const StrokeOf st(strokes, k, px);
          const bool alike_test = auto_test && st.auto_;
          near2.fill(3.4e38f);
          s.fill(0.0f);
          for (; j < end; ++j) {
            if (stroke_index(seg_word(j, 4)) != k) break;
            const float ax = seg_word(j, 0), ay = seg_word(j, 1);
            const float abx = seg_word(j, 2) - ax, aby = seg_word(j, 3) - ay;
            const float l2 = abx * abx + aby * aby;
            if (!alike_test) {
              // Four pixels at a time; a NaN distance never replaces the nearest.
              const bool along = l2 > 0.0f;
              for (std::uint32_t i = 0; i < TILE_PIXELS; i += 4) {
                F4 px4, py4, n4;
                std::memcpy(&px4, &xs[i], sizeof px4);
                std::memcpy(&py4, &ys[i], sizeof py4);
                std::memcpy(&n4, &near2[i], sizeof n4);
                F4 t = F4{} + 0.0f;
                if (along) {
                  // The pixel is projected onto the segment and t is held to its ends. For a
                  // segment from (0, 0) to (1, 0) and a pixel at (0.25, 0.5), t is 0.25 and d2 is
                  // 0.25. A segment of no length keeps t at 0 and is measured as a dot.
                  const F4 q = ((px4 - ax) * abx + (py4 - ay) * aby) / l2;
                  const F4 lo = q > 0.0f ? q : 0.0f;
                  t = lo < 1.0f ? lo : 1.0f;
                }
                const F4 dx = ax + t * abx - px4, dy = ay + t * aby - py4;
                const F4 d2 = dx * dx + dy * dy;
                n4 = d2 < n4 ? d2 : n4;
                std::memcpy(&near2[i], &n4, sizeof n4);
              }
              // The fade waits until the run ends: it does not grow with distance, so the nearest
              // segment alone decides it, at the cost of one square root per pixel.
              continue;
            }
            // Here the fade cannot wait for the nearest segment, because likeness depends on the
            // reference at the closest point of each one. A farther segment with a better match
            // may give the larger value, so each is worked out in full.
            const float ra[3] = {seg_word(j, 5), seg_word(j, 6), seg_word(j, 7)};
            const float rb[3] = {seg_word(j, 8), seg_word(j, 9), seg_word(j, 10)};
            const bool along = l2 > 0.0f;
            const float span = prm.colour_full - prm.colour_from;
            for (std::uint32_t i = 0; i < TILE_PIXELS; i += 4) {
              F4 px4, py4, ms, mr, mb, s4;
              std::memcpy(&px4, &xs[i], sizeof px4);
              std::memcpy(&py4, &ys[i], sizeof py4);
              std::memcpy(&ms, &mine_stops[i], sizeof ms);
              std::memcpy(&mr, &mine_red[i], sizeof mr);
              std::memcpy(&mb, &mine_blue[i], sizeof mb);
              std::memcpy(&s4, &s[i], sizeof s4);
              F4 t = F4{} + 0.0f;
              if (along) t = hclamp(((px4 - ax) * abx + (py4 - ay) * aby) / l2, 0.0f, 1.0f);
              const F4 dx = ax + t * abx - px4, dy = ay + t * aby - py4;
              const F4 d2 = dx * dx + dy * dy;
              // The reference look is blended between the two ends by the same t that gives the
              // closest point.
              const F4 b0 = ra[0] + (rb[0] - ra[0]) * t, b1 = ra[1] + (rb[1] - ra[1]) * t,
                       b2 = ra[2] + (rb[2] - ra[2]) * t;
              const F4 dl = (ms - b0) / prm.stops;
              // Colour counts only as far as the darker of the two looks is bright enough: not at
              // all at colour_from stops, fully from colour_full on.
              const F4 trust = hsmooth01((hmin(ms, b0) - prm.colour_from) / span);
              const F4 c1 = mr - b1, c2 = mb - b2;
              const F4 dc = hsqrt(c1 * c1 + c2 * c2) / prm.colour * trust;
              // Differences are in units of their tolerances. A combined distance up to 1 is a
              // full match and one of 2 or more is none; dl = 0.9 with dc = 1.2 gives 1.5, and so
              // 0.5.
              const F4 alike = 1.0f - hsmooth01(hsqrt(dl * dl + dc * dc) - 1.0f);
              const F4 dist = hsqrt(d2);
              // These two lines are StrokeOf::fade for four lanes and must stay in step with it,
              // or plain and auto strokes would differ in their edges.
              const F4 fv = 1.0f - hsmooth01((dist / st.r - st.inner) / st.band);
              const F4 fade = dist >= st.r * st.outer ? F4{} : fv;
              // The old value goes first because hmax returns its first operand when the second is
              // NaN.
              s4 = hmax(s4, fade * alike);
              std::memcpy(&s[i], &s4, sizeof s4);
            }
          }
          if (!alike_test)
            for (std::uint32_t i = 0; i < TILE_PIXELS; ++i) s[i] = st.fade(std::sqrt(near2[i]));
          // Each stroke is laid once, after its whole run, so a stroke that crosses itself does
          // not build up. Strokes are laid in list order, which matters because erasing and
          // painting do not commute.
          for (std::uint32_t i = 0; i < TILE_PIXELS; ++i) v[i] = st.lay(v[i], s[i]);
        }
        // Tiles are computed whole, and the part past the right or bottom edge is dropped here.
        const std::uint32_t rows = std::min(TILE, h - gy0), cols = std::min(TILE, w - gx0);
        for (std::uint32_t r = 0; r < rows; ++r)
          std::copy_n(&v[r * TILE], cols, dst.row_out(gy0 + r) + gx0);
      }
  });
  return true;
}

// Each kernel name is paired with the function that stands in for it. The array has static
// storage, so the span handed out below stays valid for the whole run.
constexpr TwinEntry MASK_TABLE[] = {
    {"mask_alpha", mask_alpha}, {"mask_brush", mask_brush},   {"mask_combine", mask_combine},
    {"mask_accum", mask_accum}, {"brush_guide", brush_guide}, {"brush_refs", brush_refs},
};

}  // namespace light_twin

std::span<const TwinEntry> light_mask_twins() {
  return light_twin::MASK_TABLE;
}

}  // namespace gpu::native
