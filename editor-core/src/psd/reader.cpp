/*
 * Opens a regular file and hands out its bytes through a position, a length fixed at opening and a
 * 1 MiB window of buffered bytes. The integer, key and rectangle readers all end in read_exact,
 * which checks the remaining length first, then takes bytes from the window, refilled by fill, or
 * reads long runs straight into the caller's memory. Moving the position leaves the window alone;
 * the next read tests whether it still covers the position. The text helpers work on bytes already
 * read, and the budget keeps a running sum that callers charge before they allocate.
 */
#include "psd/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "psd/channels.hpp"

namespace psd {

namespace {

using io::FileError;
using io::FileErrorKind;

template <class T>
using Result = std::expected<T, FileError>;

}  // namespace

// ---- PsdReader ------------------------------------------------------------------------------

PsdReader::PsdReader(int fd, std::uint64_t length) : fd_(fd), length_(length) {}

// The source is left with descriptor -1, which its destructor skips, so the file is closed once,
// by the reader that now holds it.
PsdReader::PsdReader(PsdReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      length_(other.length_),
      pos_(other.pos_),
      buf_(std::move(other.buf_)),
      buf_at_(other.buf_at_) {}

PsdReader::~PsdReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<PsdReader, FileError> open_reader(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO given as a path cannot hang the reader; regular files only.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(io::io_error(io::os_error(errno), false));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(corrupt(std::strerror(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(corrupt("not a regular file"));
  }
  // The size taken here bounds the reader for its whole life; bytes appended to the file later are
  // not seen.
  return PsdReader(fd, static_cast<std::uint64_t>(st.st_size));
}

std::expected<void, FileError> PsdReader::require(std::uint64_t n) const {
  // Because pos_ never passes length_, the subtraction cannot wrap, whereas pos_ + n could for a
  // huge n taken from the file.
  if (n > length_ - pos_) return std::unexpected(corrupt(fmt::format("truncated at {}", pos_)));
  return {};
}

// Makes the buffer hold the byte at pos_.
std::expected<void, FileError> PsdReader::fill() {
  // Both ends are tested because seek can also move to before the window.
  if (pos_ >= buf_at_ && pos_ < buf_at_ + buf_.size()) return {};
  buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BUFFER, length_ - pos_)));
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so the loop goes on until the window is full.
  while (got < buf_.size()) {
    const ssize_t n =
        ::pread(fd_, buf_.data() + got, buf_.size() - got, static_cast<off_t>(pos_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The old bytes are partly overwritten while buf_at_ still names the old offset; an empty
      // buffer covers no position, so the next read has to load again.
      buf_.clear();
      return std::unexpected(corrupt(std::strerror(errno)));
    }
    if (n == 0) {  // the file shrank under us
      buf_.clear();
      return std::unexpected(corrupt(fmt::format("truncated at {}", pos_ + got)));
    }
    got += static_cast<std::size_t>(n);
  }
  buf_at_ = pos_;
  return {};
}

std::expected<void, FileError> PsdReader::read_exact(std::span<std::uint8_t> out) {
  if (auto ok = require(out.size()); !ok) return ok;
  const std::uint64_t start = pos_;
  std::size_t done = 0;
  while (done < out.size()) {
    // A long read past the buffer goes straight into the caller's memory.
    const bool buffered = pos_ >= buf_at_ && pos_ < buf_at_ + buf_.size();
    // Bytes still in the window are used up first. With 100 bytes left in it, a 3 MiB read copies
    // those 100, then reads the rest directly; once less than 1 MiB is wanted, fill takes over.
    if (!buffered && out.size() - done >= BUFFER) {
      const ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(pos_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::uint64_t at = pos_;
        // A failed read leaves the position where it began, though the start of `out` may already
        // be overwritten.
        pos_ = start;
        if (n < 0) return std::unexpected(corrupt(std::strerror(errno)));
        return std::unexpected(corrupt(fmt::format("truncated at {}", at)));
      }
      done += static_cast<std::size_t>(n);
      pos_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (auto ok = fill(); !ok) {
      pos_ = start;
      return ok;
    }
    const std::size_t from = static_cast<std::size_t>(pos_ - buf_at_);
    const std::size_t n = std::min(out.size() - done, buf_.size() - from);
    std::memcpy(out.data() + done, buf_.data() + from, n);
    done += n;
    pos_ += n;
  }
  return {};
}

std::expected<void, FileError> PsdReader::skip(std::uint64_t n) {
  if (auto ok = require(n); !ok) return ok;
  pos_ += n;
  return {};
}

// A target equal to the length is allowed and leaves nothing to read. The error names the current
// position, not the target.
std::expected<void, FileError> PsdReader::seek(std::uint64_t at) {
  if (at > length_) return std::unexpected(corrupt(fmt::format("truncated at {}", pos_)));
  pos_ = at;
  return {};
}

std::expected<std::uint8_t, FileError> PsdReader::read_u8() {
  std::uint8_t b[1];
  if (auto ok = read_exact(b); !ok) return std::unexpected(ok.error());
  return b[0];
}
std::expected<std::uint16_t, FileError> PsdReader::read_u16() {
  std::uint8_t b[2];
  if (auto ok = read_exact(b); !ok) return std::unexpected(ok.error());
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}
std::expected<std::uint32_t, FileError> PsdReader::read_u32() {
  std::uint8_t b[4];
  if (auto ok = read_exact(b); !ok) return std::unexpected(ok.error());
  // Each byte is widened before shifting: as a plain int, a first byte of 0x80 or more shifted by
  // 24 would not fit.
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}
std::expected<std::uint8_t, FileError> PsdReader::peek_u8() {
  auto b = read_u8();
  // The byte is still in the window, so reading it again costs no file access.
  if (b) --pos_;
  return b;
}

// ---- Texts ----------------------------------------------------------------------------------

namespace {

// Appends one code point as one to four bytes; U+20AC takes the third branch and gives E2 82 AC.
void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  // A Latin-1 byte is its own code point, so 0xE9 becomes C3 A9.
  for (const std::uint8_t b : bytes) put_utf8(out, b);
  return out;
}

std::vector<std::uint16_t> utf16_units(std::span<const std::uint8_t> bytes, std::uint64_t count) {
  // The claimed count cannot size the vector beyond the bytes present: 5 bytes with a count of 9
  // give 2 units, and the odd byte is dropped.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() / 2));
  std::vector<std::uint16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return out;
}

std::string utf16_to_utf8(std::span<const std::uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // A valid pair makes one code point and uses up both units: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = U+1F600. After a lone high surrogate the next unit is still looked at by itself.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      put_utf8(out, 0xFFFD);
    } else {
      put_utf8(out, u);
    }
  }
  return out;
}

std::string trim_nuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::expected<void, FileError> ImportBudget::add(std::uint64_t bytes) {
  // The sum stops at the maximum instead of wrapping to a small value that would pass the limit. A
  // refused amount stays counted, so later adds fail too until enough is given back.
  used = bytes > UINT64_MAX - used ? UINT64_MAX : used + bytes;
  if (used > limit)
    return std::unexpected(
        FileError{fmt::format("needs {} bytes, budget {}", used, limit), FileErrorKind::TooLarge});
  return {};
}

std::uint64_t memory_total() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it cannot tell; 4 GiB is assumed then.
  if (pages <= 0 || size <= 0) return std::uint64_t{4} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

Result<Rect> read_rect(PsdReader& r) {
  Rect out;
  // The list follows the stored order: top, left, bottom, right. Coordinates are signed, so
  // FFFFFFFF reads as -1.
  for (std::int32_t* v : {&out.top, &out.left, &out.bottom, &out.right}) {
    auto u = r.read_u32();
    if (!u) return std::unexpected(u.error());
    *v = static_cast<std::int32_t>(*u);
  }
  return out;
}

Result<std::string> read_key(PsdReader& r) {
  std::string s(4, '\0');
  if (auto ok = r.read_exact(std::span(reinterpret_cast<std::uint8_t*>(s.data()), 4)); !ok)
    return std::unexpected(ok.error());
  return s;
}

}  // namespace psd
