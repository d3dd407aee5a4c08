/*
 * Evaluates tone curves (natural cubic splines through control points) and levels, and fits levels
 * to picked samples. Point lists become clean curves in sanitize_points; the spline code relies on
 * the rising, well-spaced x it leaves. Solving the spline is kept apart from sampling it, so a
 * table or a ChannelTone solves once and samples many times. channel_tone collects the levels and
 * curves that act on one channel of a mode, and tone_table bakes that chain into a lookup table.
 * The pick code takes percentiles of the samples and changes the caller's levels only when it
 * succeeds.
 */
#include "curves.hpp"

#include "num.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace curves {

// ---------------------------------------------------------------------------------------------
// [SECTION] Curves

bool Curve::operator==(const Curve& o) const {
  // Every slot counts, the unused ones too: a curve whose spare slots are not (0, 0) is not in
  // clean form, and the editor's cleaning must see that as a change to store.
  return n == o.n && pts == o.pts;
}

// Solves the tridiagonal system of a natural spline: a forward sweep, then back-substitution. The
// x values must strictly rise, or the divisions hit zero. Two or fewer points give all zeros,
// which spline_sample turns into a straight line.
SecondDerivatives spline_second_derivatives(std::span<const Point> p) {
  SecondDerivatives y2{};
  const std::size_t n = std::min(p.size(), MAX_POINTS);
  if (n <= 2) return y2;
  std::array<float, MAX_POINTS> u{};
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const float sig = (p[i][0] - p[i - 1][0]) / (p[i + 1][0] - p[i - 1][0]);
    const float q = sig * y2[i - 1] + 2.0f;
    // During the sweep y2 holds the elimination factor, not yet a derivative. For (0,0), (0.5,1),
    // (1,0): sig is 0.5, q is 2, y2[1] is -0.25 and u[1] is -12, so the back pass ends with y2[1]
    // = -12.
    y2[i] = (sig - 1.0f) / q;
    const float slope_r = (p[i + 1][1] - p[i][1]) / (p[i + 1][0] - p[i][0]);
    const float slope_l = (p[i][1] - p[i - 1][1]) / (p[i][0] - p[i - 1][0]);
    u[i] = (6.0f * (slope_r - slope_l) / (p[i + 1][0] - p[i - 1][0]) - sig * u[i - 1]) / q;
  }
  y2[n - 1] = 0.0f;
  // Runs from n - 2 down to 0; the decrement inside the test keeps the unsigned index from
  // wrapping. Slot 0 stays 0 because its factor and its u are both 0.
  for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
  return y2;
}

float spline_sample(const Curve& curve, const SecondDerivatives& d2, float x) {
  const auto p = curve.points();
  const std::size_t n = p.size();
  if (n == 0) return std::clamp(x, 0.0f, 1.0f);  // no points: outside the record's rules
  // A NaN input reads as the lower end: tables and pickers never produce one, but it must not
  // index past the points.
  if (!(x > p[0][0])) return p[0][1];
  if (x >= p[n - 1][0]) return p[n - 1][1];
  // Finds the segment with p[i].x < x <= p[i + 1].x. The end tests above ensure that it exists, so
  // h below is above zero.
  std::size_t i = 0;
  while (i + 2 < n && !(p[i + 1][0] >= x)) ++i;
  const float h = p[i + 1][0] - p[i][0];
  const float a = (p[i + 1][0] - x) / h;
  const float b = (x - p[i][0]) / h;
  // Linear blend plus a cubic term that vanishes at both ends, so the curve passes through its
  // points. With the three points (0,0), (0.5,1), (1,0) and x = 0.25, a and b are 0.5 and y = 0.5
  // + 0.1875 = 0.6875.
  const float y = a * p[i][1] + b * p[i + 1][1] +
                  ((a * a * a - a) * d2[i] + (b * b * b - b) * d2[i + 1]) * (h * h) / 6.0f;
  // The spline can overshoot between points even when all of them lie within 0..1.
  return std::clamp(y, 0.0f, 1.0f);
}

// Solves the whole spline again on each call; for many samples of one curve use table or keep the
// derivatives.
float eval(const Curve& curve, float x) {
  return spline_sample(curve, spline_second_derivatives(curve.points()), x);
}

