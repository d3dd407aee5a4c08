// Where the pixels of a decoded raw photo land in its developed layer: the layer's geometry
// steps (quarter turns, flips, crops, straightening crops, canvas shifts, perspective warps and
// resizes, in the order the document made them) give the image size after each step and map a
// point through the list in both directions. Pure functions, callable from any thread.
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

// The reverse walk, from the developed layer back to the decoded photo; `sizes` are
// geometry_sizes of the same list. None in the same warp cases.
std::optional<std::array<double, 2>> point_to_source_in(std::span<const develop::GeomOp> ops,
                                                        std::span<const Size> sizes,
                                                        std::array<double, 2> p);

}  // namespace raw
