// Small pictures for the retouching tests: 16-bit colours and greys from a function of x, y.
#pragma once

#include <cstdint>

#include "raster/build.hpp"

namespace retouchtest {

inline raster::Rgba16 rgba16(float r, float g, float b, float a) {
  // Adding 0.5 before the truncating cast rounds to the nearest step, so 1.0 gives 65535. Inputs
  // must stay within 0 to 1, as a larger value would not fit 16 bits.
  auto q = [](float v) { return static_cast<std::uint16_t>(v * 65535.0f + 0.5f); };
  return {q(r), q(g), q(b), q(a)};
}

// A plain function pointer is taken, so a lambda that captures variables cannot be passed.
inline raster::Rgba16Raster image(std::uint64_t w, std::uint64_t h,
                                  float (*value)(std::uint64_t x, std::uint64_t y)) {
  return raster::build_tiles<raster::Rgba16>(w, h, raster::Rgba16{},
                                             [value](std::uint64_t x, std::uint64_t y) {
                                               const float v = value(x, y);
                                               return rgba16(v, v, v, 1);
                                             });
}

// Reading red alone is enough for pictures from image(), which writes one value to all three
// colours.
inline float grey(const raster::Rgba16Raster& r, std::uint64_t x, std::uint64_t y) {
  return static_cast<float>(r.get(x, y)[0]) / 65535.0f;
}

inline float flat(std::uint64_t, std::uint64_t) {
  return 0.4f;
}

}  // namespace retouchtest
