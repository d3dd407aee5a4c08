/*
 * Applies a colour grade to single pixels and bakes it into a 3D lattice that is cached per look
 * and working space. Derived::make turns the settings into per-channel factors once, and
 * evaluate_with then takes a colour through key, LUT, lift/gamma/gain, zones, contrast, Oklab
 * edits and encoding. bake_lattice runs that evaluation over a cube of input colours, sharing
 * per-coordinate work when there is no LUT. cached_lattice keeps recent lattices in a list under a
 * mutex, and the bake itself runs outside the lock. The Derived passed to an evaluation has to
 * come from the same Grade.
 */
#include "adjust/grade.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <optional>

#include "job.hpp"

namespace grade {

namespace {

// Degrees per radian: multiply to get degrees, divide to get radians.
constexpr float DEG = 180.0f / std::numbers::pi_v<float>;

// Oklab's published matrices between linear sRGB and LMS, by rows.
const color::Mat3 SRGB_TO_LMS{{0.4122214708f, 0.5363325363f, 0.0514459929f, 0.2119034982f,
                               0.6806995451f, 0.1073969566f, 0.0883024619f, 0.2817188376f,
                               0.6299787005f}};
const color::Mat3 LMS_TO_SRGB{{4.0767416621f, -3.3077115913f, 0.2309699292f, -1.2684380046f,
                               2.6097574011f, -0.3413193965f, -0.0041960863f, -0.7034186147f,
                               1.7076147010f}};

// Needs a below b, since equal edges would divide by zero. The callers here keep a positive gap
// between them.
float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// d modulo 360 into 0..360.
float wrap360(float d) {
  // fmod keeps the sign of its first argument, so -30 stays -30 and needs the added turn to become
  // 330.
  d = std::fmod(d, 360.0f);
  return d < 0.0f ? d + 360.0f : d;
}
// The signed hue distance, -180..180.
float wrap180(float d) {
  // For example, hue 350 less hue 10 is 340, which becomes -20, the short way round.
  d = wrap360(d);
  return d > 180.0f ? d - 360.0f : d;
}

// Share of a wheel colour in channel c, with red at hue 0, green at 120 degrees and blue at 240.
float wheel(float x, float y, int c) {
  // The three shares add up to zero, so a wheel's x and y shift colour between channels while the
  // master moves all of them together. For x 0 and y 1 they are 0, 0.866 and -0.866.
  if (c == 0) return x;
  if (c == 1) return -0.5f * x + 0.8660254f * y;
  return -0.5f * x - 0.8660254f * y;
}

// A curve without points is flat too. The result lets evaluation skip the lookup, since such a
// curve yields 0 everywhere.
bool is_flat(const adjust::GradeCurve& c) {
  const std::size_t m = std::min<std::size_t>(c.n, c.pts.size());
  for (std::size_t i = 0; i < m; ++i)
    if (c.pts[i][1] != 0.0f) return false;
  return true;
}

const mode::Curve& srgb_curve() {
  static const mode::Curve c = color::space_info(WorkingSpace::Srgb).curve();
  return c;
}

}  // namespace

// ---- record, qualifier and curves ------------------------------------------------------------

Rgb linear_in_srgb(const Rgb& c, WorkingSpace space) {
  if (space == WorkingSpace::Srgb) return c;
  return color::space_matrix(space, WorkingSpace::Srgb).apply(c);
}

// Takes an encoded colour and clamps it to 0..1 before decoding. The result can still lie outside
// 0..1, because a wide space holds colours that sRGB does not.
Rgb to_linear_srgb(const Rgb& c, WorkingSpace space) {
  const mode::Curve curve = color::space_info(space).curve();
  Rgb lin;
  for (int k = 0; k < 3; ++k) lin[k] = curve.decode(std::clamp(c[k], 0.0f, 1.0f));
  return linear_in_srgb(lin, space);
}

Lch lch_of_linear(const Rgb& linear) {
  const Rgb lab = color::oklab_from_lms(SRGB_TO_LMS.apply(linear));
  // atan2 of two zeros depends on their signs and can give 180 degrees, so an exact grey gets hue
  // 0 explicitly.
  const float h =
      lab[1] == 0.0f && lab[2] == 0.0f ? 0.0f : wrap360(std::atan2(lab[2], lab[1]) * DEG);
  return {lab[0], std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]), h};
}

