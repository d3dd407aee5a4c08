/*
 * Turns a centre point and a pixel density into a window of the image and renders that window with
 * a filter applied. The geometry builds up in order: the window, the margin the filter reads
 * around it, then the crop that joins the two. loupe_image has loupe_document crop the layers and
 * filter the target, composites the result and cuts the window back out. Once cropped, layers,
 * selection and source share crop coordinates, so the window is found by its offset from the
 * crop's corner.
 */
#include "loupe.hpp"

#include <algorithm>
#include <cmath>

#include "cmyk/mod.hpp"
#include "document/geom.hpp"
#include "gpu/document_composite.hpp"
#include "raster/build.hpp"

namespace loupe {

// The loupe runs the filter module's own driver on its crop.
using namespace filters;

namespace {

// A size read from the setting as a non-negative number (NaN reads as 0).
float size_of(float v) {
  return v > 0.0f ? v : 0.0f;
}

std::int64_t round_half_away(double v) {
  return static_cast<std::int64_t>(std::round(v));
}

// The part of a raster of the document's size that lies in the crop, as a raster of the crop's
// size (filled with `background` where there is nothing to copy).
template <class T>
raster::Raster<T> cropped(const raster::Raster<T>& full, const raster::Rect& crop,
                          const T& background) {
  const std::uint64_t w = crop.x1 - crop.x0, h = crop.y1 - crop.y0;
  // An empty copy rectangle leaves the whole result at the background. A raster that ends before
  // the crop's far corner is therefore not copied even in part.
  if (w == 0 || h == 0 || full.width() < crop.x1 || full.height() < crop.y1)
    return raster::copy_rows_in_rect(w, h, background, raster::Rect{}, full, 0, 0);
  return raster::copy_rows_in_rect(w, h, background, raster::Rect{0, 0, w, h}, full, crop.x0,
                                   crop.y0);
}

// The variant held by the result decides where it goes: pixels replace the layer's pixels,
// anything else is taken as the mask. The black plane is replaced just when the result carries
// one, so otherwise the layer keeps its own.
void install(document::Layer& layer, FilterTarget result) {
  if (auto* lp = std::get_if<LayerPixels>(&result.value)) {
    if (auto* px = layer.pixels()) *px = std::move(lp->pixels);
    if (lp->black) layer.k_plane = std::move(*lp->black);
  } else {
    layer.mask = std::get<raster::MaskRaster>(std::move(result.value));
  }
}

// Wraps the mask or the pixels, together with the black plane, in the form the filter driver
// takes. Nothing comes back when the layer lacks the wanted part, and loupe_document then leaves
// the layer as it is.
std::optional<FilterTarget> target_of(const document::Layer& l, bool want_mask) {
  if (want_mask) {
    if (l.mask) return FilterTarget{*l.mask};
    return std::nullopt;
  }
  if (const auto* px = l.pixels()) return FilterTarget{LayerPixels{*px, l.k_plane}};
  return std::nullopt;
}

}  // namespace

LoupeRect loupe_rect(std::array<float, 2> center, float ppp, std::uint64_t width,
                     std::uint64_t height) {
  const auto fit = [](float points, float p, std::uint64_t limit) {
    const double px = std::floor(static_cast<double>(points) * static_cast<double>(p));
    // The negated test also catches NaN, so a bad density gives an empty window. At 1.5 pixels per
    // point the width is floor(460 * 1.5) = 690, or the image width if that is less.
    if (!(px > 0.0)) return std::uint64_t{0};
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::min(px, 1e15)), limit);
  };
  const auto corner = [](float c, std::uint64_t size, std::uint64_t limit) {
    const double want =
        std::isfinite(c) ? static_cast<double>(c) - static_cast<double>(size) / 2.0 : 0.0;
    const std::int64_t v = std::max<std::int64_t>(round_half_away(want), 0);
    // The difference cannot wrap because fit has already held size to limit. With size 690 and
    // limit 1200, a centre of 1000 asks for 655 and gets 510, while a centre of 100 asks for -245
    // and gets 0.
    return std::min(static_cast<std::uint64_t>(v), limit - size);
  };
  LoupeRect r;
  r.width = fit(LOUPE_WIDTH_PT, ppp, width);
  r.height = fit(LOUPE_HEIGHT_PT, ppp, height);
  r.x = corner(center[0], r.width, width);
  r.y = corner(center[1], r.height, height);
  return r;
}

