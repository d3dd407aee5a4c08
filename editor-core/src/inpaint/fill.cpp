/*
 * Fills a hole in a document layer or a preview raster by cropping a working rectangle, turning
 * masks and pixels into flat planes, running the core on them and laying its colours back into the
 * hole. `fill` and `fill_preview` take the same steps and differ in where the pixels come from and
 * how the result is laid down. All planes are row-major over the same rectangle, so one index
 * finds a pixel's coverage, hole byte, source byte and filled colour. The masks are checked before
 * any pixels are converted, and refusals come back as a FillError.
 */
#include "inpaint/fill.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "num.hpp"
#include "raster/rows.hpp"
#include "raster/scan.hpp"

namespace inpaint {

namespace {

// More than the 3 pixels a patch reaches from its centre, so a patch centred on the outermost hole
// pixel fits in the rectangle unless the raster ends first.
constexpr std::uint64_t WORK_MARGIN = 5;

float unit(std::uint16_t v) {
  return static_cast<float>(v) / 65535.0f;
}
raster::Rgba to_float(const raster::Rgba16& p) {
  return {unit(p[0]), unit(p[1]), unit(p[2]), unit(p[3])};
}
// Together with the 16-bit overload this lets one template serve both raster formats. Float pixels
// pass unchanged, so values outside 0 to 1 survive.
raster::Rgba to_float(const raster::Rgba& p) {
  return p;
}
// The unnamed second parameter only selects the overload by its type, since C++ can't overload on
// the return type; its value is ignored.
raster::Rgba16 store(const raster::Rgba& v, raster::Rgba16) {
  return {num::quant16(v[0]), num::quant16(v[1]), num::quant16(v[2]), num::quant16(v[3])};
}
raster::Rgba store(const raster::Rgba& v, raster::Rgba) {
  return v;
}

// The fill laid into one pixel.
raster::Rgba blend(const raster::Rgba& e, const raster::Rgba& p, float o, bool over) {
  // Plain interpolation, alpha included. With coverage 0.25, an old value of 0.2 and a filled one
  // of 0.6 give 0.3.
  if (!over)
    return {e[0] + o * (p[0] - e[0]), e[1] + o * (p[1] - e[1]), e[2] + o * (p[2] - e[2]),
            e[3] + o * (p[3] - e[3])};
  // Source-over on colours that are not multiplied by alpha, hence the division by A. With o =
  // 0.5, an opaque fill of red 0.9 over red 0 at alpha 0.5 gives a = 0.5, A = 0.75, k = 0.25 and
  // red 0.45 / 0.75 = 0.6.
  const float a = o * p[3];
  const float A = (1.0f - a) * e[3] + a;
  // Keeps the division away from zero where both are transparent; the negated test also turns a
  // NaN alpha into a clear pixel.
  if (!(A > 1e-6f)) return {0, 0, 0, 0};
  const float k = (1.0f - a) * e[3];
  return {(k * e[0] + a * p[0]) / A, (k * e[1] + a * p[1]) / A, (k * e[2] + a * p[2]) / A, A};
}

template <class T>
void composite_into(raster::Raster<T>& out, const raster::Rect& rect,
                    std::span<const float> coverage, std::span<const std::uint8_t> hole,
                    std::span<const raster::Rgba> filled, bool over) {
  const std::uint64_t rw = rect.x1 - rect.x0;
  raster::par_rows(
      out, rect,
      [&](std::uint64_t, std::uint64_t left, std::uint64_t top, raster::TileSlot<T> slot) {
        // Three limits meet here: the tile, the rectangle and the raster, whose last tiles may
        // reach past its width or height.
        const std::uint64_t x0 = std::max(left, rect.x0),
                            x1 = std::min({left + raster::TILE, rect.x1, out.width()});
        const std::uint64_t y0 = std::max(top, rect.y0),
                            y1 = std::min({top + raster::TILE, rect.y1, out.height()});
        bool any = false;
        for (std::uint64_t y = y0; y < y1 && !any; ++y)
          for (std::uint64_t x = x0; x < x1 && !any; ++x)
            any = hole[(y - rect.y0) * rw + (x - rect.x0)] == 1;
        // A tile without a hole pixel stays shared.
        if (!any) return;
        auto e = slot.write();
        for (std::uint64_t y = y0; y < y1; ++y)
          for (std::uint64_t x = x0; x < x1; ++x) {
            const std::size_t i = (y - rect.y0) * rw + (x - rect.x0);
            // Pixels at or below HOLE_COVERAGE keep their old value, even if their coverage is not
            // quite zero.
            if (hole[i] != 1) continue;
            // The shift by 8 assumes tiles 256 pixels wide, so raster::TILE can't change without
            // this line.
            T& px = e[((y - top) << 8) | (x - left)];
            px = store(blend(to_float(px), filled[i], coverage[i], over), T{});
          }
      });
}

// The planes of the working rectangle.
struct Planes {
  // Keeps the soft edge of the selection as 0 to 1 for the final blend, while the core sees only
  // the hard bytes below.
  std::vector<float> coverage;
  // Both hold 0 or 1, and no pixel is 1 in both.
  std::vector<std::uint8_t> hole, source;
};

// Hole and source bytes (and the coverage) of the rectangle: cheap enough to learn whether a
// fill can run at all before the float planes of the pixels are made.
Planes mask_planes(const raster::MaskRaster& hole, const raster::MaskRaster& sampling,
                   const raster::Rect& r) {
  const std::uint64_t rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  Planes p;
  p.coverage.resize(rw * rh);
  p.hole.resize(rw * rh);
  p.source.resize(rw * rh);
  // Each range has its own row buffers and writes only its own rows, so ranges need no locking
  // among themselves.
  job::parallel_ranges(rh, 16, [&](std::size_t b, std::size_t e) {
    std::vector<std::uint16_t> hrow(rw), srow(rw);
    for (std::size_t y = b; y < e; ++y) {
      raster::read_row_part(hole, r.y0 + y, r.x0, std::span<std::uint16_t>(hrow));
      raster::read_row_part(sampling, r.y0 + y, r.x0, std::span<std::uint16_t>(srow));
      for (std::uint64_t x = 0; x < rw; ++x) {
        const std::size_t i = y * rw + x;
        p.coverage[i] = unit(hrow[x]);
        // 0.001 of 65,535 is about 65.5, so a mask value of 65 stays outside the hole and 66
        // belongs to it.
        p.hole[i] = p.coverage[i] > HOLE_COVERAGE ? 1 : 0;
        // The hole wins: sampling strokes painted across it never make its pixels a source.
        p.source[i] = (p.hole[i] == 0 && srow[x] >= SAMPLING_ON) ? 1 : 0;
      }
    }
  });
  return p;
}

template <class T>
std::vector<raster::Rgba> pixel_plane(const raster::Raster<T>& src, const raster::Rect& r) {
  const std::uint64_t rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  std::vector<raster::Rgba> out(rw * rh);
  job::parallel_ranges(rh, 16, [&](std::size_t b, std::size_t e) {
    std::vector<T> row(rw);
    for (std::size_t y = b; y < e; ++y) {
      raster::read_row_part(src, r.y0 + y, r.x0, std::span<T>(row));
      for (std::uint64_t x = 0; x < rw; ++x) out[y * rw + x] = to_float(row[x]);
    }
  });
  return out;
}

// The same two tests in the same order as fill_planes makes, run early so that a refused fill
// never pays for compositing layers or for the float plane.
std::optional<FillError> check_planes(const Planes& p, const raster::Rect& r) {
  if (!any_set(p.hole)) return FillError::NoSelection;
  if (!any_set(patch_centres(p.source, static_cast<std::uint32_t>(r.x1 - r.x0),
                             static_cast<std::uint32_t>(r.y1 - r.y0))))
    return FillError::NoSource;
  return std::nullopt;
}

}  // namespace

std::optional<raster::Rect> work_rect(const raster::MaskRaster& hole,
                                      const raster::MaskRaster& sampling) {
  const auto hb = raster::mask_bounds(hole);
  if (!hb) return std::nullopt;
  raster::Rect r = *hb;
  // An empty sampling mask leaves the hole's own bounds; the missing source is then reported by
  // check_planes.
  if (const auto sb = raster::mask_bounds(sampling)) {
    r.x0 = std::min(r.x0, sb->x0);
    r.y0 = std::min(r.y0, sb->y0);
    r.x1 = std::max(r.x1, sb->x1);
    r.y1 = std::max(r.y1, sb->y1);
  }
  // The coordinates are unsigned, so the comparison comes first: 3 becomes 0 instead of wrapping
  // to a huge number.
  r.x0 = r.x0 > WORK_MARGIN ? r.x0 - WORK_MARGIN : 0;
  r.y0 = r.y0 > WORK_MARGIN ? r.y0 - WORK_MARGIN : 0;
  r.x1 = std::min(r.x1 + WORK_MARGIN, hole.width());
  r.y1 = std::min(r.y1 + WORK_MARGIN, hole.height());
  if ((r.x1 - r.x0) * (r.y1 - r.y0) > MAX_WORK_PIXELS) {
    const double W = double(hb->x1 - hb->x0), H = double(hb->y1 - hb->y0), s = W + H;
    // Solves (W + 2m)(H + 2m) = MAX_WORK_PIXELS for the margin m. A hole box of 1000 by 1000 gives
    // (sqrt(32,000,000) - 2000) / 4 = 914.2, so m = 914 and the area is 2828 squared, just under
    // the limit. If the hole's box alone reaches the limit, the margin is still 5: the hole is
    // never cut, and the rectangle may stay larger than the limit.
    const double v = std::max(
        (std::sqrt(std::max(s * s - 4.0 * (W * H - double(MAX_WORK_PIXELS)), 0.0)) - s) / 4.0, 5.0);
    const auto m = static_cast<std::uint64_t>(v);
    // Also held within the earlier rectangle, so the cut can only shrink it.
    r = raster::Rect{std::max(hb->x0 > m ? hb->x0 - m : 0, r.x0),
                     std::max(hb->y0 > m ? hb->y0 - m : 0, r.y0), std::min(hb->x1 + m, r.x1),
                     std::min(hb->y1 + m, r.y1)};
  }
  return r;
}

void composite_fill(raster::Rgba16Raster& out, const raster::Rect& rect,
                    std::span<const float> coverage, std::span<const std::uint8_t> hole,
                    std::span<const raster::Rgba> filled, bool over) {
  composite_into(out, rect, coverage, hole, filled, over);
}
void composite_fill(raster::RgbaRaster& out, const raster::Rect& rect,
                    std::span<const float> coverage, std::span<const std::uint8_t> hole,
                    std::span<const raster::Rgba> filled, bool over) {
  composite_into(out, rect, coverage, hole, filled, over);
}

std::expected<raster::Rgba16Raster, FillError> fill(const document::DocumentContent& doc,
                                                    const raster::MaskRaster& hole,
                                                    const raster::MaskRaster& sampling,
                                                    bool all_layers, bool new_layer,
                                                    const document::RegionCompositor& composite) {
  const auto rect = work_rect(hole, sampling);
  if (!rect) return std::unexpected(FillError::NoSelection);
  const document::Layer* active = doc.active_layer();
  const raster::Rgba16Raster* layer = active ? active->pixels() : nullptr;
  // The layer is needed as the source unless all layers are sampled, and as the surface to copy
  // unless a new layer is made. Only a fill with both options set works without one.
  if (!all_layers && !layer) return std::unexpected(FillError::PixelsOnly);
  if (!new_layer && !layer) return std::unexpected(FillError::PixelsOnly);
  try {
    const Planes planes = mask_planes(hole, sampling, *rect);
    if (const auto refused = check_planes(planes, *rect)) return std::unexpected(*refused);

    std::optional<document::SamplingComposite> sample;
    // May be pointed into `sample` below, which therefore has to live until the pixel plane has
    // been read.
    const raster::Rgba16Raster* src = layer;
    if (all_layers) {
      sample = document::sampling_composite(doc);
      if (!composite || !document::composite_rect(*sample, *rect, composite))
        return std::unexpected(FillError::Failed);
      src = &sample->colour;
    }
    raster::Rgba16Raster out;
    // `over` ends up false only when the active layer is both sampled and filled; there the result
    // replaces the old pixels by coverage.
    bool over = all_layers;
    if (new_layer) {
      out = raster::new_rgba16(doc.width, doc.height, {0, 0, 0, 0});
      over = true;
    } else {
      out = *layer;
    }
    const auto w = static_cast<std::uint32_t>(rect->x1 - rect->x0);
    const auto h = static_cast<std::uint32_t>(rect->y1 - rect->y0);
    // The lambda limits the life of the float plane: it is freed when the core returns, before the
    // result is written.
    auto filled = [&] {
      const std::vector<raster::Rgba> pixels = pixel_plane(*src, *rect);
      return fill_planes(w, h, pixels, planes.hole, planes.source);
    }();
    if (!filled) return std::unexpected(filled.error());
    // Frees the composite before writing. With all_layers set, `src` dangles from here on and must
    // not be read again.
    sample.reset();
    composite_fill(out, *rect, planes.coverage, planes.hole, *filled, over);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(FillError::Failed);
  }
}

// `target` is both source and destination. That works because pixel_plane copies the rectangle
// before composite_fill writes to it. On an error the raster is not handed back.
std::expected<raster::RgbaRaster, FillError> fill_preview(raster::RgbaRaster target,
                                                          const raster::MaskRaster& hole,
                                                          const raster::MaskRaster& sampling) {
  const auto rect = work_rect(hole, sampling);
  if (!rect) return std::unexpected(FillError::NoSelection);
  try {
    const Planes planes = mask_planes(hole, sampling, *rect);
    if (const auto refused = check_planes(planes, *rect)) return std::unexpected(*refused);
    auto filled = [&] {
      const std::vector<raster::Rgba> pixels = pixel_plane(target, *rect);
      return fill_planes(static_cast<std::uint32_t>(rect->x1 - rect->x0),
                         static_cast<std::uint32_t>(rect->y1 - rect->y0), pixels, planes.hole,
                         planes.source);
    }();
    if (!filled) return std::unexpected(filled.error());
    composite_fill(target, *rect, planes.coverage, planes.hole, *filled, true);
    return target;
  } catch (const std::bad_alloc&) {
    return std::unexpected(FillError::Failed);
  }
}

}  // namespace inpaint
