#include "merge/panorama.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "job.hpp"

namespace merge {

namespace {

constexpr std::size_t PIXEL_GRAIN = 1 << 14;

}  // namespace

void apply_gains(std::span<raw::Rgb> pixels, std::array<float, 3> gains) {
  job::parallel_ranges(pixels.size(), PIXEL_GRAIN, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      for (std::size_t c = 0; c < 3; ++c) pixels[i][c] *= gains[c];
  });
}

std::uint16_t float_to_half(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t a = bits & 0x7FFFFFFFu;
  if (a > 0x7F800000u)  // NaN: keep the top of the payload, set the quiet bit
    return static_cast<std::uint16_t>(sign | 0x7E00u | ((a >> 13) & 0x3FFu));
  if (a >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00u);  // 65520 and up
  if (a >= 0x38800000u) {                                                   // normal half
    const std::uint32_t e = (a >> 23) - 112u;
    std::uint32_t h = (e << 10) | ((a >> 13) & 0x3FFu);
    const std::uint32_t rest = a & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;  // a carry moves up the exponent
    return static_cast<std::uint16_t>(sign | h);
  }
  if (a <= 0x33000000u) return sign;  // at most 2^-25: the tie goes to the even zero
  // Subnormal half: the value in units of 2^-24, rounded to nearest even.
  const std::uint32_t m = (a & 0x7FFFFFu) | 0x800000u;
  const std::uint32_t shift = 126u - (a >> 23);
  std::uint32_t q = m >> shift;
  const std::uint32_t rest = m & ((1u << shift) - 1u), halfway = 1u << (shift - 1u);
  if (rest > halfway || (rest == halfway && (q & 1u))) ++q;
  return static_cast<std::uint16_t>(sign | q);
}

pano::PanoPhoto to_pano_photo(std::span<const raw::Rgb> pixels, std::uint64_t width,
                              std::uint64_t height, float clip) {
  pano::PanoPhoto p;
  p.width = width;
  p.height = height;
  p.clip = clip;
  p.pixels.resize(width * height * 3);
  job::parallel_ranges(p.pixels.size(), PIXEL_GRAIN, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) p.pixels[i] = float_to_half(pixels[i / 3][i % 3]);
  });
  return p;
}

}  // namespace merge