Table table(const Curve& curve) {
  Table t{};
  const auto p = curve.points();
  // Two points need no spline. This branch does not clamp its output, so it stays within 0..1 only
  // if the points do.
  if (p.size() == 2) {
    const Point a = p[0], b = p[1];
    for (std::size_t i = 0; i < TABLE_LEN; ++i) {
      const float x = static_cast<float>(i) / 1024.0f;
      // Testing both ends first leaves a[0] < x < b[0] for the division, so its divisor cannot be
      // zero.
      if (a[0] >= x)
        t[i] = a[1];
      else if (b[0] <= x)
        t[i] = b[1];
      else
        t[i] = a[1] + (x - a[0]) * (b[1] - a[1]) / (b[0] - a[0]);
    }
    return t;
  }
  const SecondDerivatives d2 = spline_second_derivatives(p);
  for (std::size_t i = 0; i + 1 < TABLE_LEN; ++i)
    t[i] = spline_sample(curve, d2, static_cast<float>(i) / 1024.0f);
  // The last entry is sampled at exactly 1, so the table's end always matches the curve's end.
  t[TABLE_LEN - 1] = spline_sample(curve, d2, 1.0f);
  return t;
}

Curve sanitize_points(std::span<const Point> points) {
  std::vector<Point> kept;
  kept.reserve(points.size());
  for (const Point& q : points) {
    // Must come before the sort: a NaN x would break the ordering that stable_sort requires, and
    // clamp would let it through.
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) continue;
    kept.push_back({std::clamp(q[0], 0.0f, 1.0f), std::clamp(q[1], 0.0f, 1.0f)});
  }
  if (kept.size() < 2) return Curve{};
  // Stability decides which duplicate survives: of points with equal x, the one given first is
  // kept below.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Point& a, const Point& b) { return a[0] < b[0]; });
  std::vector<Point> distinct;
  distinct.reserve(kept.size());
  // The gap is measured from the last point kept, not from the previous input. For x = 0, 0.00006,
  // 0.00012 the second is dropped and the third stays.
  for (const Point& q : kept)
    if (distinct.empty() || q[0] - distinct.back()[0] >= 1e-4f) distinct.push_back(q);
  if (distinct.size() < 2) return Curve{};
  if (distinct.size() > MAX_POINTS) {
    // Too many points: the first MAX_POINTS - 1 stay and the last slot takes the final point, so
    // the curve keeps its right end.
    distinct[MAX_POINTS - 1] = distinct.back();
    distinct.resize(MAX_POINTS);
  }
  Curve c;
  std::copy(distinct.begin(), distinct.end(), c.pts.begin());
  c.n = static_cast<std::uint8_t>(distinct.size());
  return c;
}

