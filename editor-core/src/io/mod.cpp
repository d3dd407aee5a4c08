/*
 * Maps errno values and codec failures to FileError, replaces files through a temporary file
 * renamed over the target, and reads regular files or memory spans through Source. A save calls
 * AtomicFile::create, then write, write_at and copy_from as needed, then finish; bytes wait in
 * buf_ behind the written_ bytes already in the file. A non-negative fd_ marks a live writer: a
 * failed write discards it, and later writing calls then get EBADF. remove_stale_temps depends on
 * temp_owner reading back the names that temp_name builds. Source::read limits a request to the
 * opening size, has fill fetch it and then lays the patch over the copy.
 */
#include "io/mod.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>

#include <fmt/core.h>

#include "job.hpp"

namespace io {

namespace {

struct KindText {
  std::string_view key, text;
};
// Indexed by the numeric value of FileErrorKind, so the entries must keep the order of the enum:
// DiskFull is 5 and finds "err.disk_full" at index 5. A new kind needs an entry at its own index
// and a larger array size.
constexpr std::array<KindText, 13> KIND_TEXTS = {{
    {"err.not_found", "the file no longer exists."},
    {"err.permission", "you don\u2019t have permission to access the file."},
    {"err.unsupported",
     "that format can\u2019t be opened. Use PSD, JPEG, PNG, TIFF, WebP or a camera RAW."},
    {"err.corrupt", "the file is damaged or incomplete."},
    {"err.too_large", "the image is too large for the available memory."},
    {"err.disk_full", "there isn\u2019t enough disk space."},
    {"err.read", "the file couldn\u2019t be read."},
    {"err.write", "the file couldn\u2019t be saved."},
    {"err.raw_develop",
     "the RAW couldn\u2019t be developed (no file was written or changed). Please try again; the "
     "log has the details."},
    {"err.gpu_too_large", "the photo is larger than this computer\u2019s GPU can develop at once."},
    {"err.no_gpu", "this computer has no GPU (nor a software adapter) to process the image with."},
    {"err.composite",
     "the GPU couldn\u2019t composite the image, so nothing was written. Please try again; the log "
     "has the details."},
    {"err.cancelled", "cancelled."},
}};

// Process-wide counter of temporary names; one value per attempt.
std::atomic<std::uint64_t> temp_counter{0};

// Invalid UTF-8 sequences replaced by U+FFFD, one per offending byte.
std::string sanitize_utf8(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 is 110 in its top three bits, so 2. A stray
    // continuation byte or 0xF8 and above gives 0, which counts as invalid.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are not valid either.
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      // The smallest code point that needs this length. The bytes C0 80 decode to 0, below 0x80,
      // so they are refused as an overlong form and come out as two replacement characters.
      const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      ok = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moving on by a single byte lets a valid character that starts inside a broken sequence
      // still be found.
      ++i;
    }
  }
  return out;
}

}  // namespace

// The lookup is checked: a value outside the enum throws std::out_of_range instead of reading past
// the table.
std::string_view kind_key(FileErrorKind kind) {
  return KIND_TEXTS.at(static_cast<std::size_t>(kind)).key;
}
std::string_view kind_text(FileErrorKind kind) {
  return KIND_TEXTS.at(static_cast<std::size_t>(kind)).text;
}

IoError os_error(int err) {
  const std::error_code code(err, std::generic_category());
  return {code, code.message()};
}

FileError io_error(const IoError& err, bool writing) {
  FileErrorKind kind = writing ? FileErrorKind::Write : FileErrorKind::Read;
  // The number is an errno value only in these two categories; in another category the same number
  // may mean something else, so such an error keeps the fallback kind.
  if (err.code.category() == std::generic_category() ||
      err.code.category() == std::system_category()) {
    switch (err.code.value()) {
      case ENOENT:
        kind = FileErrorKind::NotFound;
        break;
      case EACCES:
      case EPERM:
      case EROFS:
        kind = FileErrorKind::Permission;
        break;
      case ENOSPC:
      case EDQUOT:
        kind = FileErrorKind::DiskFull;
        break;
      case EFBIG:
      case ENOMEM:
        kind = FileErrorKind::TooLarge;
        break;
      default:
        break;
    }
  }
  return {err.message, kind};
}

