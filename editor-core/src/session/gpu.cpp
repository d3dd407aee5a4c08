#include "session/gpu.hpp"

#include <algorithm>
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
#include "perspective/warp.hpp"
#include "raster/flatten.hpp"
#include "raw/geometry.hpp"

namespace session {

DevelopFn gpu_develop() {
  return [](const DevelopCall& c) -> std::expected<DevelopedPixels, gpu::GpuError> {
    if (!c.decoded || !c.source) return std::unexpected(gpu::GpuError::Failed);
    const raw::Decoded& d = *c.decoded;
    gpu::develop::RawInput in =
        c.reduced
            ? gpu::develop::RawInput{raw::RawImage::from_f32(c.reduced->rgb, c.reduced->width,
                                                             c.reduced->height),
                                     c.reduced->generation, d.view(c.repaired)}
            // Repaired samples are not the decode's: never cached under its generation.
            : gpu::develop::RawInput{d.view(c.repaired), c.repaired.empty() ? d.generation : 0};
    auto px = gpu::composite::develop_layer(*c.source, gpu::develop::shot_from(d.shot), in,
                                            gpu::develop::RawAnalysis::from_decoded(d), c.mode,
                                            c.space, c.scale, c.layer_width, c.layer_height);
    if (!px) return std::unexpected(px.error());
    return DevelopedPixels{std::move(px->pixels), std::move(px->k_plane)};
  };
}

namespace {

// Whether the layer is the decoded photo carried through its geometry as the develop made it:
// the list's last size is the layer's and the photo is the one the list was written for.
bool part_fits_layer(const PartCall& c, const raw::Decoded& d, std::span<const raw::Size> sizes) {
  const document::RawSource& src = *c.source;
  if (sizes.back() != raw::Size{c.layer_width, c.layer_height}) return false;
  return src.full_width == 0 || src.full_width == d.width;
}

// How many layer pixels a photo pixel became through the geometry's resizes, on the axis that
// grew most: the photo is developed at the zoom times this, so that a part of an enlarged layer
// is not developed coarser than the screen shows it, nor a reduced one finer.
double resize_factor(std::span<const develop::GeomOp> ops, std::span<const raw::Size> sizes) {
  double fx = 1.0, fy = 1.0;
  for (std::size_t j = 0; j < ops.size() && j < sizes.size(); ++j)
    if (const auto* k = std::get_if<develop::Scale>(&ops[j])) {
      fx *= static_cast<double>(k->width) /
            static_cast<double>(std::max<std::uint64_t>(sizes[j].first, 1));
      fy *= static_cast<double>(k->height) /
            static_cast<double>(std::max<std::uint64_t>(sizes[j].second, 1));
    }
  return std::max(fx, fy);
}

// A part's texels as layer pixels, alpha kept (a warped part is transparent where the photo
// does not reach).
std::expected<raster::Rgba16Raster, gpu::GpuError> part_pixels(const gpu::Texture& tex,
                                                               std::uint64_t w, std::uint64_t h) {
  return gpu::guarded<raster::Rgba16Raster>(
      [&](gpu::ContextRef ctx) -> std::expected<raster::Rgba16Raster, gpu::GpuError> {
        raster::RgbaRaster texels = raster::new_rgba(w, h, {0, 0, 0, 0});
        if (auto read = gpu::transfer::read_back_into_tiles(*ctx, tex, texels, 0, 0, {0, 0, w, h});
            !read)
          return std::unexpected(read.error());
        return raster::to_rgba16(texels);
      });
}

// The part of a layer with geometry: the photo's rectangle behind the part's corners developed
// at the zoom, then resampled into the part through the map of the part's corners onto it.
std::expected<std::optional<ScreenPart>, gpu::GpuError> geometry_part(
    const PartCall& c, const raw::Decoded& d, std::span<const raw::Size> sizes,
    std::optional<gpu::develop::PartCache>& cache) {
  const auto& ops = c.source->geometry;
  const float s = std::clamp(std::isnan(c.scale) ? 1.0f : c.scale, 0.01f, 1.0f);
  const std::uint64_t W = c.layer_width, H = c.layer_height;
  const std::uint64_t wz = scaled_side(W, s), hz = scaled_side(H, s);
  const double fx = static_cast<double>(wz) / static_cast<double>(W);
  const double fy = static_cast<double>(hz) / static_cast<double>(H);
  const auto lo = [](double v, std::uint64_t cap) {
    return std::min(cap, static_cast<std::uint64_t>(std::floor(v)));
  };
  const auto hi = [](double v, std::uint64_t cap) {
    return std::min(cap, static_cast<std::uint64_t>(std::ceil(v)));
  };
  const std::uint64_t px0 = lo(static_cast<double>(c.region.x0) * fx, wz),
                      py0 = lo(static_cast<double>(c.region.y0) * fy, hz),
                      px1 = hi(static_cast<double>(c.region.x1) * fx, wz),
                      py1 = hi(static_cast<double>(c.region.y1) * fy, hz);
  if (px1 <= px0 || py1 <= py0) return std::nullopt;
  const std::uint64_t pw = px1 - px0, ph = py1 - py0;

  // The part's corners in the photo at the zoom it is developed at.
  const float sp =
      static_cast<float>(std::clamp(static_cast<double>(s) * resize_factor(ops, sizes), 0.01, 1.0));
  const std::uint64_t sw = scaled_side(d.width, sp), sh = scaled_side(d.height, sp);
  const double rx = static_cast<double>(sw) / static_cast<double>(d.width);
  const double ry = static_cast<double>(sh) / static_cast<double>(d.height);
  const std::array<std::array<double, 2>, 4> corners = {{{double(px0), double(py0)},
                                                         {double(px1), double(py0)},
                                                         {double(px0), double(py1)},
                                                         {double(px1), double(py1)}}};
  std::array<std::array<double, 2>, 4> at{};
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto q = raw::point_to_source_in(ops, sizes, {corners[k][0] / fx, corners[k][1] / fy});
    if (!q) return std::nullopt;
    at[k] = {(*q)[0] * rx, (*q)[1] * ry};
    minx = std::min(minx, at[k][0]);
    maxx = std::max(maxx, at[k][0]);
    miny = std::min(miny, at[k][1]);
    maxy = std::max(maxy, at[k][1]);
  }
  // The rectangle behind them, with two pixels more each way for the resampling.
  const auto clamp_to = [](double v, std::uint64_t side) {
    if (!(v > 0.0)) return std::uint64_t{0};
    return v >= static_cast<double>(side) ? side : static_cast<std::uint64_t>(v);
  };
  const std::uint64_t sx0 = clamp_to(std::floor(minx) - 2.0, sw),
                      sy0 = clamp_to(std::floor(miny) - 2.0, sh),
                      sx1 = clamp_to(std::ceil(maxx) + 2.0, sw),
                      sy1 = clamp_to(std::ceil(maxy) + 2.0, sh);
  for (auto& p : at) p = {p[0] - static_cast<double>(sx0), p[1] - static_cast<double>(sy0)};
  const std::array<std::array<double, 2>, 4> part_corners = {
      {{0.0, 0.0}, {double(pw), 0.0}, {0.0, double(ph)}, {double(pw), double(ph)}}};
  const auto map = perspective::homography_from_points(part_corners, at);
  if (!map) return std::nullopt;

