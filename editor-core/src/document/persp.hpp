// Correcting the perspective of a whole document. The document holds on to its most recent
// correction (perspective::PerspectiveRecord) together with copies of the layers from before any
// correction. A new correction is therefore always computed from those originals rather than from
// pixels that were already resampled, and going back to neutral simply restores them. RAW layers
// instead get the correction appended as the final warp of their geometry list, so the next develop
// applies it to the sensor data.
//
// Works on an image part in place, whether the document's own on the UI thread or a copy on a
// worker. It adds no history step; pen paths, the selection and the reduced copy are for the caller
// to update.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "document/mod.hpp"
#include "perspective/model.hpp"

namespace document {

// A key of the layer's rasters (pixels of a pixel layer, K plane, mask): equal keys share
// their tiles, any write since gives another.
std::uint64_t content_key(const Layer& l);

// The kept record when it was made for the document's present size.
const perspective::PerspectiveRecord* perspective_base(const DocumentContent& c);

// The correction in pixels of the record's settings (identity without a usable record).
perspective::Homography base_homography(const DocumentContent& c);

// Warps every layer and alpha channel to the new settings. The result maps old content positions to
// new ones so pen paths can follow (the identity if the old correction cannot be inverted); if the
// new correction itself cannot be inverted, nothing is warped, the stored record is dropped, and
// none comes back.
std::optional<perspective::Homography> apply_perspective(
    DocumentContent& c, const perspective::Settings& settings, perspective::Mode mode,
    std::span<const perspective::Guide> guides);

}  // namespace document