FileError codec_error(const CodecError& err, bool writing) {
  switch (err.kind) {
    case CodecErrorKind::Unsupported:
      return {err.message, FileErrorKind::Unsupported};
    case CodecErrorKind::Decoding:
      return {err.message, FileErrorKind::Corrupt};
    case CodecErrorKind::Limits:
      return {err.message, FileErrorKind::TooLarge};
    case CodecErrorKind::Io:
      // Takes just the kind from the errno mapping and keeps the codec's message: a codec that
      // failed on a full disk gives DiskFull, not Write.
      return {err.message, io_error(IoError{err.io, err.message}, writing).kind};
    case CodecErrorKind::Encoding:
    case CodecErrorKind::Parameter:
      break;
  }
  return {err.message, writing ? FileErrorKind::Write : FileErrorKind::Read};
}

// Renaming onto a symbolic link would replace the link and leave the file behind it unchanged, so
// the write has to aim at the link's target.
std::filesystem::path resolve_target(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_symlink(st)) return path;
  auto canon = std::filesystem::canonical(path, ec);
  if (!ec) return canon;
  // A link whose target does not exist yet has no canonical path, so its text is followed for one
  // step: /a/link holding "b.psd" gives /a/b.psd, and the save then creates that file.
  auto link = std::filesystem::read_symlink(path, ec);
  if (ec) return path;
  return link.is_relative() ? path.parent_path() / link : link;
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string temp_name(const std::filesystem::path& target, long pid, std::uint64_t n) {
  // Invalid bytes are replaced before the cut, so the backward search for a character boundary
  // works on valid UTF-8. A three-byte character at bytes 199 to 201 has a continuation byte at
  // 200, so the cut moves back to 199 and the whole character goes.
  std::string name = sanitize_utf8(target.filename().string());
  if (name.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return fmt::format(".{}.{}-{}.tmp", name, pid, n);
}

// Another thread may take this value right after the call, so it reserves nothing;
// take_temp_counter does.
std::uint64_t peek_temp_counter() {
  return temp_counter.load(std::memory_order_relaxed);
}

std::uint64_t take_temp_counter() {
  // Relaxed order is enough: the atomic increment alone makes each value unique, and no other data
  // is published through the counter.
  return temp_counter.fetch_add(1, std::memory_order_relaxed);
}

// Best effort, with no result to check: by the time finish calls it the rename has already taken
// effect. A bare file name has an empty parent path and nothing is flushed.
void fsync_parent(const std::filesystem::path& target) {
  const auto dir = target.parent_path();
  if (dir.empty()) return;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

bool all_digits(std::string_view s) {
  // The limit of 19 digits still admits numbers too large for a 64-bit long, so the caller also
  // checks the result of from_chars.
  return !s.empty() && s.size() <= 19 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<long> temp_owner(std::string_view file_name) {
  constexpr std::string_view TAIL = ".tmp";
  if (file_name.size() < 1 + TAIL.size() || file_name.front() != '.' || !file_name.ends_with(TAIL))
    return std::nullopt;
  std::string_view body = file_name.substr(1, file_name.size() - 1 - TAIL.size());
  // Searches from the end because the target's own name may hold dots: ".photo.psd.4321-7.tmp" has
  // the body "photo.psd.4321-7", the ids "4321-7" and so the process id 4321. A dot at position 0
  // would mean an empty name.
  const std::size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ids = body.substr(dot + 1);
  const std::size_t dash = ids.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = ids.substr(0, dash), n = ids.substr(dash + 1);
  if (!all_digits(pid) || !all_digits(n)) return std::nullopt;
  long value = 0;
  const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // pid_t is an int: a larger number was never a process id; 0 would name a process group.
  if (ec != std::errc{} || end != pid.data() + pid.size() || value <= 0 || value > INT_MAX)
    return std::nullopt;
  return value;
}

bool pid_running(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  // Signal 0 delivers nothing and just tests for the process. EPERM means that it exists but may
  // not be signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::size_t remove_stale_temps(const std::filesystem::path& folder, const PidRunning& running) {
  // A process number says nothing of a writer on another machine sharing the folder, or in
  // another process namespace: a file written in the last hour may be a save still going on.
  constexpr std::time_t STALE_AFTER_SECONDS = 3600;
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  const long own = static_cast<long>(::getpid());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    const auto pid = temp_owner(path.filename().native());
    // The cheap tests on the name come first, so files that do not match the pattern are never
    // examined further. A number reused by an unrelated live process keeps the file for a later
    // run.
    if (!pid || *pid == own || running(*pid)) continue;
    // Not through a link, and only the user's own files: a shared folder holds others' work.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
      continue;
    // A modification time in the future gives a negative age, which also counts as recent, so the
    // file stays.
    if (now - st.st_mtime < STALE_AFTER_SECONDS) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::expected<AtomicFile, FileError> AtomicFile::create(const std::filesystem::path& path,
                                                        std::optional<unsigned> mode) {
  AtomicFile f;
  f.target_ = resolve_target(path);
  struct stat st {};
  if (mode)
    f.mode_ = *mode & 07777;
  else if (::stat(f.target_.c_str(), &st) == 0)
    f.mode_ = st.st_mode & 07777;
  // A private file is private from its first byte, not only once it is renamed.
  const mode_t create_mode = mode ? static_cast<mode_t>(*mode & 0777) : 0666;
  const auto dir = f.target_.parent_path();
  // A leftover file can already hold a name, for instance when a process id is used again. O_EXCL
  // then fails with EEXIST and the next counter value is tried, 101 names at most; other errors
  // end the search at once.
  for (int attempt = 0; attempt < 101; ++attempt) {
    const std::uint64_t n = temp_counter.fetch_add(1, std::memory_order_relaxed);
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems.
    auto temp = dir / temp_name(f.target_, static_cast<long>(::getpid()), n);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd >= 0) {
      f.fd_ = fd;
      f.temp_ = std::move(temp);
      f.buf_.reserve(BUFFER);
      return f;
    }
    const int err = errno;
    if (err != EEXIST || attempt == 100) return std::unexpected(io_error(os_error(err), true));
  }
  return std::unexpected(io_error(os_error(EEXIST), true));
}

// The source gives up its descriptor; otherwise its destructor would close the file and delete the
// temporary file that the new object is still writing.
AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      mode_(o.mode_),
      fd_(o.fd_),
      buf_(std::move(o.buf_)),
      written_(o.written_) {
  o.fd_ = -1;
}

AtomicFile::~AtomicFile() {
  discard();
}

// A write may take fewer bytes than offered, so the loop continues from done. After an error part
// of the buffer may be in the file while written_ is unchanged; callers therefore have to discard
// the writer and not retry.
std::expected<void, FileError> AtomicFile::flush() {
  std::size_t done = 0;
  while (done < buf_.size()) {
    const ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(os_error(errno), true));
    }
    done += static_cast<std::size_t>(w);
  }
  written_ += buf_.size();
  buf_.clear();
  return {};
}

namespace {

std::expected<void, FileError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(os_error(errno), true));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(w));
  }
  return {};
}

}  // namespace

