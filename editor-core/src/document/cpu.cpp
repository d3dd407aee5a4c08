#include "document/cpu.hpp"

#include <algorithm>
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

// The layers of one pixel, bottom to top, onto a backdrop.
class PixelStack {
 public:
  PixelStack(const DocumentContent& doc, const PreparedList& prepared, std::uint64_t x,
             std::uint64_t y)
      : doc_(doc), prepared_(prepared), x_(x), y_(y) {}

  blend::Rgba over(const std::vector<Run>& runs, blend::Rgba backdrop) const {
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
        backdrop = layer_over(backdrop, l, r.index);
        for (std::size_t k = i + 1; k < end; ++k) backdrop = run_over(backdrop, runs[k]);
      } else if (!clipping) {
        backdrop = run_over(backdrop, r);
      } else {
        // A base with what is clipped to it: composed on their own first.
        blend::Rgba own = r.group ? over(r.children, {0, 0, 0, 0}) : source(l);
        if (r.group) own[3] *= mask(l);
        for (std::size_t k = i + 1; k < end; ++k) {
          const blend::Rgba c = run_over(own, runs[k]);
          own = {c[0], c[1], c[2], own[3]};
        }
        backdrop = blend::composite(backdrop, own, static_cast<std::uint8_t>(l.blend), l.opacity);
      }
      i = end;
    }
    return backdrop;
  }

 private:
  // One layer, or one group passing through or composed on its own, over the backdrop.
  blend::Rgba run_over(const blend::Rgba& backdrop, const Run& r) const {
    const Layer& l = doc_.layers[r.index];
    if (!r.group) return layer_over(backdrop, l, r.index);
    if (!draws(l)) return backdrop;
    if (passes_through(l))
      return blend::mix_premultiplied(backdrop, over(r.children, backdrop), l.opacity * mask(l));
    blend::Rgba own = over(r.children, {0, 0, 0, 0});
    own[3] *= mask(l);
    return blend::composite(backdrop, own, static_cast<std::uint8_t>(l.blend), l.opacity);
  }
  blend::Rgba layer_over(const blend::Rgba& backdrop, const Layer& l, std::size_t index) const {
    if (!draws(l)) return backdrop;
    if (index < prepared_.size() && prepared_[index])
      return adjusted(backdrop, l, *prepared_[index]);
    if (!l.is_pixels()) return backdrop;
    return blend::composite(backdrop, source(l), static_cast<std::uint8_t>(l.blend), l.opacity);
  }
  // The backdrop's colour through the adjustment, blended by the layer's mode and mixed in by
  // opacity times mask; its alpha is kept and transparent pixels stay as they are (the film,
  // which needs the whole image, is rendered on the GPU only).
  blend::Rgba adjusted(const blend::Rgba& bd, const Layer& l, const adjust::Prepared& p) const {
    const float amount = l.opacity * mask(l);
    if (bd[3] <= 0.0f || amount <= 0.0f) return bd;
    const blend::Rgb cb{bd[0], bd[1], bd[2]};
    const blend::Rgb a = p.in_mode(cb, color::mode_or_rgb(doc_.mode));
    const std::uint8_t m = static_cast<std::uint8_t>(l.blend);
    const blend::Rgb mixed = m == 0 ? a : blend::mixed(m, cb, a);
    blend::Rgba out = bd;
    for (int k = 0; k < 3; ++k) out[k] = cb[k] + (mixed[k] - cb[k]) * amount;
    return out;
  }
  float mask(const Layer& l) const {
    if (!l.mask_enabled || !l.mask || x_ >= l.mask->width() || y_ >= l.mask->height()) return 1.0f;
    return num::widen16(l.mask->get(x_, y_));
  }
  blend::Rgba source(const Layer& l) const {
    const raster::Rgba16Raster& px = *l.pixels();
    if (x_ >= px.width() || y_ >= px.height()) return {0, 0, 0, 0};
    const raster::Rgba16 p = px.get(x_, y_);
    return {num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]),
            num::widen16(p[3]) * mask(l)};
  }

  const DocumentContent& doc_;
  const PreparedList& prepared_;
  std::uint64_t x_, y_;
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
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) {
        const blend::Rgba c = PixelStack(doc, prepared, x, y).over(runs, {0, 0, 0, 0});
        t[raster::RgbaRaster::index_in_tile(x, y)] = raster::Rgba{c[0], c[1], c[2], c[3]};
      }
    dst.set_tile(slot, std::move(t));
  });
  dst.share_uniform_tiles();
  return out;
}

}  // namespace document
