// The black-and-white frame model on the CPU: around every pixel of a reduced copy of the frame, a
// local affine map from linear ProPhoto RGB to grey fitted to the full conversion of bw.hpp; its
// bilinear reading and application at full size (what the GPU's "bw" kernel does), and the
// model's key. Pure functions, callable from any thread; the fit runs its loops on the calling
// job's pool. The GPU texture, the cache and `frame_model` are gpu/develop/bw_model.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bw/mod.hpp"
#include "color.hpp"

namespace bw {

// The model's coefficients per texel: (ar, ag, ab, b), grey ~ ar r + ag g + ab b + b.
using Coefficients = std::array<float, 4>;

// The fitted field on the CPU, row by row.
struct ModelPlane {
  std::size_t width = 0, height = 0;
  std::vector<Coefficients> texels;
};

// The mean of the (2r + 1) x (2r + 1) window around every element, the window clipped to the
// plane (only elements inside count): the same means as matting::box_mean, with the sums the fit
// takes band by band (window sums along rows in double, then down the columns).
std::vector<float> window_mean(std::span<const float> data, std::size_t width, std::size_t height,
                               std::size_t r);

// Fits the model to `pixels` (width x height linear ProPhoto colours, row by row). `filter` is
// the masks' local filter per pixel; used only when it holds exactly width x height values.
// Non-finite or negative channels count as 0.
ModelPlane fit_model(std::size_t width, std::size_t height, std::span<const color::Rgb> pixels,
                     std::span<const float> filter, const BwParams& params);

// The model at output pixel (x, y) of a part whose origin in the whole W x H frame is (x0, y0):
// the bilinear mix of the four texels around the pixel's place (edge texels hold outside).
Coefficients at(const ModelPlane& model, std::uint64_t x, std::uint64_t y, std::uint64_t x0,
                std::uint64_t y0, std::uint64_t whole_width, std::uint64_t whole_height);

// The grey the model gives a colour, kept within [y/64, 16 y] of its luminance y; a colour of
// luminance 0 (negatives count as 0) is black whatever the model says.
float apply(const Coefficients& m, const color::Rgb& c);

// What the model's key is made of, in hashing order.
struct ModelKeyInputs {
  std::uint64_t content_key = 0;  // the decoded raw image's content key
  std::uint64_t width = 0, height = 0;
  std::string develop_text;                   // the develop reduced to what the model reads
  std::string shot_text;                      // the shot description
  std::optional<std::array<float, 3>> scale;  // the decode-time channel scale values
  bool haze = false;                          // a haze model is given
};

// SipHash-1-3 (keys 0) over the inputs: integers and floats in little-endian bytes, texts
// followed by the byte 0xFF; the headroom factor is the smallest scale value clamped to
// 1..1,000,000 (1 without scale values).
std::uint64_t model_key(const ModelKeyInputs& in);

}  // namespace bw
