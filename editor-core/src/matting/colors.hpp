// Colours of a soft edge: the foreground and background colour near every pixel, spread from the
// pixels known to be one or the other, and the colour of an edge pixel with the background's
// share taken out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "unset.hpp"

namespace matting {

using Rgb = std::array<float, 3>;

// A spread's planes are written in full before they are read: zeroing them first would be a
// serial pass over memory that the parallel loops then write again.
template <class T>
using Plane = unset::Vector<T>;

// Push-pull over a pyramid halving at every level: a pixel of weight >= 1 keeps its colour, any
// other takes the bilinear sample of the coarser level blended with its own by its weight. Grey
// where nothing is known at all. Needs width, height >= 1.
Plane<Rgb> spread_colors(std::span<const Rgb> colors, std::span<const float> weights,
                         std::size_t width, std::size_t height);

// The colours of the pixels whose trimap byte is `cls`, spread over the whole plane, and whether
// the class occurs at all.
std::pair<Plane<Rgb>, bool> known_colors(std::span<const std::uint8_t> trimap,
                                         std::span<const Rgb> colors, std::size_t width,
                                         std::size_t height, std::uint8_t cls);

// The planes of a refine window that decontamination reads, all of the window's size.
struct DecontaminationPlanes {
  std::span<const float> alpha;           // final alpha
  std::span<const std::uint8_t> unknown;  // non-zero: in the recomputed band
  std::span<const Rgb> premultiplied;     // the image's colours times its own alpha
  std::span<const Rgb> foreground, background;
};

// The colour of pixel `i`: its own colour `own` (straight) where alpha is 0, at least 0.999 or
// the pixel is not in the band; otherwise `own` moved by `amount` (0..1) toward the foreground
// solved from the compositing equation, blended with the spread foreground where alpha is low.
Rgb decontaminate(std::size_t i, const DecontaminationPlanes& planes, const Rgb& own, float amount);

}  // namespace matting
