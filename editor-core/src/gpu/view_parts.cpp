/*
 * Turns a document and the state left by the last build into a plan of the view tiles to
 * composite. plan_view checks the sizes, settles the split and hands over to build_view_plan,
 * which first learns what changed in each layer, then fixes the tile grid and the regions, and
 * then decides how much of the kept composite can stay. Changes become per-tile pending marks,
 * merged with the marks an earlier plan left unfinished, and the marks become the queue. The
 * state's `current` carries textures, keys and marks from one build to the next. Textures another
 * holder still has are exchanged before the plan is returned, so a run can write tiles without
 * disturbing them.
 */
#include "gpu/view_parts.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>

#include "gpu/composite_adjust.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/host_texels.hpp"
#include "hooks.hpp"

namespace gpu::composite {

namespace {

// Rounds up, for b above 0: a side of 5000 pixels in tiles of 2048 gives 7047 / 2048 = 3 tiles,
// the last one partly filled.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// Disjoint inputs would give an end before its start, and an unsigned width taken from that would
// wrap around; they collapse to the zero rectangle instead, so callers test empty() before using
// the result.
raster::Rect overlap(const raster::Rect& a, const raster::Rect& b) {
  raster::Rect o{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                 std::min(a.y1, b.y1)};
  return o.empty() ? raster::Rect{} : o;
}

// The grid the maps are laid on.
struct Grid {
  std::uint64_t ts = 0, columns = 0, rows = 0, width = 0, height = 0;
  std::size_t count() const { return columns * rows; }
  // Tiles are numbered row by row, and those at the right and bottom edges are cut to the
  // document. With ts 2048, width 5000 and 3 columns, tile 5 is column 2 of row 1 and spans x 4096
  // to 5000.
  raster::Rect tile(std::uint64_t i) const {
    const std::uint64_t c = i % columns, r = i / columns;
    return {c * ts, r * ts, std::min(width, (c + 1) * ts), std::min(height, (r + 1) * ts)};
  }
  // Marks every tile within reach of the rectangle.
  void mark(std::vector<std::uint8_t>& map, const raster::Rect& r, std::uint64_t reach) const {
    // The end of an empty rectangle may be 0, and the subtraction of 1 below would wrap on it.
    if (r.empty()) return;
    // The start is held at 0 before the division, since unsigned subtraction would wrap. With ts
    // 256 and reach 10, a change over x 250 to 256 covers 240 to 266 once grown and marks columns
    // 0 and 1, although it lies in column 0 alone.
    const std::uint64_t c0 = (r.x0 > reach ? r.x0 - reach : 0) / ts,
                        r0 = (r.y0 > reach ? r.y0 - reach : 0) / ts;
    const std::uint64_t c1 = (std::min(r.x1 + reach, width) - 1) / ts,
                        r1 = (std::min(r.y1 + reach, height) - 1) / ts;
    for (std::uint64_t y = r0; y <= r1 && y < rows; ++y)
      for (std::uint64_t x = c0; x <= c1 && x < columns; ++x) map[y * columns + x] = 1;
  }
};

void or_into(std::vector<std::uint8_t>& map, const std::vector<std::uint8_t>& other) {
  for (std::size_t i = 0; i < map.size() && i < other.size(); ++i) map[i] |= other[i];
}

// An entry whose texture is gone counts as having none, so that the layer is treated as tracked
// rather than uploaded.
bool has_texture(const std::vector<LayerTexture>& list, std::uint64_t id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const LayerTexture& e) { return e.key == id && e.texture; });
}

bool has_track(const std::vector<TileTrack>& list, std::uint64_t id) {
  return std::any_of(list.begin(), list.end(), [&](const TileTrack& t) { return t.key == id; });
}

template <class R>
std::pair<std::uint64_t, TileChange> upload(GpuContext& c, std::vector<LayerTexture>& list,
                                            std::uint64_t id, const R& r, std::uint64_t gen) {
  if constexpr (std::is_same_v<R, raster::MaskRaster>) {
    return plane_texture(c, list, id, r, gen);
  } else {
    return layer_texture(c, list, id, r, gen);
  }
}

// Both ways report which tiles differ since the last build; with `track_only` the answer comes
// from the tracking list and neither the context nor the texture list is touched.
template <class R>
TileChange raster_change(GpuContext& c, std::vector<LayerTexture>& list,
                         std::vector<TileTrack>& splits, std::uint64_t id, const R& r,
                         std::uint64_t gen, bool track_only) {
  if (track_only) return track_tiles(splits, id, r, gen);
  return upload(c, list, id, r, gen).second;
}

