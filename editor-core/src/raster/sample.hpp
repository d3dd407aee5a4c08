// Samplers and the shared pieces of resampling and uniform-tile scans: how a destination index
// maps to a span of source indices when shrinking, bilinear reads of masks, the per-row
// box-averaging kernels that resizes run once per destination row, and per-tile uniform scans.
//
// Everything here is pure and may be called from any thread and from parallel workers at once:
// sources are only read, and each row kernel writes only the output row it is given. Nothing
// polls the current job; the loops that drive these kernels decide that.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "raster/mod.hpp"

namespace raster {

// Source indices [start, end) that feed one destination index; never empty.
struct Span {
  std::uint64_t start = 0, end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Span i of n source elements shrunk (or grown) by the ratio q = n / k (32-bit float):
// start = min(n - 1, floor(i * q)), end = min(n, ceil((i + 1) * q)) when that ceiling is above
// start, else start + 1. Products are formed in 32-bit float and converted with saturation
// (negative gives 0). Neighbouring spans overlap at their borders when q is not an integer.
// n = 0 stops the program (there is no valid start).
Span span_at(std::uint64_t i, float q, std::uint64_t n);

struct SplitRange {
  std::vector<Span> spans;  // k column spans of 0..n
  float ratio = 0.0f;       // m / l in 32-bit float: the vertical ratio, for span_at on rows
};

// The k column spans of a source width n onto a destination width k, and the vertical ratio of
// a source height m onto a destination height l. For rows use span_at(y, ratio, m).
SplitRange split_range(std::uint64_t n, std::uint64_t m, std::uint64_t k, std::uint64_t l);

// Bilinear mask lookup at pixel position (x, y), where pixel centres sit at +0.5. Interpolates the
// four elements surrounding (x - 0.5, y - 0.5), each scaled to v / 65535; neighbours beyond the
// mask read as `outside`. Cannot fail; a NaN position returns NaN.
float sample_bilinear_u16(const MaskRaster& m, float x, float y, float outside);

// What a box average of elements of kind T gives: a float mean for masks (v / 65535 averaged),
// straight float RGBA for both colour kinds.
template <class T>
using BoxValue = std::conditional_t<std::is_same_v<T, std::uint16_t>, float, Rgba>;

// One destination row of a box average: out[i] is the mean of the block made of source rows
// `rows` times source columns xspans[i]. Colour kinds are averaged by alpha weight (sums of
// c * a and of a, 16-bit elements widened to v / 65535 first), alpha by area; a block whose
// alpha sum is not above 0 gives (0, 0, 0, 0). Masks give the plain mean. Sums are formed in
// 32-bit float, row by row and left to right within a row, and divided by the block's element
// count taken as an integer; nothing is clamped. Every destination pixel's sums depend only on
// its own block, so any subset of the columns computes the same bits as the whole row.
// Only the source columns the spans cover are read; the spans must lie inside the source and
// not go backwards (start and end never decrease), as split_range and span_at make them.
// Writes out[i] for i < min(xspans.size(), out.size()).
template <class T>
void box_row(const Raster<T>& src, Span rows, std::span<const Span> xspans,
             std::span<BoxValue<T>> out);

extern template void box_row(const Raster<Rgba>&, Span, std::span<const Span>, std::span<Rgba>);
extern template void box_row(const Raster<Rgba16>&, Span, std::span<const Span>, std::span<Rgba>);
extern template void box_row(const Raster<std::uint16_t>&, Span, std::span<const Span>,
                             std::span<float>);

// box_row for masks, destination row `dst_y` of a shrink described by the column spans and the
// vertical ratio.
void box_row_mask(const MaskRaster& src, std::uint64_t dst_y, std::span<const Span> xspans,
                  float ratio, std::span<float> out);

// box_row for float RGBA, destination row `dst_y`.
void box_row_rgba(const RgbaRaster& src, std::uint64_t dst_y, std::span<const Span> xspans,
                  float ratio, std::span<Rgba> out);

// Row-major premultiplied colour: out[y * width + x] = (r * a, g * a, b * a) of pixel (x, y),
// one row per parallel item. `out` holds width * height triplets.
void to_premultiplied_rgb(const RgbaRaster& src, std::span<std::array<float, 3>> out);

// Uniform test of each listed slot's tile, in the order of the list, in parallel. Uniform means
// every element equals the first exactly (Raster::same_value: floats by number, so a NaN
// anywhere, the first element included, makes a tile non-uniform, while -0.0 equals 0.0).
template <class T>
std::vector<typename Raster<T>::UniformTest> scan_uniform(const Raster<T>& r,
                                                          std::span<const std::size_t> slots);

// The float plane's member of the family, for coverage planes.
inline std::vector<PlaneRaster::UniformTest> scan_uniform_f32(const PlaneRaster& r,
                                                              std::span<const std::size_t> slots) {
  return scan_uniform(r, slots);
}

extern template std::vector<Raster<Rgba>::UniformTest> scan_uniform(const Raster<Rgba>&,
                                                                    std::span<const std::size_t>);
extern template std::vector<Raster<Rgba16>::UniformTest> scan_uniform(const Raster<Rgba16>&,
                                                                      std::span<const std::size_t>);
extern template std::vector<Raster<float>::UniformTest> scan_uniform(const Raster<float>&,
                                                                     std::span<const std::size_t>);
extern template std::vector<Raster<std::uint16_t>::UniformTest> scan_uniform(
    const Raster<std::uint16_t>&, std::span<const std::size_t>);

}  // namespace raster
