#include "psd/save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "psd/write.hpp"

namespace psd {

std::expected<void, io::FileError> write_file(const document::DocumentContent& doc,
                                              const raster::RgbaRaster* composite,
                                              const raster::RgbaRaster* k_plane,
                                              const std::filesystem::path& target,
                                              bool sixteen_bit) {
  auto file = io::AtomicFile::create(target);
  if (!file) return std::unexpected(file.error());
  Out out(*file);
  // A failed write leaves the temporary file to the writer's destructor, which removes it.
  if (auto r = write_document(doc, composite, k_plane, sixteen_bit, out); !r) return r;
  return file->finish();
}

namespace {

std::optional<FileIdentity> identity_of(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, path};
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<SavedChannels, io::FileError> save_document(const document::DocumentContent& doc,
                                                          const std::filesystem::path& target,
                                                          bool sixteen_bit,
                                                          std::optional<SavedChannels> previous,
                                                          std::optional<unsigned> mode) {
  // The previous file is trusted only while it is the very file that save wrote: anything
  // else at the path (replaced, edited, another depth) is written afresh.
  Fd old;
  if (previous && previous->sixteen_bit == sixteen_bit && previous->file) {
    if (auto opened = io::open_regular(target)) {
      old.fd = opened->fd;
      if (identity_of(old.fd, target) != previous->file) previous.reset();
    } else {
      previous.reset();
    }
  } else {
    previous.reset();
  }
  const PreviousFile from{old.fd, previous ? &*previous : nullptr};

  SavedChannels saved;
  // Streamed: the file is written as it is made, never held whole in memory.
  auto file = io::AtomicFile::create(target, mode);
  std::expected<void, io::FileError> r;
  if (file) {
    Out out(*file);
    r = write_document(doc, nullptr, nullptr, sixteen_bit, out, previous ? &from : nullptr, &saved);
    if (r)
      r = file->finish();
    else
      file->discard();
  } else {
    r = std::unexpected(file.error());
  }
  if (!r) {
    if (r.error().kind == io::FileErrorKind::Cancelled) r.error().kind = io::FileErrorKind::Write;
    return std::unexpected(r.error());
  }
  // What was just written, for the next save to check against.
  Fd now{::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (now.fd >= 0) saved.file = identity_of(now.fd, target);
  return saved;
}

std::expected<SavedChannels, io::FileError> save_developed(document::DocumentContent doc,
                                                           const std::filesystem::path& target,
                                                           bool sixteen_bit,
                                                           const RawDevelop& develop,
                                                           std::optional<SavedChannels> previous) {
  if (develop)
    if (auto r = develop(doc); !r) return std::unexpected(r.error());
  return save_document(doc, target, sixteen_bit, std::move(previous));
}

}  // namespace psd
