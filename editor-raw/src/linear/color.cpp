/*
 * Reads the colour tags of a linear DNG from parsed fields and turns them into a profile, white
 * balance multipliers, black and white levels and per-channel gains. Small readers each fetch one
 * tag and replace a missing or short one with a neutral value, so color_profile can assemble its
 * result without checking every tag. It gives up only when the first colour matrix is unusable.
 * The functions share no state; float_gains takes multipliers together with the levels that were
 * read for black and white.
 */
#include <algorithm>
#include <cmath>

#include "linear/mod.hpp"

namespace editor_raw::linear {

namespace {

using io::ifd::find;

std::size_t value_count(const Fields& f, std::uint16_t t) {
  const auto* e = find(f, t);
  return e ? e->values.size() : 0;
}

Mat3 identity() {
  return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

// Takes the left three entries of the first three rows, `stride` values apart. Nothing is checked
// here: callers must pass a stride of at least 3 and at least 3 * stride values.
Mat3 from_indices(const std::vector<double>& v, std::size_t stride) {
  Mat3 m{};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) m[r][c] = static_cast<float>(v[r * stride + c]);
  return m;
}

// Stored as one row of three per colour plane, so planes beyond the third are dropped. All zeros
// stands for an absent or short matrix.
Mat3 color_matrix(const Fields& f, std::uint16_t t, std::size_t planes) {
  const auto* e = find(f, t);
  if (planes < 3 || e == nullptr || e->values.size() < 3 * planes) return {};
  return from_indices(e->values, 3);
}

// The matrix is square with its size implied by the count: 16 values give g = 4, and indices 0-2,
// 4-6 and 8-10 are kept. Identity, unlike zeros, leaves colours unchanged when multiplied in.
Mat3 calibration(const Fields& f, std::uint16_t t) {
  const auto* e = find(f, t);
  if (e == nullptr) return identity();
  const std::size_t c = e->values.size();
  auto g = static_cast<std::size_t>(std::sqrt(static_cast<double>(c)));
  while (g * g > c) --g;  // guard the square root's rounding
  if (g < 3) return identity();
  return from_indices(e->values, g);
}

Mat3 forward_matrix(const Fields& f, std::uint16_t t) {
  const auto* e = find(f, t);
  if (e == nullptr) return {};
  const std::size_t cols = e->values.size() / 3;
  if (cols < 3) return {};
  return from_indices(e->values, cols);
}

std::uint16_t illuminant(const Fields& f, std::uint16_t t) {
  const auto v = io::ifd::first(f, t);
  // NaN must go first, since clamp would pass it on to an integer cast that is undefined for it.
  if (!v || std::isnan(*v)) return 0;
  return static_cast<std::uint16_t>(std::clamp(*v, 0.0, 65535.0));
}

// The first three values when there are more than two and all three are above 0.
std::optional<std::array<float, 3>> positive_three(const Fields& f, std::uint16_t t) {
  const auto* e = find(f, t);
  if (e == nullptr || e->values.size() < 3) return std::nullopt;
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    // Written as a negation so that NaN is rejected too.
    if (!(e->values[i] > 0)) return std::nullopt;
    out[i] = static_cast<float>(e->values[i]);
  }
  return out;
}

bool positive_finite(float v) {
  return std::isfinite(v) && v > 0;
}

}  // namespace

// NaN entries are skipped; if all three are NaN the result is 1.
float smallest(const std::array<float, 3>& m) {
  float best = NAN;
  for (float v : m)
    if (!std::isnan(v) && (std::isnan(best) || v < best)) best = v;
  return std::isnan(best) ? 1.0f : best;
}

