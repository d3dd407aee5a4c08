// Vector masks of PSD layers: the path records of a "vmsk"/"vsms" block as closed polygons in
// document pixels, and the coverage of those polygons over a box of the canvas.
//
// The bytes come from the file and are untrusted: a record list too long, or polygons too costly
// to fill, leave the mask out with a log line rather than failing the import. Pure functions,
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "select/selection.hpp"

namespace psd {

// Path bytes of this length or more are refused before anything is allocated (over 100,000
// whole records).
inline constexpr std::size_t VECTOR_MASK_MAX_BYTES = 2'600'026;
// Polygons whose scan cost (4 sub-rows per crossed row, per edge) exceeds this are refused.
inline constexpr double VECTOR_MASK_MAX_COST = 16'000'000.0;
inline constexpr std::size_t PATH_RECORD = 26;
inline constexpr std::size_t CURVE_STEPS = 16;

// The closed subpaths of the records, each Bézier segment flattened into 16 points. Open
// subpaths, subpaths of fewer than two knots and knots before any length record give nothing.
std::vector<selection::Path> read_vector_mask(std::span<const std::uint8_t> bytes,
                                              std::uint64_t width, std::uint64_t height);

// The fill cost the limit above is tested on: per edge 4 x |dy| + 1 with y clamped to the canvas.
double vector_mask_cost(std::span<const selection::Path> polygons, std::uint64_t height);

}  // namespace psd