  std::expected<std::shared_ptr<gpu::Texture>, gpu::GpuError> tex;
  if (sx1 <= sx0 || sy1 <= sy0) {
    tex = gpu::develop::empty_view(pw, ph);
  } else {
    const auto developed =
        gpu::develop::render_part(d.view(c.repaired), gpu::develop::RawAnalysis::from_decoded(d),
                                  gpu::develop::shot_from(d.shot), c.source->develop, c.space, sp,
                                  {sx0, sy0, sx1, sy1}, cache);
    if (!developed) return std::unexpected(developed.error());
    tex = gpu::develop::warp_view(**developed, pw, ph, *map, cache);
  }
  if (!tex) return std::unexpected(tex.error());
  auto px = part_pixels(**tex, pw, ph);
  if (!px) return std::unexpected(px.error());
  return ScreenPart{std::move(*px), {px0, py0, px1, py1}, s, nullptr};
}

}  // namespace

PartFn gpu_part() {
  return [](const PartCall& c, std::optional<gpu::develop::PartCache>& cache)
             -> std::expected<std::optional<ScreenPart>, gpu::GpuError> {
    if (!c.decoded || !c.source) return std::unexpected(gpu::GpuError::Failed);
    const raw::Decoded& d = *c.decoded;
    const std::vector<raw::Size> sizes = raw::geometry_sizes(c.source->geometry, d.width, d.height);
    if (!part_fits_layer(c, d, sizes)) return std::nullopt;
    if (!c.source->geometry.empty()) return geometry_part(c, d, sizes, cache);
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
    // The model the dehaze step applies is made from the repaired pixels, so the view's is too
    // (and its keys then match the develop's cached frame).
    const raw::RawImage image = d.view(dust_repairs(d, run.dust));
    const auto analysis = gpu::develop::RawAnalysis::from_decoded(d);
    const auto shot = gpu::develop::shot_from(d.shot);
    auto refs = gpu::develop::sample_brush_refs(image, analysis, shot, run);
    if (!refs) return std::unexpected(refs.error());
    return gpu::develop::haze_frame(image, analysis, shot, run, refs->get());
  };
}

}  // namespace session
