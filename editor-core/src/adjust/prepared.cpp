/*
 * Turns an adjustment record into tables and factors once, then applies them colour by colour.
 * `prepare` builds the exposure and curve tables, the film and scan data and the grade's lattice;
 * `toned` runs the scan and tone steps, `apply` adds the grade, and `in_mode` wraps both in the
 * document mode's conversion and finishes with the curves. Film is not part of that path:
 * `PreparedFilm` packs its data into a flat float array and reports how far its blurs read.
 * `key_text` writes a record as text in which records with different bits differ.
 */
#include "adjust/prepared.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>

#include <fmt/format.h>

#include "adjust/grade.hpp"
#include "adjust/stocks.hpp"

namespace adjust {

// Slope of the contrast line about 0.5, as the tangent of an angle from 0 to 90 degrees: -100
// gives 0 (flat grey), 0 gives tan 45 = 1, which `toned` and `tones_neutral` compare against
// exactly, and 50 gives about 2.41. Full contrast returns early because the float nearest 90
// degrees lies just past it, where the tangent is hugely negative and the clamp would turn it into
// 0.
float contrast_slope(float contrast) {
  const float c = std::clamp(contrast / 100.0f, -1.0f, 1.0f);
  if (c >= 1.0f) return 20.0f;
  return std::clamp(std::tan((c + 1.0f) * std::numbers::pi_v<float> / 4.0f), 0.0f, 20.0f);
}

// Linear interpolation in a table of at least two entries spread evenly over 0..1. With five
// entries, v = 0.6 falls at x = 2.4 and mixes entries 2 and 3 at 0.4. Capping the index at n - 1
// lets v = 1 read the last pair at fraction 1 instead of an entry past the end.
float lut(std::span<const float> table, float v) {
  const std::size_t n = table.size() - 1;
  const float x = std::clamp(v, 0.0f, 1.0f) * float(n);
  const std::size_t i = std::min(std::size_t(x), n - 1);
  const float a = table[i];
  return a + (table[i + 1] - a) * (x - float(i));
}

color::Rgb encode_srgb(const color::Rgb& linear) {
  const auto& t = color::srgb_encode_table();
  return {lut(t, linear[0]), lut(t, linear[1]), lut(t, linear[2])};
}

namespace {

using color::Rgb;

float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The weights sum to 1, so a grey keeps its own value as its luminance; saturation and vibrance
// rely on this to leave greys alone.
float lum(const Rgb& c) {
  return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

bool levels_identity(const LevelsChannel& l) {
  return std::fabs(l.black) < 1e-5f && std::fabs(l.white - 1.0f) < 1e-5f &&
         std::fabs(l.gamma - 1.0f) < 1e-5f && std::fabs(l.out_black) < 1e-5f &&
         std::fabs(l.out_white - 1.0f) < 1e-5f;
}

// Points on the diagonal are not enough: the first and last must also reach the ends of 0..1,
// otherwise the curve is evaluated like any other.
bool curve_identity(const Curve& c) {
  const auto pts = c.points();
  if (pts.empty()) return true;
  if (!(pts.front()[0] < 1e-4f) || !(pts.back()[0] > 0.9999f)) return false;
  return std::ranges::all_of(pts, [](const auto& p) { return std::fabs(p[0] - p[1]) < 1e-4f; });
}

// Input range first, then gamma, then output range. Black 0.1, white 0.9 and gamma 2 take 0.5 to u
// = 0.5, then to about 0.71. A white at or below black makes the divisor 1e-6, in effect a step at
// black; an output white below the output black inverts the channel.
float levels_map(const LevelsChannel& l, float x) {
  float u = std::clamp((x - l.black) / std::max(l.white - l.black, 1e-6f), 0.0f, 1.0f);
  if (l.gamma != 1.0f) u = std::pow(u, 1.0f / l.gamma);
  return l.out_black + (l.out_white - l.out_black) * u;
}

// Entry k holds f at k / (CURVE_LEN - 1), the spacing `lut` assumes, so both ends of 0..1 are
// sampled exactly.
std::shared_ptr<const std::vector<float>> sampled(const std::function<float(float)>& f) {
  auto t = std::make_shared<std::vector<float>>(CURVE_LEN);
  for (std::size_t k = 0; k < CURVE_LEN; ++k) (*t)[k] = f(float(k) / float(CURVE_LEN - 1));
  return t;
}

// The five curve tables by the document mode's rules; levels are folded into the curves.
std::array<std::shared_ptr<const std::vector<float>>, 5> curve_tables(const Adjustments& a,
                                                                      color::ColorMode mode) {
  // A null table means the channel passes unchanged, and `apply_curves` skips it without a lookup.
  std::array<std::shared_ptr<const std::vector<float>>, 5> out;
  std::array<bool, 5> curve_id{}, levels_id{};
  for (std::size_t i = 0; i < 5; ++i) {
    curve_id[i] = curve_identity(a.curves[i]);
    levels_id[i] = levels_identity(a.levels[i]);
  }
  const bool all_levels = std::ranges::all_of(levels_id, std::identity{});
  if (all_levels && std::ranges::all_of(curve_id, std::identity{})) return out;
  // Without levels each curve keeps its own table, and `apply_curves` chains the master (0) and
  // the channel at lookup time.
  if (all_levels) {
    for (std::size_t i = 0; i < 5; ++i)
      if (!curve_id[i]) {
        const auto t = curves::table(a.curves[i]);
        out[i] = std::make_shared<const std::vector<float>>(t.begin(), t.end());
      }
    return out;
  }
  const auto C = [&](std::size_t i, float x) { return curves::eval(a.curves[i], x); };
  const auto L = [&](std::size_t i, float x) { return levels_map(a.levels[i], x); };
  switch (mode) {
    case color::ColorMode::Rgb:
    case color::ColorMode::Cmyk: {
      // Channel levels, master levels, master curve, channel curve, all in one table per channel.
      // Table 0 stays null here, because `apply_curves` looks it up before the channel's and would
      // otherwise apply the master twice. CMYK has a fourth channel, the black that `adjust_k`
      // reads.
      const std::size_t last = mode == color::ColorMode::Cmyk ? 4 : 3;
      for (std::size_t i = 1; i <= last; ++i)
        out[i] = sampled([&](float x) { return C(i, C(0, L(0, L(i, x)))); });
      break;
    }
    case color::ColorMode::Gray:
      out[0] = sampled([&](float x) { return C(0, L(0, x)); });
      break;
    case color::ColorMode::Lab:
      // Lab has no master step: neither entry 0 of the curves nor of the levels is used.
      for (std::size_t i = 1; i <= 3; ++i)
        if (!curve_id[i] || !levels_id[i]) out[i] = sampled([&](float x) { return C(i, L(i, x)); });
      break;
  }
  return out;
}

// Past this gain every table entry above 0 clips at 1 in any working space (the darkest, the
// decoded 1/4096 of the 2.2 power curve, is about 2^-26.4), so larger gains change nothing.
constexpr double MAX_LOG2_GAIN = 40.0;

// A channel's gain as the float product of its factors, or, where that product overflows (or
// meets 0 x inf) for a large but finite control, 2 to the summed stops held at the bound above:
// an infinite gain would make 0 x inf = NaN of the table's first entry. A NaN control stays NaN.
float bounded_gain(float product, double log2_gain) {
  // An exposure of 130 stops overflows a float, whose range ends just below 2^128; the channel
  // then gets 2^40 instead of infinity.
  if (std::isfinite(product))
    return std::min(product, static_cast<float>(std::exp2(MAX_LOG2_GAIN)));
  if (std::isnan(log2_gain)) return product;
  return static_cast<float>(std::exp2(std::min(log2_gain, MAX_LOG2_GAIN)));
}

}  // namespace

Prepared prepare(const Adjustments& a, std::uint64_t width, std::uint64_t height,
                 color::WorkingSpace space, color::ColorMode mode) {
  Prepared p;
  p.kind = a.is_default() ? NEUTRAL : RENDERS;
  p.space = space;
  // Exposure, temperature and tint are gains on linear light, kept as tables over encoded
  // values; a NaN control builds tables too, so that it shows rather than vanishes.
  if (a.exposure != 0.0f || a.temperature != 0.0f || a.tint != 0.0f) {
    // Temperature moves red and blue in opposite directions by up to half a stop at 100, so red is
    // multiplied by about 1.41 and blue by 0.71; tint 100 lowers green by 0.4 stops, to about
    // 0.76.
    const float e = std::exp2(a.exposure);
    const float w = std::exp2(a.temperature / 100.0f * 0.5f);
    const float t = std::exp2(a.tint / -100.0f * 0.4f);
    const double to_red = a.temperature / 100.0 * 0.5, to_green = a.tint / -100.0 * 0.4;
    const float gains[3] = {bounded_gain(e * w, a.exposure + to_red),
                            bounded_gain(e * t, a.exposure + to_green),
                            bounded_gain(e / w, a.exposure - to_red)};
    const mode::Curve curve = color::space_info(space).curve();
    // Red, green and blue lie one after another in a single array; `toned` cuts out its channel by
    // the same offset, k * TONE_LEN.
    auto tables = std::make_shared<std::vector<float>>(3 * TONE_LEN);
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t k = 0; k < TONE_LEN; ++k) {
        const float lin = curve.decode(float(k) / float(TONE_LEN - 1)) * gains[c];
        (*tables)[c * TONE_LEN + k] = curve.encode(std::clamp(lin, 0.0f, 1.0f));
      }
    p.exposure = std::move(tables);
  }
  p.contrast = contrast_slope(a.contrast);
  p.highlights = a.highlights / 100.0f;
  p.shadows = a.shadows / 100.0f;
  p.whites = std::clamp(a.whites, -100.0f, 100.0f) / 100.0f;
  p.blacks = std::clamp(a.blacks, -100.0f, 100.0f) / 100.0f;
  p.vibrance = a.vibrance / 100.0f;
  p.saturation = a.saturation / 100.0f;
  p.film = prepare_film(a.film, width, height);
  if (a.scan)
    p.scan = std::make_shared<const scan::PreparedScan>(scan::PreparedScan::make(*a.scan));
  p.curves = curve_tables(a, mode);
  // Written as a negated comparison so that a NaN mix still gets through; the next line then
  // treats it as 1.
  if (!a.grade.is_neutral() && !(a.grade.mix <= 0.0f)) {
    const float mix = std::isnan(a.grade.mix) ? 1.0f : std::min(a.grade.mix, 1.0f);
    // The lattice is baked at mix 1 and the mix is stored beside it, so moving the mix alone can
    // reuse the cached lattice.
    p.grade = PreparedGrade{grade::cached_lattice(a.grade, space), grade::LATTICE_SIZE, mix};
  }
  // Kept even when no grade is prepared, as `matte_key` needs it; `apply` does not weigh the grade
  // by it.
  p.qualifier = a.grade.qualifier;
  return p;
}

// ---- per colour ----------------------------------------------------------------------------

color::Rgb PreparedGrade::apply(const color::Rgb& c) const {
  // Tetrahedral interpolation: the cube cell holding the colour is split into six tetrahedra that
  // share the diagonal from corner (0,0,0) to (1,1,1), and only four corners are blended. The
  // order of the three fractions picks the tetrahedron, and the weights sum to 1. A grey has equal
  // fractions, so it mixes just the two ends of the diagonal.
  const std::uint32_t n = size;
  const float s = float(n - 1);
  std::array<std::uint32_t, 3> i;
  std::array<float, 3> f;
  for (int k = 0; k < 3; ++k) {
    const float v = std::clamp(c[k], 0.0f, 1.0f) * s;
    // Capped at n - 2 so that the corner one step up exists: with n = 49 a channel at 1 gives v =
    // 48, cell 47 and fraction 1.
    i[k] = std::min(std::uint32_t(v), n - 2);
    f[k] = v - float(i[k]);
  }
  const auto& l = *lattice;
  const auto at = [&](std::uint32_t dr, std::uint32_t dg, std::uint32_t db) {
    // Red runs fastest, matching the index r + n (g + n b) of `bake_lattice`, with three floats
    // per point.
    const std::size_t k =
        3 * ((i[0] + dr) + std::size_t(n) * ((i[1] + dg) + std::size_t(n) * (i[2] + db)));
    return Rgb{l[k], l[k + 1], l[k + 2]};
  };
  const float fr = f[0], fg = f[1], fb = f[2];
  Rgb A, B;
  std::array<float, 4> w;
  // The tetrahedron by strict comparisons; ties agree on the shared faces.
  if (fr > fg) {
    // Fractions 0.7, 0.5 and 0.2 walk from the low corner along red, then green, then blue: A is
    // (1,0,0), B is (1,1,0), and the weights are 0.3, 0.2, 0.3 and 0.2.
    if (fg > fb)
      A = at(1, 0, 0), B = at(1, 1, 0), w = {1 - fr, fr - fg, fg - fb, fb};
    else if (fr > fb)
      A = at(1, 0, 0), B = at(1, 0, 1), w = {1 - fr, fr - fb, fb - fg, fg};
    else
      A = at(0, 0, 1), B = at(1, 0, 1), w = {1 - fb, fb - fr, fr - fg, fg};
  } else if (fb > fg) {
    A = at(0, 0, 1), B = at(0, 1, 1), w = {1 - fb, fb - fg, fg - fr, fr};
  } else if (fb > fr) {
    A = at(0, 1, 0), B = at(0, 1, 1), w = {1 - fg, fg - fb, fb - fr, fr};
  } else {
    A = at(0, 1, 0), B = at(1, 1, 0), w = {1 - fg, fg - fr, fr - fb, fb};
  }
  const Rgb c0 = at(0, 0, 0), c1 = at(1, 1, 1);
  Rgb o;
  for (int k = 0; k < 3; ++k) o[k] = c0[k] * w[0] + A[k] * w[1] + B[k] * w[2] + c1[k] * w[3];
  if (mix >= 1.0f) return o;
  // The lookup clamped its input, but this blend starts from `c` as it came, so the result needs a
  // clamp of its own.
  for (int k = 0; k < 3; ++k) o[k] = std::clamp(c[k] + (o[k] - c[k]) * mix, 0.0f, 1.0f);
  return o;
}

// Covers the tone controls only; scan, curves, film and grade are tested separately by the
// callers. A new tone step in `toned` must be added here too, or it is skipped whenever it is the
// only one set.
bool Prepared::tones_neutral() const {
  return !exposure && contrast == 1.0f && highlights == 0.0f && shadows == 0.0f && whites == 0.0f &&
         blacks == 0.0f && vibrance == 0.0f && saturation == 0.0f;
}

bool Prepared::any_curve() const {
  return std::ranges::any_of(curves, [](const auto& t) { return t != nullptr; });
}

// The scan and tone steps before the grade, in an order that matters because each works on the
// previous one's output. A set grade keeps the function going even with neutral tones, so that the
// lattice receives values clamped to 0..1.
color::Rgb Prepared::toned(const color::Rgb& in) const {
  if (neutral()) return in;
  Rgb c = in;
  if (scan) c = scan->apply_in_space(c, space);
  // Without tone work the colour passes unclamped (a scan's own output stays as it is).
  if (!grade && tones_neutral()) return c;
  // `lut` clamps its input, so anything a scan left outside 0..1 is cut here, whereas the contrast
  // step after it may leave that range again.
  if (exposure) {
    const std::span<const float> t(*exposure);
    for (std::size_t k = 0; k < 3; ++k) c[k] = lut(t.subspan(k * TONE_LEN, TONE_LEN), c[k]);
  }
  if (contrast != 1.0f)
    for (float& v : c) v = (v - 0.5f) * contrast + 0.5f;
  // The gain comes from luminance and is shared by all channels, which keeps their ratios. With
  // shadows at 1, luminance 0.25 gets the goal 0.449 and a gain of about 1.8. At 0.01 the goal is
  // 0.36 but the gain stops at 8, so the missing 0.28 is added to each channel; pure black, which
  // no gain could lift, rises the same way.
  if (highlights != 0.0f || shadows != 0.0f) {
    const float l = std::clamp(lum(c), 0.0f, 1.0f);
    const float ws = 1.0f - smoothstep(0.0f, 0.55f, l);
    const float wh = smoothstep(0.45f, 1.0f, l);
    const float goal = std::clamp(l + 0.35f * (shadows * ws + highlights * wh), 0.0f, 1.0f);
    // The gain is at most 8; the rest of the way to the goal is added evenly.
    const float k = l > 0.0f ? std::min(goal / l, 8.0f) : 8.0f;
    for (float& v : c) v = v * k + (goal - l * k);
  }
  // Works per channel and by multiplication: at whites 1 a channel at 1 becomes 1.45, to be
  // clipped at the end, while one at or below 0.15 stays put.
  if (whites != 0.0f) {
    const float k = whites > 0.0f ? whites * 0.45f : whites * 0.3f;
    for (float& v : c) v *= 1.0f + k * smoothstep(0.15f, 1.0f, v);
  }
  // An added shift rather than a gain, so that black itself moves: 0.12 at most for a channel at
  // 0, fading to nothing at 0.7.
  if (blacks != 0.0f)
    for (float& v : c) v += 0.12f * blacks * (1.0f - smoothstep(0.0f, 0.7f, v));
  if (vibrance != 0.0f) {
    const float l = lum(c);
    const float s =
        std::clamp(std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}), 0.0f, 1.0f);
    // The spread between the largest and smallest channel stands for saturation and weakens the
    // effect: at vibrance 1 a nearly grey colour has its distance from grey doubled, one with a
    // spread of 0.5 gets 1.5 times, and one with a full spread is unchanged.
    for (float& v : c) v = l + (v - l) * (1.0f + vibrance * (1.0f - s));
  }
  if (saturation != 0.0f) {
    const float l = lum(c);
    // A setting of -1 collapses each channel onto the luminance.
    for (float& v : c) v = l + (v - l) * (1.0f + saturation);
  }
  for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
  return c;
}

