#include "raw/tone.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace raw {

namespace {

// log2 0.082: the highlight curves measure levels from this light.
constexpr double LOG2_KNEE = 3.6082323;
constexpr double KNEE = 0.082;
// The shadows' fine table: 1001 shifts on the levels HIGHLIGHT_START + TONE_STEP i.
constexpr std::size_t FINE_SIZE = 1001;
constexpr double SHADOW_LIMIT = 3.3;
// The band under the brightest level that the highlights amount darkens or brightens.
constexpr double BAND = 5.1;

double smoothstep(double x) {
  return x * x * (3.0 - 2.0 * x);
}

// The brightest light as the tables use it: a NaN means no light above white, and an infinite
// one is held at the largest float so that the level grid stays finite.
double sane_light(float c) {
  if (std::isnan(c)) return 0.0;
  return std::min(static_cast<double>(c), static_cast<double>(std::numeric_limits<float>::max()));
}

// The print curve's value at an input level, linear between its entries and held at its ends.
double print_at(std::span<const float> curve, double level) {
  const double last = static_cast<double>(PRINT_CURVE_SIZE - 1);
  const double x = std::clamp((level + 16.0) / 20.0 * last, 0.0, last);
  const auto i = static_cast<std::size_t>(x);
  const std::size_t j = std::min(i + 1, PRINT_CURVE_SIZE - 1);
  const double f = x - static_cast<double>(i);
  return curve[i] + f * (static_cast<double>(curve[j]) - curve[i]);
}

// The shift, in levels, that scales the print value at each fine level by 2^(lift * strength /
// 3.3), where the lift follows the print lightness there.
std::array<double, FINE_SIZE> shadow_fine_table(double strength, std::span<const float> curve) {
  std::array<double, FINE_SIZE> fine{};
  const double top = curve[PRINT_CURVE_SIZE - 1];
  for (std::size_t i = 0; i < FINE_SIZE; ++i) {
    const double x = HIGHLIGHT_START + TONE_STEP * static_cast<double>(i);
    const double y = KNEE * std::exp2(x);
    const double level = std::log2(y);
    const double p = print_at(curve, level);
    const double lightness = p <= 0.008856 ? 903.3 * p : 116.0 * std::cbrt(p) - 16.0;
    const double lift = shadow_lift(lightness) * strength / SHADOW_LIMIT;
    if (!(p > 0.0) || lift == 0.0) continue;
    // Never ask for more than the curve can print.
    const double wanted = std::min(p * std::exp2(lift), top);
    double lo = -16.0, hi = 4.0;
    for (int round = 0; round < 40; ++round) {
      const double mid = 0.5 * (lo + hi);
      if (print_at(curve, mid) < wanted) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    const double shift = 0.5 * (lo + hi) - level;
    fine[i] = lift > 0.0 ? std::max(shift, 0.0) : std::min(shift, 0.0);
  }
  return fine;
}

}  // namespace

double shadow_lift(double lightness) {
  static constexpr std::array<double, 17> KNOTS = {0,  3,  5,  7.5, 10, 12.5, 15, 20, 25,
                                                   30, 35, 40, 45,  50, 55,   60, 65};
  static constexpr std::array<double, 17> LIFTS = {3.3,  3.3,  3.05, 2.75, 2.45, 2.15,
                                                   1.88, 1.42, 1.03, 0.72, 0.47, 0.28,
                                                   0.15, 0.07, 0.03, 0.01, 0.0};
  constexpr std::size_t n = KNOTS.size();
  if (!(lightness < KNOTS[n - 1])) return 0.0;  // also NaN
  if (lightness <= KNOTS[0]) return LIFTS[0];
  std::size_t k = 0;
  while (KNOTS[k + 1] < lightness) ++k;
  const auto secant = [&](std::size_t i) {
    return (LIFTS[i + 1] - LIFTS[i]) / (KNOTS[i + 1] - KNOTS[i]);
  };
  // Knot slopes: the harmonic mean of the neighbouring secants where they agree in sign, which
  // keeps every segment within its knots' values (no overshoot between table points).
  const auto slope = [&](std::size_t i) {
    if (i == 0) return 0.0;
    if (i == n - 1) return secant(n - 2);
    const double d0 = secant(i - 1), d1 = secant(i);
    return d0 * d1 > 0.0 ? 2.0 * d0 * d1 / (d0 + d1) : 0.0;
  };
  const double h = KNOTS[k + 1] - KNOTS[k];
  const double t = (lightness - KNOTS[k]) / h;
  const double t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * LIFTS[k] + (t3 - 2 * t2 + t) * h * slope(k) +
         (-2 * t3 + 3 * t2) * LIFTS[k + 1] + (t3 - t2) * h * slope(k + 1);
}

std::size_t tone_levels(float c) {
  const double l = std::log2(std::max(sane_light(c), 1.0));
  return static_cast<std::size_t>(std::ceil((std::max(l + 2.0, 4.0) + 16.0) / TONE_STEP)) + 1;
}

std::vector<float> highlight_table(float amount, float cap_level, float c_in, bool cap,
                                   const LevelGrid& levels) {
  std::vector<float> out(levels.count, 0.0f);
  const double c = sane_light(c_in);
  const double l = std::log2(std::max(c, 1.0));
  const double s = std::clamp(std::isnan(amount) ? 0.0 : static_cast<double>(amount), -1.9,
                              std::max(l, 0.0) + 2.5);
  if (s == 0.0) return out;

  double p = std::log2(std::max(c, 0.001) / KNEE);
  if (cap && !std::isnan(cap_level)) p = std::min(static_cast<double>(cap_level), p);
  const double q = std::min(std::log2(std::max(c, 1.0) / KNEE), std::max(1.5, p));
  const double h = std::min(
      {l + 2.5, std::max(s - 2.5, 0.0) + std::min(std::max(s, 0.0), std::max(p - LOG2_KNEE, 0.0)),
       0.75 * 0.97 * q});

  // Compresses q stops down to q - h, starting with slope 1 at the low end; k controls how early it
  // bends, and (1 - e^(-k q)) / k shrinks as k increases.
  double k = 0.0;
  if (h > 0.0) {
    const double target = q - h / 0.75;
    double lo = 1e-6, hi = 100.0;
    for (int round = 0; round < 80; ++round) {
      const double mid = 0.5 * (lo + hi);
      if ((1.0 - std::exp(-mid * q)) / mid > target) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    k = 0.5 * (lo + hi);
  }
  const auto bend = [&](double x) { return 0.25 * x + 0.75 * (1.0 - std::exp(-k * x)) / k; };
  const double at_q = h > 0.0 ? bend(q) : q;
  const double slope_q = 0.25 + 0.75 * std::exp(-k * q);
  const auto curve = [&](double x) {
    if (!(h > 0.0) || x <= 0.0) return x;
    if (x <= q) return bend(x);
    return at_q + slope_q * (x - q);
  };

  const double d = (p > 0.0 && h > 0.0) ? curve(p) - p : 0.0;
  const double band_top = p + d - BAND;
  const double strength = std::min(s, 2.5) * 1.2 / 2.5;
  std::vector<double> values(levels.count);
  for (std::size_t i = 0; i < levels.count; ++i) {
    const double x = levels.start + levels.step * static_cast<double>(i);
    const double y = curve(x);
    const double u = (y - band_top) / BAND;
    double w = 0.0;
    if (u > 0.0 && u <= 0.85) {
      w = smoothstep(std::min(u / 0.85, 1.0));
    } else if (u > 0.85) {
      w = 1.0 - 0.7 * smoothstep(std::clamp((u - 0.85) / 0.15, 0.0, 1.0));
    }
    values[i] = y - w * strength;
  }
  // Keep the curve rising by at least a quarter stop per stop, so that no two levels swap.
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double floor = values[i - 1] + 0.25 * levels.step;
    if (!std::isnan(values[i]) && floor > values[i]) values[i] = floor;
  }
  for (std::size_t i = 0; i < levels.count; ++i) {
    out[i] = static_cast<float>(values[i] - (levels.start + levels.step * static_cast<double>(i)));
  }
  return out;
}

std::expected<ToneMap, ToneError> tone_tables(std::span<const float> highlights,
                                              std::span<const float> shadows, bool cap, float a,
                                              float b, float c,
                                              std::span<const float> print_curve) {
  if (print_curve.size() < PRINT_CURVE_SIZE) return std::unexpected(ToneError::ShortPrintCurve);
  const std::span<const float> curve = print_curve.first(PRINT_CURVE_SIZE);
  ToneMap map;
  map.count = tone_levels(c);
  const std::size_t n = map.count;
  const LevelGrid grid{HIGHLIGHT_START, TONE_STEP, n};
  const std::vector<float> photo = highlight_table(a, b, c, cap, grid);

  map.values.reserve((highlights.size() + shadows.size()) * n);
  for (const float amount : highlights) {
    if (amount == a) {
      map.values.insert(map.values.end(), photo.begin(), photo.end());
    } else {
      const auto table = highlight_table(amount, b, c, cap, grid);
      map.values.insert(map.values.end(), table.begin(), table.end());
    }
  }

  for (const float amount : shadows) {
    if (std::isnan(amount) || amount == 0.0f) {
      map.values.insert(map.values.end(), n, 0.0f);
      continue;
    }
    const double v = std::clamp(static_cast<double>(amount), -SHADOW_LIMIT, SHADOW_LIMIT);
    // Darkening acts at half strength.
    const auto fine = shadow_fine_table(v < 0.0 ? 0.5 * v : v, curve);
    for (std::size_t i = 0; i < n; ++i) {
      // The shadows act on the light that the photo's highlights leave.
      const double x = TONE_START + TONE_STEP * static_cast<double>(i) + LOG2_KNEE + photo[i];
      if (std::isnan(x)) {
        map.values.push_back(0.0f);
        continue;
      }
      const double last = static_cast<double>(FINE_SIZE - 1);
      const double pos = std::clamp((x - HIGHLIGHT_START) / TONE_STEP, 0.0, last);
      const auto j = static_cast<std::size_t>(pos);
      const std::size_t j1 = std::min(j + 1, FINE_SIZE - 1);
      const double f = pos - static_cast<double>(j);
      map.values.push_back(static_cast<float>(fine[j] + f * (fine[j1] - fine[j])));
    }
  }
  return map;
}

}  // namespace raw
