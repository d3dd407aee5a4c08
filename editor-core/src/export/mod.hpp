// The bodies of the export's background work, free of any window: the preparation (RAW layers
// developed, the document flattened at full size, a reduced copy for estimates), the 100 %
// preview with its file-size estimate, and the export itself choosing between the raster
// writer, the CMYK writer and the PSD writer. Also the flattening, the crop of a preview
// region and the file error of a failed composite that these share.
//
// Each function runs on the worker thread that calls it and works on owned values and shared
// rasters that are never written while shared. The composite is handed in, so that the
// application gives the GPU compositor and tests a CPU one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "document/build.hpp"
#include "document/mod.hpp"
#include "io/cmykwrite.hpp"
#include "io/export.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"

namespace export_ {

// ---- flattening and composite failures ----

// "GPU composite: {}" with the failure's name; Unavailable is NoGpu, TooLarge and Failed are
// Composite (the user is told the composite failed, not that the photo is too large to develop),
// Cancelled is Cancelled.
io::FileError render_error(document::CompositeError e);

// The document as one raster of its size: a gray document keeps its own channel encoding (any K
// plane is dropped); every other mode comes out as RGB of its working space.
std::expected<raster::RgbaRaster, io::FileError> flatten_document(
    const document::DocumentContent& doc, const document::Compositor& composite);

// ---- preparation ----

struct PreparedExport {
  std::shared_ptr<const raster::RgbaRaster> full;
  std::shared_ptr<const raster::RgbaRaster> reduced;          // longer side at most 1024
  std::shared_ptr<const document::DocumentContent> snapshot;  // RAW layers developed
};

// The longest side of the reduced copy.
inline constexpr std::uint64_t REDUCED_SIDE = 1024;
// f = min(1024 / max(w, h), 1) in single precision; max(1, round(side f)) rounding halves away.
std::array<std::uint64_t, 2> reduced_size(std::uint64_t w, std::uint64_t h);

// Develops the RAW layers of the snapshot at full size (nothing when `develop` is empty), then
// flattens it and makes the reduced copy, which shares every tile of the full one when the image
// is no larger than 1024 px.
using Developer = std::function<std::expected<void, io::FileError>(document::DocumentContent&)>;
std::expected<PreparedExport, io::FileError> prepare_source(document::DocumentContent snapshot,
                                                            const document::Compositor& composite,
                                                            const Developer& develop);

// ---- the export ----

struct ExportJob {
  std::filesystem::path path;
  io::SaveOptions options;
  std::shared_ptr<const document::DocumentContent> document;  // the developed snapshot
  std::shared_ptr<const raster::RgbaRaster> prepared;         // the full-size flattened copy
  // Instead of the prepared copy, the flattened picture at the options' size as rows made when
  // they are read (a compositor's composite_rows).
  std::optional<raster::RowSource> rows;
  bool psd = false;
  bool sixteen_bit = false;  // PSD channel depth
  bool cmyk = false;         // write the CMYK channels (JPEG and TIFF only)
  // False when nobody agreed to replace an existing file of the target's name (the program
  // completed the name itself): the file is then published only where nothing exists.
  bool replace = true;
};

// Writes the file: the prepared raster (or the rows) through the raster writer when it can serve,
// the CMYK writer for a kept CMYK document, the layered PSD writer for PSD. A failure leaves the
// target as it was. Without `replace`, a file that appeared at the target meanwhile is kept and the
// export fails ("… exists", Write).
std::expected<void, io::FileError> write_export(const ExportJob& job,
                                                const document::Compositor& composite);

// ---- the preview ----

// The w x h region of `src` at (left, top), which the caller keeps inside the source, as a new
// raster. Tiles are skipped once the current job is cancelled.
raster::RgbaRaster preview_raster(const raster::RgbaRaster& src, std::uint64_t left,
                                  std::uint64_t top, std::uint64_t w, std::uint64_t h);

struct PreviewRequest {
  io::SaveOptions options;  // the export's options; width and height are the target size
  std::uint64_t view_x = 0, view_y = 0, view_w = 0, view_h = 0;  // in target pixels
  std::shared_ptr<const raster::RgbaRaster> full, reduced;
  std::optional<io::SaveOptions> estimate;  // the options to estimate the size with, if wanted
};

struct PreviewImage {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA, row by row
};

struct PreviewAnswer {
  PreviewImage image;
  std::optional<std::uint64_t> estimate;  // bytes
};

// The view as the export will write it, shown in sRGB; JPEG is really encoded and decoded.
PreviewAnswer render_preview(const PreviewRequest& req);

// n x (ew x eh) / (rw x rh) in double precision, negative as 0 and beyond the range as the
// largest value.
std::uint64_t scale_estimate(std::uint64_t n, std::uint64_t ew, std::uint64_t eh, std::uint64_t rw,
                             std::uint64_t rh);

}  // namespace export_
