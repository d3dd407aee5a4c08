#include "raw/source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "hugemem.hpp"
#include "io/mod.hpp"

namespace raw {

namespace {

std::string system_text(int err) {
  return std::system_category().message(err);
}

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

namespace {

// The fingerprint of a file of `size` bytes that starts with `head` (its first bytes, at most
// the prefix): what both the whole-file and the head-only readings give.
std::string fingerprint_text(std::size_t size, std::span<const std::uint8_t> head) {
  return fmt::format("{} {:016x}", size, fnv1a64(head));
}

// The regular file at `path` opened for reading, or "{path}: {reason}" with the kind of the
// failure. A FIFO or device reads in the log as the system's refusal of an invalid argument.
std::expected<io::OpenedFile, io::FileError> open_kind(const std::filesystem::path& path) {
  auto opened = io::open_regular(path);
  if (opened) return *opened;
  const std::string reason =
      opened.error() == io::FileError{"not a regular file", io::FileErrorKind::Read}
          ? system_text(EINVAL)
          : opened.error().message;
  return std::unexpected(
      io::FileError{fmt::format("{}: {}", path.string(), reason), opened.error().kind});
}

std::expected<io::OpenedFile, std::string> open_for_reading(const std::filesystem::path& path) {
  auto opened = open_kind(path);
  if (!opened) return std::unexpected(std::move(opened.error().message));
  return *opened;
}

}  // namespace

std::string fingerprint(std::span<const std::uint8_t> bytes) {
  return fingerprint_text(bytes.size(), bytes.first(std::min(bytes.size(), FINGERPRINT_PREFIX)));
}

std::expected<Bytes, std::string> read_regular_file(const std::filesystem::path& path) {
  auto read = read_file(path);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

std::expected<Bytes, io::FileError> read_file(const std::filesystem::path& path) {
  const auto fail = [&](std::string_view text, io::FileErrorKind kind) {
    return std::unexpected(io::FileError{fmt::format("{}: {}", path.string(), text), kind});
  };
  auto opened = open_kind(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Fd f{opened->fd};
  Bytes out;
  try {
    // Straight into a buffer of the file's size. A camera file is megabytes, and faulting in
    // fresh pages one by one costs far more than the read; with one huge page of room the
    // 2 MiB pages covering all but the buffer's head are whole, and are advised before the
    // first write.
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    const auto size = static_cast<std::size_t>(opened->size);
    if (size >= HUGE_PAGE) {
      out.reserve(size + HUGE_PAGE);
      hugemem::advise(out.data(), out.capacity(), HUGE_PAGE);
    }
    out.resize(size);
    std::size_t got = 0;
    for (;;) {
      // The file may have grown since its size was taken: the read goes on to its end.
      if (got == out.size()) out.resize(got + (std::size_t{1} << 16));
      const ssize_t n = ::pread(f.fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        return fail(system_text(err), io::io_error(io::os_error(err), false).kind);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  } catch (const std::bad_alloc&) {
    return fail(system_text(ENOMEM), io::FileErrorKind::TooLarge);
  }
  return out;
}

std::expected<std::string, std::string> file_fingerprint(const std::filesystem::path& path) {
  const auto fail = [&](std::string_view text) {
    return std::unexpected(fmt::format("{}: {}", path.string(), text));
  };
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Fd f{opened->fd};
  const auto size = static_cast<std::size_t>(opened->size);
  Bytes head(std::min(size, FINGERPRINT_PREFIX));
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(f.fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return fingerprint_text(size, head);
}

std::expected<SharedBytes, std::string> source_bytes(
    const SharedBytes& held, const std::optional<std::filesystem::path>& path,
    std::string_view recorded) {
  if (held) return held;
  if (!path) return std::unexpected(std::string("no file"));
  auto bytes = read_regular_file(*path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (fingerprint(*bytes) != recorded)
    return std::unexpected(fmt::format("{}: another file", path->string()));
  return std::make_shared<const Bytes>(std::move(*bytes));
}

}  // namespace raw
