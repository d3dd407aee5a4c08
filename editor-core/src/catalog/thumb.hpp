// The small JPEG picture the catalogue keeps for every photo: a document's composite reduced to
// at most 384 pixels on its longer side by box averaging, converted to sRGB and encoded at
// quality 82. The library grid shows it, so a thumbnail that came out wholly black (a composite
// that failed quietly, or a cancelled reduction) is never made at all.
//
// Runs on any worker thread; the reduction and the conversion spread over the caller's pool one
// task per tile and poll the current job's cancel word. Nothing here logs: callers decide what a
// missing thumbnail is worth saying.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "color.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "raster/mod.hpp"

namespace catalog {

// The longer side a catalogue thumbnail never exceeds, and its JPEG quality.
inline constexpr std::uint64_t THUMB_SIDE = 384;
inline constexpr int THUMB_QUALITY = 82;

struct Thumbnail {
  std::vector<std::uint8_t> jpeg;
  std::uint64_t width = 0, height = 0;
};

// The thumbnail size of a w x h picture: s = min(384 / max(w, h), 1) in single precision, each
// side round(side * s) with halves away from zero, at least 1. 6000 x 4000 gives 384 x 256,
// 1000 x 3 gives 384 x 1, 300 x 200 stays.
std::array<std::uint64_t, 2> thumbnail_size(std::uint64_t w, std::uint64_t h);

// A W x H raster whose every pixel is the plain mean (alpha included, values as stored) of the
// source's box: rows y*h/H up to max((y+1)*h/H, y*h/H + 1), columns alike, in whole numbers.
// A task that finds the current job cancelled leaves its tile at zero.
raster::RgbaRaster box_reduce(const raster::RgbaRaster& src, std::uint64_t W, std::uint64_t H);

// 8-bit RGB rows of a raster, round(clamp(v, 0, 1) * 255) with halves away from zero.
std::vector<std::uint8_t> rgb8_rows(const raster::RgbaRaster& src);

// JPEG of 8-bit RGB rows at quality 82; nothing when every byte is 0 or the encoder fails.
std::optional<Thumbnail> encode_thumbnail(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                          std::uint64_t height);

// The thumbnail of a document: composite as RGB through `composite`, box reduction, conversion
// from the working space to sRGB (none for sRGB documents), encoding. Nothing when the composite
// fails, the picture is wholly black, the encoder fails, or the current job was cancelled during
// the reduction or the conversion (a half-made picture must not replace a good one).
std::optional<Thumbnail> thumbnail_jpeg(const document::DocumentContent& source,
                                        const document::Compositor& composite);

// The steps after the reduction, for a picture already reduced to its thumbnail size in the
// encoding of `space`: conversion to sRGB (none for sRGB), 8-bit rows, encoding; nothing as
// above (a cancel seen after the reduction or during the conversion, black, encoder failure).
std::optional<Thumbnail> thumbnail_of_reduced(raster::RgbaRaster reduced,
                                              color::WorkingSpace space);

// The same through the GPU composite.
std::optional<Thumbnail> thumbnail_jpeg(const document::DocumentContent& source);

// The GPU composite of a whole document as the thumbnail and preview makers use it: a one-off
// composite that keeps no layer textures.
document::Compositor gpu_compositor();

}  // namespace catalog
