// Colour basics: colour modes and RGB working spaces, their transfer curves and their matrices to
// and from CIE XYZ (D50), the Oklab bases, perceptual gamut fitting into a target space, and the
// tables that display rows use to turn document pixels into dithered 8-bit sRGB. Rasters are built
// on top of this file, so it knows nothing of tiles.
//
// All functions are pure and may run concurrently on any threads. The shared tables (per-space
// data, Oklab bases, encode and display tables) are created by whoever calls first, under a
// call-once guard, then read lock-free; they live until exit.
//
// Values are floats. Transfer curves work on the magnitude and restore the sign, so negative linear
// values (out of gamut) come through a round trip intact.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace color {

enum class ColorMode : std::uint8_t { Rgb = 0, Gray = 1, Lab = 2, Cmyk = 3 };
enum class WorkingSpace : std::uint8_t { Srgb = 0, AdobeRgb = 1, ProPhoto = 2, DisplayP3 = 3 };

inline constexpr std::size_t SPACE_COUNT = 4;
inline constexpr std::array<WorkingSpace, SPACE_COUNT> ALL_SPACES = {
    WorkingSpace::Srgb, WorkingSpace::AdobeRgb, WorkingSpace::ProPhoto, WorkingSpace::DisplayP3};

// Modes and spaces travel as bytes (documents, files, settings, GPU blocks); every byte that
// becomes a mode or a space goes through these two, and other values are none.
std::optional<ColorMode> mode_from_byte(std::uint8_t b);
std::optional<WorkingSpace> space_from_byte(std::uint8_t b);
// Where a value must be produced all the same (drawing, converting), a byte that names no mode
// is read as RGB and one that names no space as sRGB: every document can be shown that way, and
// an unknown byte never selects ink (CMYK) or a wider gamut by accident.
ColorMode mode_or_rgb(std::uint8_t b);
WorkingSpace space_or_srgb(std::uint8_t b);

using Rgb = std::array<float, 3>;

// A 3 x 3 single-precision matrix, nine values by rows; row i gives output channel i.
// A 3×3 matrix by rows in double precision, its adjugate and determinant: inverses are formed
// from them so that they stay exact to double before any rounding.
using Mat3d = std::array<double, 9>;
struct Adjugate {
  Mat3d adj;
  double det;
};
Adjugate adjugate(const Mat3d& a);

struct Mat3 {
  std::array<float, 9> m{};

  static Mat3 identity();
  // Computed in double as the adjugate divided by the determinant, then rounded to float. Fails if
  // the determinant is not finite or |det| < 1e-12, or if any resulting element is not finite.
  static std::optional<Mat3> inverse(const Mat3& a);

  Rgb apply(const Rgb& c) const {
    return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
            m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
  }
  // Row i; the luminance weights of a space are the Y row of its matrix to XYZ.
  Rgb row(std::size_t i) const { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }

  friend Mat3 operator*(const Mat3& a, const Mat3& b);
  friend bool operator==(const Mat3&, const Mat3&) = default;
};

}  // namespace color

namespace mode {

// The transfer curve of a working space: the sRGB curve or a pure power. Both are odd functions
// (f(-v) = -f(v)); a NaN stays NaN.
enum class CurveKind : std::uint32_t { Srgb = 0, Power = 1 };

struct Curve {
  CurveKind kind = CurveKind::Srgb;
  float gamma = 0.0f;  // the power's exponent; 0 for the sRGB curve

  float decode(float v) const;  // encoded -> linear
  float encode(float v) const;  // linear -> encoded
};

// A colour in `mode`'s stored encoding as RGB encoded in `space`, every channel clamped to 0..1
// (Gray: v^2.2 encoded; Lab: L/100, (a+128)/255, (b+128)/255 against the D50 white; RGB and
// CMYK: the value itself). Allocates nothing.
color::Rgb to_rgb(const color::Rgb& value, color::ColorMode m, color::WorkingSpace space);
// RGB encoded in `space` in `mode`'s stored encoding (Gray and Lab clamped to 0..1; RGB and
// CMYK unchanged, not clamped). Allocates nothing.
color::Rgb from_rgb(const color::Rgb& rgb, color::ColorMode m, color::WorkingSpace space);

// The 20 floats that describe a mode and space to a kernel: mode number, transfer (0 for the
// sRGB curve, else the power), the RGB -> XYZ matrix by rows, the XYZ -> RGB matrix by rows.
inline constexpr std::size_t GPU_BLOCK_LEN = 20;
std::array<float, GPU_BLOCK_LEN> gpu_block(color::ColorMode m, color::WorkingSpace space);

}  // namespace mode

