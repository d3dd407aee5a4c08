#include "gpu/view.hpp"

#include <algorithm>
#include <utility>

#include "cmyk/mod.hpp"
#include "color.hpp"

namespace gpu::composite {

namespace {

// Gray, Lab and CMYK results as RGB of the working space, over the whole window. CMYK reads its
// K lane too and goes through the display grid, so black ink shows.
Texture display_frame(CompositeRun& run, CompositePlan& kept, const Texture& color,
                      const Texture* k, std::uint8_t mode, std::uint8_t space) {
  auto& c = *run.batch->context;
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  const auto w = run.textures->frame_width, h = run.textures->frame_height;
  if (mode == document::MODE_CMYK && k) {
    const CmykPrm prm{};
    gpu::run(*run.batch, "cmp_cmyk",
             {{read(color), read(*k), write(out), buffer(params_buffer(c, prm)),
               buffer(cmyk_display_grid(c, kept, space))}},
             std::uint32_t((w + 15) / 16), std::uint32_t((h + 15) / 16));
    return out;
  }
  const auto block =
      block_from<SpacePrm>(mode::gpu_block(color::mode_or_rgb(mode), color::space_or_srgb(space)));
  gpu::run(*run.batch, "cmp_to_rgb", {{read(color), write(out), buffer(params_buffer(c, block))}},
           std::uint32_t((w + 15) / 16), std::uint32_t((h + 15) / 16));
  return out;
}

// The layers of the part cut to the window, uploaded for this tile only. The frame runs these
// on the interface thread behind the tiles already queued: a window texture that queued work
// still holds (a fresh one's first layout move, an earlier tile reading it) is filled through
// staging copies queued behind that work, never waited for, so the interface thread does not
// sleep until the device catches up.
void stream_layers(ViewState& s, GpuContext& c, const ViewPlan& plan, std::size_t first,
                   std::size_t end, const raster::Rect& e) {
  const std::uint64_t gen = s.plan.generation;
  auto& up = s.tile_uploads;
  constexpr auto wait = DeviceWait::Never;
  for (std::size_t i = first; i < end; ++i) {
    const auto& layer = plan.source.layers[i];
    if (!layer.visible) continue;
    const document::Layer cut = document::composite_input(layer, e);
    if (const auto* px = cut.pixels()) layer_texture(c, up.pixels, cut.id, *px, gen, wait);
    if (cut.mask_enabled && cut.mask) plane_texture(c, up.masks, cut.id, *cut.mask, gen, wait);
    if (plan.source.mode == document::MODE_CMYK && cut.k_plane)
      layer_texture(c, up.k_planes, cut.id, *cut.k_plane, gen, wait);
  }
}

// One tile: its window composited over the kept base (upper) or from transparency (lower), and
// the tile itself copied out into the composite's textures.
void composite_tile(ViewState& s, ViewComposite& cur, const ContextRef& c, const ViewPlan& plan,
                    const ViewTile& entry, const raster::Rect& t, const raster::Rect& e) {
  const bool upper = entry.part == UPPER;
  const std::size_t n = plan.source.layers.size();
  const std::size_t first = upper ? std::min<std::size_t>(plan.split, n) : 0;
  const std::size_t end = upper ? n : std::min<std::size_t>(plan.split, n);
  const std::uint64_t W = plan.source.width, H = plan.source.height;
  if (s.streaming) {
    s.tile_uploads.context = c;
    stream_layers(s, *c, plan, first, end, e);
  }
  Batch batch(c);
  BatchTextures textures;
  textures.context = c;
  textures.frame_width = e.x1 - e.x0;
  textures.frame_height = e.y1 - e.y0;
  const auto ex = std::int32_t(e.x0), ey = std::int32_t(e.y0);
  CompositeRun run{&batch,
                   &textures,
                   &plan.source,
                   s.streaming ? &s.tile_uploads : &s.plan,
                   win_buffer(*c, ex, ey, W, H, 1, 0, 0),
                   ex,
                   ey,
                   false,
                   &s.prepared,
                   nullptr,
                   W,
                   H};
  const auto runs = layer_ranges(plan.source, first, end);
  auto backdrop = [&](const std::shared_ptr<Texture>& kept) {
    if (!upper || !kept) return Backdrop::transparent();
    Backdrop b;
    b.kind = Backdrop::Kind::Kept;
    b.kept = kept;
    b.offset_x = std::int32_t(e.x0 - cur.lower_region.x0);
    b.offset_y = std::int32_t(e.y0 - cur.lower_region.y0);
    return b;
  };
  std::vector<Texture> lanes;
  lanes.push_back(materialize(run, composite_runs(run, backdrop(cur.base), runs)));
  const bool cmyk = plan.source.mode == document::MODE_CMYK;
  if (cmyk) {
    run.k_lane = true;
    lanes.push_back(materialize(run, composite_runs(run, backdrop(cur.base_k), runs)));
  }
  if (!t.empty()) {
    const std::uint64_t sx = t.x0 - e.x0, sy = t.y0 - e.y0, w = t.x1 - t.x0, h = t.y1 - t.y0;
    const raster::Rect& target = upper ? cur.region : cur.lower_region;
    const std::uint64_t dx = t.x0 - target.x0, dy = t.y0 - target.y0;
    auto copy_out = [&](const Texture& from, const std::shared_ptr<Texture>& to) {
      if (to) batch.encoder.copy_texture_region(from.handle(), sx, sy, to->handle(), dx, dy, w, h);
    };
    if (upper) {
      copy_out(lanes[0], cur.image);
      if (cmyk) copy_out(lanes[1], cur.k_image);
      if (cur.display && plan.source.mode != document::MODE_RGB) {
        Texture shown = display_frame(run, s.plan, lanes[0], cmyk ? &lanes[1] : nullptr,
                                      plan.source.mode, plan.source.space);
        copy_out(shown, cur.display);
        textures.give_back(std::move(shown));
      }
    } else {
      copy_out(lanes[0], cur.base);
      if (cmyk) copy_out(lanes[1], cur.base_k);
    }
  }
  batch.submit();
  for (auto& l : lanes) textures.give_back(std::move(l));
  textures.finish();
}

std::expected<std::optional<ViewImage>, GpuError> view_body(ViewState& s, ViewPlan& plan,
                                                            std::uint64_t budget,
                                                            const ContextRef& c) {
  if (plan.generation != s.view_generation) return std::unexpected(GpuError::Failed);
  if (plan.device.lock() != c || s.plan.context != c) {
    s.current.reset();
    return std::unexpected(GpuError::Failed);
  }
  if (!s.current) return std::unexpected(GpuError::Failed);
  // Taken out for the call; every way out puts it back.
  struct PutBack {
    ViewState& s;
    ViewComposite cur;
    bool armed = true;
    ~PutBack() {
      if (armed) s.current = std::move(cur);
    }
  } held{s, std::move(*s.current)};
  s.current.reset();
  ViewComposite& cur = held.cur;

  const std::uint64_t start = s.tiles_done, quota = std::max<std::uint64_t>(budget, 1);
  const std::uint64_t W = plan.source.width, H = plan.source.height;
  while (plan.position < plan.queue.size()) {
    const ViewTile entry = plan.queue[plan.position++];
    const bool upper = entry.part == UPPER;
    const raster::Rect t = plan.tile_rect(entry.index);
    if (!t.empty() && !rect_inside(t, upper ? cur.region : cur.lower_region)) {
      plan.deferred.push_back(entry);
      continue;
    }
    const raster::Rect e = plan.window(t, upper ? plan.upper_reach : plan.lower_reach);
    if (e.empty() || e.x1 - e.x0 > c->max_texture_side || e.y1 - e.y0 > c->max_texture_side)
      return std::unexpected(GpuError::TooLarge);
    ++s.tiles_done;
    composite_tile(s, cur, c, plan, entry, t, e);
    if (cur.maps && entry.index < cur.maps->upper_pending.size())
      (upper ? cur.maps->upper_pending : cur.maps->lower_pending)[entry.index] = 0;
    if (s.tiles_done - start >= quota) break;
  }
  if (plan.position >= plan.queue.size()) s.release_tile_uploads();
  if (plan.position < plan.queue.size() || !plan.deferred.empty())
    return std::optional<ViewImage>{};

  cur.split = plan.split;
  cur.lower_keys = std::move(plan.lower_keys);
  cur.upper_keys = std::move(plan.upper_keys);
  cur.maps.reset();
  ViewImage image{cur.image,
                  cur.display ? cur.display : cur.image,
                  cur.k_image,
                  c,
                  cur.region.x0,
                  cur.region.y0,
                  W,
                  H};
  held.armed = false;
  s.current = std::move(cur);
  s.retire_lower_textures(plan.source.layers, plan.split);
  return std::optional<ViewImage>{std::move(image)};
}

}  // namespace

const std::shared_ptr<hal::Buffer>& cmyk_display_grid(GpuContext& c, CompositePlan& plan,
                                                      std::uint8_t space) {
  if (!plan.cmyk_grid || plan.cmyk_grid_space != space) {
    const auto ws = color::space_from_byte(space).value_or(color::WorkingSpace::Srgb);
    plan.cmyk_grid =
        c.device->create_buffer_init(std::as_bytes(cmyk::gpu_grid(ws)), hal::BUFFER_STORAGE);
    plan.cmyk_grid_space = space;
  }
  return plan.cmyk_grid;
}

void ViewState::release_tile_uploads() {
  tile_uploads.pixels.clear();
  tile_uploads.masks.clear();
  tile_uploads.k_planes.clear();
}

void retire_textures(std::vector<LayerTexture>& list, std::vector<TileTrack>& splits,
                     const std::vector<std::uint64_t>& lower_ids, std::uint64_t generation) {
  std::vector<LayerTexture> kept;
  for (auto& e : list) {
    const bool lower = std::find(lower_ids.begin(), lower_ids.end(), e.key) != lower_ids.end();
    const std::uint64_t unchanged = generation > e.last_changed ? generation - e.last_changed : 0;
    if (!lower || unchanged <= 3) {
      kept.push_back(std::move(e));
      continue;
    }
    std::erase_if(splits, [&](const TileTrack& t) { return t.key == e.key; });
    const std::uint64_t w = e.texture ? e.texture->width : 0, h = e.texture ? e.texture->height : 0;
    splits.push_back(TileTrack{std::move(e.tiles), e.key, w, h, generation});
  }
  list = std::move(kept);
}

void ViewState::retire_lower_textures(const std::vector<document::Layer>& layers,
                                      std::uint64_t split) {
  if (split == 0 || !current || current->split != split || !current->base) return;
  std::vector<std::uint64_t> lower_ids;
  for (std::size_t i = 0; i < split && i < layers.size(); ++i) lower_ids.push_back(layers[i].id);
  const std::uint64_t g = plan.generation;
  retire_textures(plan.pixels, pixel_splits, lower_ids, g);
  retire_textures(plan.masks, mask_splits, lower_ids, g);
  retire_textures(plan.k_planes, k_splits, lower_ids, g);
}

std::expected<std::optional<ViewImage>, GpuError> document_view(ViewState& state, ViewPlan& plan,
                                                                std::uint64_t budget) {
  auto result = guarded<std::optional<ViewImage>>(
      [&](const ContextRef& c) { return view_body(state, plan, budget, c); });
  // Profiling waits here so that a device error shows up next to the composite that caused it.
  if (profile_enabled()) wait_and_report();
  return result;
}

}  // namespace gpu::composite
