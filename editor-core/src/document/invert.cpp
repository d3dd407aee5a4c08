/*
 * Inverts a channel, a layer mask or layer pixels while touching as few tiles as it can. invert
 * picks the target in the order that invert_plan uses, then hands its raster to invert_raster with
 * two kernels: one for whole tiles and one for a single weighted value. Whole tiles are worked out
 * once per distinct tile and shared again, and partly selected tiles go value by value through
 * invert_weighted. A target with colour lanes and a K plane runs through invert_raster twice.
 */
#include "document/invert.hpp"

#include <algorithm>
#include <unordered_map>

#include "job.hpp"
#include "num.hpp"
#include "raster/invert.hpp"

namespace document {

namespace {

// The distinct tiles among some slots, each with the slots that hold it.
template <class T>
struct Distinct {
  std::vector<raster::Tile<T>> tiles;
  // Runs parallel to tiles: slots[i] lists the slots that hold tiles[i].
  std::vector<std::vector<std::size_t>> slots;
};

template <class T>
Distinct<T> distinct_tiles(const raster::Raster<T>& r, std::span<const std::size_t> slots) {
  Distinct<T> d;
  std::unordered_map<std::uint64_t, std::size_t> at;
  for (std::size_t s : slots) {
    // The map gives each tile id its index in d.tiles. Slots 0, 1, 2 holding tiles A, B, A give
    // tiles {A, B} and slots {{0, 2}, {1}}.
    const auto [it, fresh] = at.try_emplace(r.tile_id(s), d.tiles.size());
    if (fresh) {
      d.tiles.push_back(r.tile_handle(s));
      d.slots.emplace_back();
    }
    d.slots[it->second].push_back(s);
  }
  return d;
}

std::vector<std::size_t> all_slots(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Runs the whole-tile kernel over the distinct tiles of `slots` and puts each changed tile into
// every slot that shared it.
template <class T, class Whole>
void invert_whole(raster::Raster<T>& target, std::span<const std::size_t> slots, Whole&& whole) {
  const Distinct<T> d = distinct_tiles(target, slots);
  // Results are matched to tiles by index, so the kernel must keep their order. An empty result
  // marks an unchanged tile, whose slots are left alone.
  auto results = whole(std::span<const raster::Tile<T>>(d.tiles));
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i])
      for (std::size_t s : d.slots[i]) target.set_tile(s, *results[i]);
}

// Weighted step over covered values of one slot, the tile made unique at the first change.
template <class T, class Step, class Cover>
void invert_weighted(raster::Raster<T>& target, std::size_t slot, const raster::Rect& part,
                     Cover&& cover, Step&& step) {
  T* out = nullptr;  // the unique tile once a value changes
  bool owned = false;
  const auto& in = target.tile(slot);
  for (std::uint64_t y = part.y0; y < part.y1; ++y)
    for (std::uint64_t x = part.x0; x < part.x1; ++x) {
      const std::uint16_t c = cover(x, y);
      if (c == 0) continue;
      const std::size_t i = raster::Raster<T>::index_in_tile(x, y);
      // Once the tile is unique, reads go through `out`, because `in` was bound before tile_mut
      // and need not be the slot's current tile.
      const T v = owned ? out[i] : in[i];
      // The cap keeps the weight from exceeding 1, so a step never goes past a full inversion.
      const T r = step(v, std::min(num::widen16(c), 1.0f));
      // Equal values are skipped before tile_mut is reached, so a tile in which nothing changes is
      // never made unique.
      if (raster::Raster<T>::same_value(r, v)) continue;
      if (!owned) {
        out = target.tile_mut(slot).data();
        owned = true;
      }
      out[i] = r;
    }
}

// The tile strategy shared by every target: whole tiles without a selection, classified
// selection tiles with one of the target's size, the overlap with one of another size.
template <class T, class Whole, class Step>
void invert_raster(raster::Raster<T>& target, const std::optional<raster::MaskRaster>& selection,
                   Whole&& whole, Step&& step) {
  if (!selection) {
    const auto slots = all_slots(target.slot_count());
    invert_whole(target, slots, [&](auto tiles) { return whole(tiles, true); });
    return;
  }
  const raster::MaskRaster sel = *selection;  // a shared snapshot of the selection's tiles
  if (sel.width() == target.width() && sel.height() == target.height()) {
    // Equal sizes mean equal tile grids, so a slot number of the selection names the same area in
    // the target. Each distinct selection tile is classified once and its class then applies to
    // all its slots.
    const Distinct<std::uint16_t> d = distinct_tiles(sel, all_slots(sel.slot_count()));
    const std::vector<std::uint8_t> cls = raster::classify_tiles(d.tiles);
    std::vector<std::size_t> inside, partial;
    // With distinct tile 0 inside at slots {0, 2} and tile 1 partial at slot {1}, slots 0 and 2
    // are inverted whole and slot 1 by weight. Slots of outside tiles land in neither list.
    for (std::size_t i = 0; i < cls.size(); ++i) {
      auto& to = cls[i] == raster::TILE_INSIDE ? inside : partial;
      if (cls[i] != raster::TILE_OUTSIDE) to.insert(to.end(), d.slots[i].begin(), d.slots[i].end());
    }
    invert_whole(target, inside, [&](auto tiles) { return whole(tiles, false); });
    // Each slot belongs to one distinct tile and so occurs once in partial; no two workers write
    // the same slot.
    job::parallel_for(partial.size(), [&](std::size_t n) {
      const std::size_t s = partial[n];
      const auto& cover = sel.tile(s);
      const raster::Rect part{target.slot_x0(s), target.slot_y0(s),
                              target.slot_x0(s) + raster::TILE, target.slot_y0(s) + raster::TILE};
      invert_weighted(
          target, s, part,
          [&](std::uint64_t x, std::uint64_t y) {
            return cover[raster::MaskRaster::index_in_tile(x, y)];
          },
          step);
    });
    return;
  }
  // The selection is laid on the target's top left corner, and what lies beyond the overlap stays
  // as it is. A 300x200 target with a 200x400 selection gives a 200x200 overlap.
  const raster::Rect overlap{0, 0, std::min(sel.width(), target.width()),
                             std::min(sel.height(), target.height())};
  const std::vector<std::size_t> slots = target.tiles_in_rect(overlap);
  job::parallel_for(slots.size(), [&](std::size_t n) {
    const std::size_t s = slots[n];
    // Clipped to the overlap because sel.get takes raster coordinates, and the selection has no
    // values past its own size.
    const raster::Rect part{target.slot_x0(s), target.slot_y0(s),
                            std::min(target.slot_x0(s) + raster::TILE, overlap.x1),
                            std::min(target.slot_y0(s) + raster::TILE, overlap.y1)};
    invert_weighted(
        target, s, part, [&](std::uint64_t x, std::uint64_t y) { return sel.get(x, y); }, step);
  });
}

void invert_mask_raster(raster::MaskRaster& m, const std::optional<raster::MaskRaster>& selection) {
  invert_raster(
      m, selection, [](auto tiles, bool poll) { return raster::invert_mask_tiles(tiles, poll); },
      [](std::uint16_t v, float w) { return raster::invert_value(v, w); });
}

bool channel_target(const Document& doc, bool to_channel, std::uint64_t index) {
  // An index past the channel list counts as no channel request: with two channels, index 2 falls
  // through to the active layer.
  return to_channel && index < doc.content.channels.size();
}

std::string_view no_mask_toast(const Layer& l) {
  return l.is_group() ? "opt.group.nomask" : "opt.adjustment.nomask";
}

}  // namespace

