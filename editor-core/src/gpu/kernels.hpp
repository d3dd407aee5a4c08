// The table of the 102 compute kernels, the libraries each includes, the generated constants
// and the assembly of a kernel's complete GLSL source. Pure text work: callable from any thread.
//
// A kernel file holds its binding declarations, then a line "//@code", then its code. The
// declarations are placed before the libraries, because GLSL needs a buffer such as `prm`
// declared before the library functions that read it; the order is otherwise prelude,
// constants, libraries, body.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace gpu::kernels {

inline constexpr std::size_t COUNT = 102;
// In the order in which the start-up thread builds them.
extern const std::array<std::string_view, COUNT> KERNELS;

// The line that separates a kernel file's declarations from its code.
inline constexpr std::string_view CODE_MARK = "//@code";

bool known(std::string_view kernel);
// The kernel's libraries in inclusion order (none for most kernels).
std::span<const std::string_view> libraries_of(std::string_view kernel);
// Workgroup size (x, y) of the kernel, as its body declares it.
std::array<unsigned, 2> workgroup(std::string_view kernel);

// The shortest decimal text that reads back as the same 32-bit float, with a digit after the
// point ("16.0"), in exponent form below 0.0001 or from 1e16 on ("8.6e-5").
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

// Constants mirrored from the develop and colour code (32-bit floats).
inline constexpr std::array<float, 3> LUMA = {0.28804f, 0.711874f, 8.6e-5f};
inline constexpr float GAMUT_THRESHOLD = 0.9f;
inline constexpr float GAMUT_POWER = 1.2f;
inline constexpr float GAMUT_SAFE = 0.7f;
inline constexpr std::array<float, 9> OKLAB_M2 = {0.21045426f,  0.7936178f,  -0.004072047f, 1.9779985f, -2.4285922f,
                                                  0.4505937f,   0.025904037f, 0.78277177f,   -0.80867577f};
inline constexpr std::array<float, 9> OKLAB_M2_INV = {1.0f, 0.39633778f,   0.21580376f,  1.0f, -0.105561346f,
                                                      -0.06385417f, 1.0f, -0.08948418f, -1.2914855f};

}  // namespace gpu::kernels