// Per layer, how its pixels changed since the last build. Layer textures and tracking entries
// not used in this build are dropped.
std::vector<TileChange> layer_changes(ViewState& s, const ContextRef& c,
                                      const document::DocumentContent& doc, std::uint64_t split) {
  auto& p = s.plan;
  // Another device makes every kept texture useless, so the plan starts empty and the trackers go
  // with it. The generation number carries on from the old plan, so that numbers already given out
  // do not come up again.
  if (p.context != c) {
    CompositePlan fresh;
    fresh.context = c;
    fresh.generation = p.generation;
    p = std::move(fresh);
    s.pixel_splits.clear();
    s.mask_splits.clear();
    s.k_splits.clear();
    s.tile_uploads = CompositePlan{};
    // Nor is the kept composite or anything filled ahead: their textures belong to a device that
    // is gone, and the new one may neither copy into them nor hand them to the screen.
    s.current.reset();
    s.filled.clear();
    s.spare_uploads.clear();
  }
  // The number marks what this build uses. Hidden layers are skipped in the loop, so their
  // textures and trackers keep an older number and are dropped after it; showing such a layer
  // again starts from nothing.
  const std::uint64_t gen = ++p.generation;
  std::vector<TileChange> out(doc.layers.size());
  for (std::size_t i = 0; i < doc.layers.size(); ++i) {
    const auto& l = doc.layers[i];
    if (!l.visible) continue;
    const bool lower = i < split;
    // Tracked only, nothing uploaded: every layer while streaming, a lower layer without a
    // texture (retired, or new) until its tiles are composited again.
    auto only_tracked = [&](const std::vector<LayerTexture>& list) {
      return s.streaming || (lower && !has_texture(list, l.id));
    };
    if (const auto* px = l.pixels()) {
      // A just-developed raw layer brings its texture along: adopted, nothing is uploaded, but
      // every tile of the layer is new to the view.
      if (!only_tracked(p.pixels) && adopt_developed(c, p.pixels, l.id, *px, gen))
        out[i].merge(TileChange::all());
      out[i].merge(
          raster_change(*c, p.pixels, s.pixel_splits, l.id, *px, gen, only_tracked(p.pixels)));
    }
    if (l.mask_enabled && l.mask)
      out[i].merge(
          raster_change(*c, p.masks, s.mask_splits, l.id, *l.mask, gen, only_tracked(p.masks)));
    if (l.k_plane)
      out[i].merge(raster_change(*c, p.k_planes, s.k_splits, l.id, *l.k_plane, gen,
                                 only_tracked(p.k_planes)));
  }
  for (auto* list : {&p.pixels, &p.masks, &p.k_planes})
    std::erase_if(*list, [&](const LayerTexture& e) { return e.last_used != gen; });
  for (auto* list : {&s.pixel_splits, &s.mask_splits, &s.k_splits})
    std::erase_if(*list, [&](const TileTrack& t) { return t.last_used != gen; });
  prepare_forms(p, c, doc, doc.width, doc.height, s.prepared);
  return out;
}

// A retired lower layer gets its textures back before its tiles are composited again.
void restore_lower_textures(ViewState& s, GpuContext& c, const document::DocumentContent& doc,
                            std::uint64_t split) {
  // The build's generation is used again rather than raised: layer_changes has already raised it
  // for this build, and a second step would make the entries just refreshed look unused.
  const std::uint64_t gen = s.plan.generation;
  for (std::size_t i = 0; i < split && i < doc.layers.size(); ++i) {
    const auto& l = doc.layers[i];
    if (!l.visible) continue;
    auto back = [&](std::vector<TileTrack>& splits, std::vector<LayerTexture>& list,
                    const auto& r) {
      // Without a tracker there is nothing to bring back. Otherwise the layer goes from the
      // tracking list to the texture list, and the change the upload reports is ignored, because
      // this build's changes were collected before.
      if (!has_track(splits, l.id)) return;
      std::erase_if(splits, [&](const TileTrack& t) { return t.key == l.id; });
      upload(c, list, l.id, r, gen);
    };
    if (const auto* px = l.pixels()) back(s.pixel_splits, s.plan.pixels, *px);
    if (l.mask_enabled && l.mask) back(s.mask_splits, s.plan.masks, *l.mask);
    if (l.k_plane) back(s.k_splits, s.plan.k_planes, *l.k_plane);
  }
}

void submit(GpuContext& c, hal::CommandEncoder& enc) {
  std::vector<hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  c.device->submit(std::move(cbs));
}