std::expected<void, FileError> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(io_error(os_error(EBADF), true));
  // Whole buffers' worth go straight to the file: copying them through the buffer first would
  // only add a pass over every byte of a large file.
  if (buf_.empty() && bytes.size() >= BUFFER) {
    if (auto r = write_all(fd_, bytes); !r) {
      discard();
      return r;
    }
    written_ += bytes.size();
    return {};
  }
  while (!bytes.empty()) {
    // The buffer is never full here, since it is flushed on reaching BUFFER, so each round takes
    // at least one byte. With 0.25 MiB waiting, a write of 1.5 MiB adds 0.75, flushes, and leaves
    // 0.75 in the buffer.
    const std::size_t take = std::min(bytes.size(), BUFFER - buf_.size());
    buf_.insert(buf_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (buf_.size() == BUFFER) {
      if (auto r = flush(); !r) {
        discard();
        return r;
      }
    }
  }
  return {};
}

std::expected<void, FileError> AtomicFile::write_at(std::uint64_t at,
                                                    std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(io_error(os_error(EBADF), true));
  // Compares by subtraction so that a huge `at` cannot wrap around the sum. With 100 bytes
  // written, 10 bytes at 90 pass and 11 are refused. A refusal leaves the writer usable, unlike a
  // failed pwrite.
  if (at > size() || bytes.size() > size() - at)
    return std::unexpected(io_error(os_error(EINVAL), true));
  // The part still in the buffer is patched there; the part already in the file in place.
  while (!bytes.empty() && at < written_) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), written_ - at));
    // pwrite leaves the file position alone, so the next flush still appends at the end.
    const ssize_t w = ::pwrite(fd_, bytes.data(), n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      discard();
      return std::unexpected(io_error(os_error(err), true));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(w));
    at += static_cast<std::uint64_t>(w);
  }
  // What remains starts at or after written_. With 1000 bytes in the file and 50 in the buffer, 8
  // bytes at 995 put 5 in the file and the last 3 at the start of buf_.
  if (!bytes.empty())
    std::copy(bytes.begin(), bytes.end(),
              buf_.begin() + static_cast<std::ptrdiff_t>(at - written_));
  return {};
}

