// Local masks on the GPU. `mask_coverage` computes how much a single mask covers each pixel of the
// frame being developed. `local_planes` builds the control planes the develop steps consume: for
// every pixel, the sum over masks of coverage times each control's offset. `pack_brush` sorts brush
// segments into 16 x 16 tiles on the CPU beforehand, so a workgroup only looks at segments that can
// touch it.
//
// Called on the develop thread that records the batch; nothing survives between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"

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

inline constexpr std::size_t SEGMENT_FLOATS = 12;
inline constexpr std::size_t STROKE_FLOATS = 8;
inline constexpr std::uint32_t MASK_TILE = 16;

// The kernels' parameter blocks (sizes, counts and switches as floats, read back as integers).

// "mask_alpha": one run of linear and radial parts joined in order onto what came before; the
// run's parts follow the block in the same buffer.
struct MaskAlphaPrm {
  float width = 0.0f, height = 0.0f, left = 0.0f, top = 0.0f;
  float pixel = 0.0f;   // one pixel in the masks' units
  float amount = 1.0f;  // the mask's amount on its last run, else 1
  float parts = 0.0f;   // how many parts follow
  float before = 0.0f;  // 1: joined onto the coverage read as `before`
};
GPU_PARAMS(MaskAlphaPrm, width, height, left, top, pixel, amount, parts, before);

// One part of a mask_alpha run: kind 0 a linear gradient (shape: a, b), 1 a radial one (shape:
// centre, radii, angle, feather); its join mode (0 for the mask's first part) and invert switch.
struct MaskPartPrm {
  float kind = 0.0f, mode = 0.0f, invert = 0.0f;
  std::array<float, 6> shape{};
};
GPU_PARAMS(MaskPartPrm, kind, mode, invert, shape);

// "mask_brush": one brush part over the frame; the auto strokes' light test is on when `light`
// is 1, within `stops` of light and `colour` of colour share, colour counting from the light
// `colour_from` and fully from `colour_full` (in stops).
struct MaskBrushPrm {
  float width = 0.0f, height = 0.0f, left = 0.0f, top = 0.0f;
  float pixel = 0.0f;         // one pixel in the masks' units
  float tiles_across = 0.0f;  // of the segment lists' 16 x 16 tiles
  float light = 0.0f;
  float stops = 0.0f, colour = 0.0f, colour_from = 0.0f, colour_full = 0.0f;
};
GPU_PARAMS(MaskBrushPrm, width, height, left, top, pixel, tiles_across, light, stops, colour,
           colour_from, colour_full);

// "mask_combine": a brush part joined to the coverage before it (`first`: there is none), with
// its join mode and invert switch, times the mask's amount on its last part (else 1).
struct MaskCombinePrm {
  float first = 0.0f, mode = 0.0f, invert = 0.0f, amount = 1.0f;
};
GPU_PARAMS(MaskCombinePrm, first, mode, invert, amount);

// "mask_accum": one mask's coverage times its four scaled control offsets, added to the plane
// before (`first`: there is none).
struct MaskAccumPrm {
  float first = 0.0f;
  std::array<float, 4> offsets{};
};
GPU_PARAMS(MaskAccumPrm, first, offsets);

// "brush_refs": how many points, the columns of the output they are laid in, and the reduced
// light's longer side in pixels.
struct BrushRefsPrm {
  float points = 0.0f, columns = 0.0f, side = 0.0f;
};
GPU_PARAMS(BrushRefsPrm, points, columns, side);

// Where the frame lies in the whole image, in pixels.
struct MaskFrame {
  std::uint64_t width = 0, height = 0;
  std::uint64_t whole_width = 0, whole_height = 0;
  std::uint64_t left = 0, top = 0;
  float pixel() const;  // one pixel in the masks' units
};

// The most tile-list entries one brush part packs: a gigabyte of lists. Real strokes stay far
// below it; a sidecar's thousands of whole-image segments would not.
inline constexpr std::uint64_t MAX_BRUSH_ENTRIES = std::uint64_t{1} << 28;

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
                     std::span<const BrushRef> refs, std::size_t cursor,
                     std::uint64_t max_entries = MAX_BRUSH_ENTRIES);

// The parameters of mask_alpha for a run of linear and radial parts: the block, then its parts.
struct AlphaParams {
  MaskAlphaPrm prm;
  std::vector<MaskPartPrm> parts;
};
AlphaParams alpha_params(const MaskFrame& frame, std::span<const rawmask::Part> run,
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
