// Tracks decoded RAW pixels into the developed layer. A layer's geometry list (quarter turns,
// flips, crops, straighten crops, canvas offsets, perspective warps and resizes, applied in the
// order they were made) yields the image size after each entry and can carry a point forwards or
// backwards through the whole list. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "develop/mod.hpp"

namespace raw {

using Size = std::pair<std::uint64_t, std::uint64_t>;  // width, height

// The source size, then the size after each step (n + 1 entries).
std::vector<Size> geometry_sizes(std::span<const develop::GeomOp> ops, std::uint64_t width,
                                 std::uint64_t height);

// Where a point of the decoded photo (of the given size) lies in the developed layer; none when a
// warp sends it to infinity or behind the viewer.
std::optional<std::array<float, 2>> point_from_source(std::span<const develop::GeomOp> ops,
                                                      std::uint64_t width, std::uint64_t height,
                                                      std::array<float, 2> p);

// Inverse of the above: from a developed-layer position back to the decoded photo. Pass the
// geometry_sizes of the same list as `sizes`. Fails for the same warps.
std::optional<std::array<double, 2>> point_to_source_in(std::span<const develop::GeomOp> ops,
                                                        std::span<const Size> sizes,
                                                        std::array<double, 2> p);

}  // namespace raw
