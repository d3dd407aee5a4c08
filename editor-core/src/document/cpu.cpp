#include "document/cpu.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "adjust/prepared.hpp"
#include "blend.hpp"
#include "job.hpp"
#include "num.hpp"

namespace document {

namespace {

void remove_film(adjust::Film& f) {
  f.stock.reset();
  f.strength = 1.0f;
  f.grain = 1.0f;
  f.exposure = 0.0f;
  f.halation = 1.0f;
}

}  // namespace

bool has_scan(const DocumentContent& doc) {
  return std::ranges::any_of(doc.layers, [](const Layer& l) {
    const auto* a = std::get_if<adjust::Adjustments>(&l.content);
    return l.scan.has_value() || (a && a->scan.has_value());
  });
}

adjust::Adjustments adapted_adjustments(const DocumentContent& source,
                                        const adjust::Adjustments& settings) {
  adjust::Adjustments a = settings;
  const bool cmyk = source.mode == MODE_CMYK;
  if (cmyk) {
    a.scan.reset();
    remove_film(a.film);
  }
  if (a.scan || has_scan(source)) remove_film(a.film);
  if (source.mode == MODE_GRAY || cmyk) a.grade = adjust::Grade{};
  if (source.mode == MODE_GRAY) a.temperature = a.tint = 0.0f;
  return a;
}

adjust::Prepared prepared_adjustment(const DocumentContent& source,
                                     const adjust::Adjustments& settings, std::uint64_t width,
                                     std::uint64_t height) {
  const bool cmyk = source.mode == MODE_CMYK;
  return adjust::prepare(adapted_adjustments(source, settings), width, height,
                         cmyk ? color::WorkingSpace::Srgb : color::space_or_srgb(source.space),
                         color::mode_or_rgb(source.mode));
}

namespace {

using Run = LayerRun;

bool draws(const Layer& l) {
  return l.visible && l.opacity > 0.0f;
}

bool passes_through(const Layer& l) {
  const auto* g = std::get_if<Group>(&l.content);
  return g && g->pass_through;
}

// Each adjustment layer's adjustment adapted to the document and prepared once, by layer index.
using PreparedList = std::vector<std::optional<adjust::Prepared>>;

PreparedList prepare_adjustments(const DocumentContent& doc) {
  PreparedList out(doc.layers.size());
  for (std::size_t i = 0; i < doc.layers.size(); ++i)
    if (const auto* a = std::get_if<adjust::Adjustments>(&doc.layers[i].content))
      out[i] = prepared_adjustment(doc, *a, doc.width, doc.height);
  return out;
}

// The pixels a row pass works on: n positions of image row y, x0, x0 + step, ... (never beyond
// one tile's width when step is 1).
struct RowSpan {
  std::uint64_t y = 0, x0 = 0, step = 1;
  std::size_t n = 0;
};

// At most this many pixels go through one row pass: a tile's width.
constexpr std::size_t ROW_MAX = raster::TILE;

// Row buffers of one task, taken and given back in stack order as the layer tree recurses.
template <class T>
class Scratch {
 public:
  T* take() {
    if (used_ == bufs_.size()) bufs_.push_back(std::make_unique<T[]>(ROW_MAX));
    return bufs_[used_++].get();
  }
  void give_back() { --used_; }

 private:
  std::vector<std::unique_ptr<T[]>> bufs_;
  std::size_t used_ = 0;
};

template <class T>
class Borrowed {
 public:
  explicit Borrowed(Scratch<T>& s) : s_(s), p_(s.take()) {}
  ~Borrowed() { s_.give_back(); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  T* get() const { return p_; }
  T& operator[](std::size_t i) const { return p_[i]; }

 private:
  Scratch<T>& s_;
  T* p_;
};

// Calls f(i, element) for the row's positions inside the raster, tile by tile straight from the
// tiles' memory, and returns how many there were: positions only grow, so those inside come
// first.
template <class T, class F>
std::size_t for_each_inside(const raster::Raster<T>& r, const RowSpan& row, F&& f) {
  if (row.y >= r.height()) return 0;
  const std::uint64_t w = r.width();
  const std::size_t first_slot = r.slot_of(0, row.y);
  const std::size_t line = raster::Raster<T>::index_in_tile(0, row.y);
  std::size_t i = 0;
  while (i < row.n) {
    const std::uint64_t x = row.x0 + i * row.step;
    if (x >= w) break;
    const T* in = r.tile(first_slot + x / raster::TILE).elems().data() + line;
    const std::uint64_t last = std::min(x | (raster::TILE - 1), w - 1);
    const std::size_t m = std::min<std::size_t>(row.n - i, (last - x) / row.step + 1);
    std::uint64_t lx = x % raster::TILE;
    if (row.step == 1)
      for (std::size_t j = 0; j < m; ++j) f(i + j, in[lx + j]);
    else
      for (std::size_t j = 0; j < m; ++j, lx += row.step) f(i + j, in[lx]);
    i += m;
  }
  return i;
}

// The layers of one row of pixels, bottom to top, onto a backdrop, each layer's mode chosen once
// for the row. Every pixel gets the bits the same stack gives it on its own.
class RowStack {
 public:
  RowStack(const DocumentContent& doc, const PreparedList& prepared, const RowSpan& row,
           Scratch<blend::Rgba>& rows, Scratch<float>& floats)
      : doc_(doc), prepared_(prepared), row_(row), rows_(rows), floats_(floats) {}

