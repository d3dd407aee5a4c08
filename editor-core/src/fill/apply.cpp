#include "fill/apply.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/filtered.hpp"
#include "raster/rows.hpp"

namespace fill {

using raster::TILE;

namespace {

// The amount of every pixel: coverage x opacity x selection. Rasters of the target's size share
// its tile grid, so a tile's elements line up index by index; others are read pixel by pixel.
class Amount {
 public:
  Amount(const raster::PlaneRaster& coverage, const raster::MaskRaster* selection, float opacity,
         std::uint64_t w, std::uint64_t h)
      : cov_(coverage), sel_(selection), opacity_(opacity), w_(w), h_(h) {}

  // The amounts of `part` of a slot's tile, written row-major into `out` (TILE_LEN entries);
  // whether any of them is above 0.
  bool of_tile(std::size_t slot, std::uint64_t tx, std::uint64_t ty, const raster::Rect& part,
               std::span<float> out) const {
    const bool cov_aligned = cov_.width() == w_ && cov_.height() == h_;
    const bool sel_aligned = sel_ && sel_->width() == w_ && sel_->height() == h_;
    const float* c = cov_aligned ? cov_.tile(slot).elems().data() : nullptr;
    const std::uint16_t* s = sel_aligned ? sel_->tile(slot).elems().data() : nullptr;
    bool any = false;
    for (std::uint64_t y = part.y0; y < part.y1; ++y)
      for (std::uint64_t x = part.x0; x < part.x1; ++x) {
        const std::size_t k = (y - ty) * TILE + (x - tx);
        float v = c ? c[k] : (x < cov_.width() && y < cov_.height() ? cov_.get(x, y) : 0.0f);
        v *= opacity_;
        if (sel_)
          v *= s ? num::widen16(s[k])
                 : (x < sel_->width() && y < sel_->height() ? num::widen16(sel_->get(x, y)) : 0.0f);
        out[k] = v;
        any = any || v > 0.0f;
      }
    return any;
  }