std::uint64_t loupe_margin(const std::optional<Filter>& op) {
  const PlaneFilter* f = op ? op->plane() : nullptr;
  if (!f) return 0;  // the unfiltered document and Apply Image work pixel by pixel
  double m = 0.0;
  switch (f->kind) {
    case FilterKind::Gaussian:
    case FilterKind::HighPass:
      m = 3.0 * size_of(f->p1) + 2.0;
      break;
    case FilterKind::Unsharp:
      m = 3.0 * size_of(f->p2) + 2.0;
      break;
    case FilterKind::Motion:
      m = size_of(f->p2) / 2.0 + 2.0;
      break;
    case FilterKind::Median:
    case FilterKind::Minimum:
    case FilterKind::Maximum:
      m = size_of(f->p1) + 2.0;
      break;
    case FilterKind::Defringe: {
      const double reach = std::clamp(static_cast<double>(size_of(f->fringe.reach)), 1.0, 12.0);
      // The radius is a whole number of pixels, at least 1. With reach 4 and p1 = 1, k is 4 and
      // the margin is 24 - 2 + 1 = 23.
      const double k = std::max(1.0, std::round(reach * size_of(f->p1)));
      m = 6.0 * k - std::floor(k / 2.0) + 1.0;
      break;
    }
    case FilterKind::Noise:
      break;
  }
  // The cap is compared in floating point, before the conversion, so that a huge or infinite size
  // never reaches the integer cast.
  const double up = std::ceil(m);
  return up >= static_cast<double>(LOUPE_MARGIN_CAP) ? LOUPE_MARGIN_CAP
                                                     : static_cast<std::uint64_t>(up);
}

raster::Rect loupe_crop(const LoupeRect& window, std::uint64_t margin, std::uint64_t width,
                        std::uint64_t height) {
  // The coordinates are unsigned, so the margin is subtracted only where it fits; nearer the
  // border the crop starts at 0.
  return raster::Rect{window.x > margin ? window.x - margin : 0,
                      window.y > margin ? window.y - margin : 0,
                      std::min(window.x + window.width + margin, width),
                      std::min(window.y + window.height + margin, height)};
}

document::DocumentContent loupe_document(const LoupeTask& task) {
  document::DocumentContent doc = task.content;
  const raster::Rect& crop = task.crop;
  // Cropping comes before filtering, so the filter works on the crop's pixels alone and not on the
  // whole document.
  document::crop_layers(doc, crop);
  if (!task.filter) return doc;
  std::optional<raster::MaskRaster> selection;
  if (task.selection) selection = cropped(*task.selection, crop, std::uint16_t{0});
  std::optional<raster::Rgba16Raster> source;
  if (task.source) source = cropped(*task.source, crop, raster::Rgba16{});
  const auto index = doc.index_of(task.target_layer);
  if (!index) return doc;
  document::Layer& layer = doc.layers[*index];
  const auto target = target_of(layer, task.target_is_mask);
  if (!target) return doc;
  // The layers now start at 0, so the crop's corner is passed along to tell the driver where these
  // pixels lie in the document.
  auto result = apply(*task.filter, *target, source ? &*source : nullptr,
                      selection ? &*selection : nullptr, task.channels, 1.0f, {crop.x0, crop.y0});
  if (result) install(layer, std::move(*result));
  return doc;
}

std::optional<raster::ByteImage> loupe_image(LoupeTask task) {
  const document::DocumentContent doc = loupe_document(task);
  auto composite = document::composite_gpu(doc, 0, doc.layers.size(), true);
  document::CompositeImage image =
      composite ? std::move(*composite) : document::blank_canvas(doc, composite.error());
  // The window's place inside the crop; the crop always contains it.
  const std::uint64_t dx = task.window.x - std::min(task.window.x, task.crop.x0);
  const std::uint64_t dy = task.window.y - std::min(task.window.y, task.crop.y0);
  const std::uint64_t w = task.window.width, h = task.window.height;
  const raster::Rect all{0, 0, w, h};
  // A composite too small for the window is not read at all: the copy rectangle stays empty and
  // the window keeps its transparent fill.
  const bool inside = dx + w <= image.color.width() && dy + h <= image.color.height();
  const raster::Rect copy = inside ? all : raster::Rect{};
  const raster::RgbaRaster window =
      raster::rgba_from_rgba_rows(w, h, raster::Rgba{}, copy, image.color, dx, dy);
  std::optional<raster::RgbaRaster> k;
  if (image.k && inside)
    k = raster::rgba_from_rgba_rows(w, h, raster::Rgba{1, 1, 1, 1}, all, *image.k, dx, dy);
  auto bytes =
      color::display_rgba8_with(window, k ? &*k : nullptr, static_cast<color::ColorMode>(doc.mode),
                                static_cast<color::WorkingSpace>(doc.space), false);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace loupe