  // The runs over the backdrop bd (row_.n pixels), in place.
  void over(const std::vector<Run>& runs, blend::Rgba* bd) const {
    std::size_t i = 0;
    while (i < runs.size()) {
      const Run& r = runs[i];
      const Layer& l = doc_.layers[r.index];
      // The clipped layers and groups right above a pixel layer or a group go with it and only
      // where it has alpha; above an adjustment layer, a clipped group starts a run of its own.
      const bool base = r.group || l.is_pixels();
      std::size_t end = i + 1;
      while (end < runs.size() && doc_.layers[runs[end].index].clipped &&
             (base || !runs[end].group))
        ++end;
      const bool clipping = end > i + 1;
      if (!draws(l)) {
      } else if (!base) {
        // An adjustment layer adjusts what is below; what is clipped to it draws as if unclipped.
        layer_over(bd, l, r.index);
        for (std::size_t k = i + 1; k < end; ++k) run_over(bd, runs[k]);
      } else if (!clipping) {
        run_over(bd, r);
      } else {
        // A base with what is clipped to it: composed on their own first, each clipped run
        // changing the colour and keeping the base's alpha.
        Borrowed own(rows_);
        if (r.group) {
          own_group(r, own.get());
        } else {
          source(l, own.get());
        }
        Borrowed alpha(floats_);
        for (std::size_t k = i + 1; k < end; ++k) {
          for (std::size_t p = 0; p < row_.n; ++p) alpha[p] = own[p][3];
          run_over(own.get(), runs[k]);
          for (std::size_t p = 0; p < row_.n; ++p) own[p][3] = alpha[p];
        }
        composite(bd, own.get(), l.blend, l.opacity);
      }
      i = end;
    }
  }

 private:
  void composite(blend::Rgba* bd, const blend::Rgba* src, BlendMode mode, float amount) const {
    blend::composite_row(std::span(bd, row_.n), std::span(src, row_.n),
                         static_cast<std::uint8_t>(mode), amount);
  }

  // A group composed on its own from transparency, its mask on the result's alpha.
  void own_group(const Run& r, blend::Rgba* own) const {
    std::fill_n(own, row_.n, blend::Rgba{0, 0, 0, 0});
    over(r.children, own);
    Borrowed m(floats_);
    if (mask(doc_.layers[r.index], m.get()))
      for (std::size_t p = 0; p < row_.n; ++p) own[p][3] *= m[p];
  }

  // One layer, or one group passing through or composed on its own, over the backdrop.
  void run_over(blend::Rgba* bd, const Run& r) const {
    const Layer& l = doc_.layers[r.index];
    if (!r.group) {
      layer_over(bd, l, r.index);
      return;
    }
    if (!draws(l)) return;
    if (passes_through(l)) {
      Borrowed to(rows_);
      std::copy_n(bd, row_.n, to.get());
      over(r.children, to.get());
      Borrowed t(floats_);
      amounts(l, t.get());
      for (std::size_t p = 0; p < row_.n; ++p) bd[p] = blend::mix_premultiplied(bd[p], to[p], t[p]);
      return;
    }
    Borrowed own(rows_);
    own_group(r, own.get());
    composite(bd, own.get(), l.blend, l.opacity);
  }

  void layer_over(blend::Rgba* bd, const Layer& l, std::size_t index) const {
    if (!draws(l)) return;
    if (index < prepared_.size() && prepared_[index]) {
      adjusted(bd, l, *prepared_[index]);
      return;
    }
    if (!l.is_pixels()) return;
    Borrowed src(rows_);
    source(l, src.get());
    composite(bd, src.get(), l.blend, l.opacity);
  }

