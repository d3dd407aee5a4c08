// How much a local mask covers a point: the value of one part's shape, of a brush's strokes,
// and of a mask's parts joined by their modes. Positions and sizes are in the masks' units
// (shares of the whole image's longer side), so the same mask draws alike on any frame. The GPU
// kernels mask_alpha, mask_brush and mask_combine follow the same arithmetic; these are their
// reference and the canvas overlay's rule. Pure functions; any thread.
#pragma once

#include <array>
#include <span>

#include "develop/mod.hpp"

namespace rawmask {

// 3t² − 2t³ of t clamped to 0..1.
float smooth01(float t);

// The coverage of a straight gradient, a turned ellipse, or painted strokes at p; px is one
// pixel of the whole image in the masks' units. The auto mask is left out (GPU only).
float linear_value(const Linear& s, Point p, float px);
float radial_value(const Radial& s, Point p, float px);
float brush_value(std::span<const Stroke> strokes, Point p, float px);
float shape_value(const Shape& s, Point p, float px);

// The parts joined in order: the first part counts as added whatever its mode; later parts add
// (max), subtract (v (1 − o)) or intersect (v o). Without the mask's amount; 0 without parts.
float coverage(const Mask& m, Point p, float px);

// The per-pixel sum over the active masks of coverage times amount (at most 1) times each
// control offset, highlights and shadows in the units the planes carry (see plane_scale).
// On, a positive amount (not NaN), at least one part, and a control that is not 0 (NaN counts
// as not 0): a mask that changes something.
bool is_active(const Mask& m);

std::array<float, LOCAL_COUNT> local_at(std::span<const Mask> masks, Point p, float px);

// What a control offset is multiplied by when it enters a plane: highlights −0.019, shadows
// 0.033 (the units of the photo's own highlights and shadows), others 1.
float plane_scale(std::size_t control);

}  // namespace rawmask