std::expected<std::uint64_t, FileError> AtomicFile::copy_from(int fd, std::uint64_t offset,
                                                              std::uint64_t length) {
  if (fd_ < 0) return std::unexpected(io_error(os_error(EBADF), true));
  // The copy goes directly to the descriptor, so buffered bytes must reach the file first or they
  // would land after the copied ones.
  if (auto r = flush(); !r) {
    discard();
    return std::unexpected(r.error());
  }
  std::uint64_t done = 0;
  auto in_at = static_cast<off_t>(offset);
  bool kernel = true;
  std::vector<std::uint8_t> chunk;
  while (done < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1u << 30));
    ssize_t n = -1;
    if (kernel) {
      // The kernel advances in_at and the output's file position itself. If it refuses, both still
      // point just past the bytes copied so far, so the fallback carries on from there without
      // repeating any.
      n = ::copy_file_range(fd, &in_at, fd_, nullptr, want, 0);
      // Across file systems or where the kernel cannot, the bytes go through memory.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      chunk.resize(std::min<std::size_t>(want, BUFFER));
      n = ::pread(fd, chunk.data(), chunk.size(), in_at);
      if (n > 0) {
        if (auto r = write_all(fd_, std::span(chunk.data(), static_cast<std::size_t>(n))); !r) {
          discard();
          return std::unexpected(r.error());
        }
        // pread does not move the offset, so it is advanced by hand here.
        in_at += n;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      discard();
      return std::unexpected(io_error(os_error(err), true));
    }
    // The other file ended before `length` bytes; the caller learns of it from the smaller count,
    // not from an error.
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return done;
}

std::expected<void, FileError> AtomicFile::finish() {
  if (fd_ < 0) return std::unexpected(io_error(os_error(EBADF), true));
  // The error number is passed by value because the close and unlink inside discard may change
  // errno.
  auto fail = [&](int err) {
    discard();
    return std::unexpected(io_error(os_error(err), true));
  };
  if (auto r = flush(); !r) {
    discard();
    return r;
  }
  // Set after the last write, since writing to a file can clear its set-user-ID and set-group-ID
  // bits. fchmod also ignores the umask that applied at creation. Without a stored mode the
  // creation bits stay.
  if (mode_ && ::fchmod(fd_, *mode_) != 0) return fail(errno);
  // The data must be on disk before the rename; otherwise a crash could leave the target's name on
  // an empty or partial file.
  if (::fsync(fd_) != 0) return fail(errno);
  const int fd = fd_;
  // Cleared before the close so that the destructor cannot close the same number again, which
  // another thread might have been given by then. From here on discard does nothing, so the
  // failure paths below unlink the temporary file themselves.
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(io_error(os_error(err), true));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    return std::unexpected(io_error(os_error(err), true));
  }
  fsync_parent(target_);
  return {};
}

