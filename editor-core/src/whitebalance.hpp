// White balance as the develop record keeps it (a colour temperature in kelvin and a tint) and
// as the camera colour model and the light stage use it (the white's CIE 1931 chromaticity),
// the conversions both ways, the white of a measured neutral patch, and the tile fill of the
// image those measurements read.
//
// The conversions are pure functions on 32-bit values and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "color.hpp"
#include "raster/mod.hpp"

namespace camcolor {
struct CameraColor;
}

namespace whitebalance {

struct Xy {
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const Xy&, const Xy&) = default;
};

struct TempTint {
  float temperature = 0.0f;  // kelvin
  float tint = 0.0f;         // positive towards green, negative towards magenta
  friend bool operator==(const TempTint&, const TempTint&) = default;
};

// The Planckian locus is evaluated for temperatures in this range; tints are clamped to ±150.
inline constexpr float T_MIN = 1000.0f;
inline constexpr float T_MAX = 15000.0f;
inline constexpr float TINT_LIMIT = 150.0f;
// Tint is the signed distance from the locus in CIE 1960 (u, v) times this.
inline constexpr float TINT_SCALE = -3000.0f;
// What a chromaticity that cannot be placed reads as.
inline constexpr TempTint NEUTRAL_DEFAULT{6504.0f, 0.0f};

// The Bradford cone matrix, the inverse the conversions use (a fixed table, so results do not
// depend on how an inverse would be rounded), and the cone response of D50.
inline constexpr std::array<float, 9> BRADFORD = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f,
                                                  0.0367f, 0.0389f, -0.0685f, 1.0296f};
inline constexpr std::array<float, 9> BRADFORD_INV = {0.986993f,  -0.147054f, 0.159963f,
                                                      0.432305f,  0.51836f,   0.049291f,
                                                      -0.008529f, 0.040043f,  0.968487f};
inline constexpr std::array<float, 3> D50_CONE = {0.99631655f, 1.020431f, 0.8183244f};

struct Uv {
  float u = 0.0f, v = 0.0f;
};
// Krystek's approximation of the locus at T clamped to 1,000..15,000 K, in f64 rounded to f32.
Uv locus(float t);
// The unit normal of the locus at T, from the points at T ± 10 K (each clamped).
Uv locus_normal(float t);

Xy xy_from_temperature_tint(float temperature, float tint);
// A chromaticity with a non-finite x or a non-positive or non-finite y gives (6504, 0).
TempTint temperature_tint_from_xy(float x, float y);

struct Neutral {
  bool found = false;
  Xy xy;
};

// The white of a neutral patch whose mean is `rgb` (in the decoded image's units). With a camera
// colour the patch is camera RGB and the camera's white search places it; without one the image
// is linear ProPhoto balanced for the current white, and the patch's white is found by undoing
// that balance in Bradford cone space. "Not found" leaves the caller's white balance as it is.
Neutral white_from_neutral(const camcolor::CameraColor* camera, const color::Rgb& rgb,
                           float current_temperature, float current_tint);

// Fills the tiles with indices first..end of an RGBA float raster from row-major RGB pixels of
// width x height, alpha 1, in parallel. Each tile first polls the current job and is left as it
// was once the job is cancelled. Indices beyond the raster's slots are passed over.
void fill_raster(raster::RgbaRaster& raster, std::size_t first, std::size_t end,
                 std::span<const color::Rgb> pixels, std::size_t width, std::size_t height);

}  // namespace whitebalance