InvertPlan invert_plan(const Document& doc, bool to_channel, std::uint64_t index) {
  // A channel is chosen before the active layer is looked at, so it can be inverted without one.
  // Mask editing in turn comes before the RAW test, so a RAW layer's mask can be inverted though
  // its pixels are refused.
  if (channel_target(doc, to_channel, index)) return {"h.invert.channel", {}};
  const Layer* a = doc.content.active_layer();
  if (!a) return {};
  if (doc.editing_mask)
    return a->mask ? InvertPlan{"h.invert.mask", {}} : InvertPlan{{}, no_mask_toast(*a)};
  if (a->raw) return {{}, "invert.raw"};
  if (a->is_pixels()) return {"h.invert", {}};
  return {{}, no_mask_toast(*a)};
}

InvertOutcome invert(Document& doc, bool to_channel, std::uint64_t index,
                     std::uint32_t channel_flags, const WindowRenderer& render) {
  DocumentContent& c = doc.content;
  const std::optional<raster::MaskRaster>& sel = doc.selection_mask;
  Inverted done;
  if (channel_target(doc, to_channel, index)) {
    invert_mask_raster(c.channels[index].coverage, sel);
    done = {InvertTarget::Channel, index};
  } else {
    Layer* a = c.active_layer();
    if (!a) return std::unexpected(InvertRefusal::NoLayer);
    if (doc.editing_mask) {
      if (!a->mask) return std::unexpected(InvertRefusal::NotApplicable);
      done = {InvertTarget::Mask, a->id};
      // Flipping the flag keeps the window as an editable shape. This works only without a
      // selection, since the flag turns the whole window and cannot carry partial weights.
      // set_windows raises the dirty flags itself, hence the early return.
      if (!sel && a->windows.size() == 1 && render) {
        std::vector<gradmask::MaskWindow> windows = a->windows;
        windows[0].inverted = !windows[0].inverted;
        set_windows(doc, std::move(windows), true, render);
        return done;
      }
      // From here the mask values are changed directly and the windows no longer describe them;
      // kept, they would bring back the old mask when next rendered.
      a->windows.clear();
      invert_mask_raster(*a->mask, sel);
    } else {
      if (a->raw) return std::unexpected(InvertRefusal::RawLayer);
      raster::Rgba16Raster* px = a->pixels();
      if (!px) return std::unexpected(InvertRefusal::NotApplicable);
      done = {InvertTarget::Pixels, a->id};
      const bool lab = c.mode == MODE_LAB;
      if (raster::lane_flagged(channel_flags, 0) || raster::lane_flagged(channel_flags, 1) ||
          raster::lane_flagged(channel_flags, 2))
        invert_raster(
            *px, sel,
            [&](auto tiles, bool poll) {
              return raster::invert_colour_tiles(tiles, lab, channel_flags, poll);
            },
            [&](const raster::Rgba16& p, float w) {
              return raster::invert_pixel(p, lab, channel_flags, w);
            });
      // The fourth flag counts only in CMYK. A missing K plane is created first, which succeeds
      // because the layer is known to have pixels here.
      if (raster::lane_flagged(channel_flags, 3) && c.mode == MODE_CMYK) {
        if (!a->k_plane) a->ensure_k_plane();
        invert_raster(
            *a->k_plane, sel,
            [](auto tiles, bool poll) { return raster::invert_all_lanes_tiles(tiles, poll); },
            [](const raster::Rgba16& p, float w) { return raster::invert_pixel_all(p, w); });
      }
    }
  }
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
  return done;
}

}  // namespace document
