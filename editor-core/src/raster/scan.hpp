// Whole-raster scans: whether an image has any transparency, the box of its visible or covered
// pixels, and making an image fully opaque without copying tiles that are opaque already.
//
// Only the elements inside the image decide an answer; the margins of edge tiles never do.
// Callable from any thread; the parallel scans run on the calling thread's pool (inside a job,
// the job's own pool) and only read the raster. opaque_rgba16 changes its raster in place,
// installing its new tiles on the calling thread after every task has finished.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "raster/mod.hpp"

namespace raster {

// True if any pixel in the image is not fully opaque (alpha below 1, or NaN). Returns as soon as
// one task sees such a pixel.
bool has_transparency(const RgbaRaster& r);

// Every pixel's alpha set to 65535, margins included. A tile shared by several slots is handled
// once and its copy shared by the same slots; tiles already opaque throughout are kept as they
// are. Inside a cancelled job the tiles not yet handled stay unchanged.
void opaque_rgba16(Rgba16Raster& r);

// The bounds alpha_bounds gives when no pixel qualifies.
inline constexpr Rect NO_BOUNDS{std::numeric_limits<std::uint64_t>::max(),
                                std::numeric_limits<std::uint64_t>::max(), 0, 0};

// The smallest box (ends exclusive) holding every pixel whose alpha / 65535 exceeds 1/510 in
// single precision (alpha 129 counts, 128 does not); NO_BOUNDS when none does.
Rect alpha_bounds(const Rgba16Raster& r);

// The smallest box (ends exclusive) holding every non-zero element inside the image; nothing
// when there is none. Runs on the calling thread; tiles that are zero throughout are skipped.
std::optional<Rect> mask_bounds(const MaskRaster& m);

// Bounds in signed pixels, ends exclusive.
struct SignedRect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const SignedRect&, const SignedRect&) = default;
};
// What mask_bounds_above gives when no element counts: any test x0 < x1 fails on it.
inline constexpr SignedRect NO_SIGNED_BOUNDS{
    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
    std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};

// The smallest box (ends exclusive) holding every element inside the image above 65 (coverage
// above 0.001), the area a heal treats as inside; weaker coverage does not count. A tile with no
// such element costs one pass over it. Runs in parallel over the tiles.
SignedRect mask_bounds_above(const MaskRaster& m);

}  // namespace raster
