#include "app/persp.hpp"

#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "beforeafter.hpp"
#include "cmyk/mod.hpp"
#include "color.hpp"
#include "document/cpu.hpp"
#include "document/persp.hpp"
#include "gpu/develop/full.hpp"
#include "perspective/record.hpp"
#include "perspective/warp.hpp"
#include "raster/pack.hpp"
#include "raster/resample.hpp"
#include "shell/logfile.hpp"

namespace app {

namespace {

// A raw layer whose last geometry step is a perspective warp: it was corrected, and developing
// it again without that step gives its uncorrected picture straight from the photo.
bool corrected_raw(const document::Layer& l) {
  return l.raw && !l.raw->geometry.empty() &&
         std::holds_alternative<develop::Warp>(l.raw->geometry.back());
}

// The layer developed again at the reduced copy's scale without its last warp: its pixels and
// second plane, or the develop's failure.
std::expected<gpu::composite::LayerPixels, gpu::GpuError> develop_uncorrected(
    const App& app, const document::Layer& l, const Hooks::RawCached& cached,
    const document::DocumentContent& copy) {
  const raw::Decoded& d = *cached.decoded;
  document::RawSource request = *l.raw;
  request.geometry.pop_back();
  const float s = copy.scale;
  const std::uint64_t pw = job::reduced_raw_side(d.width, s);
  const std::uint64_t ph = job::reduced_raw_side(d.height, s);
  std::vector<raw::Rgb> made;
  std::span<const raw::Rgb> rgb;
  if (cached.rgb && cached.width == pw && cached.height == ph) {
    rgb = *cached.rgb;
  } else {
    std::span<const raw::RepairedPixel> repaired;
    if (request.develop.dust && d.dust_repair)
      repaired = d.dust_repair->get(d.view(), gpu::develop::scan_repair());
    made = d.view(repaired).rgb_pixels(pw, ph);
    rgb = made;
  }
  const raster::Rgba16Raster& px = *l.pixels();
  if (!app.hooks.develop_raw_layer) return std::unexpected(gpu::GpuError::Unavailable);
  return app.hooks.develop_raw_layer(request, d, raw::RawImage::from_f32(rgb, pw, ph), 0, copy.mode,
                                     copy.space, s, px.width(), px.height());
}

// The reduced copy as it looked before the document's last correction: corrected raw layers
// whose decode is at hand are developed again without the correction; layers unchanged since
// take their kept rasters, resized; the others are warped back through the correction.
void uncorrect(const App& app, document::DocumentContent& copy,
               const document::DocumentContent& full, const perspective::PerspectiveRecord& base) {
  const std::uint64_t w = copy.width, h = copy.height;
  const perspective::Homography m =
      perspective::pixel_homography(base.settings, static_cast<double>(w), static_cast<double>(h));
  // Decodes first, so that every missing one is asked for before anything is developed; a layer
  // whose decode is missing is warped back this time and developed at the next opening.
  std::vector<Hooks::RawCached> cached(copy.layers.size());
  for (std::size_t i = 0; i < copy.layers.size(); ++i) {
    const document::Layer& l = copy.layers[i];
    if (!corrected_raw(l)) continue;
    if (app.hooks.raw_cache_lookup) cached[i] = app.hooks.raw_cache_lookup(*l.raw, copy.scale);
    if (!cached[i].decoded && app.hooks.request_raw_decode) app.hooks.request_raw_decode(*l.raw);
  }
  for (std::size_t i = 0; i < copy.layers.size(); ++i) {
    document::Layer& l = copy.layers[i];
    l.windows.clear();
    if (cached[i].decoded && !l.pixels()) continue;
    if (cached[i].decoded) {
      auto dev = develop_uncorrected(app, l, cached[i], copy);
      if (dev) {
        *l.pixels() = std::move(dev->pixels);
        if (dev->k_plane) l.k_plane = std::move(*dev->k_plane);
        if (l.mask) l.mask = perspective::warp_to_raster(*l.mask, m, 1.0f);
        continue;
      }
      logfile::log(
          fmt::format("perspective: RAW development failed ({})", gpu::error_name(dev.error())));
    }
    const perspective::LayerEntry* entry = nullptr;
    if (const auto at = full.index_of(l.id))
      for (const auto& e : base.entries)
        if (e.id == l.id && e.key == document::content_key(full.layers[*at]) &&
            (e.pixels || e.mask))
          entry = &e;
    if (entry) {
      if (entry->pixels && l.pixels()) {
        *l.pixels() = raster::resized(*entry->pixels, w, h);
        l.k_plane =
            entry->second ? std::optional(raster::resized(*entry->second, w, h)) : std::nullopt;
      }
      if (entry->mask)
        l.mask = raster::box_downscale_mask(*entry->mask, w, h);
      else if (entry->pixels)
        l.mask.reset();
      continue;
    }
    if (auto* p = l.pixels()) {
      *p = perspective::warp_rgba16(*p, m);
      if (l.k_plane) l.k_plane = perspective::warp_rgba16(*l.k_plane, m);
    }
    if (l.mask) l.mask = perspective::warp_to_raster(*l.mask, m, 1.0f);
  }
}

}  // namespace

void open_perspective(App& app) {
  if (!app.active) return;
  OpenDocument& od = *app.active;
  const document::Document& doc = od.doc;
  PerspectiveSession s;
  const perspective::PerspectiveRecord* base = document::perspective_base(doc.content);
  if (base) {
    s.settings = base->settings;
    s.mode = base->mode;
    s.guides = base->guides;
  }
  document::DocumentContent copy = doc.reduced;
  if (base) uncorrect(app, copy, doc.content, *base);
  document::Composite comp = document::composite_cpu(copy);
  const raster::RgbaRaster* k = comp.k ? &*comp.k : nullptr;
  auto bytes = color::display_rgba8_with(comp.colour, k, color::mode_or_rgb(copy.mode),
                                         color::space_or_srgb(copy.space), false);
  if (bytes) {
    s.display = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes->bytes));
  } else {
    logfile::log(
        fmt::format("perspective: the preview picture failed ({})", bytes.error().message));
    s.display = std::make_shared<const std::vector<std::uint8_t>>(
        comp.colour.width() * comp.colour.height() * 4, std::uint8_t{0});
  }
  s.source_width = comp.colour.width();
  s.source_height = comp.colour.height();
  s.source = std::move(comp.colour);
  s.doc_width = doc.content.width;
  s.doc_height = doc.content.height;
  od.perspective = std::move(s);
  // The preview shows the picture corrected: the selection's outline would not match it.
  od.session_preview = true;
}

std::optional<PerspectiveApply> take_perspective(OpenDocument& od) {
  if (!od.perspective) return std::nullopt;
  PerspectiveSession s = std::move(*od.perspective);
  od.perspective.reset();
  od.session_preview = false;
  const document::DocumentContent& c = od.doc.content;
  const perspective::PerspectiveRecord* base = document::perspective_base(c);
  if (!base && perspective::is_neutral(s.settings)) return std::nullopt;
  if (base && base->settings == s.settings && base->mode == s.mode && base->guides == s.guides)
    return std::nullopt;
  const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
  const perspective::Homography old_inv =
      base ? perspective::inverse(perspective::pixel_homography(base->settings, w, h))
                 .value_or(perspective::IDENTITY)
           : perspective::IDENTITY;
  PerspectiveApply out;
  out.paths = perspective::multiply(perspective::pixel_homography(s.settings, w, h), old_inv);
  out.settings = s.settings;
  out.mode = s.mode;
  out.guides = std::move(s.guides);
  return out;
}

}  // namespace app