void append_shortest(std::string& out, float v) {
  // Every float's shortest fixed form fits in 64 characters (at most 49 with its sign), so
  // to_chars cannot fail here.
  char buf[64];
  // Fixed notation keeps the text free of exponents; to_chars still picks the fewest digits
  // that read back to the same float.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

namespace {

// The same curve seen from the other side of the ink/light mirror.
Curve mirrored(const Curve& c) {
  // Reversing the order keeps x rising once each x becomes 1 - x; (0.2, 0.3) turns into (0.8,
  // 0.7). Cleaning again restores the spacing rule if rounding narrowed a gap.
  std::vector<Point> pts(c.points().rbegin(), c.points().rend());
  for (Point& q : pts) q = {1.0f - q[0], 1.0f - q[1]};
  return sanitize_points(pts);
}

// Index of the lightness curve or levels channel of a mode, and whether it is stored in ink.
struct Lightness {
  std::size_t index;
  bool ink;
};
Lightness lightness_of(ColorMode mode) {
  switch (mode) {
    case ColorMode::Lab:
      return {1, false};
    case ColorMode::Cmyk:
      return {0, true};
    case ColorMode::Rgb:
    case ColorMode::Gray:
      break;
  }
  return {0, false};
}

}  // namespace

// Gives "x,y" pairs joined by semicolons, such as "0,0;0.5,0.7;1,1"; a curve without points gives
// an empty string.
std::string points_text(const Curve& curve) {
  std::string out;
  for (const Point& p : curve.points()) {
    if (!out.empty()) out += ';';
    append_shortest(out, p[0]);
    out += ',';
    append_shortest(out, p[1]);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Levels

float map(const LevelsChannel& ch, float v) {
  // The floor on the divisor covers white at or below black, and clamping before pow keeps its
  // base from going negative. With black 0.2, white 0.7, gamma 2 and v = 0.325, t is 0.25 and
  // becomes 0.5.
  float t = std::clamp((v - ch.black) / std::max(ch.white - ch.black, 1e-6f), 0.0f, 1.0f);
  if (ch.gamma != 1.0f) t = std::pow(t, 1.0f / ch.gamma);
  return ch.out_black + (ch.out_white - ch.out_black) * t;
}

float map(const Levels& levels, int index, float v) {
  assert(index >= 0 && index <= 4 && "levels have channels 0 (master) to 4");
  // The channel's own levels act first and the master on their result; index 0 applies the master
  // alone.
  if (index > 0) v = map(levels[static_cast<std::size_t>(index)], v);
  return map(levels[0], v);
}

namespace {

// A derived value that is not finite falls back to the neutral value of its field.
float finite_or(float v, float neutral) {
  return std::isfinite(v) ? v : neutral;
}

// Black and white trade places, as do the outputs, and gamma is inverted: black 0.1, white 0.8,
// gamma 2 become 0.2, 0.9, 0.5. The reciprocal keeps the direction of the midtone change but only
// approximates the mirrored shape. Non-finite values are replaced before clamping, because clamp
// passes NaN through.
LevelsChannel mirrored(const LevelsChannel& c) {
  LevelsChannel m;
  // The cap at 253/255 leaves room for white to sit 2/255 above black.
  m.black = std::clamp(finite_or(1.0f - c.white, 0.0f), 0.0f, 253.0f / 255.0f);
  // The lower bound may round just above 1: the upper bound wins.
  m.white = std::min(std::max(finite_or(1.0f - c.black, 1.0f), m.black + 2.0f / 255.0f), 1.0f);
  m.gamma = std::clamp(finite_or(1.0f / c.gamma, 1.0f), 0.1f, 9.99f);
  m.out_black = std::clamp(finite_or(1.0f - c.out_white, 0.0f), 0.0f, 1.0f);
  m.out_white = std::clamp(finite_or(1.0f - c.out_black, 1.0f), 0.0f, 1.0f);
  return m;
}

// Both records change mode alike: the lightness item is read (from ink into light for Cmyk),
// everything is reset, and it is written back into the new mode's lightness slot.
template <class Items>
Items carry_lightness(const Items& items, ColorMode from, ColorMode to) {
  // Without a mode change everything is kept, the other channels included. Otherwise only
  // lightness survives: Lab to Cmyk reads slot 1, mirrors it and writes slot 0, and converting
  // back does not restore the rest.
  if (from == to) return items;
  const Lightness src = lightness_of(from), dst = lightness_of(to);
  const auto& stored = items[src.index];
  const auto light = src.ink ? mirrored(stored) : stored;
  Items out{};
  out[dst.index] = dst.ink ? mirrored(light) : light;
  return out;
}

}  // namespace

Curves convert_mode(const Curves& curves, ColorMode from, ColorMode to) {
  return carry_lightness(curves, from, to);
}

Levels convert_mode(const Levels& levels, ColorMode from, ColorMode to) {
  return carry_lightness(levels, from, to);
}

float ChannelTone::operator()(float v) const {
  // All levels run before any curve, each list in the order channel_tone stored it.
  for (const LevelsChannel& l : levels_) v = map(l, v);
  for (const Step& s : curves_) v = spline_sample(s.curve, s.d2, v);
  return v;
}

// The two lists nest in opposite order: levels go channel then master, curves go master then
// channel. Swapping either changes the result, since the steps do not commute.
ChannelTone channel_tone(const Curves& curves, const Levels& levels, ColorMode mode, int channel) {
  ChannelTone tone;
  const auto add_curve = [&](std::size_t k) {
    tone.curves_.push_back({curves[k], spline_second_derivatives(curves[k].points())});
  };
  // A negative channel wraps to a huge index here, but the range checks below leave the switch
  // before it is used.
  const auto c = static_cast<std::size_t>(channel);
  switch (mode) {
    case ColorMode::Rgb:
    case ColorMode::Cmyk:
      if (channel < 1 || channel > (mode == ColorMode::Rgb ? 3 : 4)) break;
      tone.levels_ = {levels[c], levels[0]};
      add_curve(0);
      add_curve(c);
      break;
    case ColorMode::Gray:
      if (channel != 0) break;
      tone.levels_ = {levels[0]};
      add_curve(0);
      break;
    case ColorMode::Lab:
      if (channel < 1 || channel > 3) break;
      // Lab has no master step: slot 0 is not applied to any of its channels.
      tone.levels_ = {levels[c]};
      add_curve(c);
      break;
  }
  // A channel the mode does not use keeps its values.
  return tone;
}

Table tone_table(const ChannelTone& tone) {
  Table t{};
  for (std::size_t i = 0; i < TABLE_LEN; ++i) t[i] = tone(static_cast<float>(i) / 1024.0f);
  return t;
}

namespace {

// The channels a mode's clip shares and picks look at.
std::span<const int> pick_channels(ColorMode mode) {
  // These arrays are static because the returned span points into them after the call ends.
  static constexpr int three[] = {1, 2, 3};
  static constexpr int gray[] = {0};
  static constexpr int lab[] = {1};
  switch (mode) {
    case ColorMode::Gray:
      return gray;
    case ColorMode::Lab:
      return lab;
    case ColorMode::Rgb:
    case ColorMode::Cmyk:
      break;
  }
  return three;
}

// Samples hold channels 1 to 3 in slots 0 to 2; channel 0, used for Gray, also reads slot 0.
float component(const Rgb& s, int k) {
  return s[k == 0 ? 0 : static_cast<std::size_t>(k - 1)];
}

}  // namespace

// Counts a sample once per side however many of its channels clip; the same sample may count as
// both black and white.
std::pair<float, float> clip_fractions(const Levels& levels, std::span<const Rgb> samples,
                                       ColorMode mode) {
  const bool with_master = mode == ColorMode::Rgb || mode == ColorMode::Cmyk;
  const LevelsChannel& master = levels[0];
  std::size_t blacks = 0, whites = 0;
  for (const Rgb& s : samples) {
    bool black = false, white = false;
    for (const int k : pick_channels(mode)) {
      const LevelsChannel& ch = levels[static_cast<std::size_t>(k)];
      const float v = component(s, k);
      black = black || v <= ch.black;
      white = white || v >= ch.white;
      if (with_master) {
        // A value inside its channel's range can still be clipped by the master: with neutral
        // channel levels and a master black of 0.1, v = 0.05 counts as black only through this
        // test.
        const float mapped = map(ch, v);
        black = black || mapped <= master.black;
        white = white || mapped >= master.white;
      }
    }
    blacks += black;
    whites += white;
  }
  // The floor of 1 makes an empty sample list give 0 for both shares.
  const auto total = static_cast<float>(std::max<std::size_t>(samples.size(), 1));
  return {static_cast<float>(blacks) / total, static_cast<float>(whites) / total};
}

std::vector<float> channel_values(std::span<const Rgb> samples, int k) {
  std::vector<float> v;
  v.reserve(samples.size());
  for (const Rgb& s : samples) v.push_back(component(s, k));
  return v;
}

// Nearest-rank quantile, so the result is one of the values and not a blend: 100 values at q =
// 0.05 give index 4.95, rounded to 5. It reorders the caller's vector, which must not be empty
// (size() - 1 would wrap) or hold NaN.
float quantile(std::vector<float>& values, double q) {
  const auto r =
      static_cast<std::size_t>(num::round_half_away(static_cast<double>(values.size() - 1) * q));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(r), values.end());
  return values[r];
}

namespace {

// Keeps the logarithms in pick away from 0, where they diverge, and from 1, where the divisor
// would become zero.
bool in_gamma_range(float x) {
  return std::isfinite(x) && x >= 0.004f && x <= 0.996f;
}

}  // namespace

PickResult pick(Levels& levels, PickKind kind, std::span<const Rgb> samples, ColorMode mode,
                WorkingSpace space) {
  if (mode == ColorMode::Cmyk) return PickResult::NoColor;
  if (kind == PickKind::Gray && mode != ColorMode::Rgb) return PickResult::NoColor;
  const std::span<const int> channels = pick_channels(mode);

  std::vector<Rgb> usable;
  usable.reserve(samples.size());
  for (const Rgb& s : samples) {
    if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2])) continue;
    usable.push_back(
        {std::clamp(s[0], 0.0f, 1.0f), std::clamp(s[1], 0.0f, 1.0f), std::clamp(s[2], 0.0f, 1.0f)});
  }
  if (usable.empty()) return PickResult::Empty;

  // All changes go into this copy, so each early return below leaves the caller's levels
  // untouched, even when an earlier channel had already been fitted.
  Levels out = levels;
  if (kind == PickKind::Gray) {
    Rgb m{}, v{};
    for (std::size_t i = 0; i < 3; ++i) {
      std::vector<float> values = channel_values(usable, channels[i]);
      m[i] = quantile(values, 0.5);
      v[i] = map(levels[i + 1], m[i]);
    }
    // Luminance of the mapped median in the working space, and the neutral of that luminance.
    const color::SpaceInfo& info = color::space_info(space);
    // The second row of the RGB to XYZ matrix gives Y, the luminance weights. They apply to linear
    // light, hence the decode before the sum and the encode after it.
    const Rgb luma = info.to_xyz.row(1);
    const mode::Curve tone = info.curve();
    float y = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) y += luma[i] * tone.decode(v[i]);
    const float u = tone.encode(std::clamp(y, 0.0f, 1.0f));
    for (std::size_t i = 0; i < 3; ++i) {
      LevelsChannel& ch = out[i + 1];
      const float x_in = (m[i] - ch.black) / std::max(ch.white - ch.black, 1e-6f);
      // Equal output ends give an infinite or NaN quotient, which the range test on the next line
      // rejects.
      const float x_out = (u - ch.out_black) / (ch.out_white - ch.out_black);
      if (!in_gamma_range(x_in) || !in_gamma_range(x_out)) return PickResult::Midtone;
      // Solves x_in^(1/gamma) = x_out for gamma: x_in = 0.25 and x_out = 0.5 give 2. When the
      // clamp takes effect, the channel only moves towards the neutral.
      ch.gamma = std::clamp(std::log(x_in) / std::log(x_out), 0.1f, 9.99f);
    }
    levels = out;
    return PickResult::Done;
  }

  const bool black = kind == PickKind::Black;
  constexpr float step = 1.0f / 1024.0f;
  std::vector<float> points;
  for (const int k : channels) {
    std::vector<float> values = channel_values(usable, k);
    float p = quantile(values, black ? 0.05 : 0.95);
    // With 100 distinct values the black point is the sixth lowest, 6% lie at or below it, and it
    // stays. With fewer than ten samples one value already exceeds the 10% limit, so the step is
    // always taken.
    const auto beyond = std::count_if(values.begin(), values.end(),
                                      [&](float x) { return black ? x <= p : x >= p; });
    // A large share sitting exactly on the percentile (a flat clipped area) would all be
    // clipped: step just past it.
    if (static_cast<double>(beyond) / static_cast<double>(values.size()) > 0.1)
      p = black ? std::max(p - step, 0.0f) : std::min(p + step, 1.0f);
    points.push_back(p);
  }

  // Reports Already only if every channel is within one step of the end; a single channel further
  // in lets the pick go ahead for all of them.
  const bool at_extreme = std::all_of(points.begin(), points.end(), [&](float p) {
    return black ? p <= step : p >= 1023.0f / 1024.0f;
  });
  if (at_extreme) return PickResult::Already;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    LevelsChannel& ch = out[static_cast<std::size_t>(channels[i])];
    if (black) {
      // Keeps black at least 2/255 below white: with white at 0.5, a point above about 0.492 is
      // refused.
      if (points[i] > ch.white - 2.0f / 255.0f) return PickResult::Crossed;
      ch.black = points[i];
    } else {
      if (points[i] < ch.black + 2.0f / 255.0f) return PickResult::Crossed;
      ch.white = points[i];
    }
  }
  levels = out;
  return PickResult::Done;
}