// May be called repeatedly and after finish: a cleared fd_ makes it return at once.
void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  buf_.clear();
  ::unlink(temp_.c_str());
}

std::expected<void, FileError> write_atomic(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
  auto f = AtomicFile::create(path);
  if (!f) return std::unexpected(f.error());
  // An early return destroys the writer, which removes the temporary file if it is still there.
  if (auto r = f->write(bytes); !r) return r;
  return f->finish();
}

std::expected<OpenedFile, FileError> open_regular(const std::filesystem::path& path) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(io_error(os_error(errno), false));
  struct stat st {};
  // Examines the open descriptor, not the path, so the type and size belong to the file that was
  // opened even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error(os_error(err), false));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(io_error(os_error(EISDIR), false));
    return std::unexpected(FileError{"not a regular file", FileErrorKind::Read});
  }
  return OpenedFile{fd, static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::vector<std::uint8_t>, FileError> read_head(const std::filesystem::path& path,
                                                              std::size_t max) {
  auto f = open_regular(path);
  if (!f) return std::unexpected(f.error());
  std::vector<std::uint8_t> out(max, 0);
  // One successful read may return less than `max`, and an empty file gives an empty vector. errno
  // is saved before the close, which could change it.
  ssize_t n;
  do n = ::read(f->fd, out.data(), max);
  while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(f->fd);
  if (n < 0) return std::unexpected(io_error(os_error(err), false));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// fd_ stays -1, which is how fill recognises memory. The bytes are not copied, so the caller must
// keep them alive as long as this object and whatever it is moved into.
Source::Source(std::span<const std::uint8_t> bytes) : memory_(bytes), size_(bytes.size()) {}

std::expected<Source, FileError> Source::open(const std::filesystem::path& path) {
  auto f = open_regular(path);
  if (!f) return std::unexpected(f.error());
  Source s;
  s.fd_ = f->fd;
  s.size_ = f->size;
  s.buf_.resize(BUFFER);
  return s;
}

Source::Source(Source&& o) noexcept
    : fd_(o.fd_),
      memory_(o.memory_),
      size_(o.size_),
      pos_(o.pos_),
      buf_(std::move(o.buf_)),
      buf_at_(o.buf_at_),
      buf_len_(o.buf_len_),
      patch_at_(o.patch_at_),
      failure_(std::move(o.failure_)) {
  patch_[0] = o.patch_[0];
  patch_[1] = o.patch_[1];
  // Leaves one owner, so the descriptor is closed once.
  o.fd_ = -1;
}

Source::~Source() {
  if (fd_ >= 0) ::close(fd_);
}

// Bytes [at, at + n) of the file, n already within the size; a short count after a failure.
std::size_t Source::fill(std::uint64_t at, std::uint8_t* dst, std::size_t n) {
  if (fd_ < 0) {
    std::memcpy(dst, memory_.data() + at, n);
    return n;
  }
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t p = at + done;
    // Serves what the buffer holds before reading again. With bytes 0 to 8191 buffered, 10,000
    // bytes at 100 take 8092 from the buffer; the missing 1908 are under BUFFER, so the buffer is
    // refilled at 8192 and the next round copies them.
    if (p >= buf_at_ && p < buf_at_ + buf_len_) {
      const std::size_t take = std::min<std::uint64_t>(n - done, buf_at_ + buf_len_ - p);
      std::memcpy(dst + done, buf_.data() + (p - buf_at_), take);
      done += take;
      continue;
    }
    // Large reads go straight to the caller; small ones refill the buffer.
    const bool direct = n - done >= BUFFER;
    std::uint8_t* into = direct ? dst + done : buf_.data();
    const std::size_t want =
        direct ? n - done : static_cast<std::size_t>(std::min<std::uint64_t>(BUFFER, size_ - p));
    ssize_t got;
    do got = ::pread(fd_, into, want, static_cast<off_t>(p));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      failure_ = os_error(errno);
      break;
    }
    if (got == 0) break;  // the file shrank since it was opened
    if (direct) {
      done += static_cast<std::size_t>(got);
    } else {
      // Nothing is delivered yet: the next round finds p inside the refilled buffer and copies
      // from it.
      buf_at_ = p;
      buf_len_ = static_cast<std::size_t>(got);
    }
  }
  return done;
}