color::Rgb Prepared::apply(const color::Rgb& c) const {
  if (neutral()) return c;
  const Rgb t = toned(c);
  return grade ? grade->apply(t) : t;
}

color::Rgb Prepared::apply_curves(const color::Rgb& c, color::ColorMode mode) const {
  // The master table is looked up first and the channel's second. When levels were folded in, the
  // colour modes have no master table and that lookup returns its input.
  const auto T = [&](std::size_t i, float v) { return curves[i] ? lut(*curves[i], v) : v; };
  switch (mode) {
    case color::ColorMode::Rgb:
      return {T(1, T(0, c[0])), T(2, T(0, c[1])), T(3, T(0, c[2]))};
    case color::ColorMode::Gray:
      return {T(0, c[0]), T(0, c[1]), T(0, c[2])};
    case color::ColorMode::Lab:
      return {T(1, c[0]), T(2, c[1]), T(3, c[2])};
    case color::ColorMode::Cmyk: {
      // Stored values are light: the ink curves work on 1 - v. A channel without curves keeps
      // its value exactly.
      Rgb o = c;
      for (std::size_t k = 0; k < 3; ++k)
        if (curves[0] || curves[k + 1]) o[k] = 1.0f - T(k + 1, T(0, 1.0f - c[k]));
      return o;
    }
  }
  return c;
}

