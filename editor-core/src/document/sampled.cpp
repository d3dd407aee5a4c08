#include "document/sampled.hpp"

#include <algorithm>

#include "hash.hpp"
#include "job.hpp"

namespace document {

namespace {

std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) {
  return n / d + (n % d != 0 ? 1 : 0);
}

// Whether every source tile the out slot's blocks read is the one `was` held in its slot.
template <class T>
bool same_sources(const raster::Raster<T>& src, const raster::Raster<T>& was, std::uint64_t tx,
                  std::uint64_t ty, std::uint64_t step) {
  const std::uint64_t c1 = std::min(src.tiles_x(), (tx + 1) * step),
                      r1 = std::min(src.tiles_y(), (ty + 1) * step);
  for (std::uint64_t r = ty * step; r < r1; ++r)
    for (std::uint64_t c = tx * step; c < c1; ++c) {
      const std::size_t slot = r * src.tiles_x() + c;
      if (src.tile_id(slot) != was.tile_id(slot)) return false;
    }
  return true;
}

// One element a step x step block of `src`, the block's centre held inside the raster; slots
// whose source tiles are those of `was_src` share `was_out`'s tile. `parallel`: the tiles on the
// job pool.
template <class T>
raster::Raster<T> sample_raster(const raster::Raster<T>& src, std::uint64_t step,
                                const raster::Raster<T>* was_src, const raster::Raster<T>* was_out,
                                bool parallel = false) {
  const std::uint64_t W = src.width(), H = src.height();
  const std::uint64_t w = ceil_div(W, step), h = ceil_div(H, step);
  // The sample has a step squared fewer elements than a raster that exists already.
  raster::Raster<T> out = raster::Raster<T>::make(w, h, T{}).value();
  if (w == 0 || h == 0) return out;
  const bool reuse = was_src && was_out && was_src->width() == W && was_src->height() == H &&
                     was_out->width() == w && was_out->height() == h;
  const std::uint64_t half = step / 2;
  // Each call writes its own slot only.
  const auto sample_tile = [&](std::size_t slot) {
    const std::uint64_t ox0 = out.slot_x0(slot), oy0 = out.slot_y0(slot);
    if (reuse && same_sources(src, *was_src, ox0 / raster::TILE, oy0 / raster::TILE, step)) {
      out.set_tile_handle(slot, was_out->tile_handle(slot));
      return;
    }
    const std::uint64_t cols = std::min<std::uint64_t>(raster::TILE, w - ox0),
                        rows = std::min<std::uint64_t>(raster::TILE, h - oy0);
    auto tile = raster::TileWriter<T>::for_overwrite_within(cols, rows);
    T* dst = tile.elems().data();
    for (std::uint64_t r = 0; r < rows; ++r, dst += raster::TILE) {
      const std::uint64_t sy = std::min((oy0 + r) * step + half, H - 1);
      // A run of samples a source tile, each `step` on from the one before; the last block
      // of a row may end before its centre, which is then held at the row's last pixel.
      std::uint64_t c = 0;
      while (c < cols) {
        const std::uint64_t sx = std::min((ox0 + c) * step + half, W - 1);
        const T* line =
            src.tile(src.slot_of(sx, sy)).elems().data() + ((sy & 255) << 8) + (sx & 255);
        const std::uint64_t end = std::min((sx | 255) + 1, W);
        const std::uint64_t n = std::min(cols - c, (end - sx + step - 1) / step);
        for (std::uint64_t k = 0; k < n; ++k) dst[c + k] = line[k * step];
        c += n;
      }
    }
    out.set_tile(slot, std::move(tile));
  };
  if (parallel)
    job::parallel_for(out.slot_count(), sample_tile);
  else
    for (std::size_t slot = 0; slot < out.slot_count(); ++slot) sample_tile(slot);
  return out;
}

template <class T>
const raster::Raster<T>* held(const std::optional<raster::Raster<T>>& r) {
  return r ? &*r : nullptr;
}

// A layer's earlier rasters and their sample, kept with an earlier sample of the copy; none of
// them where there is no such plane.
struct Earlier {
  const raster::Rgba16Raster *pixels_from = nullptr, *pixels = nullptr;
  const raster::Rgba16Raster *k_plane_from = nullptr, *k_plane = nullptr;
  const raster::MaskRaster *mask_from = nullptr, *mask = nullptr;
};

// Whether the layer composites pixel by pixel at any size: the sample then composites as the
// copy's pixels at the block centres do. A raw layer composites its developed pixels.
bool samples_alike(const Layer& l) {
  const auto* a = std::get_if<adjust::Adjustments>(&l.content);
  return l.windows.empty() && !l.scan && !(a && (a->scan || a->film.stock));
}

std::uint64_t layer_key(const Layer& l) {
  hash::SipHasher13 h;
  h.write_u64(l.id);
  if (const auto* px = l.pixels()) h.write_u64(px->content_key());
  if (l.mask) h.write_u64(l.mask->content_key());
  if (l.k_plane) h.write_u64(l.k_plane->content_key());
  return h.finish();
}

}  // namespace