Lch oklch(const Rgb& srgb) {
  Rgb lin;
  for (int k = 0; k < 3; ++k) lin[k] = srgb_curve().decode(srgb[k]);
  return lch_of_linear(lin);
}

// Interpolates the first n points with a cubic whose slopes are limited, so it does not overshoot
// between points. The points must be in ascending x. No points give 0, a single point gives a
// constant, and the result stays within -1..1. A periodic curve has period 1 in x, so hues are
// passed as h / 360.
float curve_value(const adjust::GradeCurve& c, bool periodic, float x) {
  const int m = std::min<int>(c.n, int(c.pts.size()));
  if (m == 0) return 0.0f;
  if (m == 1) return std::clamp(c.pts[0][1], -1.0f, 1.0f);
  if (periodic) {
    x = std::fmod(x, 1.0f);
    if (x < 0.0f) x += 1.0f;
  } else {
    if (x <= c.pts[0][0]) return std::clamp(c.pts[0][1], -1.0f, 1.0f);
    if (x >= c.pts[m - 1][0]) return std::clamp(c.pts[m - 1][1], -1.0f, 1.0f);
  }
  // Ends as the last point at or before x. It stays -1 only on a periodic axis with x before the
  // first point, as the other case has already returned.
  int d = -1;
  for (int i = 0; i < m; ++i)
    if (c.pts[i][0] <= x) d = i;
  // Points beyond the ends: a periodic axis repeats them a period away; otherwise the end point
  // repeats one unit away, which makes the end tangents flat.
  const auto point = [&](int j) -> std::array<float, 2> {
    if (periodic) {
      // This is division rounded down, which plain integer division is not for negative j. With m
      // 4, j -1 gives q -1 and index 3, moved one period left; j 4 gives q 1 and index 0, moved
      // one period right.
      const int q = j >= 0 ? j / m : -((-j + m - 1) / m);
      const auto& p = c.pts[j - q * m];
      return {p[0] + float(q), p[1]};
    }
    // m is at most the array's size, which the optimiser does not see once this is inlined into
    // a larger file (it warns of an index past the array): the min says so and changes nothing.
    const auto& p =
        c.pts[std::min(static_cast<std::size_t>(std::clamp(j, 0, m - 1)), c.pts.size() - 1)];
    return {p[0] + (j < 0 ? -1.0f : j >= m ? 1.0f : 0.0f), p[1]};
  };
  const auto p0 = point(d - 1), p1 = point(d), p2 = point(d + 1), p3 = point(d + 2);
  const auto secant = [](const std::array<float, 2>& a, const std::array<float, 2>& b) {
    // The lower limit on the gap keeps the slope finite when two points share an x.
    return (b[1] - a[1]) / std::max(b[0] - a[0], 1e-6f);
  };
  const float sm = secant(p0, p1), s0 = secant(p1, p2), sp = secant(p2, p3);
  const auto tangent = [](float a, float b) {
    // Slopes of opposite sign, or a zero slope, mean a peak, dip or plateau at the point, so the
    // tangent is flat. Otherwise it is the mean, held to three times the smaller slope: 1 and 9
    // average 5 but give 3.
    if (a * b <= 0.0f) return 0.0f;
    const float q = std::min(std::fabs(a), std::fabs(b));
    return std::clamp((a + b) / 2.0f, -3.0f * q, 3.0f * q);
  };
  const float g1 = tangent(sm, s0), g2 = tangent(s0, sp);
  const float h = std::max(p2[0] - p1[0], 1e-6f);
  const float t = std::clamp((x - p1[0]) / h, 0.0f, 1.0f);
  const float t2 = t * t, t3 = t2 * t;
  // Cubic Hermite form; the tangents are slopes per unit of x, so each is multiplied by the
  // segment's width h.
  const float y = p1[1] * (2.0f * t3 - 3.0f * t2 + 1.0f) + h * g1 * (t3 - 2.0f * t2 + t) +
                  p2[1] * (3.0f * t2 - 2.0f * t3) + h * g2 * (t3 - t2);
  return std::clamp(y, -1.0f, 1.0f);
}

}  // namespace grade