 private:
  const raster::PlaneRaster& cov_;
  const raster::MaskRaster* sel_;
  float opacity_;
  std::uint64_t w_, h_;
};

// The part of a slot's tile inside the box.
raster::Rect part_of(std::uint64_t tx, std::uint64_t ty, const raster::Rect& box) {
  return {std::max(box.x0, tx), std::max(box.y0, ty), std::min(box.x1, tx + TILE),
          std::min(box.y1, ty + TILE)};
}

// Visits the tiles of `r` meeting the box whose amount is somewhere above 0, with the amounts;
// a tile with none is neither copied nor written.
template <class T, class Write>
void through_amount(raster::Raster<T>& r, const Amount& amount, const raster::Rect& box,
                    Write&& write) {
  const raster::Rect clip = raster::clamp_rect(r, box);
  if (clip.empty()) return;
  raster::par_rows_auto(
      r, clip, [&](std::uint64_t slot, std::uint64_t tx, std::uint64_t ty, raster::TileSlot<T>& s) {
        const raster::Rect part = part_of(tx, ty, clip);
        if (part.empty()) return;
        std::vector<float> c(raster::TILE_LEN);
        if (!amount.of_tile(slot, tx, ty, part, c)) return;
        auto px = s.write();
        for (std::uint64_t y = part.y0; y < part.y1; ++y)
          for (std::uint64_t x = part.x0; x < part.x1; ++x) {
            const std::size_t k = (y - ty) * TILE + (x - tx);
            write(px[k], c[k]);
          }
      });
}

// The over rule: the colour laid over the pixel with amount c.
void over(raster::Rgba16& p, float c, const std::array<float, 3>& colour) {
  if (!(c > 0.0f)) return;
  const float ab = num::widen16(p[3]);
  const float ao = c + ab * (1.0f - c);
  for (int i = 0; i < 3; ++i)
    p[i] = num::quant16((colour[i] * c + num::widen16(p[i]) * ab * (1.0f - c)) / ao);
  p[3] = num::quant16(ao);
}

}  // namespace

void fill_coverage(document::Document& doc, const raster::PlaneRaster& coverage,
                   const raster::Rect& box, const ColourFill& f) {
  document::Layer* l = doc.content.active_layer();
  if (!l) return;
  const float opacity = std::clamp(f.opacity, 0.0f, 1.0f);
  const raster::MaskRaster* sel = doc.selection_mask ? &*doc.selection_mask : nullptr;
  const auto* px = l->pixels();
  // The channels left out come back from these: shared tiles, copied only where the fill writes.
  const bool snapshot = !doc.editing_mask && !f.channels.all() && px;
  std::optional<raster::Rgba16Raster> pixels_before;
  std::optional<raster::Rgba16Raster> k_before;
  if (snapshot) {
    pixels_before = *px;
    k_before = l->k_plane;
  }
  if (!doc.editing_mask && px) {
    raster::Rgba16Raster& pixels = *l->pixels();
    const Amount amount(coverage, sel, opacity, pixels.width(), pixels.height());
    if (doc.content.mode == document::MODE_CMYK) {
      l->ensure_k_plane();
      const std::array<float, 3> k{f.k, f.k, f.k};
      through_amount(*l->k_plane, amount, box, [&](raster::Rgba16& p, float c) { over(p, c, k); });
    }
    through_amount(pixels, amount, box, [&](raster::Rgba16& p, float c) { over(p, c, f.colour); });
  } else if (doc.editing_mask && l->mask) {
    raster::MaskRaster& m = *l->mask;
    const Amount amount(coverage, sel, opacity, m.width(), m.height());
    through_amount(m, amount, box, [&](std::uint16_t& v, float c) {
      if (!(c > 0.0f)) return;
      const float p = num::widen16(v);
      v = num::quant16(p + c * (f.mask_value - p));
    });
  }
  if (snapshot) {
    raster::restore_channels(*l->pixels(), *pixels_before,
                             {f.channels.on[0], f.channels.on[1], f.channels.on[2]}, box);
    if (!f.channels.on[3]) {
      l->k_plane = std::move(k_before);
    } else if (l->k_plane) {
      raster::match_alpha(*l->k_plane, *l->pixels(), box);
    }
  }
  doc.changed = true;
}

raster::Rgba16Raster fill_channels_masked(const raster::Rgba16Raster& r,
                                          const std::array<float, 3>& colour,
                                          const std::array<bool, 3>& flags,
                                          const raster::MaskRaster* selection) {
  const raster::MaskRaster* sel =
      selection && selection->width() == r.width() && selection->height() == r.height() ? selection
                                                                                        : nullptr;
  const std::size_t n = r.slot_count();
  // Every slot starts as the input's shared tile; a slot written gets a tile of its own.
  raster::Rgba16Raster out = r;
  job::parallel_for(n, [&](std::size_t i) {
    const auto zero = [](std::uint16_t v) { return v == 0; };
    if (job::cancelled() || (sel && std::ranges::all_of(sel->tile(i).elems(), zero))) return;
    raster::TileWriter<raster::Rgba16> w = raster::TileWriter<raster::Rgba16>::for_overwrite();
    raster::copy_tile(r.tile(i).elems(), w.elems());
    const std::uint64_t tx = r.slot_x0(i), ty = r.slot_y0(i);
    const std::uint64_t x1 = std::min(r.width(), tx + TILE), y1 = std::min(r.height(), ty + TILE);
    const std::uint16_t* s = sel ? sel->tile(i).elems().data() : nullptr;
    for (std::uint64_t y = ty; y < y1; ++y)
      for (std::uint64_t x = tx; x < x1; ++x) {
        const std::size_t k = (y - ty) * TILE + (x - tx);
        const float d = s ? num::widen16(s[k]) : 1.0f;
        raster::Rgba16& p = w[k];
        for (int c = 0; c < 3; ++c)
          if (flags[c]) {
            const float v = num::widen16(p[c]);
            p[c] = num::quant16(v + (colour[c] - v) * d);
          }
      }
    out.set_tile(i, std::move(w));
  });
  return out;
}

}  // namespace fill
