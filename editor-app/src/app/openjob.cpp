/*
 * Sorts paths into reader families by extension and first bytes, turns system errors into
 * FileErrors and builds two small inputs for opening: the sample document and the place target.
 * The path tests share lower_extension, so the extension tables must stay in lower case and
 * without dots. family_of tries the name-only RAW test first and looks into the file only when the
 * name settles nothing.
 */
#include "app/openjob.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "document/build.hpp"
#include "notation.hpp"
#include "raster/build.hpp"
#include "raster/sample_image.hpp"

namespace openjob {

FileError from_io(std::string file, const std::error_code& ec, bool writing) {
  return FileError{std::move(file), ec.message(),
                   io::io_error(io::IoError{ec, ec.message()}, writing).kind};
}

// Each RAW extension stands in both tables, so a new one goes into both. The array sizes must
// match too: a size left too large adds empty entries, which would equal the empty extension of a
// name like "README".
const std::array<std::string_view, 32> OPEN_EXTENSIONS = {
    "psd", "jpg", "jpeg", "png", "tif", "tiff", "webp", "dng", "cr2", "cr3", "crw",
    "nef", "nrw", "arw",  "srf", "sr2", "raf",  "orf",  "rw2", "rwl", "pef", "srw",
    "x3f", "3fr", "fff",  "iiq", "erf", "mef",  "mos",  "mrw", "kdc", "dcr"};
const std::array<std::string_view, 25> RAW_EXTENSIONS = {
    "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "rwl",
    "pef", "srw", "x3f", "3fr", "fff", "iiq", "erf", "mef", "mos", "mrw", "kdc", "dcr"};

namespace {

// "a.CR2" gives "cr2"; "a", "a." and ".png" all give an empty string.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

bool is_raw_path(const fs::path& path) {
  const std::string ext = lower_extension(path);
  return std::find(RAW_EXTENSIONS.begin(), RAW_EXTENSIONS.end(), ext) != RAW_EXTENSIONS.end();
}

bool is_openable_path(const fs::path& path) {
  const std::string ext = lower_extension(path);
  return std::find(OPEN_EXTENSIONS.begin(), OPEN_EXTENSIONS.end(), ext) != OPEN_EXTENSIONS.end();
}

bool is_psd_path(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == "psd") return true;
  // A failed or short read counts as no signature, so the file then falls to the raster family.
  const auto head = io::read_head(path, 4);
  return head && head->size() == 4 &&
         std::string_view(reinterpret_cast<const char*>(head->data()), 4) == "8BPS";
}

// The order decides mixed cases: a .dng starting with "8BPS" is Raw, a .jpg starting with it is
// Psd.
Family family_of(const fs::path& path) {
  if (is_raw_path(path)) return Family::Raw;
  if (is_psd_path(path)) return Family::Psd;
  return Family::Raster;
}

std::string file_name_of(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return {};
  // Shown as text: bytes that are not UTF-8 become the replacement character, which the tab and
  // the toasts then draw as the recent list does, rather than the toolkit's "?".
  return notation::lossy_utf8(name.string());
}

document::DocumentContent sample_document(std::string layer_name) {
  const raster::RgbaRaster pic = raster::sample_picture();
  const std::uint64_t w = pic.width(), h = pic.height();
  raster::Rgba16Raster px = raster::rgba16_from_rgba_in_rect(
      w, h, {0, 0, 0, 0}, raster::Rect{0, 0, w, h}, pic, 0, 0, {0, 0, 0, 0});
  return document::from_single_layer(std::move(px), std::move(layer_name));
}

// Copies numbers only, so the target keeps no reference to either document.
PlaceTarget place_target(std::uint64_t doc_id, const document::DocumentContent& doc,
                         const document::DocumentContent* reduced) {
  const document::DocumentContent& r = reduced ? *reduced : doc;
  return PlaceTarget{doc_id, doc.width, doc.height, doc.space, doc.mode, r.width, r.height};
}

}  // namespace openjob