// One colour of the document through everything but film. RGB and CMYK values go to `apply`
// directly, CMYK through its three stored colour channels, with `adjust_k` handling the black one.
// The curves come last and act on the document's own channels, so a Lab curve sees Lab values.
color::Rgb Prepared::in_mode(const color::Rgb& c, color::ColorMode mode) const {
  Rgb a = c;
  if (mode == color::ColorMode::Rgb || mode == color::ColorMode::Cmyk) {
    a = apply(c);
  } else if (!neutral() && (scan || grade || !tones_neutral())) {
    // Gray and Lab go through RGB only for more than curves, so curves alone keep the encoding.
    a = mode::from_rgb(apply(mode::to_rgb(c, mode, space)), mode, space);
  }
  return apply_curves(a, mode);
}

// Black is stored as light like the other inks, so it is adjusted as the grey (v, v, v) and the
// result averaged back to one value. The curves then work on the ink amount 1 - m; with no curve
// set, the result is m up to rounding.
float Prepared::adjust_k(float v) const {
  const Rgb t = apply({v, v, v});
  const float m = (t[0] + t[1] + t[2]) / 3.0f;
  const auto T = [&](std::size_t i, float x) { return curves[i] ? lut(*curves[i], x) : x; };
  return 1.0f - T(4, T(0, 1.0f - m));
}

