#include "raw/source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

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

std::string fingerprint(std::span<const std::uint8_t> bytes) {
  const auto head = bytes.first(std::min(bytes.size(), FINGERPRINT_PREFIX));
  return fmt::format("{} {:016x}", bytes.size(), fnv1a64(head));
}

std::expected<Bytes, std::string> read_regular_file(const std::filesystem::path& path) {
  const auto fail = [&](std::string_view text) {
    return std::unexpected(fmt::format("{}: {}", path.string(), text));
  };
  auto opened = io::open_regular(path);
  if (!opened) {
    // A FIFO or device reads in the log as the system's refusal of an invalid argument.
    if (opened.error() == io::FileError{"not a regular file", io::FileErrorKind::Read})
      return fail(system_text(EINVAL));
    return fail(opened.error().message);
  }
  Fd f{opened->fd};
  Bytes out;
  try {
    out.reserve(static_cast<std::size_t>(opened->size));
    std::uint8_t buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(f.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(system_text(errno));
      }
      if (n == 0) break;
      out.insert(out.end(), buf, buf + n);
    }
  } catch (const std::bad_alloc&) {
    return fail(system_text(ENOMEM));
  }
  return out;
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
