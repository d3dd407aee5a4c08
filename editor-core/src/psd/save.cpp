#include "psd/save.hpp"

#include "psd/write.hpp"

namespace psd {

std::expected<void, io::FileError> write_file(const document::DocumentContent& doc,
                                              const raster::RgbaRaster* composite,
                                              const raster::RgbaRaster* k_plane,
                                              const std::filesystem::path& target,
                                              bool sixteen_bit) {
  Out bytes;
  if (auto r = write_document(doc, composite, k_plane, sixteen_bit, bytes); !r) return r;
  return io::write_atomic(target, bytes.bytes());
}

std::expected<void, io::FileError> save_document(const document::DocumentContent& doc,
                                                 const std::filesystem::path& target,
                                                 bool sixteen_bit) {
  auto r = write_file(doc, nullptr, nullptr, target, sixteen_bit);
  if (!r && r.error().kind == io::FileErrorKind::Cancelled)
    r.error().kind = io::FileErrorKind::Write;
  return r;
}

std::expected<void, io::FileError> save_developed(document::DocumentContent doc,
                                                  const std::filesystem::path& target,
                                                  bool sixteen_bit, const RawDevelop& develop) {
  if (develop)
    if (auto r = develop(doc); !r) return std::unexpected(r.error());
  return save_document(doc, target, sixteen_bit);
}

}  // namespace psd
