// The haze model of a frame: per-neighbourhood affine maps that clear haze from a colour, the
// haze a colour holds and the local air light, estimated once on the CPU from a reduced develop
// of the whole frame (dark-channel prior with a local air light, robust haze estimate refined
// by weighted least squares, clearing along local colour lines, colour guided fit). Applying it
// (`apply`, the CPU twin of the dehaze kernel) depends on the amount; estimating does not.
//
// Threads: `Model::estimate` runs on the calling thread and its pool; a model is immutable and
// may be shared once built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "haze/estimators.hpp"
#include "haze/filters.hpp"

namespace haze {

using Texel = std::array<float, 4>;

// One plane as the GPU uploads it: width x height texels of four floats.
struct PlaneView {
  std::span<const Texel> texels;
  std::uint64_t width = 0, height = 0;
};

struct Model {
  std::vector<Texel> row0, row1, row2;  // cleared R, G, B as (a_r, a_g, a_b, b) of the colour
  std::vector<Texel> held;              // haze held as an affine function of the colour
  std::vector<Texel> air;               // local air light (R, G, B, 1)
  std::vector<float> haze;              // haze held per pixel before the fit: the view values
  std::uint64_t width = 0, height = 0;
  Rgb air_light{};  // the frame's global air light, desaturated

  // Nothing when the triples do not number width x height (or none), or no air light is found.
  static std::optional<Model> estimate(std::span<const Rgb> rgb, std::size_t width,
                                       std::size_t height);
  // row0, row1, row2, held, air.
  std::array<PlaneView, 5> planes() const;
  // One value per sample, row by row: how much haze each place holds.
  std::span<const float> view() const { return haze; }
};

// The five model values at one place.
struct Sample {
  Texel row0{}, row1{}, row2{}, held{}, air{};
};

// Bilinear read of the model at pixel g of a frame whose origin in the whole image of size
// (whole_w, whole_h) is (x0, y0); samples are centred on their cells and the edge ones hold
// beyond the outer centres.
Sample at(const Model& m, std::int64_t gx, std::int64_t gy, std::int64_t x0, std::int64_t y0,
          std::uint64_t whole_w, std::uint64_t whole_h);

// Lower bound for clearing c: every pixel keeps its own fraction of its darkest channel.
Rgb least_cleared(const Rgb& c, float haze, const Rgb& air);
// r after clearing, with its saturation allowed to rise above c's by no more than HAZE_MORE_COLOR
// k.
Rgb color_held(const Rgb& c, const Rgb& r, float k);
// Dehaze of one colour by amount (photo plus masks, -100..100 and beyond, clamped).
Rgb apply(const Rgb& c, float amount, const Sample& s);

// Dehaze of a whole frame of triples (the frame is the whole image), in place.
void apply_frame(std::span<Rgb> pixels, std::size_t width, std::size_t height, float amount,
                 const Model& m);

}  // namespace haze
