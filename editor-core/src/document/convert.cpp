/*
 * Moves pixels and settings between colour modes and working spaces, for one layer or a whole
 * document, with RGB as the meeting point between modes. change_mode reaches convert_mode through
 * convert_layer; there a film conversion is baked while the pixels are still in the old mode, and
 * then the pixels are converted. The layer functions change only the layer, and the document
 * functions that loop over the layers record the new mode or space afterwards. The profile
 * functions first take the profile out of the resource list, then recolour the layers if needed.
 * That list may be shared, so it is copied before each edit.
 */
#include "document/convert.hpp"

#include <algorithm>
#include <memory>

#include "cmyk/mod.hpp"
#include "curves.hpp"
#include "mode.hpp"
#include "raster/flatten.hpp"
#include "raster/map.hpp"
#include "raster/mode.hpp"
#include "raster/space.hpp"

namespace document {

using color::ColorMode;
using color::WorkingSpace;

adjust::Adjustments convert_adjustments(const adjust::Adjustments& settings, ColorMode from,
                                        ColorMode to) {
  if (from == to) return settings;
  adjust::Adjustments out = settings;
  out.curves = curves::convert_mode(settings.curves, from, to);
  out.levels = curves::convert_mode(settings.levels, from, to);
  const adjust::Adjustments fresh{};
  if (to == ColorMode::Gray || to == ColorMode::Cmyk) out.grade = fresh.grade;
  if (to == ColorMode::Cmyk) {
    out.film = fresh.film;
    out.scan.reset();
  }
  return out;
}

raster::Rgba16 positive(const scan::PreparedScan& prepared, const raster::Rgba16& stored,
                        ColorMode mode, WorkingSpace space) {
  const color::Rgb rgb = mode::to_rgb(
      {num::widen16(stored[0]), num::widen16(stored[1]), num::widen16(stored[2])}, mode, space);
  const color::Rgb out = mode::from_rgb(prepared.apply_in_space(rgb, space), mode, space);
  return {num::quant16(out[0]), num::quant16(out[1]), num::quant16(out[2]), stored[3]};
}

void bake_scan(Layer& layer, ColorMode mode, WorkingSpace space) {
  if (!layer.scan) return;
  // Settings and visibility are both read before they are reset, because the rest of the function
  // still depends on them.
  const scan::Scan settings = *layer.scan;
  layer.scan.reset();
  const bool shown = layer.scan_shown;
  layer.scan_shown = true;
  if (!shown) {
    // The photo is developed as a photo again, as removing the conversion leaves it.
    if (layer.raw) {
      layer.raw->scan_attached = false;
      layer.raw->develop.scan = false;
    }
    return;
  }
  if (auto* px = layer.pixels()) {
    // Prepared once for the layer; the tile work then only reads it.
    const auto prepared = scan::PreparedScan::make(settings);
    *px = raster::map_changed_tiles(*px, [&](const raster::TileBuf<raster::Rgba16>& tile) {
      return raster::map_changed_elems(
          tile, [&](const raster::Rgba16& p) { return positive(prepared, p, mode, space); });
    });
  }
  layer.raw.reset();
}

void convert_mode(Layer& layer, ColorMode from_mode, WorkingSpace from_space, ColorMode to_mode,
                  WorkingSpace to_space) {
  if (from_mode == to_mode && from_space == to_space) return;
  if (auto* settings = std::get_if<adjust::Adjustments>(&layer.content)) {
    *settings = convert_adjustments(*settings, from_mode, to_mode);
    // Settings depend on the mode alone, so a change of space leaves an adjustment layer as it
    // was.
    return;
  }
  // Has to run before the pixels are converted, since the film conversion applies to them as
  // stored in the old mode and space. When only the space changes, the conversion stays on the
  // layer unbaked.
  if (from_mode != to_mode) bake_scan(layer, from_mode, from_space);
  raster::Rgba16Raster* px = layer.pixels();
  if (px == nullptr) return;
  // Between two non-RGB modes the intermediate RGB is ProPhoto, whatever the document's space.
  if (from_mode != ColorMode::Rgb && to_mode != ColorMode::Rgb)
    from_space = to_space = WorkingSpace::ProPhoto;

  raster::Rgba16Raster rgb;
  if (from_mode == ColorMode::Cmyk) {
    const raster::Rgba16Raster* k = layer.k_plane.has_value() ? &*layer.k_plane : nullptr;
    rgb = cmyk::image_to_rgb16(*px, k, from_space);
  } else {
    rgb = raster::mode_to_rgb_rgba16(*px, from_mode, from_space);
  }
  // The last argument asks for relative colorimetric. From Gray to Lab both spaces are ProPhoto by
  // now, and change_mode passes one space twice, so this is a real change only when the caller
  // gives two different spaces and RGB is on one side.
  rgb = raster::convert_space_layer(rgb, from_space, to_space, true);
  if (to_mode == ColorMode::Cmyk) {
    auto [cmy, k] = raster::rgb_to_cmyk_planes(rgb, to_space);
    *px = std::move(cmy);
    // Both planes come from one separation and belong together, so they are replaced together.
    layer.k_plane = std::move(k);
    return;
  }
  *px = raster::rgb_to_mode_rgba16(rgb, to_mode, to_space);
  // The black of a CMYK source is already part of the RGB made above; a plane left here would be a
  // stale second copy.
  layer.k_plane.reset();
}

namespace {

ColorMode mode_of(std::uint8_t m) {
  return color::mode_or_rgb(m);
}
WorkingSpace space_of(std::uint8_t s) {
  return color::space_or_srgb(s);
}

}  // namespace

void convert_layer(Layer& layer, std::uint8_t from_mode, std::uint8_t from_space,
                   std::uint8_t to_mode, std::uint8_t to_space) {
  convert_mode(layer, mode_of(from_mode), space_of(from_space), mode_of(to_mode),
               space_of(to_space));
}

void convert_space(DocumentContent& c, WorkingSpace to, bool relative) {
  if (c.mode == MODE_RGB) {
    for (Layer& l : c.layers)
      if (auto* px = l.pixels())
        *px = raster::convert_space_layer(*px, space_of(c.space), to, relative);
  }
  // Recorded after the loop, which still needs the old space as its source.
  c.space = static_cast<std::uint8_t>(to);
}

std::expected<raster::RgbaRaster, CompositeError> composite_rgb(const DocumentContent& c,
                                                                const Compositor& composite) {
  auto comp = composite(c);
  if (!comp) return std::unexpected(comp.error());
  const WorkingSpace space = space_of(c.space);
  // CMYK goes its own way because its black comes as a separate raster, while the other modes have
  // their whole colour in one.
  if (c.mode == MODE_CMYK)
    return cmyk::image_to_rgb(comp->colour, comp->k ? &*comp->k : nullptr, space);
  return mode::image_to_rgb(comp->colour, mode_of(c.mode), space);
}

std::vector<ImageResource>& resources_mut(DocumentContent& c) {
  // The shared list is immutable: writers always get a list of their own.
  auto own = c.resources ? std::make_shared<std::vector<ImageResource>>(*c.resources)
                         : std::make_shared<std::vector<ImageResource>>();
  // The returned reference points into the list c now holds. A second call replaces that list and
  // may free it, so the reference must not be kept across calls.
  c.resources = own;
  return *own;
}

namespace {

// The bytes of the first ICC resource, taken out of the list; none when there is none.
std::optional<std::vector<std::uint8_t>> take_icc(DocumentContent& c) {
  if (!c.resources) return std::nullopt;
  const auto& list = *c.resources;
  const auto it = std::find_if(list.begin(), list.end(),
                               [](const ImageResource& r) { return r.id == ICC_RESOURCE; });
  if (it == list.end()) return std::nullopt;
  // Kept as an index because resources_mut replaces the list, after which list and it may dangle.
  // The copy has the same order, so the index still fits.
  const auto index = static_cast<std::size_t>(it - list.begin());
  std::vector<ImageResource>& own = resources_mut(c);
  std::vector<std::uint8_t> bytes = std::move(own[index].data);
  own.erase(own.begin() + static_cast<std::ptrdiff_t>(index));
  return bytes;
}

}  // namespace

void change_mode(DocumentContent& c, std::uint8_t to) {
  if (c.mode == to) return;
  // Each conversion reads c.mode as its source, so the new mode is stored only after the loop.
  for (auto& l : c.layers) convert_layer(l, c.mode, c.space, to, c.space);
  c.mode = to;
  // Each call removes one record, so the loop ends when none is left. A record with no bytes still
  // counts as found, because the optional is tested and not its content.
  while (take_icc(c)) {
  }
}

std::expected<void, icc::Error> adopt_embedded_rgb_profile(DocumentContent& c) {
  // Holding the old pointer is enough to undo the removal: take_icc edits a list of its own and
  // leaves this one whole.
  const auto kept = c.resources;
  auto bytes = take_icc(c);
  if (!bytes) return {};
  const auto profile = icc::Profile::parse(*bytes);
  if (!profile) return std::unexpected(profile.error());
  if (const auto match = icc::match_builtin_space(*profile)) {
    c.space = static_cast<std::uint8_t>(*match);
    return {};
  }
  if (profile->data_space() != icc::DataSpace::Rgb) return {};
  const WorkingSpace target = icc::conversion_target(*profile);
  const auto dst = icc::Profile::working_space(target);
  // Converted layers replace the old ones only once every layer has converted: relabelling a
  // document whose pixels were left in the old profile would silently change its colours.
  std::vector<std::pair<std::size_t, raster::Rgba16Raster>> converted;
  // If dst could not be made, the loop does not run and the check after it returns the error.
  for (std::size_t i = 0; i < c.layers.size() && dst; ++i) {
    const raster::Rgba16Raster* px = c.layers[i].pixels();
    if (px == nullptr) continue;
    auto out = raster::apply_icc(*px, *profile, *dst);
    if (!out) break;
    converted.emplace_back(i, std::move(*out));
  }
  const auto pixel_layers =
      std::count_if(c.layers.begin(), c.layers.end(), [](const Layer& l) { return l.is_pixels(); });
  // A count that falls short shows an early break: with three pixel layers and a failure at the
  // second, converted holds 1. A document without pixel layers passes with 0 and 0 and just takes
  // the new space.
  if (!dst || converted.size() != static_cast<std::size_t>(pixel_layers)) {
    c.resources = kept;
    return std::unexpected(icc::Error{"the embedded colour profile could not be converted"});
  }
  // Nothing has touched c.layers since the indexes were stored, so each raster goes back to the
  // layer it came from.
  for (auto& [i, px] : converted) *c.layers[i].pixels() = std::move(px);
  c.space = static_cast<std::uint8_t>(target);
  return {};
}

void adopt_embedded_gray_profile(DocumentContent& c) {
  const auto bytes = take_icc(c);
  if (!bytes) return;
  const auto table = icc::gray_profile_table(*bytes);
  // The profile is already out of the list, so one that yields no table is dropped while the
  // pixels stay.
  if (!table) return;
  for (Layer& l : c.layers)
    if (auto* px = l.pixels()) *px = raster::apply_gray_table(*px, *table);
}

void to_8bit(DocumentContent& c) {
  for (Layer& l : c.layers) {
    // The rasters keep their 16-bit type; only the values change.
    if (auto* px = l.pixels()) *px = raster::to_8bit_levels(*px);
    if (l.k_plane) l.k_plane = raster::to_8bit_levels(*l.k_plane);
    // Not tied to the pixel test, so the masks of adjustment layers are reduced as well.
    if (l.mask) l.mask = raster::to_8bit_levels(*l.mask);
  }
  for (Channel& ch : c.channels) ch.coverage = raster::to_8bit_levels(ch.coverage);
}

}  // namespace document
