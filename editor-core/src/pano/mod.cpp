/*
 * Turns a failure into the text key shown for it, and widens 16-bit half-float patterns to single
 * precision with integer bit work alone.
 */
#include "pano/mod.hpp"

#include <bit>
#include <cstdint>

namespace pano {

std::string_view error_text(PanoError e) {
  switch (e) {
    case PanoError::NoOverlap:
      return "merge.err.overlap";
    case PanoError::TooWide:
      return "merge.err.wide";
    case PanoError::TooLarge:
      return "merge.err.large";
    case PanoError::Stopped:
      return "err.cancelled";
  }
  return "merge.err.overlap";
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits = 0;
  if (exponent == 0x1Fu) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN (payload kept)
  } else if (exponent != 0) {
    // 112 is 127 - 15, the gap between the two exponent biases: 0x3C00 has exponent 15, which
    // becomes 127, so the result is 1.0.
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal half: shift the leading one into the implicit position.
    std::uint32_t e = 113u;
    // 0x0001 takes ten shifts, so e ends at 103 and the result is 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  } else {
    bits = sign;
  }
  return std::bit_cast<float>(bits);
}

}  // namespace pano
