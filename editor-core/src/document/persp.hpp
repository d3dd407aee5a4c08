// The perspective correction of a whole document. The document keeps its last correction
// (perspective::PerspectiveRecord) with every layer as it was before the first one, so that a
// changed correction resamples those once more instead of the already corrected pixels, and
// neutral settings give them back. Raw layers carry the correction as the last warp of their
// geometry steps, so that their next develop applies it to the raw data.
//
// Changes an image part in place (the document's own on the UI thread, or a worker's copy);
// pushes no history and leaves pen paths, selection and the reduced copy to the caller.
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

// Applies the settings to every layer and alpha channel. Returns the map from the document's
// previous content to the new one (for pen paths; identity where the previous correction is
// singular), or none when the new correction is singular: then only the record is released.
std::optional<perspective::Homography> apply_perspective(
    DocumentContent& c, const perspective::Settings& settings, perspective::Mode mode,
    std::span<const perspective::Guide> guides);

}  // namespace document
