// The liquify deformation at full size: the displacement field (kept at the working copy's size)
// scaled up onto a layer, the change limited to the selection and to the chosen colour channels.
//
// Any thread. The renders work on their own request (a field copy and rasters that share their
// tiles read-only) and never on a session, so the user can keep painting meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "raster/mod.hpp"

namespace liquify {

// One (dx, dy) pair of f32 per field pixel, row-major, in field pixels.
struct Field {
  std::vector<std::array<float, 2>> vectors;
  std::uint64_t width = 0;
  std::uint64_t height() const { return width == 0 ? 0 : vectors.size() / width; }
  // Whether some vector has a component of magnitude `limit` or more.
  bool moves(float limit) const;
};

// The vector at field position (fx, fy), bilinear between the four nearest field pixels (the
// position clamped into the field).
std::array<float, 2> sample_field(const Field& f, float fx, float fy);

// The raster warped through the field scaled up to its size; only tiles that meet the scaled box
// of the non-zero vectors are new, the others stay shared with the input.
raster::Rgba16Raster apply_to_layer(const Field& field, const raster::Rgba16Raster& r);

// What the warp may change: inside the selection (a blend where it is partial), in the flagged
// colour channels; alpha and the other channels come from the unwarped raster.
raster::Rgba16Raster write_result(const raster::Rgba16Raster& unwarped,
                                  const raster::Rgba16Raster& warped,
                                  const raster::MaskRaster* selection,
                                  const std::array<bool, 3>& channels);

// Everything a full-size render needs, owned (rasters share tiles with the document).
struct CommitRequest {
  Field field;
  std::optional<raster::Rgba16Raster> pixels;  // the layer as the session found it
  std::optional<raster::MaskRaster> selection;
  std::optional<raster::Rgba16Raster> k_plane;  // only when the fourth channel is chosen
  std::array<bool, 3> channels{true, true, true};
};
struct CommitResult {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> k_plane;
};

// The liquified layer; none when the request holds no pixels.
std::optional<CommitResult> render_full(CommitRequest request);

}  // namespace liquify