// On a device whose kernels run natively a view's images are host memory, so that the canvas
// renders them on its screen thread (gpu::screen::HostRender) rather than on the device's queue.
std::shared_ptr<Texture> view_image(GpuContext& c, std::uint64_t w, std::uint64_t h, Format f) {
  // When no host texture comes back, the ordinary texture below takes its place.
  if (c.native)
    if (auto t = hal::create_host_texture(*c.device, w, h, f))
      return std::make_shared<Texture>(std::move(t), w, h, f);
  return std::make_shared<Texture>(new_texture(*c.device, w, h, f));
}

std::shared_ptr<Texture> region_texture(GpuContext& c, const raster::Rect& r,
                                        Format f = Format::Rgba32Float) {
  return view_image(c, r.x1 - r.x0, r.y1 - r.y0, f);
}

}  // namespace

// Finds the largest tile whose window still fits both the room and the device's texture side. A
// window extends by the reach on both sides and by up to one alignment step where its origin is
// rounded down. With reaches 100 and 300, alignment 256 and a side of 4096, the side leaves 4096 -
// 856 = 3240, which becomes 3072 if the other limits are larger.
std::uint64_t view_tile_size(std::optional<std::uint64_t> override_size, std::uint64_t lower_reach,
                             std::uint64_t upper_reach, std::uint64_t alignment,
                             std::uint64_t max_side) {
  std::uint64_t t = 0;
  if (override_size) {
    t = *override_size;
  } else {
    const std::uint64_t m2 = 2 * std::max(lower_reach, upper_reach);
    // A reach larger than the room counts as no room instead of wrapping to a huge number.
    const std::uint64_t a = m2 > TILE_ROOM ? 0 : TILE_ROOM - m2;
    const std::uint64_t b = max_side > alignment + m2 ? max_side - (alignment + m2) : 0;
    t = std::min({a, b, LARGEST_TILE});
  }
  // The size, an override included, is a multiple of the alignment and at least one step of it:
  // 1000 becomes 768 at alignment 256, and 100 becomes 256.
  return std::max(t / alignment * alignment, alignment);
}

// Returns the region to show and the larger one the base must cover, both widened to whole tiles
// and cut to the document. With ts 2048, width 5000 and reach 100, a request for x 2100 to 4200
// gives a region of 2048 to 5000 and a lower region of 0 to 5000, because upper tiles at the
// region's edge read the base up to the reach beyond it.
std::pair<raster::Rect, raster::Rect> view_regions(const std::optional<raster::Rect>& asked,
                                                   std::uint64_t w, std::uint64_t h,
                                                   std::uint64_t ts, std::uint64_t reach) {
  raster::Rect r{0, 0, w, h};
  // A request that is empty or lies outside the document falls back to the whole document.
  if (asked && asked->x0 < std::min(asked->x1, w) && asked->y0 < std::min(asked->y1, h)) {
    r = {asked->x0 / ts * ts, asked->y0 / ts * ts,
         std::min(w, ceil_div(std::min(asked->x1, w), ts) * ts),
         std::min(h, ceil_div(std::min(asked->y1, h), ts) * ts)};
  }
  auto down = [&](std::uint64_t v) { return (v > reach ? v - reach : 0) / ts * ts; };
  const raster::Rect lower{down(r.x0), down(r.y0), std::min(w, ceil_div(r.x1 + reach, ts) * ts),
                           std::min(h, ceil_div(r.y1 + reach, ts) * ts)};
  return {r, lower};
}

// Builds the keys that the next build compares to decide between a full redraw and single tiles.
// Anything that changes the picture without changing a raster tile has to show up here, or the old
// composite would be kept.
std::vector<LayerKey> layer_keys(std::span<const document::Layer> layers, std::size_t first,
                                 std::size_t end, bool cmyk) {
  std::vector<LayerKey> out;
  for (std::size_t i = first; i < end && i < layers.size(); ++i) {
    const auto& l = layers[i];
    LayerKey k;
    k.parent = l.parent;
    k.id = l.id;
    k.visible = l.visible;
    // Comparing bits keeps equality dependable: a NaN opacity would differ from itself as a float
    // and force a full redraw on each build.
    k.opacity_bits = std::bit_cast<std::uint32_t>(l.opacity);
    k.blend = std::uint8_t(l.blend);
    k.clipped = l.clipped;
    // For a hidden layer the pixel, mask, K and adjustment fields keep their defaults, so editing
    // its adjustment leaves the key equal and nothing is redrawn. Showing the layer changes
    // `visible` and the filled fields together.
    k.pixel_layer = l.visible && l.is_pixels();
    k.mask = l.visible && l.mask_enabled && l.mask.has_value();
    k.k_plane = l.visible && cmyk && l.k_plane.has_value();
    if (const auto* g = std::get_if<document::Group>(&l.content)) k.pass_through = g->pass_through;
    if (const auto* a = std::get_if<adjust::Adjustments>(&l.content); a && l.visible)
      k.adjustment = *a;
    if (l.is_pixels() && l.scan && l.scan_shown) k.scan = *l.scan;
    out.push_back(std::move(k));
  }
  return out;
}

