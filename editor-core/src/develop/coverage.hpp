// Local mask coverage at a point: from one part's shape, from a brush's strokes, and from all of a
// mask's parts combined by their modes. Positions and sizes use mask units (fractions of the
// image's long side), so a mask looks the same on any frame. The GPU kernels mask_alpha, mask_brush
// and mask_combine do the same arithmetic; these functions are their reference and also the rule
// for the canvas overlay. Pure; any thread.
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
