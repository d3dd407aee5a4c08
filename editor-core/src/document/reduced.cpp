// The reduced working copy of a document (declared in document.hpp).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "document/build.hpp"
#include "document/mod.hpp"
#include "num.hpp"
#include "reduced.hpp"

namespace document {

namespace {

template <class T>
bool has_size(const raster::Raster<T>& r, std::uint64_t w, std::uint64_t h) {
  return r.width() == w && r.height() == h;
}

// Whether the twin has pixels, mask and K plane exactly where the layer has them, each of the
// reduced size.
bool twin_fits(const Layer& f, const Layer& t, std::uint64_t w, std::uint64_t h) {
  if (f.is_pixels() != t.is_pixels() || f.mask.has_value() != t.mask.has_value() ||
      f.k_plane.has_value() != t.k_plane.has_value())
    return false;
  if (t.pixels() && !has_size(*t.pixels(), w, h)) return false;
  if (t.mask && !has_size(*t.mask, w, h)) return false;
  return !t.k_plane || has_size(*t.k_plane, w, h);
}

// Slots whose tile is not the recorded one.
template <class T>
std::vector<std::size_t> changed_slots(const raster::Raster<T>& now,
                                       const std::vector<raster::Tile<T>>& recorded) {
  // The record is indexed by slot, so it must have as many entries as the raster has slots; derive
  // checks this before calling.
  std::vector<std::size_t> out;
  for (std::size_t s = 0; s < now.slot_count(); ++s)
    if (now.tile_handle(s) != recorded[s]) out.push_back(s);
  return out;
}

// What a derivation gave: the reduced raster and whether it was made anew.
template <class T>
struct Derived {
  raster::Raster<T> raster;
  bool made = true;
};

// The reduced form of a full-size raster, reusing or patching the twin's when the record allows.
// `whole` makes it whole; `patch` rescales some rectangles into a copy of the twin's.
template <class T, class Whole, class Patch>
Derived<T> derive(const raster::Raster<T>& full, const raster::Raster<T>* twin,
                  const std::optional<std::vector<raster::Tile<T>>>* recorded, std::uint64_t w,
                  std::uint64_t h, Whole&& whole, Patch&& patch, bool& whole_made) {
  whole_made = false;
  // A raster that already has the reduced size is shared as it is, and whole_made stays false.
  if (has_size(full, w, h)) return {full, true};
  if (twin && has_size(*twin, w, h) && recorded && *recorded &&
      (*recorded)->size() == full.slot_count()) {
    const std::vector<std::size_t> changed = changed_slots(full, **recorded);
    if (changed.empty()) return {*twin, false};
    // Patching is used while at most a quarter of the slots changed: of 100 slots, 25 are patched,
    // while 26 make the raster whole again.
    if (4 * changed.size() <= full.slot_count()) {
      const std::vector<raster::Rect> rects = reduced::changed_rects(changed, full, **recorded);
      // Changed tile handles that yield no rectangles leave the twin's raster valid, so it counts
      // as not made.
      if (rects.empty()) return {*twin, false};
      // The patch goes into a copy, because the twin still belongs to the current reduced
      // document.
      raster::Raster<T> out = *twin;
      patch(out, full, rects);
      return {std::move(out), true};
    }
  }
  whole_made = true;
  return {whole(full), true};
}

// The pointer leads into the given vector and holds only until that vector is changed or replaced.
const Layer* find_layer(const std::vector<Layer>& layers,
                        const std::unordered_map<std::uint64_t, std::size_t>& at,
                        std::uint64_t id) {
  const auto it = at.find(id);
  return it == at.end() ? nullptr : &layers[it->second];
}

}  // namespace

// A raster the layer lacks leaves its list unset, so gaining or losing a mask or K plane also
// makes two lists differ.
TileLists tile_lists(const Layer& l) {
  TileLists t;
  if (const auto* px = l.pixels()) t.pixels = px->tile_handles();
  if (l.mask) t.mask = l.mask->tile_handles();
  if (l.k_plane) t.k_plane = l.k_plane->tile_handles();
  return t;
}

// Brings the reduced copy in line with the full document, layer by layer. Tile handles are
// compared with those recorded in tile_baseline at the last pass: equal handles mean the twin's
// rasters still hold, others are patched or scaled again. The baseline must therefore describe the
// reduced copy as it stands, and it is replaced together with the layers.
void refresh_reduced(Document& doc) {
  const DocumentContent& full = doc.content;
  const reduced::Size size = reduced::fit(full.width, full.height, doc.reduced_limit);
  DocumentContent& red = doc.reduced;
  // A change of size, scale, mode or colour space leaves no twin raster usable, so everything is
  // rebuilt, the selection included.
  if (size.width != red.width || size.height != red.height || red.mode != full.mode ||
      red.space != full.space || size.scale != red.scale) {
    rescale_reduced(doc);
    return;
  }
  const std::uint64_t w = size.width, h = size.height;
  const reduced::Downscalers down = reduced::downscalers();

  std::vector<std::uint64_t> old_ids;
  std::unordered_map<std::uint64_t, std::size_t> twin_at;
  for (std::size_t i = 0; i < red.layers.size(); ++i) {
    old_ids.push_back(red.layers[i].id);
    twin_at.try_emplace(red.layers[i].id, i);
  }
  // Each record is taken out as its layer is met; what remains belongs to layers that are gone and
  // is dropped with this map.
  std::unordered_map<std::uint64_t, TileRecord> old_map = std::move(doc.tile_baseline);
  std::unordered_map<std::uint64_t, TileRecord> new_map;
  new_map.reserve(full.layers.size());
  std::vector<Layer> layers;
  layers.reserve(full.layers.size());
  std::unordered_map<std::uint64_t, std::size_t> made_at;  // reduced layers of this pass, by id
  bool made = false;

  for (const Layer& f : full.layers) {
    // This points into the old reduced stack, which is why red.layers is not replaced until the
    // loop is over.
    const Layer* t = find_layer(red.layers, twin_at, f.id);
    std::optional<TileRecord> rec;
    if (auto it = old_map.find(f.id); it != old_map.end()) {
      rec = std::move(it->second);
      old_map.erase(it);
    }
    TileLists now = tile_lists(f);
    // The copy brings the layer's current properties along; its full-size rasters are exchanged
    // for reduced ones below.
    Layer l = f;
    bool reused_raw = false;

    if (rec && t && now == rec->full && twin_fits(f, *t, w, h)) {
      // Unchanged pixels: the properties come from the full layer, the rasters from the twin.
      if (auto* px = l.pixels()) *px = *t->pixels();
      l.mask = t->mask;
      l.k_plane = t->k_plane;
      reused_raw = t->raw.has_value();
      // The key goes with the twin's pixels, which may have been developed at the reduced size
      // apart from the full ones.
      if (l.raw && reused_raw) l.raw->key = t->raw->key;
      new_map.insert_or_assign(f.id, std::move(*rec));
    } else {
      const TileRecord* dup = nullptr;
      // A layer with no record, such as a fresh duplicate, may share all its tiles with a layer
      // already handled in this pass; that layer's reduced rasters are then taken over without
      // scaling.
      if (!rec)
        for (const auto& [id, r] : new_map)
          if (now == r.full && made_at.contains(id)) {
            dup = &r;
            const Layer& src = layers[made_at.at(id)];
            if (auto* px = l.pixels()) *px = *src.pixels();
            l.mask = src.mask;
            l.k_plane = src.k_plane;
            break;
          }
      if (!dup) {
        made = true;
        // A raw layer developed at the reduced size keeps those pixels while its settings hold.
        const bool raw_reuse =
            f.is_pixels() && f.raw && t && t->pixels() && has_size(*t->pixels(), w, h) && t->raw &&
            t->raw->develop == f.raw->develop &&
            develop_key(*f.raw, full.mode, full.space, w, h) == std::optional(t->raw->key);
        if (auto* px = l.pixels()) {
          if (raw_reuse) {
            *px = *t->pixels();
            reused_raw = true;
            l.raw->key = t->raw->key;
          } else {
            const bool cacheable = !f.raw;
            bool whole_made = false;
            Derived<raster::Rgba16> d = derive(
                *f.pixels(), t ? t->pixels() : nullptr, rec ? &rec->full.pixels : nullptr, w, h,
                [&](const raster::Rgba16Raster& r) { return reduced::scaled(r, w, h); },
                down.rescale_rects, whole_made);
            // The older pair is stored only if the twin still has exactly the tiles recorded as
            // reduced from the old full tiles. Otherwise the cache would link those full tiles to
            // a different picture.
            if (whole_made && cacheable && !has_size(*f.pixels(), w, h)) {
              // Remember the previous state too, so that an undo finds its reduced raster.
              if (rec && rec->full.pixels && rec->reduced.pixels && t && t->pixels() &&
                  t->pixels()->tile_handles() == *rec->reduced.pixels)
                reduced_cache::insert(*rec->full.pixels, w, h, *t->pixels());
              // This must come before the raster is moved into the layer and the tile list into
              // the record.
              reduced_cache::insert(*now.pixels, w, h, d.raster);
            }
            *px = std::move(d.raster);
          }
        }
        // Masks and K planes are not put in the cache here, so the flag derive sets for them is
        // ignored.
        bool unused = false;
        if (f.mask) {
          l.mask =
              derive(
                  *f.mask, t && t->mask ? &*t->mask : nullptr, rec ? &rec->full.mask : nullptr, w,
                  h, [&](const raster::MaskRaster& m) { return down.resized_mask(m, w, h); },
                  down.rescale_mask_rects, unused)
                  .raster;
        }
        if (f.k_plane) {
          l.k_plane = derive(
                          *f.k_plane, t && t->k_plane ? &*t->k_plane : nullptr,
                          rec ? &rec->full.k_plane : nullptr, w, h,
                          [&](const raster::Rgba16Raster& k) { return reduced::scaled(k, w, h); },
                          down.rescale_rects, unused)
                          .raster;
        }
      }
      // The reduced tiles are recorded as well, so the next pass can tell whether the twin is
      // still what was derived from these full tiles.
      new_map.insert_or_assign(f.id, TileRecord{std::move(now), tile_lists(l)});
    }
    if (l.raw && !reused_raw) {
      const auto full_key = develop_key(*f.raw, full.mode, full.space, full.width, full.height);
      // The develop key depends on the size, so the full layer's key cannot simply be carried
      // over. Only if the full pixels count as developed with their present settings do the scaled
      // ones get the key for the reduced size; otherwise the copied key stays, so stale pixels are
      // not marked as current.
      if (f.raw->key == NO_DEVELOP_KEY || (full_key && f.raw->key == *full_key))
        l.raw->key = develop_key(*f.raw, full.mode, full.space, w, h).value_or(l.raw->key);
    }
    // The index is taken before the push, so it is the position the layer is about to get.
    made_at.insert_or_assign(l.id, layers.size());
    layers.push_back(std::move(l));
  }
  red.layers = std::move(layers);
  doc.tile_baseline = std::move(new_map);

  // Channels: names only while every channel still has the tiles it was reduced from.
  bool channels_same = full.channels.size() == doc.channel_baseline.size() &&
                       full.channels.size() == red.channels.size();
  // The counts were compared first, which keeps the index inside both the baseline and the reduced
  // channels.
  for (std::size_t i = 0; channels_same && i < full.channels.size(); ++i)
    channels_same = full.channels[i].coverage.tile_handles() == doc.channel_baseline[i];
  if (channels_same) {
    for (std::size_t i = 0; i < full.channels.size(); ++i)
      red.channels[i].name = full.channels[i].name;
  } else {
    // One differing channel rebuilds them all; both lists are refilled in the same order because
    // they are matched by index.
    red.channels.clear();
    doc.channel_baseline.clear();
    for (const Channel& ch : full.channels) {
      red.channels.push_back(Channel{ch.name, has_size(ch.coverage, w, h)
                                                  ? ch.coverage
                                                  : down.resized_mask(ch.coverage, w, h)});
      doc.channel_baseline.push_back(ch.coverage.tile_handles());
    }
    made = true;
  }
  red.active = full.active;
  red.next_layer_id = full.next_layer_id;
  red.resources = full.resources;
  red.perspective = full.perspective;
  // An undo puts back the full stack's matte choice; a reduced copy that kept its own would show
  // a layer's selection matte, or feed it to the grading window's pick, for a layer that no longer
  // shows one (or, once a new layer takes the id, one that never did).
  if (red.grade_selection_layer != full.grade_selection_layer) {
    red.grade_selection_layer = full.grade_selection_layer;
    made = true;
  }

  std::vector<std::uint64_t> new_ids;
  for (const Layer& l : red.layers) new_ids.push_back(l.id);
  // Removing or reordering layers makes no raster, so the ordered ids are compared too.
  if (made || new_ids != old_ids) {
    doc.view_dirty = true;
    doc.changed = true;
  }
}

std::optional<raster::Window> reduced_view_window(const Document& d) {
  const ViewRecord& v = d.view;
  const float k = d.reduced.scale;
  // Written as negated comparisons so that a NaN zoom or scale is turned away along with zero and
  // negative ones.
  if (!v.visible || !(v.zoom > 0.0f) || !(k > 0.0f)) return std::nullopt;
  // With a scale of 0.5 and a zoom of 0.125 the ratio is 4, times the root of two about 5.66, so 5
  // is passed to window_step.
  const std::uint64_t step = raster::window_step(
      num::sat_cast<std::uint64_t>(std::floor(k / v.zoom * std::numbers::sqrt2_v<float>)));
  // Start edges go down and end edges up to a multiple of the step, so the window covers the
  // visible part. At scale 0.5 and step 4, a start of 100 becomes 50 and then 48, and an end of
  // 101 becomes 51 and then 52, unless the image ends sooner.
  const auto lo = [&](std::uint64_t e) {
    return num::sat_cast<std::uint64_t>(std::floor(static_cast<float>(e) * k)) / step * step;
  };
  const auto hi = [&](std::uint64_t e, std::uint64_t n) {
    const std::uint64_t u = num::sat_cast<std::uint64_t>(std::ceil(static_cast<float>(e) * k));
    return std::min(n, (u + step - 1) / step * step);
  };
  const raster::Rect& r = v.visible_rect;
  return raster::Window{{lo(r.x0), lo(r.y0), hi(r.x1, d.reduced.width), hi(r.y1, d.reduced.height)},
                        step};
}

void rescale_reduced(Document& doc) {
  doc.reduced = scaled_to_fit(doc.content, doc.reduced_limit);
  doc.reduced.active = doc.content.active;
  // The baseline has to be taken after the new reduced copy is in place, since it records that
  // copy's tiles.
  layer_tile_changes(doc);
  if (doc.selection) rebuild_reduced_selection(doc);
  doc.view_dirty = true;
  doc.changed = true;
}

// Records the present tiles of both stacks as belonging together, without comparing any pixels. It
// is only right to call it while the reduced copy matches the content, because the next refresh
// will take every recorded tile as already reduced.
void layer_tile_changes(Document& doc) {
  std::unordered_map<std::uint64_t, TileRecord> map;
  map.reserve(doc.content.layers.size());
  std::unordered_map<std::uint64_t, std::size_t> at;
  for (std::size_t i = 0; i < doc.reduced.layers.size(); ++i)
    at.try_emplace(doc.reduced.layers[i].id, i);
  for (const Layer& f : doc.content.layers) {
    // A layer without a twin gets an empty reduced list; the next refresh finds no twin for it and
    // makes its rasters.
    const Layer* r = find_layer(doc.reduced.layers, at, f.id);
    map.insert_or_assign(f.id, TileRecord{tile_lists(f), r ? tile_lists(*r) : TileLists{}});
  }
  doc.tile_baseline = std::move(map);
  doc.channel_baseline.clear();
  for (const Channel& ch : doc.content.channels)
    doc.channel_baseline.push_back(ch.coverage.tile_handles());
}

}  // namespace document
