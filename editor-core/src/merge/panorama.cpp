#include "merge/panorama.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>

#include "job.hpp"

namespace merge {

namespace {

// Two exposures of one bracket must differ by this much (stops); brackets must agree within it.
constexpr double QUARTER_STOP = 0.25;
constexpr std::size_t PIXEL_GRAIN = 1 << 14;

}  // namespace

std::vector<double> sorted_group(std::span<const double> exposures, std::size_t k, std::size_t g) {
  std::vector<double> out(exposures.begin() + static_cast<std::ptrdiff_t>(g * k),
                          exposures.begin() + static_cast<std::ptrdiff_t>(g * k + k));
  std::ranges::sort(out, [](double a, double b) { return std::strong_order(a, b) < 0; });
  return out;
}

bool bracket_fits(std::span<const double> exposures, std::size_t k) {
  const std::size_t n = exposures.size();
  if (k == 0 || n % k != 0 || n / k < 2) return false;
  const std::vector<double> g0 = sorted_group(exposures, k, 0);
  if (!(g0.front() > 0.0) || g0.back() < 2.0 * g0.front()) return false;
  for (std::size_t i = 0; i + 1 < k; ++i)
    if (g0[i] > 0.0 && g0[i + 1] > 0.0 && std::abs(std::log2(g0[i] / g0[i + 1])) < QUARTER_STOP)
      return false;
  for (std::size_t g = 1; g < n / k; ++g) {
    const std::vector<double> gg = sorted_group(exposures, k, g);
    for (std::size_t i = 0; i < k; ++i)
      if (!(gg[i] > 0.0 && g0[i] > 0.0 && std::abs(std::log2(gg[i] / g0[i])) < QUARTER_STOP))
        return false;
  }
  return true;
}

void apply_gains(std::span<float> pixels, std::array<float, 3> gains) {
  job::parallel_ranges(pixels.size() / 3, PIXEL_GRAIN, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      for (std::size_t c = 0; c < 3; ++c) pixels[i * 3 + c] *= gains[c];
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

pano::PanoPhoto to_pano_photo(std::span<const float> pixels, std::uint64_t width,
                              std::uint64_t height, float clip) {
  pano::PanoPhoto p;
  p.width = width;
  p.height = height;
  p.clip = clip;
  p.pixels.resize(width * height * 3);
  job::parallel_ranges(p.pixels.size(), PIXEL_GRAIN, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) p.pixels[i] = float_to_half(pixels[i]);
  });
  return p;
}

}  // namespace merge
