/*
 * Turns a brush path into a 16-bit coverage mask and uses it to start a background fill of the
 * active layer. The mask is the union of discs along the resampled path, worked out tile by tile.
 * A mask that covers nothing ends the stroke before the history is touched; otherwise a step is
 * pushed first and its serial travels with the job. The job reads its own copy of the content, and
 * its outcome returns as a function run on the app, which either applies the fill or drops the
 * step with that serial.
 */
#include "tools/remove.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/bgop.hpp"
#include "brush/mod.hpp"
#include "inpaint/band.hpp"
#include "inpaint/fill.hpp"
#include "num.hpp"
#include "raster/rows.hpp"
#include "raster/scan.hpp"
#include "retouch/membrane.hpp"
#include "tools/state.hpp"

namespace tools {

namespace {

// 1 up to 0.99 of the radius, then a smoothstep down to 0 at the radius.
float falloff(float u) {
  // At u = 0.995, t is 0.5 and the result is 1 - 2 * 0.25 = 0.5. The soft rim is a hundredth of
  // the radius wide: half a pixel at a radius of 50.
  if (u <= 0.99f) return 1.0f;
  if (u >= 1.0f) return 0.0f;
  const float t = std::clamp((u - 0.99f) / 0.01f, 0.0f, 1.0f);
  return 1.0f - (3.0f - 2.0f * t) * t * t;
}

}  // namespace

raster::MaskRaster remove_coverage(std::uint64_t w, std::uint64_t h,
                                   std::span<const brush::Point> path, float size,
                                   const raster::MaskRaster* selection) {
  raster::MaskRaster mask = raster::new_mask(w, h, 0);
  if (path.empty() || w == 0 || h == 0) return mask;
  const float r = std::max(size * 0.5f, 1.0f);
  std::vector<retouch::Point> pts;
  pts.reserve(path.size());
  for (const brush::Point& p : path) pts.emplace_back(p.x, p.y);
  // The step is a quarter of the radius but at least half a pixel, so neighbouring discs overlap:
  // a size of 40 gives r = 20 and a step of 5.
  const std::vector<retouch::Point> dense = retouch::densify_path(pts, std::max(0.25f * r, 0.5f));
  float minx = dense[0].first, maxx = minx, miny = dense[0].second, maxy = miny;
  for (const auto& [x, y] : dense) {
    minx = std::min(minx, x);
    maxx = std::max(maxx, x);
    miny = std::min(miny, y);
    maxy = std::max(maxy, y);
  }
  const raster::Rect box{num::sat_cast<std::uint64_t>(std::floor(minx - r)),
                         num::sat_cast<std::uint64_t>(std::floor(miny - r)),
                         std::min(num::sat_cast<std::uint64_t>(std::ceil(maxx + r)), w),
                         std::min(num::sat_cast<std::uint64_t>(std::ceil(maxy + r)), h)};
  if (box.empty()) return mask;
  // A selection of another size is ignored, because it is read below at the image's own
  // coordinates.
  const bool use_selection = selection && selection->width() == w && selection->height() == h;
  raster::par_rows(
      mask, box,
      [&](std::uint64_t, std::uint64_t left, std::uint64_t top,
          raster::TileSlot<std::uint16_t> slot) {
        const std::uint64_t x0 = std::max(left, box.x0), x1 = std::min(left + raster::TILE, box.x1);
        const std::uint64_t y0 = std::max(top, box.y0), y1 = std::min(top + raster::TILE, box.y1);
        if (x0 >= x1 || y0 >= y1) return;
        // Only the points whose disc can reach this tile's part of the box are tested per pixel.
        // The coverage is a maximum over points, so leaving out the distant ones changes nothing.
        std::vector<retouch::Point> near;
        for (const auto& p : dense)
          if (p.first + r >= float(x0) && p.first - r <= float(x1) && p.second + r >= float(y0) &&
              p.second - r <= float(y1))
            near.push_back(p);
        if (near.empty()) return;
        raster::TileWriter<std::uint16_t> t;
        auto e = t.elems();
        bool any = false;
        for (std::uint64_t y = y0; y < y1; ++y)
          for (std::uint64_t x = x0; x < x1; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            float c = 0.0f;
            for (const auto& [px, py] : near) {
              // The strongest disc counts, not the sum, so a path that crosses itself does not
              // build up. Nothing exceeds 1, hence the early exit.
              const float d = std::hypot(cx - px, cy - py);
              if (d < r) c = std::max(c, falloff(d / r));
              if (c >= 1.0f) break;
            }
            if (c <= 0.0f) continue;
            if (use_selection) c *= static_cast<float>(selection->get(x, y)) / 65535.0f;
            const std::uint16_t v = num::quant16(c);
            if (v == 0) continue;
            // Row and column are packed for a tile 256 wide: row 2, column 5 is element 517.
            e[((y - top) << 8) | (x - left)] = v;
            any = true;
          }
        if (any) slot.replace(std::move(t));
      });
  mask.share_uniform_tiles();
  return mask;
}

void remove_stroke(app::App& app, std::span<const brush::Point> path) {
  if (path.empty() || !app.active) return;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  const document::Layer* layer = d.content.active_layer();
  if (!layer) return;
  raster::MaskRaster mask =
      remove_coverage(d.content.width, d.content.height, path, app.settings.brush.size,
                      d.selection_mask ? &*d.selection_mask : nullptr);
  if (!raster::mask_bounds(mask)) return;

  app::App::FillTarget target{d.id, layer->id, std::nullopt};
  const std::array<bool, 4> flags = app.channel_flags();
  const std::array<bool, 3> channels{flags[0], flags[1], flags[2]};
  const bool all_layers = app.settings.clone_all_layers;
  document::RegionCompositor compositor = state(app).compositor;
  if (!compositor) compositor = brush::gpu_region_compositor();
  app.push_history("h.remove");
  // Read after the push, so this is the serial of the step just made; both outcomes of the job
  // find the step by it.
  target.serial = d.history.entries.back().serial;

  struct Work {
    document::DocumentContent content;
    raster::MaskRaster mask;
  };
  // The job gets a copy of the content, so edits made while it runs do not reach the fill.
  auto work = std::make_shared<Work>(Work{d.content, std::move(mask)});
  auto body = [work, target, channels, all_layers,
               compositor]() mutable -> bgop::Applier<app::App> {
    // The band is measured here rather than on the interface thread: a large stroke's distance
    // maps cost tens of milliseconds.
    const raster::MaskRaster band = inpaint::sampling_band(work->mask, 1.0f);
    auto filled = inpaint::fill(work->content, work->mask, band, all_layers, false, compositor);
    // Lets go of the copied content and mask before the result waits to be applied.
    work.reset();
    auto shared = std::make_shared<decltype(filled)>(std::move(filled));
    return [target, channels, shared](app::App& a) {
      a.apply_fill_result(target, std::move(*shared), std::nullopt, channels);
    };
  };
  // Ending without an answer (a cancel, a thread that could not start) takes the step back.
  auto restore = [target](app::App& a) {
    // The tab is looked up again by document id, since it may have moved or been closed meanwhile;
    // when it is gone there is nothing to take back.
    const auto [found, index] = a.find_tab_by_document_id(target.doc_id);
    if (app::OpenDocument* o = found ? a.document_at(index) : nullptr)
      o->doc.history.drop_last(target.serial);
  };
  bgop::start_on(app, app.tr("h.remove"), std::move(body), std::function<void(app::App&)>(restore),
                 app.hooks.spawn);
}

}  // namespace tools