// The key is taken from the colour before the grade, so changing the grade's wheels or curves does
// not move the selection. `pick_samples` measures colours at the same stage.
float Prepared::matte_key(const color::Rgb& c) const {
  return qualifier.key(toned(c), space);
}

// ---- the canonical text --------------------------------------------------------------------

namespace {

// Appends "name=value;" items; floats as the hex of their bits, so that -0, NaN payloads and
// values a decimal form would round all stay apart.
struct KeyWriter {
  std::string out;

  // Eight digits for each float, so the text tells apart values that compare equal, such as 0 and
  // -0.
  void f(float v) { out += fmt::format("{:08x};", std::bit_cast<std::uint32_t>(v)); }
  // The closing semicolon keeps neighbours apart: 1 then 23 cannot read like 12 then 3.
  void u(std::uint64_t v) { out += fmt::format("{};", v); }
  void b(bool v) { out += v ? "1;" : "0;"; }
  template <std::size_t N>
  void fs(const std::array<float, N>& v) {
    for (float x : v) f(x);
  }
  void tag(std::string_view t) {
    out += t;
    out += '=';
  }
};

// A record that grows a field must grow its text too: these sizes stop the build until it does.
static_assert(sizeof(scan::Scan) == 88);
static_assert(sizeof(Film) == 28);
static_assert(sizeof(Grade) == 1128);
static_assert(sizeof(Adjustments) == 2048);

void write(KeyWriter& w, const scan::Scan& s) {
  w.tag("scan");
  w.u(s.film), w.u(s.lab), w.b(s.linear);
  w.fs(s.base), w.fs(s.reads), w.fs(s.gain), w.fs(s.offset);
  for (float v :
       {s.anchor, s.brightness, s.contrast, s.warmth, s.tint, s.dark, s.bright, s.blacks, s.whites})
    w.f(v);
}

void write(KeyWriter& w, const Wheel& v) {
  w.f(v.x), w.f(v.y), w.f(v.master);
}
void write(KeyWriter& w, const Zone& v) {
  w.f(v.x), w.f(v.y), w.f(v.exposure), w.f(v.saturation);
}

void write(KeyWriter& w, const Grade& g) {
  w.tag("wheels");
  for (const Wheel* v : {&g.lift, &g.gamma, &g.gain, &g.offset}) write(w, *v);
  w.tag("zones");
  for (const Zone* v : {&g.shadows, &g.midtones, &g.highlights}) write(w, *v);
  w.tag("tone");
  for (float v : {g.low_range, g.high_range, g.contrast, g.pivot, g.saturation, g.density}) w.f(v);
  w.tag("curves");
  // All twelve points are written, including those past `n`, so records that differ just in unused
  // points get different text, as they also compare unequal.
  for (const auto& c : g.curves) {
    w.u(c.n);
    for (const auto& p : c.pts) w.fs(p);
  }
  w.tag("warp");
  for (const auto& v : g.warp) w.fs(v);
  w.tag("harmony");
  w.u(std::uint8_t(g.harmony)), w.f(g.harmony_hue), w.f(g.harmony_strength), w.f(g.skin),
      w.f(g.mix);
  w.tag("lut");
  w.u(g.lut.id), w.f(g.lut.mix), w.b(g.lut.srgb);
  const Qualifier& q = g.qualifier;
  w.tag("qualifier");
  w.b(q.on), w.f(q.hue), w.f(q.hue_width), w.fs(q.chroma), w.fs(q.lum), w.f(q.soft), w.b(q.invert);
}

}  // namespace

