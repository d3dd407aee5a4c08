// The colour, mode and raster conversions that go through the CMYK profile.
#include <utility>

#include "cmyk/mod.hpp"
#include "num.hpp"
#include "raster/map.hpp"

namespace color {

// Returns one minus each transform output, so 0.25 becomes 0.75. A failed run yields all ones, the
// same value as four zero outputs.
std::array<float, 4> to_cmyk_ink(const Rgb& rgb, WorkingSpace space) {
  std::array<float, 4> ink{};
  if (!cmyk::transforms(space).to_cmyk.run(rgb, ink)) return {1.0f, 1.0f, 1.0f, 1.0f};
  return {1.0f - ink[0], 1.0f - ink[1], 1.0f - ink[2], 1.0f - ink[3]};
}

Rgb mode_value_to_screen(const Rgb& value, std::optional<float> k, ColorMode m,
                         WorkingSpace space) {
  // Only CMYK reads `k`; when it is absent, 1 stands in, which in the inverted scale of
  // to_cmyk_ink means no black.
  const Rgb rgb = m == ColorMode::Cmyk ? cmyk::value_to_rgb(value, k.value_or(1.0f), space)
                                       : mode::to_rgb(value, m, space);
  // An sRGB result leaves here without the clamp below.
  if (space == WorkingSpace::Srgb) return rgb;
  // Other spaces go through XYZ to linear sRGB and are then encoded; colours outside sRGB are cut
  // to 0..1 per channel.
  const Rgb lin = space_info(WorkingSpace::Srgb).from_xyz.apply(rgb_to_xyz(rgb, space));
  const Rgb enc = from_linear_rgb(lin, WorkingSpace::Srgb);
  auto clamp01 = [](float v) { return num::clamp_keep_nan(v, 0.0f, 1.0f); };  // keeps a NaN
  return {clamp01(enc[0]), clamp01(enc[1]), clamp01(enc[2])};
}

}  // namespace color

namespace mode {

std::array<float, 4> cmyk_from_rgb(const color::Rgb& srgb, color::WorkingSpace space) {
  return color::to_cmyk_ink(color::srgb_to_space(srgb, space), space);
}

color::Rgb color_to_document(const color::Rgb& srgb, color::ColorMode m,
                             color::WorkingSpace space) {
  // Both branches below take values in the document's space, so this conversion comes first.
  const color::Rgb c = color::srgb_to_space(srgb, space);
  if (m == color::ColorMode::Cmyk) {
    const auto ink = color::to_cmyk_ink(c, space);
    // An Rgb holds three channels, so the fourth ink is dropped here; cmyk_from_rgb returns all
    // four.
    return {ink[0], ink[1], ink[2]};
  }
  return from_rgb(c, m, space);
}

}  // namespace mode

namespace color {

std::expected<raster::ByteImage, raster::Error> display_rgba8_with(
    const raster::RgbaRaster& src, const raster::RgbaRaster* k_plane, ColorMode mode,
    WorkingSpace space, bool gamut_warning) {
  // The planes become RGB first, hence ColorMode::Rgb in the call. `k_plane` is ignored in every
  // other mode.
  if (mode == ColorMode::Cmyk)
    return raster::display_rgba8(cmyk::image_to_rgb(src, k_plane, space), ColorMode::Rgb, space,
                                 gamut_warning);
  return raster::display_rgba8(src, mode, space, gamut_warning);
}

}  // namespace color

namespace raster {

std::pair<Rgba16Raster, Rgba16Raster> rgb_to_cmyk_planes(const Rgba16Raster& plane,
                                                         color::WorkingSpace space) {
  const cmyk::Transform& t = cmyk::transforms(space).to_cmyk;
  const PixelTransform to_cmyk = [&t](std::span<const float> in, std::span<float> out,
                                      std::size_t pixels) {
    // Checked before slicing, since span::first with a count beyond the span's size is undefined.
    // Two pixels need 6 floats in and 8 out; anything longer is trimmed to that.
    if (in.size() < 3 * pixels || out.size() < 4 * pixels) return false;
    return t.run(in.first(3 * pixels), out.first(4 * pixels)).has_value();
  };
  return map_tiles_memo_rgb(plane, to_cmyk);
}

}  // namespace raster
