/*
 * Chains whole-raster conversions to carry pixels into a document's colour mode and back out to
 * sRGB bytes. Inbound, colour is converted at the source's size and the canvas fit comes last.
 * Outbound, the rectangle is cut first, so later conversions touch only its pixels, and the mask
 * joins at packing.
 */
#include "raster/place.hpp"

#include <algorithm>

#include "raster/build.hpp"
#include "raster/mode.hpp"
#include "raster/space.hpp"

namespace raster {

PlacedPixels place_in_document_rgba16(Rgba16Raster rgb, std::uint64_t doc_id,
                                      std::uint64_t canvas_w, std::uint64_t canvas_h,
                                      color::WorkingSpace space, color::ColorMode mode,
                                      std::string name, const Resize16& resize,
                                      const PixelTransform& to_cmyk) {
  PlacedPixels out{Rgba16Raster{}, std::move(name), std::nullopt, doc_id, mode, space};
  if (mode != color::ColorMode::Cmyk) {
    out.pixels =
        fit_to_canvas_rgba16(rgb_to_mode_rgba16(rgb, mode, space), canvas_w, canvas_h, resize);
    return out;
  }
  auto [cmy, k] = map_tiles_memo_rgb(rgb, to_cmyk);
  rgb = Rgba16Raster{};  // the incoming pixels are no longer needed
  // Both planes share one source size and go through the same fit, so ink and black stay aligned:
  // 4000 x 2000 on a 1000 x 1000 canvas becomes 1000 x 500, placed 250 rows down, in each.
  out.pixels = fit_to_canvas_rgba16(cmy, canvas_w, canvas_h, resize);
  out.k_plane = fit_to_canvas_rgba16(k, canvas_w, canvas_h, resize);
  return out;
}

std::expected<ByteImage, Error> rgba16_rect_to_rgba8(
    const Rgba16Raster& src, const Rgba16Raster* k_plane, color::ColorMode mode,
    color::WorkingSpace space, Rect r, const MaskRaster* mask, const PixelTransform& to_rgb) {
  // A rectangle reaching past the source would read outside its tiles: clip it.
  r.x1 = std::min(r.x1, src.width());
  r.y1 = std::min(r.y1, src.height());
  // Clamped against the already clipped far edges, so the subtractions below cannot wrap: columns
  // 120..150 of a 100-wide source become 100..100, width 0.
  r.x0 = std::min(r.x0, r.x1);
  r.y0 = std::min(r.y0, r.y1);
  const std::uint64_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  auto img = new_byte_image(w, h);
  if (!img || w == 0 || h == 0) return img;

  Rgba16Raster rgb = translate_rgba16(w, h, {0, 0, 0, 0}, src, r.x0, r.y0);
  if (mode == color::ColorMode::Cmyk && k_plane != nullptr) {
    // A K plane of another size cannot be cut alongside: convert with no black ink.
    const bool k_fits = k_plane->width() == src.width() && k_plane->height() == src.height();
    const Rgba16Raster k =
        k_fits ? translate_rgba16(w, h, {65535, 65535, 65535, 65535}, *k_plane, r.x0, r.y0)
               : Rgba16Raster{};
    rgb = cmyk_to_rgb_rgba16(rgb, k_fits ? &k : nullptr, to_rgb);
  } else {
    rgb = mode_to_rgb_rgba16(rgb, mode, space);
  }
  rgb = convert_space_rgba16(rgb, space, color::WorkingSpace::Srgb);
  // The cut raster starts at (0, 0), so the origin is added back for mask lookups: with x0 = 40,
  // its column 3 reads mask column 43.
  rgba16_to_rgba8_rows(std::span<std::uint8_t>(img->bytes),
                       RowContext<Rgba16>{rgb, mask, r.x0, r.y0});
  return img;
}

}  // namespace raster