namespace adjust {

// Multiplies a hue, a chroma and a lightness weight, with soft widening each fade. A hue_width of
// 180 or more drops the hue test, and the exclusion of greys with it. At hue_width 20 the hue
// weight is full up to 20 degrees away and reaches 0 at 24 with soft 0, or at 42 with soft 0.5.
float Qualifier::weight(float L, float chr, float h) const {
  const float s = std::clamp(soft, 0.0f, 1.0f);
  float k = 1.0f;
  if (hue_width < 180.0f) {
    const float d = grade::wrap180(h - hue);
    // Greys are never in a hue range.
    k = (1.0f - grade::smoothstep(hue_width, hue_width + 4.0f + 36.0f * s, std::fabs(d))) *
        grade::smoothstep(0.008f, 0.02f + 0.02f * s, chr);
  }
  const float band = 0.02f + 0.15f * s;
  // The fades lie outside the range. With soft 0 and a range of 0.2 to 0.6, the weight rises from
  // 0.18 to 0.2 and falls from 0.6 to 0.62. A bound at 0 or 1 counts as open and has no fade.
  const auto range = [&](float v, const std::array<float, 2>& r) {
    return (r[0] > 0.0f ? grade::smoothstep(r[0] - band, r[0], v) : 1.0f) *
           (r[1] < 1.0f ? 1.0f - grade::smoothstep(r[1], r[1] + band, v) : 1.0f);
  };
  // Chroma is scaled so that 0.3 reads as 1. Stronger colours go above 1 and still pass when the
  // upper bound is open.
  k *= range(chr / 0.3f, chroma) * range(L, lum);
  return invert ? 1.0f - k : k;
}

float Qualifier::key(const color::Rgb& c, color::WorkingSpace space) const {
  // A qualifier that is off selects everything, whatever invert says.
  if (!on) return 1.0f;
  const grade::Lch l = grade::lch_of_linear(grade::to_linear_srgb(c, space));
  return weight(l.L, l.chr, l.h);
}

// Resets the settings that change nothing by themselves, then compares the rest with a default
// Grade. Any new field therefore counts as a change unless it is reset here as well.
bool Grade::is_neutral() const {
  const Grade d;
  Grade g = *this;
  g.low_range = d.low_range, g.high_range = d.high_range, g.pivot = d.pivot, g.skin = d.skin;
  g.mix = d.mix;
  g.qualifier = d.qualifier;
  // Written as a negated comparison so that a NaN strength counts as off too.
  if (g.harmony == Harmony::Off || !(g.harmony_strength > 0.0f)) {
    g.harmony = d.harmony, g.harmony_hue = d.harmony_hue, g.harmony_strength = d.harmony_strength;
  }
  if (g.lut.id == 0 || !(g.lut.mix > 0.0f)) g.lut = d.lut;
  return g == d;
}

}  // namespace adjust

