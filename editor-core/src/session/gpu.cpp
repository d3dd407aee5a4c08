#include "session/gpu.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "gpu/composite_develop.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/hazeframe.hpp"
#include "gpu/develop/part.hpp"
#include "gpu/develop/writers.hpp"
#include "gpu/transfer.hpp"

namespace session {

DevelopFn gpu_develop() {
  return [](const DevelopCall& c) -> std::expected<DevelopedPixels, gpu::GpuError> {
    if (!c.decoded || !c.source) return std::unexpected(gpu::GpuError::Failed);
    const raw::Decoded& d = *c.decoded;
    gpu::develop::RawInput in =
        c.reduced
            ? gpu::develop::RawInput{raw::RawImage::from_f32(c.reduced->rgb, c.reduced->width,
                                                             c.reduced->height),
                                     c.reduced->generation}
            // Repaired samples are not the decode's: never cached under its generation.
            : gpu::develop::RawInput{d.view(c.repaired), c.repaired.empty() ? d.generation : 0};
    auto px = gpu::composite::develop_layer(*c.source, gpu::develop::shot_from(d.shot), in,
                                            gpu::develop::RawAnalysis::from_decoded(d), c.mode,
                                            c.space, c.scale, c.layer_width, c.layer_height);
    if (!px) return std::unexpected(px.error());
    return DevelopedPixels{std::move(px->pixels), std::move(px->k_plane)};
  };
}

PartFn gpu_part() {
  return [](const PartCall& c, std::optional<gpu::develop::PartCache>& cache)
             -> std::expected<std::optional<ScreenPart>, gpu::GpuError> {
    if (!c.decoded || !c.source) return std::unexpected(gpu::GpuError::Failed);
    const raw::Decoded& d = *c.decoded;
    const float s = c.scale;
    // The region in pixels of the image scaled by s: outwards to whole pixels.
    const auto lo = [s](std::uint64_t v) {
      return static_cast<std::uint64_t>(std::floor(static_cast<double>(v) * s));
    };
    const auto hi = [s](std::uint64_t v) {
      return static_cast<std::uint64_t>(std::ceil(static_cast<double>(v) * s));
    };
    const raster::Rect visible{lo(c.region.x0), lo(c.region.y0), hi(c.region.x1), hi(c.region.y1)};
    auto tex = gpu::develop::render_part(
        d.view(c.repaired), gpu::develop::RawAnalysis::from_decoded(d),
        gpu::develop::shot_from(d.shot), c.source->develop, c.space, s, visible, cache);
    if (!tex) return std::unexpected(tex.error());
    const gpu::develop::PartGeometry g =
        gpu::develop::part_geometry(d.width, d.height, s, visible, 0);
    auto rgb = gpu::guarded<std::vector<gpu::transfer::Rgb>>([&](gpu::ContextRef ctx) {
      return gpu::transfer::read_back(*ctx, **tex, 0, g.vh, 0, g.vw);
    });
    if (!rgb) return std::unexpected(rgb.error());
    raster::Rgba16Raster px = raster::new_rgba16(g.vw, g.vh, {0, 0, 0, 65535});
    gpu::develop::to_layer(px, *rgb);
    return ScreenPart{
        std::move(px), {g.visible.x0, g.visible.y0, g.visible.x1, g.visible.y1}, g.s, nullptr};
  };
}

HazeFrameFn gpu_haze() {
  return [](const raw::Decoded& d, const develop::Develop& run)
             -> std::expected<std::shared_ptr<const gpu::develop::HazeFrame>, gpu::GpuError> {
    const raw::RawImage image = d.view();
    const auto analysis = gpu::develop::RawAnalysis::from_decoded(d);
    const auto shot = gpu::develop::shot_from(d.shot);
    auto refs = gpu::develop::sample_brush_refs(image, analysis, shot, run);
    if (!refs) return std::unexpected(refs.error());
    return gpu::develop::haze_frame(image, analysis, shot, run, refs->get());
  };
}

}  // namespace session
