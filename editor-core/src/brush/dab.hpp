// Brush dabs: a single round stamp centred somewhere, how much it covers, the rectangle and tiles
// it reaches, and what each brush tool does to the pixels under it (paint and erase, clone, dodge
// and burn, mask painting). Segment stamping, which places the dabs along one stretch of a path in
// order, is here too.
//
// Runs on the UI thread inside a stroke. Dabs under 16,384 pixels stay on the calling thread;
// bigger ones split their tile rows across the caller's pool. No dab checks for cancellation. A
// tile is copied for writing only when the dab actually changes it, so tiles where the selection is
// zero stay shared.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "color.hpp"
#include "raster/mod.hpp"

namespace brush {

// Image-pixel coordinates; a pixel (x, y) is sampled at its middle, (x + 0.5, y + 0.5).
struct Point {
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const Point&, const Point&) = default;
};

// The brush setting as a dab reads it: diameter in pixels, hardness (used clamped to 0..0.99)
// and flow (the strength z of one dab; the tone dab takes the exposure in its place).
struct Params {
  float size = 60.0f;
  float hardness = 0.6f;
  float flow = 0.35f;
};

// Distance between dabs: 12 % of the diameter, at least one pixel. NaN sizes give one pixel.
float spacing(float size);

// More dabs than this in one segment is not a drag but a broken position: 2^20 is over three
// times the longest side a document may have (300,000 px) at the smallest spacing (1 px).
inline constexpr float MAX_SEGMENT_DABS = 1048576.0f;

// The dab centres from `from` to `to`: n = max(ceil(distance / spacing), 1) evenly spaced
// centres from + (to - from) * k / n, k = 1..n; a zero distance (or one beyond MAX_SEGMENT_DABS
// spacings) gives `from` alone. The dab loops call it with the centre as both ends, so it yields
// that one centre.
std::vector<Point> dab_positions(float size, Point from, Point to);

// Coverage of pixel (x, y) under a dab at `c` before the selection: 1 inside the hard core,
// a smoothstep fall-off to 0 at size / 2 (and beyond), times `strength`.
float coverage(const Params& p, float strength, Point c, std::uint64_t x, std::uint64_t y);

// The rectangle a dab at `c` may touch in a width x height target: centre +- (size / 2 + 1),
// floored and ceiled, clipped to the target; empty when the dab misses it.
raster::Rect dab_rect(float size, Point c, std::uint64_t width, std::uint64_t height);

// Paint operation of a dab: paint (source-over of an opaque colour), erase (alpha falls), or
// nothing.
enum class PaintMode : std::uint32_t { Paint = 0, Erase = 1, None = 2 };

// Paint or erase dab into layer pixels (or a K plane). `colour` holds the stored values 0..1.
// Painting a transparent pixel stores exactly the colour; erasing never touches colour channels.
void paint_dab(raster::Rgba16Raster& target, const Params& p, const raster::MaskRaster* selection,
               Point c, PaintMode mode, const color::Rgb& colour);

// Clone dab: each pixel is laid over with the source sampled at (x + 0.5 + dx, y + 0.5 + dy),
// its coverage scaled by the source's alpha (transparent beyond the source). Whole-pixel offsets
// read the source pixel (x + dx, y + dy) exactly.
void clone_dab(raster::Rgba16Raster& target, const Params& p, const raster::MaskRaster* selection,
               Point c, const raster::Rgba16Raster& source, float dx, float dy);

// Dodge and burn. `single_channel` changes only the first channel (Lab lightness); `range` is
// 0 shadows, 1 midtones, 2 highlights (larger counts as 2); `protect` keeps hue and luminance
// when a channel would clip. The strength in `p.flow` is the exposure. Alpha never changes.
struct Tone {
  bool single_channel = false;
  bool dodge = true;
  std::uint64_t range = 1;
  bool protect = true;
};
void tone_dab(raster::Rgba16Raster& target, const Params& p, const raster::MaskRaster* selection,
              Point c, const Tone& tone);

// Mask dab: each mask value m moves towards `value` by the coverage: m + k (v - m).
void mask_dab(raster::MaskRaster& target, const Params& p, const raster::MaskRaster* selection,
              Point c, float value);

// The pixel operations alone, for one pixel with coverage k > 0 (values 0..1, straight colour).
// The dab loops and the segment kernel's CPU twin share them.
raster::Rgba16 paint_pixel(raster::Rgba16 px, float k, PaintMode mode, const color::Rgb& colour);
raster::Rgba16 tone_pixel(raster::Rgba16 px, float k, const Tone& tone);
std::uint16_t mask_pixel(std::uint16_t m, float k, float value);

// Stamps every dab of the segment from `from` to `to` (dab_positions) into `target` with the
// paint operation, in order, and returns the union of the dabs' boxes (centre +- (size / 2 + 1),
// low ends at least 0, high ends at most the target's size), or an all-zero rectangle when the
// segment has no dab. A box wholly outside the target is not stamped but still joins the union,
// so the union of dabs right of the target has x0 > x1.
raster::Rect stamp_segment(raster::Rgba16Raster& target, const Params& p, Point from, Point to,
                           const raster::MaskRaster* selection, PaintMode mode,
                           const color::Rgb& colour);

}  // namespace brush