namespace grade {

// ---- evaluation ------------------------------------------------------------------------------

std::array<float, 3> wheel_channels(float x, float y) {
  // Adding +0 turns a negative zero into zero, so that a neutral wheel reads as plain zeros.
  return {wheel(x, y, 0) + 0.0f, wheel(x, y, 1) + 0.0f, wheel(x, y, 2) + 0.0f};
}

// Takes h in degrees. The local DEG hides the file's constant and is its reciprocal, radians per
// degree. Channels outside sRGB are clipped one by one.
Rgb display_color(float L, float chroma, float h) {
  constexpr float DEG = 0.017453292f;
  const Rgb lms =
      color::lms_from_oklab({L, chroma * std::cos(h * DEG), chroma * std::sin(h * DEG)});
  const Rgb lin = color::oklab_basis(WorkingSpace::Srgb).from_lms.apply(lms);
  Rgb out;
  for (std::size_t c = 0; c < 3; ++c) out[c] = srgb_curve().encode(std::clamp(lin[c], 0.0f, 1.0f));
  return out;
}

// The offsets are relative to the harmony hue and may be negative. The span points at static
// arrays, so it stays valid after the call; Off gives an empty one.
std::span<const float> harmony_offsets(adjust::Harmony kind) {
  static constexpr float MONO[] = {0.0f}, ANALOGOUS[] = {-35.0f, 0.0f, 35.0f},
                         COMPLEMENTARY[] = {0.0f, 180.0f}, SPLIT[] = {0.0f, 150.0f, 210.0f},
                         TRIAD[] = {0.0f, 120.0f, 240.0f}, TETRAD[] = {0.0f, 90.0f, 180.0f, 270.0f};
  switch (kind) {
    case adjust::Harmony::Monochrome:
      return MONO;
    case adjust::Harmony::Analogous:
      return ANALOGOUS;
    case adjust::Harmony::Complementary:
      return COMPLEMENTARY;
    case adjust::Harmony::SplitComplementary:
      return SPLIT;
    case adjust::Harmony::Triad:
      return TRIAD;
    case adjust::Harmony::Tetrad:
      return TETRAD;
    case adjust::Harmony::Off:
      break;
  }
  return {};
}

// Moves hue h toward the nearer end of the palette span it lies in. The palette must be ascending
// and within 0..360. With palette {30, 210} and h 10, the span runs from 210 to 390 and u is
// 160/180, or 0.889; the double smoothstep raises that to 0.997, so full strength returns about
// 29.4.
float harmony_target(std::span<const float> t, float strength, float h) {
  if (t.empty()) return h;
  std::optional<std::size_t> k;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] <= h) k = i;
  float lo, hi;
  if (!k) {
    // A hue before the first entry belongs to the span that crosses 0, from the last entry to the
    // first one a turn later.
    lo = t.back(), hi = t.front() + 360.0f;
  } else {
    lo = t[*k];
    hi = *k + 1 < t.size() ? t[*k + 1] : t.front() + 360.0f;
  }
  const float span = hi - lo;
  // The double smoothstep thins each span's middle.
  const float u = std::clamp(wrap360(h - lo) / std::max(span, 0.001f), 0.0f, 1.0f);
  const float s1 = u * u * (3.0f - 2.0f * u);
  const float s2 = s1 * s1 * (3.0f - 2.0f * s1);
  // Strength blends between the hue's own position and the pulled one, so 0 leaves the hue where
  // it is.
  const float u2 = u + strength * (s2 - u);
  return wrap360(lo + u2 * span);
}

Derived Derived::make(const adjust::Grade& g) {
  Derived d;
  for (int c = 0; c < 3; ++c) {
    d.lift[c] = 0.12f * wheel(g.lift.x, g.lift.y, c) + 0.25f * g.lift.master;
    // Gain counts in stops, so a master of 1 doubles the value and a neutral wheel gives a factor
    // of 1.
    d.gain[c] = std::exp2(0.35f * wheel(g.gain.x, g.gain.y, c) + g.gain.master);
    // The minus sign makes a positive gamma master brighten: 1 gives an exponent of about 0.57,
    // which lifts values below 1.
    d.gamma[c] = std::exp2(-(0.35f * wheel(g.gamma.x, g.gamma.y, c) + 0.8f * g.gamma.master));
    d.offset[c] = 0.08f * wheel(g.offset.x, g.offset.y, c) + 0.15f * g.offset.master;
  }
  // The exponent runs from 0.4 at contrast -1 through 1 at 0 to 2 at 1. The gentler negative side
  // keeps it above zero.
  d.contrast = g.contrast > 0.0f ? 1.0f + g.contrast : 1.0f + 0.6f * g.contrast;
  d.pivot = 0.18f * std::exp2(g.pivot);
  d.skin_hue = g.skin > 0.0f ? oklch({0.85f, 0.63f, 0.52f}).h : 0.0f;
  if (g.harmony != adjust::Harmony::Off && g.harmony_strength > 0.0f) {
    for (float o : harmony_offsets(g.harmony)) d.palette.push_back(wrap360(g.harmony_hue + o));
    // Wrapping breaks the order: analogous offsets about hue 20 become 345, 20 and 55.
    // harmony_target needs them ascending. strong_order also ranks NaN, so the sort always has a
    // valid ordering.
    std::ranges::sort(d.palette, [](float a, float b) { return std::strong_order(a, b) < 0; });
  }
  for (const adjust::Zone* z : {&g.shadows, &g.midtones, &g.highlights})
    d.zones_on =
        d.zones_on || z->x != 0.0f || z->y != 0.0f || z->exposure != 0.0f || z->saturation != 0.0f;
  for (std::size_t i = 0; i < 5; ++i) d.flat[i] = is_flat(g.curves[i]);
  if (g.lut.id != 0 && g.lut.mix > 0.0f) d.lut = cube::registry_get(g.lut.id);
  return d;
}