// Turns the changes of layers first to end into document rectangles. The tile numbers here belong
// to the raster grid of raster::TILE, not to the view's grid, and run row by row: with 3 tiles
// across, number 4 is column 1 of row 1. The same rectangle may appear more than once when several
// layers changed there.
std::vector<raster::Rect> changed_rects(std::span<const TileChange> changes, std::size_t first,
                                        std::size_t end, std::uint64_t w, std::uint64_t h) {
  std::vector<raster::Rect> out;
  const std::uint64_t across = ceil_div(w, raster::TILE);
  for (std::size_t i = first; i < end && i < changes.size(); ++i) {
    const auto& c = changes[i];
    // One layer changed as a whole already covers the document, so the rectangles gathered so far
    // are dropped.
    if (c.kind == TileChange::Kind::All) return {raster::Rect{0, 0, w, h}};
    if (c.kind != TileChange::Kind::Dirty) continue;
    // The finer parts are used when there is one for each dirty tile; otherwise the whole raster
    // tiles stand in for them.
    if (c.parts.size() == c.dirty.size()) {
      out.insert(out.end(), c.parts.begin(), c.parts.end());
      continue;
    }
    for (std::size_t m : c.dirty) {
      const std::uint64_t x = raster::TILE * (m % across), y = raster::TILE * (m / across);
      out.push_back({x, y, std::min(w, x + raster::TILE), std::min(h, y + raster::TILE)});
    }
  }
  return out;
}

// Makes a texture for the region `to` and records a copy of the pixels it shares with `from`.
// Moving from x 0..4096 to 2048..6144 copies 2048 columns from source x 2048 to target x 0. Texels
// outside the shared part are not written here, so the caller has to mark their tiles pending.
std::shared_ptr<Texture> move_texture(GpuContext& c, hal::CommandEncoder& enc,
                                      const std::shared_ptr<Texture>& old, const raster::Rect& from,
                                      const raster::Rect& to) {
  auto moved = region_texture(c, to, old ? old->format : Format::Rgba32Float);
  const raster::Rect o = overlap(from, to);
  if (old && !o.empty())
    enc.copy_texture_region(old->handle(), o.x0 - from.x0, o.y0 - from.y0, moved->handle(),
                            o.x0 - to.x0, o.y0 - to.y0, o.x1 - o.x0, o.y1 - o.y0);
  return moved;
}

namespace {

std::shared_ptr<Texture>& shown_texture(ViewComposite& cur, std::uint8_t slot) {
  return slot == 0 ? cur.image : slot == 1 ? cur.k_image : cur.display;
}

// The tiles written since write number `since`, each once; none when the log does not reach
// back that far or they cover most of the region (a whole copy is then as cheap).
std::optional<std::vector<raster::Rect>> written_since(const ViewComposite& cur,
                                                       std::uint64_t since) {
  // With `written_from` 10 and four entries, writes() is 14: a texture holding 12 writes needs
  // entries 2 and 3, one holding 14 needs none, and one holding 9 is too old. An empty list
  // therefore means up to date, while no list asks for a whole copy.
  if (since < cur.written_from || since > cur.writes()) return std::nullopt;
  std::vector<raster::Rect> out;
  std::uint64_t area = 0;
  const std::uint64_t whole = (cur.region.x1 - cur.region.x0) * (cur.region.y1 - cur.region.y0);
  for (std::size_t i = since - cur.written_from; i < cur.written.size(); ++i) {
    const raster::Rect& r = cur.written[i];
    if (std::find(out.begin(), out.end(), r) != out.end()) continue;
    area += (r.x1 - r.x0) * (r.y1 - r.y0);
    if (2 * area > whole) return std::nullopt;
    out.push_back(r);
  }
  return out;
}

}  // namespace