std::optional<ColorTags> color_profile(const Fields& ifd0) {
  const std::size_t planes =
      find(ifd0, tag::COLOR_MATRIX1) ? value_count(ifd0, tag::COLOR_MATRIX1) / 3 : 3;
  ColorTags out;
  DngProfile& p = out.profile;
  const std::uint16_t cm[2] = {tag::COLOR_MATRIX1, tag::COLOR_MATRIX2};
  const std::uint16_t cc[2] = {tag::CAMERA_CALIBRATION1, tag::CAMERA_CALIBRATION2};
  const std::uint16_t fm[2] = {tag::FORWARD_MATRIX1, tag::FORWARD_MATRIX2};
  const std::uint16_t il[2] = {tag::CALIBRATION_ILLUMINANT1, tag::CALIBRATION_ILLUMINANT2};
  for (int k = 0; k < 2; ++k) {
    p.color_matrix[k] = color_matrix(ifd0, cm[k], planes);
    p.calibration[k] = calibration(ifd0, cc[k]);
    p.forward_matrix[k] = forward_matrix(ifd0, fm[k]);
    p.illuminant[k] = illuminant(ifd0, il[k]);
  }
  // A zero first matrix means no usable profile, even if the second one was read.
  bool any = false;
  for (const auto& row : p.color_matrix[0])
    for (float v : row) any = any || v != 0.0f;
  if (!any) return std::nullopt;

  p.analog_balance = positive_three(ifd0, tag::ANALOG_BALANCE).value_or(std::array{1.f, 1.f, 1.f});

  std::array<float, 3> neutral{1, 1, 1};
  if (auto n = positive_three(ifd0, tag::AS_SHOT_NEUTRAL)) {
    neutral = *n;
  } else if (const auto* xy = find(ifd0, tag::AS_SHOT_WHITE_XY);
             xy != nullptr && xy->values.size() >= 2 && xy->values[1] > 0) {
    // The white point's XYZ through colour matrix 1 is the camera's neutral (calibration aside).
    const float x = static_cast<float>(xy->values[0]), y = static_cast<float>(xy->values[1]);
    // xyY to XYZ at Y = 1: x = 0.3, y = 0.4 gives 0.75, 1, 0.75.
    const float xyz[3] = {x / y, 1.0f, (1.0f - x - y) / y};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      float v = 0;
      for (int j = 0; j < 3; ++j) v += p.color_matrix[0][i][j] * xyz[j];
      neutral[i] = p.analog_balance[i] * v;
      ok = ok && positive_finite(neutral[i]);
    }
    // One bad channel discards all three, so no half-computed balance remains.
    if (!ok) neutral = {1, 1, 1};
  }
  std::array<float, 3> r{};
  for (int i = 0; i < 3; ++i) r[i] = 1.0f / neutral[i];
  float top = NAN;
  for (float v : r)
    if (!std::isnan(v) && (std::isnan(top) || v > top)) top = v;
  // Scales the largest multiplier to 1: neutral 0.5, 1, 0.8 gives 2, 1, 1.25, then 1, 0.5, 0.625.
  for (int i = 0; i < 3; ++i) out.multipliers[i] = r[i] / top;
  return out;
}

// One non-finite value among the three drops the per-channel reading, and the first value then
// serves every channel if it is finite.
ChannelLevels levels(const Fields& fields, std::uint16_t t, double fallback) {
  const auto* e = find(fields, t);
  if (e != nullptr && e->values.size() >= 3 && std::isfinite(e->values[0]) &&
      std::isfinite(e->values[1]) && std::isfinite(e->values[2]))
    return {e->values[0], e->values[1], e->values[2]};
  if (e != nullptr && !e->values.empty() && std::isfinite(e->values[0]))
    return {e->values[0], e->values[0], e->values[0]};
  return {fallback, fallback, fallback};
}

// With `m` the smallest multiplier, its channel maps white to 1 and the others go above. `floor`
// bounds the divisor when white is at or below black.
Gains float_gains(const std::array<float, 3>& multipliers, float m, const ChannelLevels& white,
                  const ChannelLevels& black, double floor) {
  Gains g{};
  for (int c = 0; c < 3; ++c) {
    const float relative = multipliers[c] / m;
    g[c] = static_cast<double>(relative) / std::max(white[c] - black[c], floor);
  }
  return g;
}

// Unlike levels, a non-finite entry is replaced alone: 64, NaN, 66 with fallback 0 gives 64, 0,
// 66, 66, the third value standing in for a missing fourth.
std::array<double, 4> int_levels(const Fields& fields, std::uint16_t t, double fallback,
                                 bool per_channel) {
  const auto* e = find(fields, t);
  const auto or_default = [&](double v) { return std::isfinite(v) ? v : fallback; };
  if (per_channel && e != nullptr && e->values.size() >= 3) {
    const auto& v = e->values;
    return {or_default(v[0]), or_default(v[1]), or_default(v[2]),
            or_default(v.size() >= 4 ? v[3] : v[2])};
  }
  if (e != nullptr && !e->values.empty() && std::isfinite(e->values[0]))
    return {e->values[0], e->values[0], e->values[0], e->values[0]};
  return {fallback, fallback, fallback, fallback};
}

}  // namespace editor_raw::linear
