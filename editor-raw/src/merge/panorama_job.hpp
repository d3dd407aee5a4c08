// The panorama merge job: photos taken while turning the camera (or, for a panorama of
// brackets, one bracket per position) become one linear DNG. Each photo is loaded, checked,
// lens-corrected and white-balance normalised; brackets are merged to HDR first; the positions
// are stitched and the result written like any merge.
//
// Runs on the merge's job pool; only one position's float frames live at a time, and the
// stitch gets its photos as half floats.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "merge/job.hpp"
#include "pano/mod.hpp"

namespace merge {

// Present for a panorama of brackets.
struct PanoHdr {
  bool align = true;
  GhostLevel ghost = GhostLevel::Medium;
};

// The bracket size of a panorama of brackets from the photos' metadata alone: the first k of
// 2 .. min(n, 9) whose brackets fit. Decode when a photo's metadata cannot be read, Brackets when
// no size fits.
std::expected<std::size_t, MergeError> bracket_size(std::span<const Bytes> photos);

// The focal length hint in full pixels from a camera's crop factor and the shot's focal length,
// or none when either is unknown.
std::optional<double> focal_hint(std::uint64_t width, std::uint64_t height, float focal_mm,
                                 float crop);

// The job behind the Panorama (no `hdr`) and PanoramaHdr modes.
std::expected<Bytes, MergeError> merge_panorama(std::span<const Bytes> photos,
                                                std::optional<PanoHdr> hdr, bool crop,
                                                pano::Projection projection, const job::JobPtr& job,
                                                const PreviewDevelop& develop = gpu_preview);

}  // namespace merge
