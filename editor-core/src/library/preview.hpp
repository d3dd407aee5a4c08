// The library's thumbnail of a photo file that is not open, made the cheapest way there is: a
// camera RAW through its own reader (the camera's embedded picture, else a half-size develop), a
// PSD from the merged image alone shrunk while it is read, anything else (and a PSD the quick
// reading refuses) opened as a document, reduced to 768 pixels and made into the catalogue's
// thumbnail. No result means the file gets no thumbnail; nothing is logged.
//
// Runs on the library's worker threads. The readers that need more than the core (the raw
// library, the document opener) are handed in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "catalog/thumb.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "io/mod.hpp"

namespace library {

// A camera's embedded picture: JPEG bytes, or 8-bit RGB rows of width x height.
struct EmbeddedPicture {
  bool jpeg = true;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;  // the RGB rows' size
};

// The catalogue thumbnail of an embedded picture: decoded (JPEG) or taken as it is, turned
// upright by `quarter_turns` clockwise (0 to 3), fitted within 384 x 384 with its aspect kept,
// encoded at quality 82. Nothing for a black picture, one that does not decode, or an encoder
// failure.
std::optional<catalog::Thumbnail> thumbnail_from_embedded(const EmbeddedPicture& picture,
                                                          std::uint8_t quarter_turns);

// What the plain reading made of a file. `read` false: the file is not one it reads exactly
// (layers, CMYK, Lab, transparency, an unknown format) or it failed, and the general path
// decides; true: `thumbnail` is the result (nothing for a wholly black picture).
struct PlainThumbnail {
  bool read = false;
  std::optional<catalog::Thumbnail> thumbnail;
};

// The thumbnail of a single-image file of grey or RGB pixels straight from its decoder, the
// general path's result without making a document or a composite: a JPEG decoded at a reduced
// scale no smaller than the thumbnail (its orientation, and its profile adopted or converted as
// an open does), PNG, WebP and TIFF decoded as an open does; then reduced by box averaging to
// the size the general path gives and made into the catalogue thumbnail.
PlainThumbnail plain_thumbnail(const std::filesystem::path& path);

struct PreviewReaders {
  // Whether a path is a camera RAW (an existing file with a RAW extension) and whether it is a
  // PSD (its extension, or a file beginning "8BPS").
  std::function<bool(const std::filesystem::path&)> is_raw, is_psd;
  // The whole RAW thumbnail; empty: RAW files get none.
  std::function<std::optional<catalog::Thumbnail>(const std::filesystem::path&)> raw;
  // The library's document opener for every other file; empty: they get none.
  std::function<std::expected<document::DocumentContent, io::FileError>(
      const std::filesystem::path&)>
      open;
  // The composite the thumbnails are made from; empty: the GPU composite.
  document::Compositor composite;
};

// The thumbnail of the file at `path`. A PSD's quick reading falls back on the opener for any
// failure of its own (a truncated file, a merged image marked as not real, a layout it does not
// read), which then gives none when it fails too.
std::optional<catalog::Thumbnail> preview_thumbnail(const std::filesystem::path& path,
                                                    const PreviewReaders& readers);

}  // namespace library