namespace {

// Lift, gain, gamma and offset of one encoded channel value, then linear (values beyond 0..1
// continue linearly).
float lgg_linear(const Derived& d, const mode::Curve& curve, int c, float x) {
  // Lift moves black and leaves 1 in place before gain. The floor at 0 is needed because pow of a
  // negative base with a fractional exponent is NaN.
  const float v =
      std::pow(std::max((d.lift[c] + (1.0f - d.lift[c]) * x) * d.gain[c], 0.0f), d.gamma[c]) +
      d.offset[c];
  const float u = std::clamp(v, 0.0f, 1.0f);
  return curve.decode(u) + (v - u);
}

// What a lattice bake may have computed per coordinate instead: the decoded input (for the key)
// and the linear value after lift, gain, gamma and offset.
struct Precomputed {
  Rgb decoded, linear;
};

// The LUT's sample of c, mixed in; in sRGB when the LUT expects it and the space differs.
Rgb apply_lut(const adjust::Grade& g, const cube::Cube& lut, WorkingSpace space, const Rgb& c) {
  Rgb l;
  if (g.lut.srgb && space != WorkingSpace::Srgb) {
    const Rgb x = to_linear_srgb(c, space);
    Rgb beyond, enc;
    for (int k = 0; k < 3; ++k) {
      const float cl = std::clamp(x[k], 0.0f, 1.0f);
      // What lies outside 0..1 cannot index the LUT, so it is set aside here and added back in
      // linear light after the sample.
      beyond[k] = x[k] - cl;
      enc[k] = srgb_curve().encode(cl);
    }
    Rgb s = cube::sample(lut, enc);
    for (int k = 0; k < 3; ++k)
      s[k] = srgb_curve().decode(std::clamp(s[k], 0.0f, 1.0f)) + beyond[k];
    const Rgb lin = color::space_matrix(WorkingSpace::Srgb, space).apply(s);
    const mode::Curve curve = color::space_info(space).curve();
    for (int k = 0; k < 3; ++k) l[k] = curve.encode(std::clamp(lin[k], 0.0f, 1.0f));
  } else {
    l = cube::sample(lut, c);
  }
  const float m = std::min(g.lut.mix, 1.0f);
  Rgb out;
  for (int k = 0; k < 3; ++k) out[k] = c[k] + (l[k] - c[k]) * m;
  return out;
}

// pre may be null; when given, it must hold the values for exactly this c_in. With a LUT its
// linear part is not used, since lift, gain, gamma and offset then act on the LUT's output.
Rgb evaluate_with(const adjust::Grade& g, const Derived& d, WorkingSpace space, const Rgb& c_in,
                  const Precomputed* pre) {
  const mode::Curve curve = color::space_info(space).curve();
  // The qualifier's key.
  float q = 1.0f;
  if (g.qualifier.on) {
    Rgb dec;
    if (pre)
      dec = pre->decoded;
    else
      for (int k = 0; k < 3; ++k) dec[k] = curve.decode(std::clamp(c_in[k], 0.0f, 1.0f));
    const Lch l = lch_of_linear(linear_in_srgb(dec, space));
    q = g.qualifier.weight(l.L, l.chr, l.h);
  }
  // A colour outside the key comes back exactly as it went in, without the final clamp or a round
  // trip through the transfer curve.
  if (q <= 0.0f) return c_in;
  // The LUT, then lift, gain, gamma and offset, to linear.
  Rgb lin;
  if (d.lut) {
    const Rgb c = apply_lut(g, *d.lut, space, c_in);
    for (int k = 0; k < 3; ++k) lin[k] = lgg_linear(d, curve, k, c[k]);
  } else if (pre) {
    lin = pre->linear;
  } else {
    for (int k = 0; k < 3; ++k) lin[k] = lgg_linear(d, curve, k, c_in[k]);
  }
  // Linear sRGB.
  lin = linear_in_srgb(lin, space);
  // Zone weights by stops from 18 % grey.
  const float Y = 0.2126f * lin[0] + 0.7152f * lin[1] + 0.0722f * lin[2];
  // Middle grey gives 0 and 0.36 gives 1. The floor keeps log2 finite for black and for negative
  // luminance.
  const float e = std::log2(std::max(Y, 1e-6f) / 0.18f);
  const float ws = 1.0f - smoothstep(g.low_range - 1.2f, g.low_range + 1.2f, e);
  const float wh = smoothstep(g.high_range - 1.2f, g.high_range + 1.2f, e);
  // The midtones take what the other two zones leave. If the shadow and highlight ranges overlap,
  // their sum can pass 1, hence the floor at 0.
  const float wm = std::max(1.0f - ws - wh, 0.0f);
  // Zones.
  if (d.zones_on) {
    const adjust::Zone* zones[3] = {&g.shadows, &g.midtones, &g.highlights};
    const float w[3] = {ws, wm, wh};
    for (int k = 0; k < 3; ++k) {
      float stops = 0.0f;
      for (int z = 0; z < 3; ++z)
        stops += w[z] * (zones[z]->exposure + 0.5f * wheel(zones[z]->x, zones[z]->y, k));
      // The zones' shares are added as stops and applied as one factor, so overlapping zones blend
      // smoothly.
      lin[k] *= std::exp2(stops);
    }
  }
  // Contrast about the pivot.
  if (g.contrast != 0.0f)
    for (float& v : lin)
      if (v > 0.0f) v = d.pivot * std::pow(v / d.pivot, d.contrast);
  // Oklab; L, chr and h stay the keys of every lookup below.
  const Lch o = lch_of_linear(lin);
  const float L = o.L, chr = o.chr, h = o.h;
  float L2 = L, chr2 = chr, h2 = h;
  // Greys take no hue changes.
  const float g0 = std::clamp((chr - 0.012f) / 0.038f, 0.0f, 1.0f);
  // The gate is 0 up to chroma 0.012 and 1 from 0.05, because hue is mostly noise near grey.
  float gate = g0 * g0 * (3.0f - 2.0f * g0);
  // Skin protection.
  float p = 0.0f;
  if (g.skin > 0.0f) {
    const float dd = wrap180(h - d.skin_hue) / 24.0f;
    // Protection falls off with hue distance, to about 37 % at 24 degrees, and fades out for
    // near-greys and for strong colours beyond chroma 0.2.
    p = g.skin * std::exp(-dd * dd) * smoothstep(0.015f, 0.04f, chr) *
        (1.0f - smoothstep(0.13f, 0.2f, chr));
  }
  gate *= 1.0f - p;
  // Saturation.
  float S = std::max(1.0f + ws * g.shadows.saturation + wm * g.midtones.saturation +
                         wh * g.highlights.saturation,
                     0.0f) *
            std::max(1.0f + g.saturation, 0.0f);
  // Curves.
  const auto f = [](float v) { return v < 0.0f ? 1.0f + v : 1.0f + 1.5f * v; };
  // f turns curve values -1, 0 and 1 into factors 0, 1 and 2.5. Skin protection pulls this factor
  // back toward 1; the two curves below, keyed by lightness and chroma, act without it.
  if (!d.flat[1]) S *= (f(curve_value(g.curves[1], true, h / 360.0f)) - 1.0f) * (1.0f - p) + 1.0f;
  if (!d.flat[3]) S *= f(curve_value(g.curves[3], false, L));
  if (!d.flat[4]) S *= f(curve_value(g.curves[4], false, std::min(chr / 0.3f, 1.0f)));
  if (!d.flat[0]) h2 = h + 60.0f * curve_value(g.curves[0], true, h / 360.0f) * gate;
  if (!d.flat[2]) L2 = L + 0.25f * curve_value(g.curves[2], true, h / 360.0f) * gate;
  // Chroma.
  chr2 = chr * S;
  // The warp mesh, by chroma rings.
  {
    const float sectors = h / 30.0f;
    const float fl = std::floor(sectors);
    // The mesh has 12 hue columns, 30 degrees apart, with three chroma nodes each. Hue 350 lies
    // between columns 11 and 0, and the modulo also brings a hue of exactly 360 back to column 0.
    const int i = ((int(fl) % 12) + 12) % 12, j = (i + 1) % 12;
    const float t = sectors - fl;
    std::array<Rgb, 3> ring;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) {
        const float a = g.warp[std::size_t(i * 3 + r)][k], b = g.warp[std::size_t(j * 3 + r)][k];
        ring[r][k] = a + (b - a) * t;
      }
    Rgb W;
    for (int k = 0; k < 3; ++k) {
      // The rings sit at chroma 0.06, 0.13 and 0.22. Below the first the shift fades to nothing at
      // grey, and beyond the last it stays constant.
      if (chr <= 0.06f)
        W[k] = ring[0][k] * (chr / 0.06f);
      else if (chr <= 0.13f)
        W[k] = ring[0][k] + (ring[1][k] - ring[0][k]) * (chr - 0.06f) / 0.07f;
      else if (chr <= 0.22f)
        W[k] = ring[1][k] + (ring[2][k] - ring[1][k]) * (chr - 0.13f) / 0.09f;
      else
        W[k] = ring[2][k];
    }
    if (W[0] != 0.0f || W[1] != 0.0f || W[2] != 0.0f) {
      h2 += W[0] * (1.0f - p);
      chr2 *= std::max(1.0f + W[1] * (1.0f - p), 0.0f);
      L2 += 0.25f * W[2] * gate;
    }
  }
  // Harmony: hues gather toward the palette; the double smoothstep thins each span's middle.
  if (!d.palette.empty()) {
    const float target = harmony_target(d.palette, std::min(g.harmony_strength, 1.0f), h);
    // The pull is measured from the original hue and added as the shorter turn, so it stacks on
    // the shifts made by the curves and the warp.
    h2 += gate * wrap180(target - h);
  }
  // Density.
  if (g.density > 0.0f) {
    // Lightness has to drop before chroma grows, as it uses the chroma so far. Density 1 at chroma
    // 0.2 takes 0.09 off lightness and then raises chroma to 0.23.
    L2 -= 0.45f * g.density * chr2;
    chr2 *= 1.0f + 0.15f * g.density;
  }
  // Back from Oklab only when something changed there.
  if (L2 != L || chr2 != chr || h2 != h) {
    chr2 = std::max(chr2, 0.0f);
    const float hr = h2 / DEG;
    lin = LMS_TO_SRGB.apply(color::lms_from_oklab({L2, chr2 * std::cos(hr), chr2 * std::sin(hr)}));
  }
  // To the working space.
  if (space != WorkingSpace::Srgb) lin = color::space_matrix(WorkingSpace::Srgb, space).apply(lin);
  // Highlight clip keeping the hue.
  const float m = std::max({lin[0], lin[1], lin[2]});
  // Dividing all channels by the largest keeps their ratios: {2, 1, 0.5} becomes {1, 0.5, 0.25}.
  // Clipping each alone would shift the hue.
  if (m > 1.0f)
    for (float& v : lin) v /= m;
  // Encode, then mix by key and mix.
  const float amount = q * std::clamp(g.mix, 0.0f, 1.0f);
  Rgb out;
  for (int k = 0; k < 3; ++k) {
    const float enc = curve.encode(std::clamp(lin[k], 0.0f, 1.0f));
    out[k] = std::clamp(c_in[k] + (enc - c_in[k]) * amount, 0.0f, 1.0f);
  }
  return out;
}

}  // namespace