namespace color {

// The per-pixel form of mode::to_rgb, as pixel loops call it.
inline Rgb mode_pixel_to_rgb(const Rgb& value, ColorMode m, WorkingSpace space) {
  return mode::to_rgb(value, m, space);
}

// Colour data of one working space.
struct SpaceInfo {
  mode::CurveKind curve_kind = mode::CurveKind::Srgb;
  float gamma = 0.0f;
  Mat3 to_xyz;    // linear RGB -> XYZ relative to D50
  Mat3 from_xyz;  // its inverse, computed in double precision

  mode::Curve curve() const { return {curve_kind, gamma}; }
};

// Oklab cone-response matrices of a space: linear RGB -> LMS (rows sum to 1, so a grey has
// Oklab a = b = 0) and back.
struct OklabBasis {
  Mat3 to_lms;
  Mat3 from_lms;
};

const SpaceInfo& space_info(WorkingSpace s);
const OklabBasis& oklab_basis(WorkingSpace s);

// Matrix taking linear RGB in space a to linear RGB in space b, i.e. from_xyz(b) * to_xyz(a).
Mat3 space_matrix(WorkingSpace a, WorkingSpace b);

// Each channel decoded (sign kept) or encoded with the space's curve.
Rgb to_linear_rgb(const Rgb& rgb, WorkingSpace s);
Rgb from_linear_rgb(const Rgb& lin, WorkingSpace s);
// RGB encoded in `space` -> XYZ relative to D50. Allocates nothing.
Rgb rgb_to_xyz(const Rgb& rgb, WorkingSpace space);
// sRGB-encoded colour -> the same colour encoded in `space`, clipped per channel to 0..1 (no
// gamut fit). For Srgb the input comes back unchanged, even outside 0..1.
Rgb srgb_to_space(const Rgb& rgb, WorkingSpace space);

// Linear -> sRGB encoding at i / 4096 for i = 0 .. 4095; the last entry is 0.99999994.
inline constexpr std::size_t SRGB_ENCODE_LEN = 4097;
const std::array<float, SRGB_ENCODE_LEN>& srgb_encode_table();

// ---- Oklab and the gamut fit -------------------------------------------------------------

// Oklab's second matrix (cube-rooted LMS -> L, a, b) and its inverse, by rows. Kernels that
// convert colours use the same values.
inline constexpr std::array<float, 9> OKLAB_M2 = {0.21045426f,  0.7936178f,  -0.004072047f,
                                                  1.9779985f,   -2.4285922f, 0.4505937f,
                                                  0.025904037f, 0.78277177f, -0.80867577f};
inline constexpr std::array<float, 9> OKLAB_M2_INV = {1.0f, 0.39633778f,   0.21580376f,
                                                      1.0f, -0.105561346f, -0.06385417f,
                                                      1.0f, -0.08948418f,  -1.2914855f};

// Fixed constants of the fit.
inline constexpr float GAMUT_THRESHOLD = 0.9f;  // distances up to here pass unchanged
inline constexpr float GAMUT_POWER = 1.2f;      // knee of the compression curve
inline constexpr float GAMUT_SAFE = 0.7f;       // (y - min) / y below this skips the Oklab work
inline constexpr float GAMUT_INSIDE_TOL = 1e-6f;
inline constexpr int GAMUT_STEPS = 12;
inline constexpr float GAMUT_L_CAP = 0.9999f;
inline constexpr float GAMUT_CHROMA_FLOOR = 1e-7f;
inline constexpr float GAMUT_LIMIT_MIN = 1.05f;
inline constexpr float GAMUT_LIMIT_MAX = 3.0f;

// Layout of a gamut fit as the kernels read it: 23 consecutive floats.
inline constexpr std::size_t GAMUT_BLOCK_LEN = 23;
inline constexpr std::size_t GAMUT_BLOCK_LUMA = 0;       // 3 luminance weights
inline constexpr std::size_t GAMUT_BLOCK_LIMIT = 3;      // reach of the compression
inline constexpr std::size_t GAMUT_BLOCK_SCALE = 4;      // compression scale s
inline constexpr std::size_t GAMUT_BLOCK_TO_LMS = 5;     // 9, by rows
inline constexpr std::size_t GAMUT_BLOCK_FROM_LMS = 14;  // 9, by rows
static_assert(GAMUT_BLOCK_FROM_LMS + 9 == GAMUT_BLOCK_LEN);

// The real cube root, correctly rounded (zeros, infinities and NaN are their own); the Oklab
// conversions take it.
float cube_root(float x);
// Oklab L, a, b of LMS cone values (cube roots of any sign), and back.
Rgb oklab_from_lms(const Rgb& lms);
Rgb lms_from_oklab(const Rgb& lab);

// The perceptual fit of linear colours of a target space into its gamut: keeps Oklab lightness
// and hue and compresses chroma with a soft knee. Plain read-only data once made.
struct GamutFit {
  Mat3 to_lms;  // target's Oklab basis
  Mat3 from_lms;
  float limit = GAMUT_LIMIT_MIN;  // how far the source gamut reaches beyond the target, 1.05 .. 3
  Rgb luma{};                     // target's luminance weights
  float scale = 0.0f;             // compression scale derived from `limit`