std::string key_text(const scan::Scan& s) {
  KeyWriter w;
  write(w, s);
  return std::move(w.out);
}

std::string key_text(const Adjustments& a) {
  KeyWriter w;
  w.tag("tone");
  for (float v : {a.exposure, a.contrast, a.highlights, a.shadows, a.whites, a.blacks,
                  a.temperature, a.tint, a.vibrance, a.saturation})
    w.f(v);
  const Film& m = a.film;
  w.tag("film");
  // The flag goes in before the number, because no stock and stock 0 would both write 0.
  w.b(m.stock.has_value()), w.u(m.stock.value_or(0));
  w.f(m.strength), w.f(m.grain), w.u(m.format), w.f(m.exposure), w.f(m.halation), w.u(m.filter),
      w.b(m.daylight);
  if (a.scan) {
    write(w, *a.scan);
  } else {
    // A tag of its own marks the missing scan, so the text stays distinct from one with a scan of
    // default values.
    w.tag("noscan");
  }
  w.tag("curves");
  for (const auto& c : a.curves) {
    w.u(c.n);
    for (const auto& p : c.pts) w.fs(p);
  }
  w.tag("levels");
  for (const auto& l : a.levels)
    w.f(l.black), w.f(l.white), w.f(l.gamma), w.f(l.out_black), w.f(l.out_white);
  write(w, a.grade);
  return std::move(w.out);
}