std::optional<SampledCopy> sample_copy(const DocumentContent& copy, std::uint64_t step,
                                       const SampledCopy* was, bool parallel) {
  if (step < 2 || step > raster::MAX_WINDOW_STEP) return std::nullopt;
  if (!std::all_of(copy.layers.begin(), copy.layers.end(), samples_alike)) return std::nullopt;
  if (was && (was->step != step || was->source.layers.size() != was->content.layers.size()))
    was = nullptr;
  SampledCopy out;
  out.step = step;
  out.source = copy;
  DocumentContent& c = out.content;
  c.resources = copy.resources;
  c.width = ceil_div(copy.width, step);
  c.height = ceil_div(copy.height, step);
  c.active = copy.active;
  c.next_layer_id = copy.next_layer_id;
  c.perspective = copy.perspective;
  c.space = copy.space;
  c.mode = copy.mode;
  c.scale = copy.scale / static_cast<float>(step);
  c.grade_selection_layer = copy.grade_selection_layer;
  c.layers.reserve(copy.layers.size());
  for (std::size_t i = 0; i < copy.layers.size(); ++i) {
    const Layer& l = copy.layers[i];
    Earlier e;
    if (was) {
      // The layer of the same id in the last sample's source, where it usually is.
      std::size_t j = i;
      if (j >= was->source.layers.size() || was->source.layers[j].id != l.id)
        for (j = 0; j < was->source.layers.size() && was->source.layers[j].id != l.id; ++j) {
        }
      if (j < was->source.layers.size()) {
        const Layer &ws = was->source.layers[j], &wo = was->content.layers[j];
        e = {ws.pixels(),      wo.pixels(),   held(ws.k_plane),
             held(wo.k_plane), held(ws.mask), held(wo.mask)};
      }
    }
    Layer s = l;
    // The sample is only looked at: nothing develops it.
    s.raw.reset();
    if (const auto* px = l.pixels())
      *s.pixels() = sample_raster(*px, step, e.pixels_from, e.pixels, parallel);
    if (l.mask) s.mask = sample_raster(*l.mask, step, e.mask_from, e.mask, parallel);
    if (l.k_plane) s.k_plane = sample_raster(*l.k_plane, step, e.k_plane_from, e.k_plane, parallel);
    c.layers.push_back(std::move(s));
  }
  return out;
}

void mark_view_part(Document& doc, std::uint64_t layer_id,
                    std::shared_ptr<const SampledCopy> sample) {
  doc.view_part.reset();
  if (!sample) return;
  for (const Layer& l : doc.reduced.layers)
    if (l.id == layer_id) {
      doc.view_part = ViewPartMark{layer_id, layer_key(l), std::move(sample)};
      return;
    }
}

std::uint64_t view_part_step(const Document& doc) {
  if (!doc.view_part) return 1;
  for (const Layer& l : doc.reduced.layers)
    if (l.id == doc.view_part->layer_id)
      return layer_key(l) == doc.view_part->key ? doc.view_part->sample->step : 1;
  return 1;
}

}  // namespace document
