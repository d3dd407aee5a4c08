/*
 * Evaluates gradient stop lists and bakes them into lookup tables. make_sampled normalises the
 * stops, samples them once at evenly spaced positions, and derives the colour, luminance, alpha
 * and, for CMYK, K tables from that single list, so entry i means the same position in each table.
 * Colours mix as sRGB-encoded stop values, passing through linear light or Oklab when the
 * interpolation asks for it, and only then convert to the document's space. The parallel loops
 * give each task its own index range, so no two tasks write the same entry.
 */
#include "gradient/sample.hpp"

#include <algorithm>
#include <cmath>

#include "cmyk/mod.hpp"
#include "job.hpp"
#include "scan/mod.hpp"

namespace gradient {

namespace {

using Rgb = std::array<float, 3>;

Rgb apply(const std::array<float, 9>& m, const Rgb& c) {
  return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
          m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
}

float decode(float encoded) {
  return scan::lookup(scan::srgb_decode_table(), 0.0f, 1.0f, encoded);
}

Rgb decode_rgb(const Rgb& c) {
  return {decode(c[0]), decode(c[1]), decode(c[2])};
}

// Linear sRGB -> Oklab. LMS values are clamped at 0 before the cube root: a negative cone value
// (a colour outside sRGB) would otherwise flip the sign of its lightness contribution.
Rgb to_oklab(const Rgb& lin) {
  const Rgb lms = apply(OKLAB_M1, lin);
  const Rgb root{std::cbrt(std::max(lms[0], 0.0f)), std::cbrt(std::max(lms[1], 0.0f)),
                 std::cbrt(std::max(lms[2], 0.0f))};
  return apply(color::OKLAB_M2, root);
}

Rgb from_oklab(const Rgb& lab) {
  // Cubing undoes the cube root of to_oklab. The result is not clamped here: a mix that falls
  // outside sRGB keeps components below 0 or above 1 until encode_lookup clamps them.
  const Rgb root = apply(color::OKLAB_M2_INV, lab);
  const Rgb lms{root[0] * root[0] * root[0], root[1] * root[1] * root[1],
                root[2] * root[2] * root[2]};
  return apply(OKLAB_M1_INV, lms);
}

Rgb mix(const Rgb& a, const Rgb& b, float t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

Rgb encode_rgb(const Rgb& lin) {
  return {encode_lookup(lin[0]), encode_lookup(lin[1]), encode_lookup(lin[2])};
}

// Halfway from black to white shows the difference: Classic gives 0.5, LinearLight encodes linear
// 0.5 to about 0.735, and Perceptual cubes an Oklab lightness of 0.5 to linear 0.125, which
// encodes to about 0.389.
Rgb mix_colors(const Rgb& a, const Rgb& b, float t, std::uint8_t interp) {
  switch (interp) {
    case static_cast<std::uint8_t>(Interp::Perceptual):
      return encode_rgb(from_oklab(mix(to_oklab(decode_rgb(a)), to_oklab(decode_rgb(b)), t)));
    case static_cast<std::uint8_t>(Interp::LinearLight):
      return encode_rgb(mix(decode_rgb(a), decode_rgb(b), t));
    default:
      return mix(a, b, t);
  }
}

bool same_stop(const ColorStop& a, const ColorStop& b) {
  return a.position == b.position && a.r == b.r && a.g == b.g && a.b == b.b &&
         a.midpoint == b.midpoint;
}
bool same_stop(const AlphaStop& a, const AlphaStop& b) {
  return a.position == b.position && a.opacity == b.opacity && a.midpoint == b.midpoint;
}

// Entries per parallel task of the table loops: 4096 entries make 16 tasks.
constexpr std::size_t TABLE_GRAIN = 256;

// Dividing by 4095 rather than 4096 puts the last entry exactly on 1, so the table reaches the end
// of the gradient.
float position_of(std::size_t i) {
  return static_cast<float>(i) / static_cast<float>(TABLE_LEN - 1);
}

}  // namespace

Gradient Gradient::defaults() {
  return Gradient{{{0.0f, 0.0f, 0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 1.0f, 1.0f, 0.5f}},
                  {{0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}},
                  static_cast<std::uint8_t>(Interp::Perceptual)};
}

Gradient Gradient::normalized(const std::vector<ColorStop>& colors,
                              const std::vector<AlphaStop>& alphas, std::uint8_t interp) {
  auto s = settings::gradtool::build_gradient(colors, alphas);
  return Gradient{std::move(s.colors), std::move(s.alphas), interp};
}

bool operator==(const Gradient& a, const Gradient& b) {
  // interp is compared as a raw number, so 2 and 3 count as different although both mix as
  // Classic.
  return a.interp == b.interp &&
         std::ranges::equal(a.colors, b.colors,
                            [](const auto& x, const auto& y) { return same_stop(x, y); }) &&
         std::ranges::equal(a.alphas, b.alphas,
                            [](const auto& x, const auto& y) { return same_stop(x, y); });
}

float encode_lookup(float linear) {
  const auto& table = color::srgb_encode_table();
  const float x = std::clamp(linear, 0.0f, 1.0f) * 4096.0f;
  // The cap keeps k + 1 inside the 4097 entries: an input of 1 gives x = 4096, k = 4095 and a
  // fraction of 1, which lands on the last entry.
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(x), 4095);
  return table[k] + (x - static_cast<float>(k)) * (table[k + 1] - table[k]);
}

Rgba Gradient::sample(float pos) const {
  // One stop-search rule for the whole program: the settings module's, which the editor's
  // drag helpers also use.
  const auto c = settings::gradtool::locate(colors, pos);
  const ColorStop& a = colors[c.a];
  const ColorStop& b = colors[c.b];
  const Rgb ca{a.r, a.g, a.b}, cb{b.r, b.g, b.b};
  Rgb rgb;
  // At the ends of a segment, or between equal colours, the stop colour is returned untouched. A
  // trip through the decode and encode tables could shift it slightly and make a flat gradient
  // uneven.
  if (c.w <= 0.0f || ca == cb)
    rgb = ca;
  else if (c.w >= 1.0f)
    rgb = cb;
  else
    rgb = mix_colors(ca, cb, c.w, interp);
  const auto o = settings::gradtool::locate(alphas, pos);
  const float oa = alphas[o.a].opacity, ob = alphas[o.b].opacity;
  // Opacity has its own stops and weight and mixes linearly whatever interp says. The colour is
  // not multiplied by it.
  return {rgb[0], rgb[1], rgb[2], oa + o.w * (ob - oa)};
}

std::vector<Rgba> sample_colors(const Gradient& g) {
  std::vector<Rgba> out(TABLE_LEN);
  job::parallel_ranges(TABLE_LEN, TABLE_GRAIN, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = g.sample(position_of(i));
  });
  return out;
}

