// The library's work on photo files that are not open in the editor: choosing a free name in an
// export folder, the size an export is written at, writing one exported photo without ever
// replacing a file, and the text form in which the library's jobs log a failed file.
//
// Pure functions and file writes; any thread (the library's worker threads in practice).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "document/build.hpp"
#include "document/mod.hpp"
#include "io/mod.hpp"
#include "library/preview.hpp"
#include "notation.hpp"

namespace library {

namespace fs = std::filesystem;

// The image writer's format numbers the library's export uses: 0 PNG, 1 JPEG, 2 TIFF, 3 WebP.
// Any other number is treated as PNG.
std::string_view export_extension(std::uint8_t format);

// The settings of a batch export. `quality` is the writer's byte: the JPEG quality, 1 for
// 16-bit TIFF, 0 for PNG.
struct LibraryExportOptions {
  fs::path folder;
  std::uint64_t long_side = 0;  // 0 keeps the size
  std::uint8_t format = 1;
  std::uint8_t quality = 90;
};

// The photo's stem: its file name without the part from the last "." (a name whose only "." is
// its first character stays whole), lossy UTF-8; "photo" when the path has no file name.
std::string export_stem(const fs::path& source);

// "{stem}.{ext}" in `folder` (when `first` is 0), then "{stem}-{n}.{ext}" from n = max(`first`,
// 1) while an entry exists at the candidate (a link counts, dangling or not). Nothing is
// reserved: the write publishes without replacing and asks again from the next number when the
// name was taken meanwhile.
fs::path export_target(const fs::path& source, const fs::path& folder, std::uint8_t format,
                       std::uint64_t first = 0);

// The written size: never enlarged; with `long_side` not 0 and below the longer side, both sides
// scaled by long_side / longer side in f32, rounded half away from zero, at least 1.
std::pair<std::uint64_t, std::uint64_t> export_size(std::uint64_t w, std::uint64_t h,
                                                    std::uint64_t long_side);

// Flattens the document, scales it to export_size and writes it with the image writer (white
// matte, converted to sRGB, grey output for a grey document) through a staging file that is
// published only where no file exists. When another writer took the chosen name meanwhile, the
// next free number is chosen and the write is published again. Returns the path written. A
// document that `rows` can give a row at a time and that keeps its size is written from those
// rows, without the flattened copy.
std::expected<fs::path, io::FileError> export_photo(const document::DocumentContent& doc,
                                                    const fs::path& source,
                                                    const LibraryExportOptions& options,
                                                    const document::Compositor& composite,
                                                    const document::RowsCompositor& rows = {});

// Makes the photo file's thumbnail with the library's preview maker and stores it in the
// catalogue (the lock held for the store only). The row's new thumbnail stamp (0 when the
// catalogue has no row for the path, REVISION moving all the same); nothing when no thumbnail
// could be made, no catalogue is open or the store failed.
std::optional<std::uint64_t> refresh_thumbnail(const fs::path& path,
                                               const library::PreviewReaders& readers);

// The "thumbnail" thread's work for an open document: the thumbnail of its copy (through
// `composite`, the GPU's when empty) stored for its file path. A thumbnail that cannot be made
// is logged as "thumbnail of {}: not made (black or no composite)"; a store that fails, or no
// catalogue, is dropped without a word.
void store_document_thumbnail(const document::DocumentContent& doc, const fs::path& path,
                              const document::Compositor& composite = {});

// The name of a file error's kind as the library's log lines write it ("ReadFailed", ...).
std::string_view kind_name(io::FileErrorKind kind);
// "{kind}: {message}".
std::string error_text(const io::FileError& e);

}  // namespace library
