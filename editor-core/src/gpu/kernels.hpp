// The table of the 102 compute kernels, the libraries each includes, the generated constants
// and the assembly of a kernel's complete GLSL source. Pure text work: callable from any thread.
//
// A kernel file holds its binding declarations, then a line "//@code", then its code. The
// declarations are placed before the libraries, because GLSL needs a buffer such as `win`
// declared before the library functions that read it, and the GLSL structs of the parameter
// blocks (params.hpp) before both, for kernels that have either; the order is otherwise
// prelude, constants, libraries, body.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "color.hpp"

namespace gpu::kernels {

inline constexpr std::size_t COUNT = 105;
// In the order in which the start-up thread builds them.
extern const std::array<std::string_view, COUNT> KERNELS;

// The line that separates a kernel file's declarations from its code.
inline constexpr std::string_view CODE_MARK = "//@code";

bool known(std::string_view kernel);
// The kernel's libraries in inclusion order (none for most kernels).
std::span<const std::string_view> libraries_of(std::string_view kernel);
// Workgroup size (x, y) of the kernel, as its body declares it.
std::array<unsigned, 2> workgroup(std::string_view kernel);

// Shortest decimal that parses back to the identical 32-bit float, always with a fractional digit
// ("16.0"), switching to exponent notation under 0.0001 or at 1e16 and above ("8.6e-5").
std::string float_text(float v);
// One line "const float NAME[9] = float[9](...);" ending in a newline.
std::string const_matrix(std::string_view name, const std::array<float, 9>& m);
// The constants block shared by every kernel; ends with a newline.
const std::string& constants_block();

// The embedded text of a kernel or library file by its name; empty when there is none.
std::string_view text_of(std::string_view name);
// The complete source of a table kernel. A name outside the table stops the program.
std::string assemble(std::string_view kernel);
// The complete source of any body with the given libraries (tests and tools).
std::string assemble_body(std::span<const std::string_view> libraries, std::string_view body);

// ProPhoto RGB's Y row: the luminance weights of the develop kernels.
inline constexpr std::array<float, 3> LUMA = {0.28804f, 0.711874f, 8.6e-5f};
// The develop kernels' scalar constants, shared with their CPU twins. Near-clip and sensor
// levels are fractions of the clip level; the whites and blacks shape Ends (perceptual 0..1).
inline constexpr float NEAR_CLIP_FROM = 0.4f;
inline constexpr float NEAR_CLIP_TO = 1.1f;
inline constexpr float SENSOR_NEAR = 0.9f;  // above this, colour fades towards grey
inline constexpr float WHITE_FROM = 0.75f;
inline constexpr float WHITE_REACH = 0.45f;
inline constexpr float WHITE_PULL_FROM = 0.25f;
inline constexpr float BLACK_REACH = 0.5f;
inline constexpr float WHITE_STRETCH = 1.3f;
inline constexpr float WHITE_PULL = 0.6f;
inline constexpr float WHITE_CURVE = 1.7f;
inline constexpr float BLACK_POINT = 0.17f;
inline constexpr float BLACK_LIFT = 0.1f;
inline constexpr float BLACK_CURVE = 1.4f;

// GLSL's smoothstep, as the kernels' CPU twins compute it.
inline float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// The gamut-fit constants and Oklab matrices are the colour module's own.
using color::GAMUT_POWER;
using color::GAMUT_SAFE;
using color::GAMUT_THRESHOLD;
using color::OKLAB_M2;
using color::OKLAB_M2_INV;

}  // namespace gpu::kernels