std::vector<std::array<float, 3>> to_mode_colors(const std::vector<Rgba>& samples,
                                                 color::ColorMode mode, color::WorkingSpace space) {
  std::vector<std::array<float, 3>> out(samples.size());
  job::parallel_ranges(samples.size(), TABLE_GRAIN, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Rgb rgb = color::srgb_to_space({samples[i][0], samples[i][1], samples[i][2]}, space);
      if (mode == color::ColorMode::Cmyk) {
        // The fourth ink does not fit the three-value entry. to_k_values repeats this same
        // conversion to fetch it, so the two must change together or K will no longer match the
        // other inks.
        const auto ink = color::to_cmyk_ink(rgb, space);
        out[i] = {ink[0], ink[1], ink[2]};
      } else {
        out[i] = mode::from_rgb(rgb, mode, space);
      }
    }
  });
  return out;
}

std::vector<float> to_k_values(const std::vector<Rgba>& samples, color::WorkingSpace space) {
  std::vector<float> out(samples.size());
  job::parallel_ranges(samples.size(), TABLE_GRAIN, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const Rgb rgb = color::srgb_to_space({samples[i][0], samples[i][1], samples[i][2]}, space);
      out[i] = color::to_cmyk_ink(rgb, space)[3];
    }
  });
  return out;
}

SampledGradient make_sampled(const Gradient& g, color::ColorMode mode, color::WorkingSpace space,
                             bool transparency) {
  // Normalising here meets sample's need for non-empty stop lists, whatever the caller passes in.
  const std::vector<Rgba> samples = sample_colors(g.normalized());
  SampledGradient s;
  s.colors = to_mode_colors(samples, mode, space);
  if (mode == color::ColorMode::Cmyk) s.k = to_k_values(samples, space);
  s.luminance.resize(samples.size());
  s.alpha.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Rgba& c = samples[i];
    // Taken from the sRGB-encoded sample, not from s.colors, so the luminance is the same for
    // every document mode and working space.
    s.luminance[i] = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    s.alpha[i] = transparency ? c[3] : 1.0f;
  }
  return s;
}

}  // namespace gradient
