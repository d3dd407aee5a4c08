// Liquify while painting: the brush modes and their dab on the displacement field, the saved
// rows that make each stroke one undo record inside the session, and the on-screen render of the
// changed rectangle from the layer's untouched pixels at the working copy's size.
//
// Field positions put pixel (i, j)'s centre at (i, j); a vector (dx, dy) at p means the pixel p
// shows the source at p + (dx, dy). The dab's rows and the render's tiles run on the calling
// thread's pool; everything else runs on the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "liquify/render.hpp"
#include "raster/mod.hpp"

namespace liquify {

// Bilinear on alpha-weighted colour with pixel centres at half-numbers; (x, y) already lies
// within [0.5, size - 0.5]. Straight colour and alpha, 0..1. (The full-size render's sampler.)
std::array<float, 4> sample(const raster::Rgba16Raster& r, float x, float y);
// A 0..1 value as 16 bits: clamped, times 65535, plus a half, truncated.
std::uint16_t quantise(float v);

enum class Mode : std::uint8_t { Push, Bloat, Pucker, TwirlCw, TwirlCcw, Reconstruct };
// The mode of a stored index: anything past the last acts as Reconstruct.
Mode mode_of(std::uint32_t index);

// A zero field of that size.
Field new_field(std::uint64_t width, std::uint64_t height);

// The smallest rectangle holding both (an empty one counts as nothing).
raster::Rect unite(const raster::Rect& a, const raster::Rect& b);

// The vectors of a rectangle of the field, rows one after another.
struct SavedRows {
  std::vector<std::array<float, 2>> values;
  raster::Rect rect;  // clipped to the field
  std::size_t bytes() const { return values.size() * sizeof(values[0]); }
};
SavedRows save_rows(const Field& f, raster::Rect r);
// Writes the rows back where they were saved.
void restore_rows(Field& f, const SavedRows& s);
// The stroke's record grown to cover `r` as well: the field as it was before the stroke over the
// union, since the dabs so far changed only what the record already covers.
void extend_saved(std::optional<SavedRows>& pending, const Field& f, raster::Rect r);

// The rectangle saved before a dab at (cx, cy) of radius r: one pixel wider than the dab's on the
// right and at the bottom, clipped to the field.
raster::Rect dab_box(const Field& f, float cx, float cy, float r);

// One dab: changes the vectors inside the circle (falloff (1 - J)^2 times the strength) and gives
// the rectangle it may have changed, or none when the circle misses the field. Every read sees
// the field as it was before the dab.
std::optional<raster::Rect> dab(Field& f, Mode mode, float cx, float cy, float dx, float dy,
                                float radius, float strength);

// The strength of one frame's dab of the modes other than Push: it grows with the time the brush
// is held, the same whatever the frame rate.
float held_strength(float pressure, float dt);

// Undo records of a session: at most 30, and at most `max_bytes` together while two or more are
// kept; the oldest go first and the newest always stays.
inline constexpr std::size_t UNDO_ENTRIES = 30;
inline constexpr std::size_t UNDO_BYTES = 268'435'456;
void trim_undo(std::vector<SavedRows>& undo, std::size_t max_bytes = UNDO_BYTES);

// Restore all as one record: saves the box of the moving vectors grown by a pixel, then zeroes
// the field.
SavedRows restore_all(Field& f);

// Redraws `r` of `out` (the same size as the field) from `source` through the field.
void render_rect(const Field& f, const raster::Rgba16Raster& source, raster::Rgba16Raster& out,
                 raster::Rect r);
// Limits what was just rendered into `r` to the selection (a blend by its coverage) and the
// flagged colour channels (alpha and the others from the source).
void mix_preview(const raster::Rgba16Raster& source, raster::Rgba16Raster& out, raster::Rect r,
                 const raster::MaskRaster* selection, const std::array<bool, 3>& channels);

}  // namespace liquify

namespace liquify {

// One frame of a stroke at field position (px, py): Push lays dabs every max(0.2 r, 0.5) along
// the way from the last dab point, ending at the pointer (nothing until the pointer has moved one
// spacing); the other modes lay one dab of the held strength. Each dab's box is saved into the
// pending record first. Gives the union of the changed rectangles (none when nothing changed).
struct StrokeFrame {
  float x = 0.0f, y = 0.0f;  // field position
  float radius = 1.0f;       // field pixels
  Mode mode = Mode::Push;
  float pressure = 0.5f;
  float dt = 0.0f;  // seconds since the previous frame
};
std::optional<raster::Rect> stroke_frame(Field& f, std::optional<SavedRows>& pending,
                                         std::array<float, 2>& last, const StrokeFrame& frame);

}  // namespace liquify
