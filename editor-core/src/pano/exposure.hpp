// Exposure evening: one gain per photo of the group so that overlapping photos agree on the
// brightness of their matched points, and the panorama's white level under those gains.
//
// Each kept pair gives the median log ratio of 9 x 9 patch means at its inlier points, weighted
// by how many points agree; a weak prior pulls every log gain towards 0 so that the system is
// always solvable, and the gains are normalised to a geometric mean of 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pano/mod.hpp"

namespace pano {

// The mean linear value of the 9 x 9 working pixels around a point, or none within four pixels
// of the border,
// too dark (0.01 or less) or near clipping (0.75 times `clip` or more).
std::optional<float> sample_patch(const WorkImage& work, float clip, Point at);

// Gains of the group's photos, in group order. Never fails: gains of 1 when the system cannot
// be solved.
std::vector<float> even_exposures(std::span<const PairMatch> pairs,
                                  std::span<const std::uint64_t> group,
                                  std::span<const WorkImage> work,
                                  std::span<const PanoPhoto> photos);

// The largest gain times clip over the group (NaN products skipped), from 0.
float panorama_clip(std::span<const std::uint64_t> group, std::span<const float> gains,
                    std::span<const PanoPhoto> photos);

}  // namespace pano