// ---- film ----------------------------------------------------------------------------------

FilmGpu PreparedFilm::gpu() const {
  // A head of FILM_HEAD floats with fixed slots, followed by the tables. The slot numbers and the
  // table order are a contract with whatever reads the array, so both sides have to change
  // together.
  std::vector<float> t(FILM_HEAD, 0.0f);
  auto put = [&](std::size_t at, const auto& values) {
    std::copy(values.begin(), values.end(), t.begin() + at);
  };
  // Without a rendering the slots and tables take the values of a default-constructed one.
  const FilmRendering none;
  const FilmRendering& r = rendering ? *rendering : none;
  t[0] = strength;
  t[1] = float(std::uint8_t(kind));
  // Each array must fit in front of the next slot: `sensitivity` has slots 2 to 10, since
  // `interlayer` begins at 11.
  put(2, sensitivity);
  put(11, interlayer);
  t[20] = gray_log_exposure;
  put(21, offsets);
  put(24, dmin);
  put(27, gamma);
  put(30, gray);
  put(33, grain_sigma);
  t[36] = grain_shared;
  t[37] = grain_cell;
  t[38] = float(densities[0].size());
  // Just the first table's length is stored for densities, and likewise for outputs, so the tables
  // of each set have to share one length.
  t[39] = float(outputs[0].size());
  t[40] = float(r.tone.size());
  t[41] = -7.0f, t[42] = 2.0f;
  t[43] = -6.0f, t[44] = 6.0f;
  t[45] = 4.5f;
  t[46] = float(r.inverse.size());
  t[47] = exposure_scale;
  t[48] = -16.0f, t[49] = 4.0f;
  t[50] = -20.0f;
  t[51] = 0.8f;
  t[52] = 0.5f;
  put(53, shown);
  put(62, scene);
  put(71, r.to_lms);
  put(80, r.from_lms);
  put(89, r.chroma_gains);
  t[100] = r.knee_start, t[101] = r.knee_end;
  t[102] = r.lightness;
  t[103] = 0.9f;
  t[104] = 0.4f;
  t[105] = 0.55f;
  t[106] = 1.0f / 3.0f;
  // Order after the head: hues, densities, outputs, tone, slopes, inverse. There are no stored
  // offsets; a table's place follows from the lengths before it.
  t.insert(t.end(), r.hues.begin(), r.hues.end());
  for (const auto* list : {&densities, &outputs})
    for (const auto& table : *list) t.insert(t.end(), table.begin(), table.end());
  for (const auto* table : {&r.tone, &r.slopes, &r.inverse})
    t.insert(t.end(), table->begin(), table->end());
  // Blur sizes travel apart from the array, in the struct that `reach` and `reduction` take. Black
  // and white film has one layer, other kinds three.
  FilmSpatial s;
  s.layers = kind == FilmKind::BlackAndWhite ? 1u : 3u;
  s.spread = spread, s.adjacency = adjacency, s.adjacency_reach = adjacency_reach,
  s.halation = halation;
  s.halo_near = halo_near, s.halo_wide = halo_wide;
  s.area_sigma = area_sigma, s.area_eps = area_eps;
  return {std::move(t), s};
}