  // The fit for colours of `source` brought into `target`.
  static GamutFit make(WorkingSpace source, WorkingSpace target);
  // Linear RGB of the target, possibly outside it -> linear RGB with every channel in 0..1.
  Rgb apply(const Rgb& c) const;
  // apply() of each colour in place, the same bits; the colours that need the Oklab search take
  // it eight at a time.
  void apply_many(std::span<Rgb> colours) const;
  // The 23-float block the kernels read (layout above).
  std::array<float, GAMUT_BLOCK_LEN> gpu_block() const;
};

// Compression scale for a reach: (limit - t) / (((1 - t) / (limit - t))^-p - 1)^(1/p).
float gamut_scale(float limit);

struct GamutLimit {
  float d;        // distance from neutral in units of the distance to the gamut boundary
  float L, a, b;  // Oklab, L capped at 0.9999
};
// None when the colour has no positive Oklab lightness.
std::optional<GamutLimit> oklab_gamut_limit(const GamutFit& fit, const Rgb& c);

inline constexpr std::size_t TABLE16_LEN = 65536;
using Table16 = std::array<float, TABLE16_LEN>;

// Per-pixel conversion between working spaces through the gamut fit. Made once per conversion,
// shared read-only by the workers.
struct SpaceConversion {
  GamutFit fit;
  Mat3 matrix;
  WorkingSpace from = WorkingSpace::Srgb;
  WorkingSpace to = WorkingSpace::Srgb;
  // The decode of `from` at i / 65535 (display_tables' own), where a pixel of a 16-bit layer
  // lies: there the table gives the curve's value without the power function.
  const Table16* decoded = nullptr;
  // The two spaces' transfer curves, looked up once.
  mode::Curve from_curve{}, to_curve{};

  static SpaceConversion make(WorkingSpace from, WorkingSpace to);
  // RGB encoded in `from` plus alpha -> RGB encoded in `to`, alpha unchanged.
  std::array<float, 4> apply(const std::array<float, 4>& px) const;
  // The same before the encode: linear RGB of `to`, each in 0..1.
  Rgb linear(const std::array<float, 4>& px) const;
  // linear() of each pixel, the gamut fit's searches eight at a time; out holds as many.
  void linear_row(std::span<const std::array<float, 4>> px, std::span<Rgb> out) const;
  // apply() of each pixel in place, by way of linear_row into `linear` (as many), which keeps
  // the pixels' linear RGB.
  void apply_row(std::span<std::array<float, 4>> px, std::span<Rgb> linear) const;
};

// Per pair (relative chroma, hue in degrees 0 .. 360) of each linear colour under the
// RGB -> LMS matrix m, computed in parallel, in input order.
std::vector<std::pair<float, float>> to_oklch_many(std::span<const Rgb> colours, const Mat3& m);

// ---- Display conversion ------------------------------------------------------------------

// Display data of one working space.
struct DisplayTable {
  Table16 dec;   // decode of i / 65535; the last entry is exactly 1
  Mat3 to_srgb;  // linear RGB of the space -> linear sRGB
  GamutFit fit;  // the space -> sRGB
};
const DisplayTable& display_tables(WorkingSpace s);
// 255 x sRGB encode of i / 65535; the last entry is 254.99998, so linear 1.0 plus any dither
// offset never reaches 256.
const Table16& encode_table();

// The 4 x 4 ordered-dither matrix, row y mod 4, column x mod 4.
inline constexpr std::array<std::uint8_t, 16> DITHER = {0, 8,  2, 10, 12, 4, 14, 6,
                                                        3, 11, 1, 9,  15, 7, 13, 5};
// The offset added at (x, y): (D + 0.5) / 16.
inline float dither_offset(std::uint64_t x, std::uint64_t y) {
  return (static_cast<float>(DITHER[(y & 3) * 4 + (x & 3)]) + 0.5f) / 16.0f;
}

// What the display rows need besides the pixels.
struct DisplayArgs {
  bool convert = false;                 // false for sRGB documents
  const DisplayTable* table = nullptr;  // required when converting
  const Table16* enc = nullptr;         // required when converting
  bool gamut_warning = false;
  // Gray and Lab pixels are first brought to RGB of `space` with mode::to_rgb; any other mode
  // is read as RGB of the working space.
  ColorMode mode = ColorMode::Rgb;
  WorkingSpace space = WorkingSpace::Srgb;
};

}  // namespace color
