/*
 * Filters the colour of a pixel layer by one of three routes: per-pixel noise, fringe removal on
 * linear RGB triples, or a plane filter run on one channel at a time. The plane route filters
 * premultiplied colour and alpha alike and divides them afterwards when the layer has
 * transparency. The noise is a pure function of position and seed, so tiles can be built in any
 * order on any number of threads. Noise and fringe removal leave alpha as it was.
 */
#include "filters/layer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "color.hpp"
#include "defringe.hpp"
#include "filters/convert.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"

namespace filters {

std::array<std::uint64_t, 3> noise_seeds(bool mono) {
  if (mono) return {SEED_RED, SEED_RED, SEED_RED};
  // The doubled seed wraps modulo 2^64, which is well defined for unsigned integers.
  return {SEED_RED, SEED_RED * 2, SEED_BLUE};
}

float noise(std::uint64_t x, std::uint64_t y, std::uint64_t seed, bool gaussian) {
  const std::uint64_t h = (x * 0x9e3779b97f4a7c15ull) ^ (y * 0xc2b2ae3d27d4eb4full) ^ seed;
  std::uint64_t z = h ^ (h >> 33);
  z *= 0xff51afd7ed558ccdull;
  z ^= z >> 33;
  z *= 0xc4ceb9fe1a85ec53ull;
  // The top 24 bits fit a float exactly, so the result runs from -1 to just below 1: 8388608 /
  // 16777216 * 2 - 1 = 0.
  if (!gaussian) return static_cast<float>(z >> 40) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
  const auto w = static_cast<std::uint32_t>(z ^ (z >> 33));
  // Four uniform bytes sum to mean 510 and standard deviation about 147.8.
  const int sum = static_cast<int>((w & 255) + ((w >> 8) & 255) + ((w >> 16) & 255) + (w >> 24));
  // The sum lies in 0..1020, so the result stays within about -1.73..1.73 and, unlike the uniform
  // noise, can pass 1.
  return static_cast<float>(sum - 510) / 147.8f * 0.5f;
}

float high_pass(float o, float b) {
  // Flat areas, where o equals b, become mid grey; o = 0.8 over b = 0.6 gives 0.7.
  return std::clamp(o - b + 0.5f, 0.0f, 1.0f);
}

float unsharp(float o, float b, float amount, float threshold) {
  // A difference equal to the threshold is still sharpened. With o = 0.6, b = 0.5 and amount 1.5
  // the result is 0.75.
  if (threshold > std::fabs(o - b)) return o;
  return std::clamp(o + (o - b) * amount, 0.0f, 1.0f);
}

namespace {

// Well below one 16-bit step (about 0.000015), so the faintest stored alpha still counts as
// coverage.
constexpr float ALPHA_EPS = 0.000001f;

// Premultiplied colour back to straight colour by the filtered alpha; nothing where it vanished.
void unpremultiply(std::vector<float>& plane, const std::vector<float>& alpha) {
  job::parallel_ranges(plane.size(), 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i)
      plane[i] = alpha[i] > ALPHA_EPS ? std::clamp(plane[i] / alpha[i], 0.0f, 1.0f) : 0.0f;
  });
}

raster::Rgba16Raster noise_layer(const PlaneFilter& f, const raster::Rgba16Raster& px,
                                 std::array<std::uint64_t, 2> origin) {
  const auto seeds = noise_seeds(f.mono != 0);
  const bool gauss = f.mode != 0;
  const float amount = f.p1;
  return raster::build_tiles<raster::Rgba16>(
      px.width(), px.height(), raster::Rgba16{}, [&](std::uint64_t x, std::uint64_t y) {
        raster::Rgba16 p = px.get(x, y);
        for (std::size_t c = 0; c < 3; ++c)
          p[c] = num::quant16(num::widen16(p[c]) +
                              noise(origin[0] + x, origin[1] + y, seeds[c], gauss) * amount);
        return p;
      });
}

raster::Rgba16Raster defringe_layer(const PlaneFilter& f, const raster::Rgba16Raster& px) {
  // For this kind `mode` carries the working space, whereas the noise reads it as the uniform or
  // gaussian choice.
  const color::WorkingSpace space = color::space_or_srgb(f.mode);
  const mode::Curve curve = color::space_info(space).curve();
  const std::size_t w = px.width(), h = px.height();
  std::vector<float> rgb(3 * w * h);
  job::parallel_ranges(h, 4, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const raster::Rgba16 p = px.get(x, y);
        float* o = rgb.data() + 3 * (y * w + x);
        for (std::size_t c = 0; c < 3; ++c) o[c] = curve.decode(num::widen16(p[c]));
      }
  });
  const develop::Defringe& d = f.fringe;
  // With both amounts at 0 and no view the removal is skipped, but the pixels still go through
  // decode and encode.
  if ((d.purple.amount > 0.0f || d.green.amount > 0.0f || d.view) && w * h > 0)
    defringe::defringe(rgb, w, h, d, d.view, defringe::radius(d.reach, f.p1),
                       color::oklab_basis(space));
  return encode_rgb_tiles(rgb, px, space);
}

raster::Rgba16Raster plane_layer(const PlaneFilter& f, const raster::Rgba16Raster& px) {
  const std::size_t w = px.width(), h = px.height();
  const Filter filter{f};
  const bool transparent = has_transparency(px);
  const bool combine = f.kind == FilterKind::HighPass || f.kind == FilterKind::Unsharp;
  raster::Rgba16Raster out = px;  // tiles shared until written
  std::vector<float> alpha;
  if (transparent) {
    alpha = rows_kernel(px, Read::Alpha, 3);
    // Alpha must get the same filter as the colour for the division to cancel the weights: colour
    // 0.8 averaged equally with a clear pixel gives 0.4, alpha gives 0.5, and 0.4 / 0.5 is 0.8
    // again.
    Filter::apply(filter, alpha, w, h);
  }
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<float> plane =
        rows_kernel(px, transparent ? Read::Premultiplied : Read::Channel, c);
    Filter::apply(filter, plane, w, h);
    if (transparent) unpremultiply(plane, alpha);
    if (combine) {
      // The plane is straight colour by now, so it is compared with the straight channel, not the
      // premultiplied one. It is read from px, which stays unfiltered while `out` changes.
      const std::vector<float> s = rows_kernel(px, Read::Channel, c);
      job::parallel_ranges(plane.size(), 4096, [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i)
          plane[i] = f.kind == FilterKind::HighPass ? high_pass(s[i], plane[i])
                                                    : unsharp(s[i], plane[i], f.p1, f.p3);
      });
    }
    write_channel(plane, out, c);
  }
  // High pass and unsharp mask sharpen colour only; the others move the coverage with it.
  if (transparent && !combine) write_channel(alpha, out, 3);
  return out;
}

}  // namespace

raster::Rgba16Raster apply_layer(const PlaneFilter& f, const raster::Rgba16Raster& pixels,
                                 std::array<std::uint64_t, 2> origin) {
  switch (f.kind) {
    case FilterKind::Noise:
      return noise_layer(f, pixels, origin);
    case FilterKind::Defringe:
      return defringe_layer(f, pixels);
    default:
      return plane_layer(f, pixels);
  }
}

}  // namespace filters
