// The PSD reader draws vector masks with the selection's polygon fill, asks the document for
// raw develop keys and the image decoders for the memory an open may take; all bring in far more
// of the core than the reader needs. These stand-ins keep the fuzzers small: an empty coverage,
// no develop key, no shot description and 1 GiB (what the fuzzers pass as their budget). The
// writer's export thumbnail (screen colours, JPEG) is never asked for by a reader: it fails.
// The document's colour-mode changes, which share a file with the embedded profiles' adoption
// the reader does run, are never asked for either: no CMYK separation, a scan that changes
// nothing. After reading, the reader folds film-scan adjustment layers into their pixels (whose
// file would bring in the document's composite caches) and asks the catalogue for raw files
// that moved: no fold here, no catalogue.
#include <vector>

#include "catalog/statements.hpp"
#include "cmyk/mod.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"
#include "scan/mod.hpp"
#include "select/selection.hpp"

namespace selection {
std::vector<float> polygon_coverage(std::span<const Path>, std::size_t width, std::size_t height) {
  return std::vector<float>(width * height, 0.0f);
}
}  // namespace selection

namespace document {
void fold_scan_adjustments(DocumentContent&) {}
std::optional<std::uint64_t> develop_key(const RawSource&, std::uint8_t, std::uint8_t,
                                         std::uint64_t, std::uint64_t) {
  return std::nullopt;
}
}  // namespace document

namespace io {
std::uint64_t decode_budget() {
  return std::uint64_t{1} << 30;
}
}  // namespace io

namespace gpu::develop {
Shot shot_from(const raw::Shot&) {
  return {};
}
}  // namespace gpu::develop

namespace raw {
std::string shot_text(const gpu::develop::Shot&) {
  return {};
}
}  // namespace raw

namespace color {
std::expected<raster::ByteImage, raster::Error> display_rgba8_with(const raster::RgbaRaster&,
                                                                   const raster::RgbaRaster*,
                                                                   ColorMode, WorkingSpace, bool) {
  return std::unexpected(raster::Error{"no screen colours in the fuzzers"});
}
}  // namespace color

namespace io {
std::expected<void, FileError> encode_jpeg(const Packed&, int, std::span<const std::uint8_t>,
                                           std::vector<std::uint8_t>&) {
  return std::unexpected(FileError{"no JPEG encoder in the fuzzers", FileErrorKind::Write});
}
}  // namespace io

namespace raster {
std::pair<Rgba16Raster, Rgba16Raster> rgb_to_cmyk_planes(const Rgba16Raster& plane,
                                                         color::WorkingSpace) {
  return {plane, plane};
}
}  // namespace raster

namespace scan {
PreparedScan PreparedScan::make(const Scan&) {
  return {};
}
Px PreparedScan::apply_in_space(const Px& rgb, color::WorkingSpace) const {
  return rgb;
}
}  // namespace scan

namespace catalog {
std::optional<std::filesystem::path> path_by_fingerprint(
    std::string_view, const std::optional<std::filesystem::path>&) {
  return std::nullopt;
}
}  // namespace catalog