// Puts a texture nobody else holds into the slot before tiles are written, and sets the shared one
// aside. Returns true when the old picture was carried over, in which case the caller must submit
// the encoder before the tiles are composited; false when nothing was shared or the slot will be
// drawn in full.
bool unshare_texture(GpuContext& c, hal::CommandEncoder& enc, ViewComposite& cur, std::uint8_t slot,
                     bool full_redraw) {
  std::shared_ptr<Texture>& texture = shown_texture(cur, slot);
  // A count of 1 means the composite is the sole holder, so the texture can be written in place.
  if (!texture || texture.use_count() <= 1) return false;
  const std::uint64_t w = texture->width, h = texture->height;
  const Format f = texture->format;
  auto& replaced = cur.replaced;
  std::shared_ptr<Texture> fresh;
  std::optional<std::uint64_t> holds;  // the writes the taken texture holds, when it is the slot's
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    SetAside& r = replaced[i];
    const auto& t = r.texture;
    // A texture set aside is taken back once its other holders have let go of it and its size and
    // format fit.
    if (t.use_count() > 1 || t->width != w || t->height != h || t->format != f) continue;
    // The write number says something about the contents only for the same slot. A texture from
    // another slot fits in size but holds another picture, so it gets a whole copy.
    if (r.slot == slot) holds = r.writes;
    fresh = std::move(r.texture);
    r = std::move(replaced.back());
    replaced.pop_back();
    break;
  }
  if (!fresh) {
    std::optional<Texture> pooled =
        c.native ? c.take_host_texture(w, h, f) : c.take_texture(w, h, f);
    fresh = pooled ? std::make_shared<Texture>(std::move(*pooled)) : view_image(c, w, h, f);
  }
  const bool copied = !full_redraw;
  // A texture from the pool or newly made has no write number either, and also ends in a whole
  // copy.
  const auto tiles = copied && holds ? written_since(cur, *holds) : std::nullopt;
  if (tiles) {
    for (const raster::Rect& r : *tiles)
      enc.copy_texture_region(texture->handle(), r.x0 - cur.region.x0, r.y0 - cur.region.y0,
                              fresh->handle(), r.x0 - cur.region.x0, r.y0 - cur.region.y0,
                              r.x1 - r.x0, r.y1 - r.y0);
  } else if (copied) {
    enc.copy_texture_to_texture(texture->handle(), fresh->handle(), w, h);
  }
  // The reference `texture` is the slot itself, so the exchange installs the new texture and
  // yields the old one, which holds all writes up to now. It comes after the copies are recorded,
  // as they read from the old texture.
  replaced.push_back(SetAside{std::exchange(texture, std::move(fresh)), cur.writes(), slot});
  if (replaced.size() > SET_ASIDE_MOST) replaced.erase(replaced.begin());
  return copied;
}

// Makes copies of the shown textures ahead of need, so that a later unshare_texture finds one that
// lacks just the tiles written since. Returns true when copies were made and submitted; a device
// without native kernels, or a failure, gives false.
bool ready_spares(ViewState& state) {
  if (!state.current) return false;
  ViewComposite& cur = *state.current;
  // The copies of a shown texture set aside, and whether it wants one more in this round.
  const auto spares_of = [&](std::uint8_t slot) {
    const std::shared_ptr<Texture>& shown = shown_texture(cur, slot);
    return std::count_if(cur.replaced.begin(), cur.replaced.end(), [&](const SetAside& r) {
      return r.slot == slot && r.texture->width == shown->width &&
             r.texture->height == shown->height && r.texture->format == shown->format;
    });
  };
  // Tests the slot before counting, because spares_of reads the shown texture's size. In round 0 a
  // slot without a spare gets one, in round 1 a slot with at most one; the default round asks
  // whether any round would add one.
  const auto wanted = [&](std::uint8_t slot, std::ptrdiff_t round = SPARES_AHEAD - 1) {
    return shown_texture(cur, slot) && cur.replaced.size() < SET_ASIDE_MOST &&
           spares_of(slot) <= round;
  };
  if (!wanted(0) && !wanted(1) && !wanted(2)) return false;
  const auto r = guarded<bool>([&](const ContextRef& c) {
    if (!c->native) return false;
    auto enc = c->device->create_command_encoder();
    bool copied = false;
    // A copy for each shown texture first, then the second ones, while room is left.
    for (std::ptrdiff_t round = 0; round < SPARES_AHEAD; ++round)
      for (std::uint8_t slot = 0; slot < 3; ++slot) {
        if (!wanted(slot, round)) continue;
        const std::shared_ptr<Texture>& shown = shown_texture(cur, slot);
        auto fresh = view_image(*c, shown->width, shown->height, shown->format);
        enc.copy_texture_to_texture(shown->handle(), fresh->handle(), shown->width, shown->height);
        // The spare is a full copy of the present picture, so it is noted as holding every write
        // so far.
        cur.replaced.push_back(SetAside{std::move(fresh), cur.writes(), slot});
        copied = true;
      }
    if (copied) submit(*c, enc);
    return copied;
  });
  return r && *r;
}