Rgb evaluate(const adjust::Grade& g, const Derived& d, WorkingSpace space, const Rgb& c) {
  return evaluate_with(g, d, space, c, nullptr);
}

// ---- lattice and cache -----------------------------------------------------------------------

std::vector<float> bake_lattice(const adjust::Grade& g, std::uint32_t n, WorkingSpace space) {
  // At least two points per axis are needed, because the step divides by n - 1.
  n = std::max<std::uint32_t>(n, 2);
  const float step = 1.0f / float(n - 1);
  const Derived d = Derived::make(g);
  const mode::Curve curve = color::space_info(space).curve();
  // Per coordinate, what every point on that coordinate computes alike; with a LUT the values
  // of steps 3 and 4 depend on the LUT's output, so they are not shared.
  std::array<std::vector<float>, 4> tables;
  if (!d.lut) {
    for (auto& t : tables) t.resize(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      const float x = float(k) * step;
      tables[0][k] = curve.decode(std::clamp(x, 0.0f, 1.0f));
      for (int c = 0; c < 3; ++c) tables[1 + c][k] = lgg_linear(d, curve, c, x);
    }
  }
  // Widened before multiplying, so the product is not computed in 32 bits.
  const std::size_t count = std::size_t(n) * n * n;
  std::vector<float> out(3 * count);
  // Each index writes only its own three floats and the tables are only read, so the ranges need
  // no lock.
  job::parallel_ranges(count, 512, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      // Red runs fastest and blue slowest: with n 33, point 34 is (1, 1, 0). Readers of the
      // lattice must use the same order.
      const std::size_t idx[3] = {k % n, (k / n) % n, k / (std::size_t(n) * n)};
      const Rgb c{float(idx[0]) * step, float(idx[1]) * step, float(idx[2]) * step};
      Rgb v;
      if (d.lut) {
        v = evaluate_with(g, d, space, c, nullptr);
      } else {
        Precomputed pre;
        for (int i = 0; i < 3; ++i) {
          pre.decoded[i] = tables[0][idx[i]];
          pre.linear[i] = tables[1 + i][idx[i]];
        }
        v = evaluate_with(g, d, space, c, &pre);
      }
      std::copy(v.begin(), v.end(), out.begin() + std::ptrdiff_t(3 * k));
    }
  });
  return out;
}