// Failures are settled in the first switch; only Done reaches the second, where with_share chooses
// between the two wordings for black and white and has no effect for gray.
std::string_view pick_text_key(PickResult result, PickKind kind, bool with_share) {
  const bool black = kind == PickKind::Black;
  switch (result) {
    case PickResult::Empty:
      return "levels.err.empty";
    case PickResult::Already:
      return black ? "levels.err.already.black" : "levels.err.already.white";
    case PickResult::Crossed:
      return black ? "levels.err.crossed.black" : "levels.err.crossed.white";
    case PickResult::Midtone:
      return "levels.err.midtone";
    case PickResult::NoColor:
      return "levels.pick.nocolor";
    case PickResult::Done:
      break;
  }
  switch (kind) {
    case PickKind::Black:
      return with_share ? "levels.done.black" : "levels.done.black.plain";
    case PickKind::White:
      return with_share ? "levels.done.white" : "levels.done.white.plain";
    case PickKind::Gray:
      break;
  }
  return "levels.done.gray";
}

std::string_view pick_history_key(PickKind kind) {
  switch (kind) {
    case PickKind::Black:
      return "h.levels.black";
    case PickKind::White:
      return "h.levels.white";
    case PickKind::Gray:
      break;
  }
  return "h.levels.gray";
}

}  // namespace curves