std::expected<ViewPlan, GpuError> plan_view(ViewState& state, const document::DocumentContent& doc,
                                            std::uint64_t split_request) {
  if (!document::sizes_match(doc)) {
    hooks::log("GPU: a composite with images of another size than the document's");
    return std::unexpected(GpuError::Failed);
  }
  // A request past the end puts all layers in the lower part: 5 on a stack of 3 becomes 3. A split
  // of 1 would keep a base for a single layer, so it becomes 0, which means no base and no lower
  // tiles.
  std::uint64_t split = std::min<std::uint64_t>(split_request, doc.layers.size());
  if (split < 2) split = 0;
  return guarded<ViewPlan>(
      [&](const ContextRef& c) { return build_view_plan(state, doc, split, c); });
}

std::expected<ViewPlan, GpuError> build_view_plan(ViewState& s,
                                                  const document::DocumentContent& doc,
                                                  std::uint64_t split, const ContextRef& c) {
  const std::uint64_t W = doc.width, H = doc.height, D = c->max_texture_side;
  const std::size_t n = doc.layers.size();
  // Checked before anything is touched, so a refused document leaves the state and its generation
  // as they were.
  if (W == 0 || H == 0 || W > D || H > D) return std::unexpected(GpuError::TooLarge);
  // The changes are relative to the last build and are handed out once, so they have to end up in
  // the pending maps below.
  const auto changes = layer_changes(s, c, doc, split);
  trim_developed(doc, s.streaming);

  const bool cmyk = doc.mode == document::MODE_CMYK;
  auto lower_keys = layer_keys(doc.layers, 0, split, cmyk);
  auto upper_keys = layer_keys(doc.layers, split, n, cmyk);
  // Hidden layers count here as well, so adding the first scan or removing the last one starts a
  // new composite.
  const bool has_scan =
      std::any_of(doc.layers.begin(), doc.layers.end(), [](const document::Layer& l) {
        const auto* a = std::get_if<adjust::Adjustments>(&l.content);
        return l.scan.has_value() || (a && a->scan.has_value());
      });

  // Film layers read around each pixel: a tile's window reaches as far as the films of its half
  // need, and tiles start on the coarsest reduced grid, so that reduced blurs line up.
  std::uint64_t lower_reach = 0, upper_reach = 0, alignment = SMALLEST_ALIGNMENT;
  // Reaches add up, since a film reads what the films beneath it produced: two upper films
  // reaching 40 and 60 pixels need a margin of 100. The alignment is shared by both halves and
  // takes the largest reduction.
  for (const bool upper : {false, true})
    for (const auto& f : film_items(doc, upper ? split : 0, upper ? n : split)) {
      (upper ? upper_reach : lower_reach) += adjust::PreparedFilm::reach(f, W, H);
      alignment = std::max(alignment, adjust::PreparedFilm::reduction(f, W, H));
    }
  const std::uint64_t ts =
      view_tile_size(s.tile_size_override, lower_reach, upper_reach, alignment, D);
  const Grid grid{ts, ceil_div(W, ts), ceil_div(H, ts), W, H};
  const auto [region, lower_region] = view_regions(s.view_region, W, H, ts, upper_reach);

  // What the screen shows may be kept in half float; the base stays float because the upper
  // layers blend over it, and some blend modes would magnify its rounding.
  const Format shown = s.half_float && c->half_float ? Format::Rgba16Float : Format::Rgba32Float;
  // Which layer's grade selection the view shows is part of what the kept picture was made of:
  // showing or hiding it composites afresh.
  s.key_view = doc.grade_selection_layer;
  auto& cur = s.current;
  // The kept textures can be used when format, split, size, mode, space and tile grid all agree.
  // Missing maps also pass, as they stand for a composite with nothing pending.
  const bool reusable = cur && cur->image && cur->image->format == shown && cur->split == split &&
                        cur->width == W && cur->height == H && cur->mode == doc.mode &&
                        cur->space == doc.space && cur->key_view == s.key_view &&
                        cur->has_scan == has_scan && (!cur->maps || cur->maps->tile_size == ts);
  bool lower_full = true, upper_full = true;
  if (reusable) {
    // The view moved over the same document: the shared pixels are copied to textures for the new
    // regions. The old regions are needed for the copies and for `kept`, so they are replaced
    // last.
    if (cur->region != region || cur->lower_region != lower_region) {
      auto enc = c->device->create_command_encoder();
      for (auto* t : {&cur->base, &cur->base_k})
        if (*t) *t = move_texture(*c, enc, *t, cur->lower_region, lower_region);
      for (auto* t : {&cur->image, &cur->k_image, &cur->display})
        if (*t) *t = move_texture(*c, enc, *t, cur->region, region);
      submit(*c, enc);
      if (!cur->maps) {
        const std::vector<std::uint8_t> zeros(grid.count(), 0);
        cur->maps = TileMaps{zeros, zeros, zeros, ts};
      }
      const raster::Rect kept = overlap(cur->region, region),
                         kept_lower = overlap(cur->lower_region, lower_region);
      for (std::size_t i = 0; i < grid.count(); ++i) {
        const raster::Rect t = grid.tile(i);
        // A tile not wholly inside the kept part has missing pixels, so it is pending and its old
        // contents may not be shown. Tiles outside the new region are marked too, which keeps them
        // due for when the view reaches them.
        if (!rect_inside(t, kept)) {
          cur->maps->upper_pending[i] = 1;
          cur->maps->showable[i] = 0;
        }
        if (cur->base && !rect_inside(t, kept_lower)) cur->maps->lower_pending[i] = 1;
      }
      cur->region = region;
      cur->lower_region = lower_region;
      cur->redrawn = true;
      cur->forget_written();
    }
    lower_full = !LayerKey::list_eq(lower_keys, cur->lower_keys);
    // A full redraw of the base takes the upper part with it, because every upper tile is blended
    // over the base.
    upper_full = lower_full || !LayerKey::list_eq(upper_keys, cur->upper_keys);
  }
  // Points into the kept maps, which are replaced further down; everything read through it has to
  // be read before that.
  const TileMaps* earlier = reusable && cur->maps ? &*cur->maps : nullptr;

  std::vector<std::uint8_t> lower_map(grid.count(), 0);
  if (lower_full) {
    std::fill(lower_map.begin(), lower_map.end(), std::uint8_t(split > 0));
  } else {
    for (const auto& r : changed_rects(changes, 0, split, W, H))
      grid.mark(lower_map, r, lower_reach);
    // Tiles an earlier plan left undone stay pending, as their changes will not be reported a
    // second time.
    if (earlier && split > 0) or_into(lower_map, earlier->lower_pending);
  }
  // Holds the tiles this build's changes touch, apart from those merely left over, because
  // `showable` and `small_update` treat the two differently.
  std::vector<std::uint8_t> new_upper(grid.count(), 0);
  // Where each upper tile's composite can differ from the one shown, when that is less than
  // the tile (empty: the whole tile): only the upper layers' changes, each grown by the reach,
  // reach a tile that no lower change and no earlier plan marked. The screen draws again there.
  std::vector<raster::Rect> parts(grid.count());
  bool small_update = false;
  if (upper_full) {
    std::fill(new_upper.begin(), new_upper.end(), std::uint8_t{1});
  } else {
    // An upper tile's window reads the base up to the reach around it, so a changed lower tile
    // also marks its neighbours within that distance.
    for (std::size_t i = 0; i < grid.count(); ++i)
      if (lower_map[i]) grid.mark(new_upper, grid.tile(i), upper_reach);
    // For these tiles no smaller part is known: either the base under them changed, or an earlier
    // plan still owes them changes whose extent was not kept.
    std::vector<std::uint8_t> whole = new_upper;
    if (earlier) or_into(whole, earlier->upper_pending);
    for (const auto& r : changed_rects(changes, split, n, W, H)) {
      grid.mark(new_upper, r, upper_reach);
      const raster::Rect reached{r.x0 > upper_reach ? r.x0 - upper_reach : 0,
                                 r.y0 > upper_reach ? r.y0 - upper_reach : 0,
                                 std::min(W, r.x1 + upper_reach), std::min(H, r.y1 + upper_reach)};
      for (std::size_t i = 0; i < grid.count(); ++i) {
        if (whole[i]) continue;
        const raster::Rect o = overlap(reached, grid.tile(i));
        if (o.empty()) continue;
        raster::Rect& p = parts[i];
        // Several changes in one tile are joined into their bounding box: x 10 to 20 and 50 to 60
        // give 10 to 60.
        p = p.empty() ? o
                      : raster::Rect{std::min(p.x0, o.x0), std::min(p.y0, o.y0),
                                     std::max(p.x1, o.x1), std::max(p.y1, o.y1)};
      }
    }
    const auto marked =
        std::uint64_t(std::count(new_upper.begin(), new_upper.end(), std::uint8_t{1}));
    // Counts whole tiles, even those cut at the edge, and leaves out older pending ones: three
    // marked tiles of 512 are 786432 pixels.
    small_update = ts * ts * marked <= SMALL_UPDATE_PIXELS;
  }
  std::vector<std::uint8_t> upper_map = new_upper;
  if (earlier && !upper_full) or_into(upper_map, earlier->upper_pending);

  std::vector<std::uint8_t> showable(grid.count(), 0);
  for (std::size_t i = 0; i < grid.count(); ++i) {
    const bool fresh = new_upper[i];
    if (!earlier) {
      showable[i] = fresh && small_update;
      continue;
    }
    const bool old_pending = i < earlier->upper_pending.size() && earlier->upper_pending[i];
    const bool old_showable = i < earlier->showable.size() && earlier->showable[i];
    // A tile marked now may keep its old pixels on screen if the update is small and those pixels
    // were complete or already showable. A tile that was pending and not showable has no valid
    // picture, so a small edit does not make it showable. A tile left over from before keeps its
    // earlier answer while it is pending.
    showable[i] =
        fresh ? (!old_pending || old_showable) && small_update : old_showable && upper_map[i];
  }

  // While streaming, layers are merely tracked and windows are cut per tile, so there are no
  // whole-layer textures to bring back or give up.
  if (!s.streaming) {
    bool lower_needed = false;
    for (std::size_t i = 0; i < grid.count() && !lower_needed; ++i) {
      const raster::Rect t = grid.tile(i);
      // A pending lower tile outside the lower region does not call for the textures yet.
      lower_needed = lower_map[i] && !overlap(t, lower_region).empty();
    }
    if (split > 0 && lower_needed) {
      restore_lower_textures(s, *c, doc, split);
    } else {
      s.retire_lower_textures(doc.layers, split);
    }
  }

  // Starts over with new textures. Both maps are full in this case, so each tile is written before
  // it counts as done, and what the textures hold at first does not matter.
  if (!reusable) {
    ViewComposite v;
    v.key_view = s.key_view;
    v.mode = doc.mode;
    v.space = doc.space;
    v.has_scan = has_scan;
    if (split > 0) {
      v.base = region_texture(*c, lower_region);
      if (cmyk) v.base_k = region_texture(*c, lower_region);
    }
    v.image = region_texture(*c, region, shown);
    v.split = split;
    v.width = W;
    v.height = H;
    v.region = region;
    v.lower_region = lower_region;
    if (cmyk) v.k_image = region_texture(*c, region, shown);
    if (doc.mode != document::MODE_RGB) v.display = region_texture(*c, region, shown);
    cur = std::move(v);
  }
  {
    auto enc = c->device->create_command_encoder();
    bool copied = false;
    // The |= calls unshare_texture for every slot; a short-circuiting || would skip the remaining
    // slots after the first copy. The old picture is left out when every tile is redrawn, unless
    // the screen shows pending tiles with nothing beneath them.
    for (std::uint8_t slot = 0; slot < 3; ++slot)
      copied |= unshare_texture(*c, enc, *cur, slot, upper_full && !s.keep_shown);
    if (copied) submit(*c, enc);
  }
  // Drawn in full, the image is new to the screen as a whole.
  if (upper_full) cur->redrawn = true;
  // The marks are stored before any tile is composited, so a build that comes while this plan is
  // unfinished still finds the remaining work.
  cur->maps = TileMaps{lower_map, upper_map, showable, ts};
  cur->lower_keys = lower_keys;
  cur->upper_keys = upper_keys;
  s.tiles_done = 0;

  ViewPlan plan;
  // Lower tiles are queued first, since the upper tiles read the base they fill.
  if (split > 0)
    for (std::size_t i = 0; i < grid.count(); ++i)
      if (lower_map[i]) plan.queue.push_back({LOWER, i});
  for (std::size_t i = 0; i < grid.count(); ++i)
    if (upper_map[i]) plan.queue.push_back({UPPER, i});
  plan.generation = ++s.view_generation;
  plan.source = doc;
  plan.lower_keys = std::move(lower_keys);
  plan.upper_keys = std::move(upper_keys);
  plan.showable = std::move(showable);
  plan.split = split;
  plan.tile_size = ts;
  plan.columns = grid.columns;
  plan.alignment = alignment;
  plan.lower_reach = lower_reach;
  plan.upper_reach = upper_reach;
  plan.device = c;
  // Until prioritize sets them, both group ends lie at the end of the queue.
  plan.first_group_end = plan.second_group_end = plan.queue.size();
  plan.small_update = small_update;
  plan.parts = std::move(parts);
  return plan;
}

}  // namespace gpu::composite
