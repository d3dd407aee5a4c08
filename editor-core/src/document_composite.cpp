/*
 * Composites a range of a document's layers on the GPU and reads the result back into tiled
 * rasters. The entry point checks image sizes and clamps the layer range, then runs the work part
 * by part: each part is planned, recorded in a batch, submitted and read back. A CMYK document has
 * a second image for K, composited as a lane of its own over the same layer runs. Failures come
 * back as error values, and a blank canvas of the document's size can be made from such an error.
 */
#include "document_composite.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "gpu/mod.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/transfer.hpp"
#include "hooks.hpp"

namespace document {

// Logs the failure and gives a fully transparent image. A CMYK document gets its K image too, so
// that callers find the planes they expect for the mode.
CompositeImage blank_canvas(const DocumentContent& source, gpu::GpuError failure) {
  hooks::log(fmt::format("GPU: a composite failed ({})", gpu::error_name(failure)));
  CompositeImage out{raster::new_rgba(source.width, source.height, raster::Rgba{0.0f, 0.0f, 0.0f, 0.0f}), {}};
  if (source.mode == MODE_CMYK) out.k = out.color;
  return out;
}

}  // namespace document

namespace document {

// Checks only what a composite would read: adjustment layers and disabled masks may differ in
// size.
bool sizes_match(const DocumentContent& doc) {
  auto same = [&](const auto& r) { return r.width() == doc.width && r.height() == doc.height; };
  for (const auto& l : doc.layers) {
    if (l.is_adjustment()) continue;
    if (const auto* px = l.pixels(); px && !same(*px)) return false;
    if (l.mask_enabled && l.mask && !same(*l.mask)) return false;
    if (l.is_pixels() && l.k_plane && !same(*l.k_plane)) return false;
  }
  return true;
}

namespace {

// Rounding out to the 256 grid: a region from 300 to 700 becomes 256 to 768, while a multiple of
// 256 stays as it is.
std::uint64_t down256(std::uint64_t v) { return v / 256 * 256; }
std::uint64_t up256(std::uint64_t v) { return (v + 255) / 256 * 256; }

std::expected<CompositeImage, gpu::GpuError> attempt(const gpu::ContextRef& c, const DocumentContent& doc,
                                                     std::size_t first, std::size_t end, bool color,
                                                     const CompositeOptions& options) {
  namespace gc = gpu::composite;
  CompositeImage out{raster::new_rgba(doc.width, doc.height, raster::Rgba{}), {}};
  const bool cmyk = doc.mode == MODE_CMYK;
  if (cmyk) out.k = raster::new_rgba(doc.width, doc.height, raster::Rgba{});
  // No film layer widens the parts yet: margin 0, alignment 256.
  auto part = gc::part_size(c->max_texture_side, 256, 0);
  if (!part) return std::unexpected(part.error());
  // Layers are read whole at document coordinates, so the document must fit one texture.
  if (doc.width > c->max_texture_side || doc.height > c->max_texture_side)
    return std::unexpected(gpu::GpuError::TooLarge);
  // Comes after the size checks, so a document too large for a texture fails even when no lane is
  // wanted.
  if (!color && !cmyk) return out;
  gc::CompositePlan plan;
  const auto runs = gc::layer_ranges(doc, first, end);
  for (std::uint64_t y0 = 0; y0 < doc.height; y0 += *part) {
    for (std::uint64_t x0 = 0; x0 < doc.width; x0 += *part) {
      raster::Rect r{x0, y0, std::min(x0 + *part, doc.width), std::min(y0 + *part, doc.height)};
      if (options.region) {
        // The widened region is cut to this part, so it never reaches past the document's edge.
        // Parts outside it are skipped and keep the pixels the output was made with.
        r.x0 = std::max(r.x0, down256(options.x0));
        r.y0 = std::max(r.y0, down256(options.y0));
        r.x1 = std::min(r.x1, up256(options.x1));
        r.y1 = std::min(r.y1, up256(options.y1));
        if (r.empty()) continue;
      }
      gc::plan(plan, c, doc);
      gpu::Batch batch(c);
      gpu::BatchTextures textures;
      textures.context = c;
      textures.frame_width = r.x1 - r.x0;
      textures.frame_height = r.y1 - r.y0;
      const auto win = gc::win_buffer(*c, std::int32_t(r.x0), std::int32_t(r.y0), doc.width, doc.height, 1, 0, 0);
      gc::CompositeRun run{&batch, &textures, &doc, &plan, win,
                           std::int32_t(r.x0), std::int32_t(r.y0), false};
      std::vector<std::pair<gpu::Texture, raster::RgbaRaster*>> lanes;
      for (bool k_lane : {false, true}) {
        // The K lane runs only for CMYK, the colour lane only when asked for; a CMYK composite
        // without colour still fills K.
        if (k_lane ? !cmyk : !color) continue;
        run.k_lane = k_lane;
        lanes.emplace_back(gc::materialize(run, gc::composite_runs(run, gc::Backdrop::transparent(), runs)),
                           k_lane ? &*out.k : &out.color);
      }
      // Both lanes are recorded before the one submit. Their textures are read back after it, and
      // go back to the pool only once read.
      batch.submit();
      for (auto& [t, dst] : lanes) {
        auto read = gpu::read_back_into_tiles(*c, t, *dst, r.x0, r.y0, r);
        if (!read) return std::unexpected(read.error());
      }
      for (auto& lane : lanes) textures.give_back(std::move(lane.first));
      textures.finish();
    }
  }
  return out;
}

}  // namespace

std::expected<CompositeImage, gpu::GpuError> composite_gpu(const DocumentContent& doc, std::size_t first,
                                                           std::size_t end, bool color,
                                                           const CompositeOptions& options) {
  if (!sizes_match(doc)) {
    hooks::log("GPU: a composite with images of another size than the document's");
    return std::unexpected(gpu::GpuError::Failed);
  }
  end = std::min(end, doc.layers.size());
  // `end` is clamped first, so that first <= end <= layer count: with 3 layers, 5 to 9 becomes the
  // empty range 3 to 3.
  first = std::min(first, end);
  auto result = gpu::guarded<CompositeImage>(
      [&](const gpu::ContextRef& c) { return attempt(c, doc, first, end, color, options); });
  if (!result) return result;
  result->color.share_uniform_tiles();
  if (result->k) result->k->share_uniform_tiles();
  return result;
}

}  // namespace document
