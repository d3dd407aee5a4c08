// Frame-wide models that a develop must have before its chain of stages starts. They are computed
// once per develop so that bands, the on-screen part and reduced previews all use identical ones.
// In order: auto-mask brush references, the haze model, the black-and-white model, and the
// highlights/shadows tone map. Haze and black-and-white models come (cached) from their own
// modules; the tone map is built here from a small develop of the entire frame and cached
// process-wide, keyed by its inputs.
//
// `frame_map` may be called from any develop thread; its cache lock covers only lookups and
// inserts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "develop/mod.hpp"
#include "gpu/develop/chain.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/mod.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

// The longest side, in pixels, of the reduced frame whole-image models are made from.
inline constexpr std::uint64_t MAP_SIDE = 2048;

// RAW size halved as many times as needed for the long side to be at most MAP_SIDE. Halving by
// powers of two keeps the reduced sizes the same across photos from one camera.
struct ReducedSize {
  std::uint64_t width = 1, height = 1, factor = 1;
};
ReducedSize reduced_size(std::uint64_t width, std::uint64_t height);

// The copy of the develop record the tone map depends on (its cache key's record).
::develop::Develop map_develop(const ::develop::Develop& d);

// The smallest white level clamped to [1, 1e6] when the analysis has camera colour (NaNs passed
// over), else 1; the map is HDR above 1.001.
float headroom_scale(const RawAnalysis& analysis);
bool is_hdr(const RawAnalysis& analysis);
// The clipping level after exposure: s · 2^(b + clamp(exposure, ±L)), L 10 for HDR else 5.
float clip_level(const RawAnalysis& analysis, const Shot& shot, const ::develop::Develop& d);

// Whether the develop needs a tone map: not a film scan, and highlights or shadows above 0 or a
// mask that sets highlights or shadows.
bool tone_needed(const ::develop::Develop& d);

// The key of a frame-wide model made from `record`, a copy of the develop record cut down to
// what that model depends on.
std::uint64_t frame_key(const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
                        const ::develop::Develop& record);

// The cache key of the tone map: frame_key over map_develop.
std::uint64_t map_key(const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
                      const ::develop::Develop& d);

// The spans of the masks' highlights and shadows, in the units of the planes: (low, high).
struct MaskSpans {
  std::array<float, 2> highlights{0.0f, 0.0f}, shadows{0.0f, 0.0f};
};
MaskSpans mask_spans(std::span<const rawmask::Mask> masks);

// The frame's black-and-white model (none without `bw` or for a film scan): the model of
// bw_model.hpp, fitted on the reduced develop up to black and white, dehazed with `haze`.
std::expected<std::shared_ptr<const bw::BwModel>, GpuError> bw_frame_model(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& d, const BrushRefs* refs, const HazeFrame* haze);

// The highlights/shadows tone map of a develop, not looked up in the cache: the raw image
// reduced to the map size, developed on the GPU through the lens and light stages with the
// masks' planes, then dehaze and black and white with the models of `before`, and measured.
std::expected<std::shared_ptr<const ToneMap>, GpuError> make_tone_map(const raw::RawImage& raw,
                                                                      const RawAnalysis& analysis,
                                                                      const Shot& shot,
                                                                      const ::develop::Develop& d,
                                                                      const FrameMap& before);

// The brush references of the develop's auto strokes (none without them or for a film scan).
using RefsResult = std::expected<std::shared_ptr<const BrushRefs>, GpuError>;
RefsResult sample_brush_refs(const raw::RawImage& raw, const RawAnalysis& analysis,
                             const Shot& shot, const ::develop::Develop& d);

// Builds the map: references, haze, black and white, tone, in that order; the first error is
// returned and what was made before it released.
std::expected<FrameMap, GpuError> frame_map(const raw::RawImage& raw, const RawAnalysis& analysis,
                                            const Shot& shot, const ::develop::Develop& d);

// The tone-map cache (for tests): how many entries it holds, and emptying it.
std::size_t tone_cache_size();
void clear_tone_cache();

}  // namespace gpu::develop
