// Blend modes on the CPU: the per-channel formula that painting, gradients and apply-image use,
// the whole-colour modes, and the straight-alpha source-over composite that the compositing
// kernels compute. The kernels' library lib_blend.glsl follows these functions line by line, so
// a change here is a change there. Pure functions: callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace blend {

using Rgb = std::array<float, 3>;
using Rgba = std::array<float, 4>;

// The per-channel formula B(b, s) of modes 1-4, 6-9 and 11-21 (b the backdrop channel, s the
// source channel, both 0..1). Normal, the whole-colour modes (5, 10, 22-25) and any unknown
// number give s: callers handle the whole-colour modes themselves.
float separable(std::uint8_t mode, float b, float s);

// Luminosity with the weights 0.3, 0.59, 0.11.
float lum(const Rgb& c);
Rgb clip_color(Rgb c);
Rgb set_lum(const Rgb& c, float l);
float sat(const Rgb& c);
Rgb set_sat(const Rgb& c, float s);

// The mixed colour B(Cb, Cs) of any mode: the source for Normal and for unknown numbers.
Rgb mixed(std::uint8_t mode, const Rgb& cb, const Rgb& cs);

// Source-over of a straight-alpha source onto a straight-alpha backdrop by a mode, the source's
// alpha scaled by `amount`.
Rgba composite(const Rgba& backdrop, const Rgba& source, std::uint8_t mode, float amount);

// composite() of every pixel of a row in place, backdrop[i] from source[i], with the mode's
// formula chosen once for the row; the bits are composite()'s. Pixels beyond the shorter span are
// left alone.
void composite_row(std::span<Rgba> backdrop, std::span<const Rgba> source, std::uint8_t mode,
                   float amount);

// The premultiplied mix from `from` towards `to` by t (a group passing through).
Rgba mix_premultiplied(const Rgba& from, const Rgba& to, float t);

}  // namespace blend
