/*
 * Converts rasters between a colour mode and working-space RGB, one tile at a time. Each public
 * function fixes the pixel type and passes to a raster-level template, which hands
 * map_changed_tiles a kernel; the kernel in turn gives map_changed_elems a per-pixel conversion.
 * An empty optional travels back up that path to mean that the source's tile stays in use, so
 * unchanged areas remain shared between source and result.
 */
#include "raster/mode.hpp"

#include "job.hpp"
#include "num.hpp"
#include "raster/map.hpp"

namespace raster {
namespace {

// A pixel with its colour passed through f, alpha kept. 16-bit pixels widen, convert and
// quantise back; the stored alpha is what the quantiser would give back for it.
template <class F>
Rgba convert_pixel(const Rgba& p, F& f) {
  const color::Rgb c = f(color::Rgb{p[0], p[1], p[2]});
  return {c[0], c[1], c[2], p[3]};
}
template <class F>
Rgba16 convert_pixel(const Rgba16& p, F& f) {
  const color::Rgb c = f(color::Rgb{num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2])});
  // Quantising can undo a tiny change: a stored 65535 widens to 1.0, and if f returns 0.999999 it
  // rounds back to 65535, so the pixel counts as unchanged.
  return {num::quant16(c[0]), num::quant16(c[1]), num::quant16(c[2]), p[3]};
}

template <class T, class F>
std::optional<TileWriter<T>> convert_changed(const TileBuf<T>& tile, F f) {
  // The element type picks the convert_pixel overload, so both pixel formats share this path. The
  // lambda refers to the local f and is only good for the length of this call.
  return map_changed_elems(tile, [&f](const T& p) { return convert_pixel(p, f); });
}

}  // namespace

template <class T>
std::optional<TileWriter<T>> mode_to_rgb_kernel(const TileBuf<T>& tile, color::ColorMode m,
                                                color::WorkingSpace s) {
  return convert_changed(tile, [m, s](const color::Rgb& c) { return mode::to_rgb(c, m, s); });
}
template <class T>
std::optional<TileWriter<T>> rgb_to_mode_kernel(const TileBuf<T>& tile, color::ColorMode m,
                                                color::WorkingSpace s) {
  return convert_changed(tile, [m, s](const color::Rgb& c) { return mode::from_rgb(c, m, s); });
}

// The header declares these four instantiations extern and the kernel bodies are only here, so a
// further pixel type needs a line in both places.
template std::optional<TileWriter<Rgba>> mode_to_rgb_kernel(const TileBuf<Rgba>&, color::ColorMode,
                                                            color::WorkingSpace);
template std::optional<TileWriter<Rgba16>> mode_to_rgb_kernel(const TileBuf<Rgba16>&,
                                                              color::ColorMode,
                                                              color::WorkingSpace);
template std::optional<TileWriter<Rgba>> rgb_to_mode_kernel(const TileBuf<Rgba>&, color::ColorMode,
                                                            color::WorkingSpace);
template std::optional<TileWriter<Rgba16>> rgb_to_mode_kernel(const TileBuf<Rgba16>&,
                                                              color::ColorMode,
                                                              color::WorkingSpace);

namespace {

template <class T>
Raster<T> to_rgb_raster(const Raster<T>& src, color::ColorMode m, color::WorkingSpace s) {
  // The copy takes the kept content key along with the handles, so the result has the same key as
  // the source.
  if (m == color::ColorMode::Rgb) return src;
  return map_changed_tiles(src, [&](const TileBuf<T>& t) { return mode_to_rgb_kernel(t, m, s); });
}
template <class T>
Raster<T> from_rgb_raster(const Raster<T>& src, color::ColorMode m, color::WorkingSpace s) {
  if (m == color::ColorMode::Rgb) return src;
  // Same path as to_rgb_raster with the opposite kernel; swapping the two would still compile,
  // since their signatures are identical.
  return map_changed_tiles(src, [&](const TileBuf<T>& t) { return rgb_to_mode_kernel(t, m, s); });
}

}  // namespace

RgbaRaster mode_to_rgb_rgba(const RgbaRaster& src, color::ColorMode mode,
                            color::WorkingSpace space) {
  return to_rgb_raster(src, mode, space);
}
Rgba16Raster mode_to_rgb_rgba16(const Rgba16Raster& src, color::ColorMode mode,
                                color::WorkingSpace space) {
  return to_rgb_raster(src, mode, space);
}
RgbaRaster rgb_to_mode_rgba(const RgbaRaster& src, color::ColorMode mode,
                            color::WorkingSpace space) {
  return from_rgb_raster(src, mode, space);
}
Rgba16Raster rgb_to_mode_rgba16(const Rgba16Raster& src, color::ColorMode mode,
                                color::WorkingSpace space) {
  return from_rgb_raster(src, mode, space);
}

}  // namespace raster
