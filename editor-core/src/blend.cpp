/*
 * Computes blended colours for single channels, whole pixels and rows. A mode number is resolved
 * by mixed_in, which handles the whole-colour modes itself and sends the others channel by channel
 * to separable_in; composite_in then weighs the mixed colour by the two alphas. composite and
 * composite_row share that body and differ in when the mode is chosen: per pixel, or once through
 * a table of row loops. Nothing is kept between calls.
 */
#include "blend.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace blend {

namespace {

// The backdrop test comes first, so white stays white even under a black source, and the division
// below never meets a zero s. With b 0.8 and s 0.5 the result is 1 - 0.2 / 0.5 = 0.6.
float burn(float b, float s) {
  if (b >= 1.0f) return 1.0f;
  if (s <= 0.0f) return 0.0f;
  return 1.0f - std::min((1.0f - b) / s, 1.0f);
}

// The mirror of burn: black stays black even under a white source, and s = 1 is caught before the
// division. With b 0.3 and s 0.5 the result is 0.6.
float dodge(float b, float s) {
  if (b <= 0.0f) return 0.0f;
  if (s >= 1.0f) return 1.0f;
  return std::min(b / (1.0f - s), 1.0f);
}

float hard_light(float b, float s) {
  if (s <= 0.5f) return 2.0f * b * s;
  const float t = 2.0f * s - 1.0f;
  return b + t - b * t;
}

float largest(const Rgb& c) {
  return std::max({c[0], c[1], c[2]});
}
float smallest(const Rgb& c) {
  return std::min({c[0], c[1], c[2]});
}

// The bodies of separable, mixed and composite. They are inlined into the row loops below with
// the mode a constant, so that each loop carries only its own mode's formula; the per-pixel
// functions call the same bodies, so both give the same bits.
[[gnu::always_inline]] inline float separable_in(std::uint8_t mode, float b, float s) {
  switch (mode) {
    case 1:
      return std::min(b, s);
    case 2:
      return b * s;
    case 3:
      return burn(b, s);
    case 4:
      return std::max(b + s - 1.0f, 0.0f);
    case 6:
      return std::max(b, s);
    case 7:
      return b + s - b * s;
    case 8:
      return dodge(b, s);
    case 9:
      return std::min(b + s, 1.0f);
    case 11:
      // Arguments swapped: here the backdrop picks the branch, in mode 13 the source does. For b
      // 0.25 and s 0.8 this gives 2 * 0.8 * 0.25 = 0.4, while mode 13 gives 0.7.
      return hard_light(s, b);
    case 12:
      if (s <= 0.5f) return 2.0f * b * s + b * b * (1.0f - 2.0f * s);
      return 2.0f * b * (1.0f - s) + std::sqrt(b) * (2.0f * s - 1.0f);
    case 13:
      return hard_light(b, s);
    case 14:
      // Each half of the source range is stretched to 0..1. At s = 0.5 both halves give b, so
      // there is no jump between them.
      return s <= 0.5f ? burn(b, 2.0f * s) : dodge(b, 2.0f * s - 1.0f);
    case 15:
      return std::clamp(b + 2.0f * s - 1.0f, 0.0f, 1.0f);
    case 16:
      return s <= 0.5f ? std::min(b, 2.0f * s) : std::max(b, 2.0f * s - 1.0f);
    case 17:
      return b + s >= 1.0f ? 1.0f : 0.0f;
    case 18:
      return std::fabs(b - s);
    case 19:
      return b + s - 2.0f * b * s;
    case 20:
      return std::max(b - s, 0.0f);
    case 21:
      // A zero source cannot divide: black over black stays 0, any brighter backdrop goes to 1.
      if (s <= 0.0f) return b <= 0.0f ? 0.0f : 1.0f;
      return std::min(b / s, 1.0f);
    default:
      return s;
  }
}

}  // namespace

float separable(std::uint8_t mode, float b, float s) {
  return separable_in(mode, b, s);
}