namespace {

struct CacheEntry {
  adjust::Grade grade;
  WorkingSpace space;
  std::shared_ptr<const std::vector<float>> lattice;
};

// The mutex guards entries; the bake counter is atomic and is read and raised without it.
struct Cache {
  std::mutex lock;
  std::vector<CacheEntry> entries;  // the most recently used last
  std::atomic<std::uint64_t> bakes{0};
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::shared_ptr<const std::vector<float>> cached_lattice(const adjust::Grade& g,
                                                         WorkingSpace space) {
  adjust::Grade key = g;
  // Mix is left out of the key, so moving it reuses the same lattice. The result is therefore at
  // full mix, and g.mix has to be applied by whoever uses it.
  key.mix = 1.0f;
  Cache& c = cache();
  {
    const std::lock_guard hold(c.lock);
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
      if (it->space == space && it->grade == key) {
        // A hit moves to the back of the list, which leaves the front as the least recently used
        // entry.
        CacheEntry e = std::move(*it);
        c.entries.erase(it);
        c.entries.push_back(std::move(e));
        return c.entries.back().lattice;
      }
  }
  // Baking takes tens of milliseconds: other looks stay available meanwhile. Two threads that
  // miss the same look both bake it and both add it.
  auto lattice = std::make_shared<const std::vector<float>>(bake_lattice(key, LATTICE_SIZE, space));
  c.bakes.fetch_add(1, std::memory_order_relaxed);
  const std::lock_guard hold(c.lock);
  // Evicting drops only the cache's share; a lattice already handed out lives on through its
  // shared_ptr.
  if (c.entries.size() >= CACHE_ENTRIES) c.entries.erase(c.entries.begin());
  c.entries.push_back({key, space, lattice});
  return lattice;
}

// Counts finished bakes, including a second bake of the same look by another thread; hits do not
// raise it.
std::uint64_t cache_bakes() {
  return cache().bakes.load(std::memory_order_relaxed);
}

}  // namespace grade