  // The backdrop's colour through the adjustment, blended by the layer's mode and mixed in by
  // opacity times mask; its alpha is kept and transparent pixels stay as they are (the film,
  // which needs the whole image, is rendered on the GPU only).
  void adjusted(blend::Rgba* bd, const Layer& l, const adjust::Prepared& p) const {
    Borrowed amount(floats_);
    amounts(l, amount.get());
    const color::ColorMode mode = color::mode_or_rgb(doc_.mode);
    const std::uint8_t m = static_cast<std::uint8_t>(l.blend);
    for (std::size_t i = 0; i < row_.n; ++i) {
      blend::Rgba& px = bd[i];
      if (px[3] <= 0.0f || amount[i] <= 0.0f) continue;
      const blend::Rgb cb{px[0], px[1], px[2]};
      const blend::Rgb a = p.in_mode(cb, mode);
      const blend::Rgb mixed = m == 0 ? a : blend::mixed(m, cb, a);
      for (int k = 0; k < 3; ++k) px[k] = cb[k] + (mixed[k] - cb[k]) * amount[i];
    }
  }

  // The layer's mask over the row (1 outside the mask), or false when it has none in use.
  bool mask(const Layer& l, float* out) const {
    if (!l.mask_enabled || !l.mask) return false;
    const std::size_t inside = for_each_inside(
        *l.mask, row_, [out](std::size_t i, std::uint16_t v) { out[i] = num::widen16(v); });
    std::fill(out + inside, out + row_.n, 1.0f);
    return true;
  }

  // Opacity times mask, per pixel.
  void amounts(const Layer& l, float* out) const {
    if (mask(l, out)) {
      for (std::size_t i = 0; i < row_.n; ++i) out[i] = l.opacity * out[i];
    } else {
      std::fill_n(out, row_.n, l.opacity);
    }
  }

  // The layer's pixels widened, the mask on their alpha; transparent outside the layer.
  void source(const Layer& l, blend::Rgba* out) const {
    const std::size_t inside =
        for_each_inside(*l.pixels(), row_, [out](std::size_t i, const raster::Rgba16& p) {
          out[i] = {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
        });
    std::fill(out + inside, out + row_.n, blend::Rgba{0, 0, 0, 0});
    Borrowed m(floats_);
    if (mask(l, m.get()))
      for (std::size_t i = 0; i < inside; ++i) out[i][3] *= m[i];
  }

  const DocumentContent& doc_;
  const PreparedList& prepared_;
  const RowSpan& row_;
  Scratch<blend::Rgba>& rows_;
  Scratch<float>& floats_;
};

// The scratch rows of one task.
struct RowScratch {
  Scratch<blend::Rgba> rows;
  Scratch<float> floats;
};

}  // namespace

Composite composite_cpu(const DocumentContent& doc) {
  Composite out{raster::new_rgba(doc.width, doc.height, raster::Rgba{0, 0, 0, 0}), std::nullopt};
  const auto runs = layer_ranges(doc, 0, doc.layers.size());
  const PreparedList prepared = prepare_adjustments(doc);
  raster::RgbaRaster& dst = out.colour;
  // Each task installs its own slot's tile; no writer is made ahead (each would be a cleared
  // 1 MiB buffer thrown away).
  job::parallel_for(dst.slot_count(), [&](std::size_t slot) {
    const std::uint64_t x0 = dst.slot_x0(slot), y0 = dst.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + raster::TILE, doc.width),
                        y1 = std::min(y0 + raster::TILE, doc.height);
    // Every element inside the document is written below; only the edge margin is cleared.
    auto t = raster::TileWriter<raster::Rgba>::for_overwrite_within(x1 - x0, y1 - y0);
    RowScratch scratch;
    for (std::uint64_t y = y0; y < y1; ++y) {
      const RowSpan row{y, x0, 1, static_cast<std::size_t>(x1 - x0)};
      raster::Rgba* line = t.elems().data() + raster::RgbaRaster::index_in_tile(x0, y);
      std::fill_n(line, row.n, raster::Rgba{0, 0, 0, 0});
      RowStack(doc, prepared, row, scratch.rows, scratch.floats).over(runs, line);
    }
    dst.set_tile(slot, std::move(t));
  });
  dst.share_uniform_tiles();
  return out;
}

std::vector<raster::Rgba> composite_cpu_grid(const DocumentContent& doc, std::uint64_t step) {
  step = std::max<std::uint64_t>(step, 1);
  const std::uint64_t gw = (doc.width + step - 1) / step, gh = (doc.height + step - 1) / step;
  std::vector<raster::Rgba> out(gw * gh, raster::Rgba{0, 0, 0, 0});
  if (gw == 0 || gh == 0) return out;
  const auto runs = layer_ranges(doc, 0, doc.layers.size());
  const PreparedList prepared = prepare_adjustments(doc);
  job::parallel_for(gh, [&](std::size_t gy) {
    RowScratch scratch;
    for (std::uint64_t gx = 0; gx < gw; gx += ROW_MAX) {
      const RowSpan row{gy * step, gx * step, step,
                        static_cast<std::size_t>(std::min<std::uint64_t>(ROW_MAX, gw - gx))};
      RowStack(doc, prepared, row, scratch.rows, scratch.floats).over(runs, &out[gy * gw + gx]);
    }
  });
  return out;
}

}  // namespace document