namespace {

// What one film blur of sigma on a w x h image reads around a pixel, and by what factor it is
// computed reduced.
struct Blur {
  std::uint64_t reach = 0;
  std::uint64_t reduction = 1;
};

// Pixels read on each side by a Gaussian-like blur. Below 0.35, or for NaN, there is no blur. Up
// to 2 the radius is 2.5 sigma rounded up, so sigma 1 reads 3. Above that it is three box passes
// of radius r whose variances, r (r + 1) / 3 each, add up to sigma squared: sigma 4 gives r =
// 3.53, rounded to 4, and a reach of 12.
std::uint64_t kernel_reach(float sigma) {
  if (!(sigma >= 0.35f)) return 0;
  if (sigma <= 2.0f) return std::uint64_t(std::ceil(2.5f * sigma));
  const float r =
      std::max(std::round((std::sqrt(4.0f * sigma * sigma + 1.0f) - 1.0f) / 2.0f), 1.0f);
  return 3 * std::uint64_t(r);
}

// The largest power of two not above min(floor(v / 1.5), 32), at least 1.
std::uint64_t reduce_factor(float v) {
  // For example v = 10 gives 6 after the floor, then 4 as the power of two. NaN fails the test
  // below and gives 1.
  const float f = std::min(std::floor(v / 1.5f), 32.0f);
  if (!(f >= 1.0f)) return 1;
  return std::bit_floor(std::uint64_t(f));
}

Blur blur(std::uint64_t w, std::uint64_t h, float sigma) {
  if (w == 0 || h == 0 || !(sigma >= 0.35f)) return {};
  const std::uint64_t k = reduce_factor(sigma);
  const int shift = std::countr_zero(k);
  // Reduction is used only if at least 4 pixels remain along both sides; a smaller image is
  // blurred at full size. `shift` is the base-2 logarithm of k, as k is a power of two.
  if (k > 1 && (w >> shift) >= 4 && (h >> shift) >= 4) {
    const float kf = float(k);
    // Averaging k pixels already blurs with variance k^2 / 12, so that part is taken off before
    // scaling. Sigma 10 gives k = 4 and a reduced sigma of 2.48, whose reach is 6; with the 2
    // extra reduced pixels that makes 32 full ones.
    const float reduced = std::sqrt(std::max(sigma * sigma - kf * kf / 12.0f, 0.0f)) / kf;
    return {(kernel_reach(reduced) + 2) * k, k};
  }
  return {kernel_reach(sigma), 1};
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// Shared by `reach` and `reduction`, so both leave out the same layers.
bool halation_on(const FilmSpatial& s, std::size_t l) {
  return s.halation[l] >= 0.005f;
}
bool adjacency_on(const FilmSpatial& s, std::size_t l) {
  return s.adjacency[l] > 0.0f && s.adjacency_reach[l] >= 0.5f;
}

}  // namespace

// How many pixels around a region the film's blurs can read on a w x h image. Reaches of steps
// that follow one another add up, while of the spread and the halo only the larger counts; the
// widest layer decides. The halo is computed on an image already reduced by `kh`, so its sigmas
// and sides are divided by `kh` and its reach multiplied back.
std::uint64_t PreparedFilm::reach(const FilmSpatial& s, std::uint64_t w, std::uint64_t h) {
  const std::uint64_t kh = reduce_factor(s.halo_near);
  const float near = s.halo_near / float(kh), wide = s.halo_wide / float(kh);
  std::uint64_t d = 0;
  for (std::size_t l = 0; l < std::min<std::size_t>(s.layers, 3); ++l) {
    const std::uint64_t spread = blur(w, h, s.spread[l]).reach;
    std::uint64_t halo = 0;
    if (halation_on(s, l))
      halo =
          (std::max(kernel_reach(near), blur(ceil_div(w, kh), ceil_div(h, kh), wide).reach) + 2) *
          kh;
    const std::uint64_t adj = adjacency_on(s, l) ? blur(w, h, s.adjacency_reach[l]).reach : 0;
    d = std::max(d, std::max(spread, halo) + adj);
  }
  // The area blur counts twice, on top of the widest layer and a fixed margin of 2 pixels.
  return 2 * blur(w, h, s.area_sigma).reach + d + 2;
}

// The strongest reduction any of the blurs uses. Every factor is a power of two, so a multiple of
// the result is a multiple of each of them.
std::uint64_t PreparedFilm::reduction(const FilmSpatial& s, std::uint64_t w, std::uint64_t h) {
  const std::uint64_t kh = reduce_factor(s.halo_near);
  std::uint64_t k = blur(w, h, s.area_sigma).reduction;
  for (std::size_t l = 0; l < std::min<std::size_t>(s.layers, 3); ++l) {
    k = std::max(k, blur(w, h, s.spread[l]).reduction);
    if (adjacency_on(s, l)) k = std::max(k, blur(w, h, s.adjacency_reach[l]).reduction);
    if (halation_on(s, l))
      k = std::max(k,
                   kh * blur(ceil_div(w, kh), ceil_div(h, kh), s.halo_wide / float(kh)).reduction);
  }
  return k;
}

}  // namespace adjust
