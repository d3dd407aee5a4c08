/*
 * Reads the head of a regular file, hashes it and joins length and hash into the text that stands
 * for the contents. One route does this for a named file; the other scans a folder for a file that
 * yields a given text, ruling entries out by length before opening them. Both end in the same
 * hashing helper, which takes over the descriptor and closes it on success and failure alike, so
 * its callers must not close it again.
 */
#include "catalog/fingerprint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "catalog/db.hpp"
#include "raw/source.hpp"

namespace catalog {

namespace fs = std::filesystem;

namespace {

// FNV-1a 64 of the first min(length, 1 MiB) bytes of an open file; the descriptor is closed.
std::expected<std::uint64_t, io::FileError> hash_head(int fd, std::uint64_t length) {
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, raw::FINGERPRINT_PREFIX)));
  std::size_t got = 0;
  // pread may deliver fewer bytes than asked, so the loop resumes at offset got until the buffer
  // is full.
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(io::io_error(io::os_error(err), false));
    }
    // The file ended before the given length; the resize below keeps the unread zero bytes out of
    // the hash.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return raw::fnv1a64(head);
}

// The length a wanted fingerprint names: its text up to the first space, an optional "+" and
// digits only, within 64 bits.
std::optional<std::uint64_t> wanted_length(std::string_view wanted) {
  std::string_view digits = wanted.substr(0, wanted.find(' '));
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number beyond 64 bits, such as 18446744073709551616, passes the digit check and is turned
  // down here.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::expected<std::string, io::FileError> file_fingerprint(const fs::path& path) {
  auto opened = io::open_regular(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto hash = hash_head(opened->fd, opened->size);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return fmt::format("{} {:016x}", opened->size, *hash);
}

std::optional<fs::path> find_in_folder(const fs::path& folder, std::string_view wanted,
                                       const std::set<std::string>& skip) {
  const auto length = wanted_length(wanted);
  if (!length) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  // Runs on every return below; closedir also closes dfd, which belongs to the directory stream.
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link is reported as a link, so the regular-file test drops it.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != *length) continue;
    fs::path path = folder / e->d_name;
    if (skip.contains(path_key(path))) continue;
    // Opened without blocking and checked again: the entry may have changed since its stat.
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      continue;
    }
    const auto hash = hash_head(fd, *length);
    // The descriptor is already closed here, also after a failed read.
    if (!hash) continue;
    if (fmt::format("{} {:016x}", *length, *hash) == wanted) return path;
  }
  return std::nullopt;
}

}  // namespace catalog
