#include "library/files.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/core.h>

#include "catalog/statements.hpp"
#include "catalog/thumb.hpp"
#include "color.hpp"
#include "export/mod.hpp"
#include "hooks.hpp"
#include "io/export.hpp"
#include "io/mod.hpp"
#include "notation.hpp"
#include "num.hpp"

namespace library {

using namespace catalog;

std::string_view export_extension(std::uint8_t format) {
  switch (format) {
    case 1:
      return "jpg";
    case 2:
      return "tif";
    case 3:
      return "webp";
    default:
      return "png";
  }
}

std::string export_stem(const fs::path& source) {
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return "photo";
  const std::string& n = name.native();
  const std::size_t dot = n.rfind('.');
  // A leading dot alone marks a hidden file, not an extension.
  const std::string stem = dot == std::string::npos || dot == 0 ? n : n.substr(0, dot);
  return notation::lossy_utf8(stem);
}

fs::path export_target(const fs::path& source, const fs::path& folder, std::uint8_t format,
                       std::uint64_t first) {
  const std::string stem = export_stem(source);
  const std::string_view ext = export_extension(format);
  // Any entry takes the name, a dangling link too: the publishing rename never replaces one.
  const auto taken = io::entry_exists;
  fs::path candidate = folder / fmt::format("{}.{}", stem, ext);
  if (first == 0 && !taken(candidate)) return candidate;
  for (std::uint64_t n = std::max<std::uint64_t>(first, 1);; ++n) {
    candidate = folder / fmt::format("{}-{}.{}", stem, n, ext);
    if (!taken(candidate)) return candidate;
  }
}

std::pair<std::uint64_t, std::uint64_t> export_size(std::uint64_t w, std::uint64_t h,
                                                    std::uint64_t long_side) {
  const std::uint64_t m = std::max(w, h);
  if (long_side == 0 || long_side >= m) return {w, h};
  // In whole numbers: a ratio such as 1050 / 4000 has no exact binary form, and a side that
  // scales to an exact half (787.5) fell just short of it and was rounded down. The sides are
  // within the document limits, so the products stay far inside 64 bits.
  const auto scaled = [&](std::uint64_t side) {
    return std::max<std::uint64_t>(1, (2 * side * long_side + m) / (2 * m));
  };
  return {scaled(w), scaled(h)};
}

std::expected<fs::path, io::FileError> export_photo(const document::DocumentContent& doc,
                                                    const fs::path& source,
                                                    const LibraryExportOptions& options,
                                                    const document::Compositor& composite,
                                                    const document::RowsCompositor& rows) {
  export_::ExportJob job;
  // A picture of its own size that comes a row at a time is packed as it comes: its flattened
  // copy, a camera photo's 130 MB of floats, would be new memory only to be read once.
  const auto [w, h] = export_size(doc.width, doc.height, options.long_side);
  if (rows && w == doc.width && h == doc.height) job.rows = rows(doc);
  if (!job.rows) {
    auto flat = export_::flatten_document(doc, composite);
    if (!flat) return std::unexpected(flat.error());
    job.prepared = std::make_shared<const raster::RgbaRaster>(std::move(*flat));
  }
  job.options.width = w;
  job.options.height = h;
  job.options.matte = {1, 1, 1};
  job.options.format = static_cast<io::RasterFormat>(options.format <= 3 ? options.format : 0);
  job.options.quality_or_depth = options.quality;
  job.options.to_srgb = true;
  job.options.gray = doc.mode == document::MODE_GRAY;
  job.options.space = static_cast<color::WorkingSpace>(doc.space);
  job.replace = false;
  // Each round publishes only where nothing exists; a name taken between the choice and the
  // rename moves the export on to the next number instead of replacing someone's file.
  std::uint64_t next = 0;
  for (;;) {
    job.path = export_target(source, options.folder, options.format, next);
    auto written = export_::write_export(job, composite);
    if (written) return job.path;
    const bool taken_meanwhile =
        written.error().kind == io::FileErrorKind::Write &&
        written.error().message == fmt::format("{} exists", job.path.string());
    if (!taken_meanwhile) return std::unexpected(written.error());
    const std::string name = job.path.filename().native();
    const std::string stem = export_stem(source);
    // The plain name was taken: numbering starts at 1; a numbered one: the number after it. A
    // refused name is never offered again, so the rounds end.
    std::uint64_t n = 0;
    if (name.size() > stem.size() + 1 && name.compare(0, stem.size() + 1, stem + "-") == 0)
      n = std::strtoull(name.c_str() + stem.size() + 1, nullptr, 10);
    next = n + 1;
  }
}

std::optional<std::uint64_t> refresh_thumbnail(const fs::path& path,
                                               const library::PreviewReaders& readers) {
  auto thumb = library::preview_thumbnail(path, readers);
  if (!thumb) return std::nullopt;
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return std::nullopt;
  auto stamp = store_thumbnail(locked, *locked.catalog(), path, thumb->jpeg,
                               static_cast<std::int64_t>(thumb->width),
                               static_cast<std::int64_t>(thumb->height));
  if (!stamp) return std::nullopt;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*stamp, 0));
}

void store_document_thumbnail(const document::DocumentContent& doc, const fs::path& path,
                              const document::Compositor& composite) {
  auto thumb = composite ? thumbnail_jpeg(doc, composite) : thumbnail_jpeg(doc);
  if (!thumb) {
    hooks::log(fmt::format("thumbnail of {}: not made (black or no composite)", path.string()));
    return;
  }
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return;
  (void)store_thumbnail(locked, *locked.catalog(), path, thumb->jpeg,
                        static_cast<std::int64_t>(thumb->width),
                        static_cast<std::int64_t>(thumb->height));
}

std::string_view kind_name(io::FileErrorKind kind) {
  static constexpr std::array<std::string_view, 13> NAMES{
      "NotFound", "PermissionDenied", "Unsupported", "Corrupt",    "TooLarge",
      "DiskFull", "ReadFailed",       "WriteFailed", "RawDevelop", "GpuTooLarge",
      "NoGpu",    "Composite",        "Cancelled"};
  const auto i = static_cast<std::size_t>(kind);
  return i < NAMES.size() ? NAMES[i] : "ReadFailed";
}

std::string error_text(const io::FileError& e) {
  return fmt::format("{}: {}", kind_name(e.kind), e.message);
}

}  // namespace library
