#include "psd/save.hpp"

#include "psd/write.hpp"

namespace psd {

std::expected<SavedChannels, io::FileError> save_document(const document::DocumentContent& doc,
                                                          const std::filesystem::path& target,
                                                          bool sixteen_bit) {
  auto file = io::AtomicFile::create(target);
  if (!file) return std::unexpected(file.error());
  Out bytes;
  if (auto r = write_document(doc, nullptr, nullptr, sixteen_bit, bytes); !r) {
    file->discard();
    io::FileError e = r.error();
    // A stopped save is a write that did not happen, not an error of the document.
    if (e.kind == io::FileErrorKind::Cancelled) e.kind = io::FileErrorKind::Write;
    return std::unexpected(std::move(e));
  }
  if (auto r = file->write(bytes.bytes()); !r) {
    file->discard();
    return std::unexpected(r.error());
  }
  if (auto r = file->finish(); !r) return std::unexpected(r.error());
  return SavedChannels{sixteen_bit};
}

std::expected<SavedChannels, io::FileError> save_developed(document::DocumentContent doc,
                                                           const std::filesystem::path& target,
                                                           bool sixteen_bit,
                                                           const RawDevelop& develop) {
  if (develop)
    if (auto r = develop(doc); !r) return std::unexpected(r.error());
  return save_document(doc, target, sixteen_bit);
}

}  // namespace psd