float lum(const Rgb& c) {
  return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

// Pulls the channels towards the luminance l, which keeps l because the weights sum to 1. For
// (1.2, 0.5, 0.5), l is 0.71: the first channel comes down to 1 and the others rise to about
// 0.586, with the luminance still 0.71.
Rgb clip_color(Rgb c) {
  const float l = lum(c), n = smallest(c), x = largest(c);
  if (n < 0.0f && l - n > 0.000001f)
    for (auto& v : c) v = l + (v - l) * l / (l - n);
  if (x > 1.0f && x - l > 0.000001f)
    for (auto& v : c) v = l + (v - l) * (1.0f - l) / (x - l);
  for (auto& v : c) v = std::clamp(v, 0.0f, 1.0f);
  return c;
}

Rgb set_lum(const Rgb& c, float l) {
  const float d = l - lum(c);
  return clip_color({c[0] + d, c[1] + d, c[2] + d});
}

float sat(const Rgb& c) {
  return largest(c) - smallest(c);
}

Rgb set_sat(const Rgb& c, float s) {
  const float x = largest(c), n = smallest(c);
  if (!(x > n)) return {0.0f, 0.0f, 0.0f};
  Rgb out;
  for (int i = 0; i < 3; ++i) {
    if (c[i] == x)
      out[i] = s;
    else if (c[i] == n)
      out[i] = 0.0f;
    else
      out[i] = (c[i] - n) * s / (x - n);
  }
  return out;
}

namespace {

[[gnu::always_inline]] inline Rgb mixed_in(std::uint8_t mode, const Rgb& cb, const Rgb& cs) {
  switch (mode) {
    case 5:
      return lum(cs) < lum(cb) ? cs : cb;
    case 10:
      return lum(cs) > lum(cb) ? cs : cb;
    case 22:
      return set_lum(set_sat(cs, sat(cb)), lum(cb));
    case 23:
      return set_lum(set_sat(cb, sat(cs)), lum(cb));
    case 24:
      return set_lum(cs, lum(cb));
    case 25:
      return set_lum(cb, lum(cs));
    default:
      if (mode == 0 || mode > 25) return cs;
      return {separable_in(mode, cb[0], cs[0]), separable_in(mode, cb[1], cs[1]),
              separable_in(mode, cb[2], cs[2])};
  }
}

// Callers pass a known mode (0-25).
[[gnu::always_inline]] inline Rgba composite_in(const Rgba& backdrop, const Rgba& source,
                                                std::uint8_t mode, float amount) {
  const float as = source[3] * amount;
  if (as <= 0.0f) return backdrop;
  const float ab = backdrop[3];
  if (ab <= 0.0f) return {source[0], source[1], source[2], as};
  if (as >= 1.0f && mode == 0) return {source[0], source[1], source[2], 1.0f};
  const Rgb cb = {backdrop[0], backdrop[1], backdrop[2]}, cs = {source[0], source[1], source[2]};
  const Rgb m = mixed_in(mode, cb, cs);
  // Above zero here, since as is, so the division below is sound.
  const float ao = as + ab * (1.0f - as);
  Rgba out;
  for (int i = 0; i < 3; ++i) {
    // The mode counts only as far as the backdrop is opaque. Multiply with both alphas 0.5,
    // backdrop 0.8 and source 0.4: m is 0.32, cs2 is 0.36, and the channel is (0.18 + 0.2) / 0.75,
    // about 0.507.
    const float cs2 = (1.0f - ab) * cs[i] + ab * m[i];
    out[i] = std::clamp((as * cs2 + ab * cb[i] * (1.0f - as)) / ao, 0.0f, 1.0f);
  }
  out[3] = ao;
  return out;
}

template <std::uint8_t M>
void composite_row_as(std::span<Rgba> backdrop, std::span<const Rgba> source, float amount) {
  Rgba* b = backdrop.data();
  const Rgba* s = source.data();
  for (std::size_t i = 0, n = backdrop.size(); i < n; ++i)
    b[i] = composite_in(b[i], s[i], M, amount);
}

using RowFn = void (*)(std::span<Rgba>, std::span<const Rgba>, float);

template <std::size_t... M>
constexpr std::array<RowFn, sizeof...(M)> row_fns(std::index_sequence<M...>) {
  return {&composite_row_as<static_cast<std::uint8_t>(M)>...};
}

// Indexed by mode number. A new mode needs a longer table as well as new limits in the checks
// against 25 in mixed_in, composite and composite_row.
constexpr std::array<RowFn, 26> ROW_FNS = row_fns(std::make_index_sequence<26>());

}  // namespace

Rgb mixed(std::uint8_t mode, const Rgb& cb, const Rgb& cs) {
  return mixed_in(mode, cb, cs);
}

Rgba composite(const Rgba& backdrop, const Rgba& source, std::uint8_t mode, float amount) {
  // Unknown numbers composite as Normal.
  return composite_in(backdrop, source, mode > 25 ? 0 : mode, amount);
}

void composite_row(std::span<Rgba> backdrop, std::span<const Rgba> source, std::uint8_t mode,
                   float amount) {
  if (source.size() < backdrop.size()) backdrop = backdrop.first(source.size());
  ROW_FNS[mode > 25 ? 0 : mode](backdrop, source, amount);
}

// Colours are weighted by their alphas, so a transparent end adds no colour: opaque red mixed
// halfway to a transparent pixel stays red at alpha 0.5.
Rgba mix_premultiplied(const Rgba& from, const Rgba& to, float t) {
  const float a1 = from[3], a2 = to[3];
  const float alpha = a1 + (a2 - a1) * t;
  if (alpha <= 0.0f) return {0.0f, 0.0f, 0.0f, 0.0f};
  Rgba out;
  for (int i = 0; i < 3; ++i)
    out[i] = std::clamp((from[i] * a1 * (1.0f - t) + to[i] * a2 * t) / alpha, 0.0f, 1.0f);
  out[3] = std::min(alpha, 1.0f);
  return out;
}

}  // namespace blend
