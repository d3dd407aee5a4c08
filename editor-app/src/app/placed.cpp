/*
 * Turns decoded pixels into the content of a layer of a receiving document. Float input is first
 * brought to 16 bits, then takes the same path as 16-bit input: fitting to the canvas and, for
 * CMYK targets only, conversion to inks. The resampler and the colour transform are handed to the
 * raster routines as callbacks.
 */
#include "app/placed.hpp"

#include <utility>

#include "cmyk/mod.hpp"
#include "raster/build.hpp"
#include "raster/pack.hpp"
#include "raster/resample.hpp"

namespace placed {

namespace {
// The lambda keeps a reference to `t`, so the transform must outlive the returned function; an
// engine failure becomes false.
raster::PixelTransform engine_transform(const cmyk::Transform& t) {
  return [&t](std::span<const float> in, std::span<float> out, std::size_t) {
    return t.run(in, out).has_value();
  };
}
raster::Rgba16Raster shrink(const raster::Rgba16Raster& src, std::uint64_t w, std::uint64_t h) {
  return raster::resized(src, w, h);
}
}  // namespace

raster::PixelTransform to_cmyk(color::WorkingSpace space) {
  return engine_transform(cmyk::transforms(space).to_cmyk);
}
raster::PixelTransform to_rgb(color::WorkingSpace space) {
  return engine_transform(cmyk::transforms(space).to_rgb);
}

// A 4000 x 3000 plane on a 1000 x 1000 canvas takes scale 0.25, so it becomes 1000 x 750 at offset
// (0, 125).
raster::Rgba16Raster fit_centered(const raster::Rgba16Raster& plane, std::uint64_t width,
                                  std::uint64_t height) {
  return raster::fit_to_canvas_rgba16(plane, width, height, shrink);
}

Content layer_content16(raster::Rgba16Raster rgb, const Target& target, std::string name) {
  // The CMYK tables are built only for documents that need them.
  const raster::PixelTransform ink =
      target.mode == color::ColorMode::Cmyk ? to_cmyk(target.space) : raster::PixelTransform{};
  return raster::place_in_document_rgba16(std::move(rgb), target.doc_id, target.width,
                                          target.height, target.space, target.mode, std::move(name),
                                          shrink, ink);
}

Content layer_content(raster::RgbaRaster rgb, const Target& target, std::string name) {
  const std::uint64_t w = rgb.width(), h = rgb.height();
  raster::Rgba16Raster q = raster::rgba16_from_rgba_in_rect(
      w, h, {0, 0, 0, 0}, raster::Rect{0, 0, w, h}, rgb, 0, 0, {0, 0, 0, 0});
  rgb = raster::RgbaRaster{};  // released before the conversion allocates
  return layer_content16(std::move(q), target, std::move(name));
}

}  // namespace placed
