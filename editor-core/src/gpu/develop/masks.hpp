// Local masks on the GPU: one mask's coverage over the frame being developed (`mask_coverage`),
// and the masks' control planes, the per-pixel sums of coverage times control offsets that the
// develop steps read (`local_planes`). Brush segments are binned into 16 x 16 tiles on the CPU
// so that each workgroup walks only the segments that can reach it (`pack_brush`).
//
// Runs on the develop thread that records into the batch; nothing is kept between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/mod.hpp"

namespace gpu::develop {

// The light under each painted point of the auto strokes: (stops, red share, blue share).
using BrushRef = std::array<float, 3>;
using BrushRefs = std::vector<BrushRef>;

// What auto strokes compare against: the frame's lens-corrected light (optional) and the brush
// references that belong to the mask (or, for `local_planes`, to the whole frame).
struct LightContext {
  const Texture* light = nullptr;
  std::span<const BrushRef> refs;
};

inline constexpr std::size_t PART_FLOATS = 10;
inline constexpr std::size_t SEGMENT_FLOATS = 12;
inline constexpr std::size_t STROKE_FLOATS = 8;
inline constexpr std::uint32_t MASK_TILE = 16;

// Where the frame lies in the whole image, in pixels.
struct MaskFrame {
  std::uint64_t width = 0, height = 0;
  std::uint64_t whole_width = 0, whole_height = 0;
  std::uint64_t left = 0, top = 0;
  float pixel() const;  // one pixel in the masks' units
};

// The buffers of one brush part: segments, strokes and the tile lists (T + 1 offsets, then each
// tile's segment indices). `refs_used` is how far the reference cursor moved.
struct BrushPack {
  std::vector<float> segs, strokes;
  std::vector<std::uint32_t> tiles;
  std::uint32_t tiles_across = 0, tiles_down = 0;
  std::size_t refs_used = 0;
  bool any_auto = false;
};
BrushPack pack_brush(std::span<const rawmask::Stroke> strokes, const MaskFrame& frame,
                     std::span<const BrushRef> refs, std::size_t cursor);

// The prm of mask_alpha for a run of linear and radial parts.
std::vector<float> alpha_params(const MaskFrame& frame, std::span<const rawmask::Part> run,
                                bool first_of_mask, bool last_of_mask, float amount, bool before);

// One mask's coverage times its amount, 0..1, as a frame-size R32Float plane owned by the
// caller. Only active masks (with parts) are passed.
Texture mask_coverage(Batch& batch, BatchTextures& textures, const rawmask::Mask& mask,
                      const LightContext& light);

// Four control numbers per plane (r, g, b, a); NO_CONTROL marks an unused channel.
inline constexpr std::uint8_t NO_CONTROL = 255;
using ControlGroup = std::array<std::uint8_t, 4>;

// The number of points of a mask's auto strokes, over its brush parts.
std::size_t auto_points(const rawmask::Mask& m);

// One Rgba32Float plane per group, each absent when no active mask contributes to it; the
// light's refs are those of the whole frame, in active-mask order.
std::vector<std::optional<Texture>> local_planes(Batch& batch, BatchTextures& textures,
                                                 std::span<const rawmask::Mask> masks,
                                                 std::span<const ControlGroup> groups,
                                                 const LightContext& light);

}  // namespace gpu::develop