std::size_t Source::read(void* dst, std::size_t n) {
  if (pos_ >= size_ || n == 0) return 0;
  // This limit is what fill relies on: without it a memory source would be read past its end.
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_));
  auto* out = static_cast<std::uint8_t*>(dst);
  const std::uint64_t at = pos_;
  const std::size_t got = fill(at, out, n);
  // The patch is laid over the caller's copy, so the buffer keeps the file's own bytes. With a
  // patch at 99, a read of bytes 0 to 99 gets the first value in its last place, and a read
  // starting at 100 gets the second in its first.
  if (patch_at_)
    for (int i = 0; i < 2; ++i) {
      const std::uint64_t p = *patch_at_ + static_cast<std::uint64_t>(i);
      if (p >= at && p < at + got) out[p - at] = patch_[i];
    }
  pos_ += got;
  return got;
}

// Moves the current position: afterwards it is `at` plus the bytes obtained, also when the result
// is false.
bool Source::read_at(std::uint64_t at, void* dst, std::size_t n) {
  seek(at);
  return read(dst, n) == n;
}

std::expected<std::vector<std::uint8_t>, IoError> Source::read_all() {
  std::vector<std::uint8_t> out;
  try {
    out.resize(static_cast<std::size_t>(size_));
  } catch (const std::bad_alloc&) {
    // ENOMEM becomes TooLarge in io_error, so a file that does not fit in memory is reported as
    // such and does not end in an exception.
    return std::unexpected(os_error(ENOMEM));
  }
  if (!read_at(0, out.data(), out.size())) {
    if (failure_) return std::unexpected(*failure_);
    // A short read without an error means the file shrank. Reading began at 0, so pos_ is the
    // number of bytes obtained, and the zero-filled rest is cut off.
    out.resize(static_cast<std::size_t>(pos_));
  }
  return out;
}

// Holds a single patch; a second call replaces the first. It affects later reads, including those
// served from bytes already buffered.
void Source::patch(std::uint64_t at, std::uint8_t first, std::uint8_t second) {
  patch_at_ = at;
  patch_[0] = first;
  patch_[1] = second;
}

}  // namespace io

namespace raster {

std::expected<void, io::FileError> check_dimensions(std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t extra_bytes_per_pixel,
                                                    std::uint64_t budget) {
  using io::FileErrorKind;
  // Tested before the size limit, so 0 x 40000 is Corrupt and not TooLarge.
  if (width == 0 || height == 0)
    return std::unexpected(
        io::FileError{fmt::format("{}x{}", width, height), FileErrorKind::Corrupt});
  if (width > MAX_SIDE || height > MAX_SIDE)
    return std::unexpected(io::FileError{fmt::format("{}x{} over {} px", width, height, MAX_SIDE),
                                         FileErrorKind::TooLarge});
  // Sides are at most 30,000 here, so the product fits unless the extra count is absurd.
  const unsigned __int128 need =
      static_cast<unsigned __int128>(width * height) * (extra_bytes_per_pixel + 8);
  // A need equal to the budget passes. For 6000 x 4000 with 4 extra bytes the need is 24,000,000 x
  // 12 = 288,000,000 bytes.
  if (need <= budget) return {};
  // Only the number in the message is capped; the comparison above used the full 128-bit value.
  const std::uint64_t shown = need > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(need);
  return std::unexpected(
      io::FileError{fmt::format("{}x{} needs {} bytes, budget {}", width, height, shown, budget),
                    FileErrorKind::TooLarge});
}

}  // namespace raster

namespace job {

// Gives cancellation the shape of an I/O failure, so code that already returns IoError can stop
// early through the same path.
std::expected<void, io::IoError> check_cancelled() {
  if (!cancelled()) return {};
  return std::unexpected(io::IoError{std::make_error_code(std::errc::interrupted), "cancelled"});
}

}  // namespace job
