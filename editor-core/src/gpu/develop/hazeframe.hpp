// The haze frame: a small develop of the whole frame through the lens and light stages (nothing
// that dehaze itself would change), read back, the haze model estimated on it and its five
// planes uploaded, kept in the process-wide cache of dehaze.hpp.
//
// Threads: develop worker threads, several at once; GPU work runs under the guarded scopes, the
// cache mutex only around the look-up and the insertion.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "develop/mod.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/transfer.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

// The mask controls the haze frame keeps: exposure, temperature, tint, highlights.
inline constexpr std::uint8_t HAZE_CONTROLS[] = {EXPOSURE, TEMPERATURE, TINT, HIGHLIGHTS};

// Whether a develop gets a haze model: not a film scan, and a dehaze amount that is not 0 (NaN
// counts as not 0) or an active mask with a dehaze offset.
bool wants_haze(const ::develop::Develop& d);

// The record the haze frame's key is made from: the lens and light settings kept, every later
// control neutral, the masks cut to HAZE_CONTROLS. Moving the dehaze slider keeps the model.
::develop::Develop haze_settings(const ::develop::Develop& d);

// The first steps of a reduced develop of the whole frame, shared by the haze frame and the tone
// map: the lens stage on `source`, the masks' planes drawn over its result with the auto strokes'
// references (exposure, temperature, tint, contrast; highlights, shadows, texture, clarity; and
// `third` alone when it is not NO_CONTROL), and the light stage. The lens result goes back to
// `lists` once the light has been recorded; `source` stays the caller's, and so do the light's
// image and stops and the planes, which the caller gives back to `lists`.
struct ReducedLit {
  Texture image;
  std::optional<Texture> stops;
  std::vector<std::optional<Texture>> planes;
  const Texture* plane(std::size_t i) const {
    return i < planes.size() && planes[i] ? &*planes[i] : nullptr;
  }
};
ReducedLit reduced_lit(Batch& batch, BatchTextures& lists, const Texture& source, const Shot& shot,
                       const ::develop::Develop& develop, const RawAnalysis& analysis,
                       std::span<const BrushRef> refs, std::uint8_t third, bool stops_wanted);

// A reduced frame after the lens and light stages, read back, with the masks' filter control
// (first channel of its plane) when it was asked for and an active mask uses it.
struct LitFrame {
  std::vector<transfer::Rgb> pixels;
  std::optional<std::vector<float>> filter;
};

// One pass of a reduced frame (at `size`) through the lens stage, the masks' planes drawn over
// its result with the auto strokes' references, and the light stage. Runs inside the caller's
// guarded scopes.
std::expected<LitFrame, GpuError> lit_frame(const ContextRef& ctx,
                                            std::span<const transfer::Rgb> reduced, Size size,
                                            const Shot& shot, const ::develop::Develop& develop,
                                            const RawAnalysis& analysis,
                                            std::span<const BrushRef> refs, bool filter);

// The haze frame of a reduced frame already at the model size (model_size of the photo): from
// the cache when `key` was made on the current context, else developed, estimated, uploaded and
// cached. A null result means no model (nothing to estimate); errors are the GPU's.
std::expected<std::shared_ptr<const HazeFrame>, GpuError> haze_frame_of(
    std::span<const transfer::Rgb> reduced, Size size, std::uint64_t key, const Shot& shot,
    const ::develop::Develop& develop, const RawAnalysis& analysis,
    std::span<const BrushRef> refs = {});

// The haze frame of a photo, as the frame map asks for it: none unless `wants_haze`; else the
// raw image reduced to the model size and `haze_frame_of` under the key of the haze settings.
std::expected<std::shared_ptr<const HazeFrame>, GpuError> haze_frame(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& develop, const BrushRefs* refs);

// The raw image reduced to the model size: the frame map's reduced copy, resampled by area when
// the model size is smaller.
std::vector<transfer::Rgb> model_pixels(const raw::RawImage& raw);

}  // namespace gpu::develop
