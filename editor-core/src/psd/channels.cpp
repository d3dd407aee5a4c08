#include "psd/channels.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "psd/read.hpp"

namespace psd {

namespace {

using io::FileError;
using io::FileErrorKind;

template <class T>
using Result = std::expected<T, FileError>;

void widen(std::span<const std::uint8_t> bytes, bool sixteen, std::vector<std::uint16_t>& row) {
  if (sixteen) {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<std::uint16_t>(bytes[2 * x] << 8 | bytes[2 * x + 1]);
  } else {
    for (std::size_t x = 0; x < row.size(); ++x)
      row[x] = static_cast<std::uint16_t>(bytes[x] * 257u);
  }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FileError> unpack_bits(
    std::span<const std::uint8_t> packed, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < packed.size() && out.size() < size) {
    const std::uint8_t h = packed[i++];
    if (h < 128) {
      const std::size_t n = std::min<std::size_t>(h + 1u, packed.size() - i);
      out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
                 packed.begin() + static_cast<std::ptrdiff_t>(i + n));
      i += n;
    } else if (h > 128) {
      if (i >= packed.size()) return std::unexpected(corrupt("packbits"));
      out.insert(out.end(), 257u - h, packed[i++]);
    }
  }
  out.resize(size, 0);
  return out;
}

template <class Reader>
Result<void> decode_rows(Reader& r, std::uint16_t compression, std::uint64_t width,
                         std::uint64_t height, bool sixteen, std::uint64_t stored,
                         std::span<const std::uint16_t> counts, const RowSink& sink) {
  if (auto ok = r.require(stored); !ok) return ok;
  const std::uint64_t end = r.pos() + stored;
  const std::uint64_t row_bytes = width * (sixteen ? 2 : 1);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(row_bytes));
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
  switch (compression) {
    case 0:
      if (row_bytes * height > stored) return std::unexpected(corrupt("raw rows"));
      for (std::uint64_t y = 0; y < height; ++y) {
        if (auto ok = r.read_exact(bytes); !ok) return ok;
        widen(bytes, sixteen, row);
        sink(y, row);
      }
      break;
    case 1: {
      std::vector<std::uint8_t> packed;
      for (std::uint64_t y = 0; y < height; ++y) {
        // Counts that run past the stored bytes are cut there; rows after them are zeros.
        const std::uint64_t n =
            std::min<std::uint64_t>(y < counts.size() ? counts[y] : 0, end - r.pos());
        packed.resize(static_cast<std::size_t>(n));
        if (auto ok = r.read_exact(packed); !ok) return ok;
        auto unpacked = unpack_bits(packed, bytes.size());
        if (!unpacked) return std::unexpected(unpacked.error());
        widen(*unpacked, sixteen, row);
        sink(y, row);
      }
      break;
    }
    case 2:
    case 3: {
      z_stream z{};
      if (inflateInit(&z) != Z_OK) return std::unexpected(corrupt("zip: cannot start"));
      const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
      std::vector<std::uint8_t> in(
          static_cast<std::size_t>(std::min<std::uint64_t>(stored, 1u << 16)));
      bool ended = false;
      for (std::uint64_t y = 0; y < height; ++y) {
        z.next_out = bytes.data();
        z.avail_out = static_cast<uInt>(bytes.size());
        while (!ended && z.avail_out > 0) {
          if (z.avail_in == 0) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), end - r.pos()));
            if (n == 0) break;  // the data ends early: the rest stays zeros
            if constexpr (std::is_same_v<Reader, StoredBytes>) {
              // Bytes in memory are inflated where they lie.
              const std::size_t all =
                  static_cast<std::size_t>(std::min<std::uint64_t>(end - r.pos(), 1u << 30));
              const auto part = r.take(all);
              z.next_in = const_cast<Bytef*>(part.data());
              z.avail_in = static_cast<uInt>(part.size());
              continue;
            }
            if (auto ok = r.read_exact(std::span(in.data(), n)); !ok) return ok;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
          }
          const int rc = inflate(&z, Z_NO_FLUSH);
          if (rc == Z_STREAM_END)
            ended = true;
          else if (rc != Z_OK && rc != Z_BUF_ERROR)
            return std::unexpected(corrupt(fmt::format("zip: {}", z.msg ? z.msg : "damaged data")));
        }
        // What the stream did not deliver (it ended early) is zeros.
        std::fill(bytes.data() + (bytes.size() - z.avail_out), bytes.data() + bytes.size(), 0);
        if (compression == 3 && !bytes.empty()) {
          if (sixteen) {
            std::uint16_t prev = 0;
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
              prev = static_cast<std::uint16_t>(prev + (bytes[i] << 8 | bytes[i + 1]));
              bytes[i] = static_cast<std::uint8_t>(prev >> 8);
              bytes[i + 1] = static_cast<std::uint8_t>(prev);
            }
          } else {
            for (std::size_t i = 1; i < bytes.size(); ++i)
              bytes[i] = static_cast<std::uint8_t>(bytes[i] + bytes[i - 1]);
          }
        }
        widen(bytes, sixteen, row);
        sink(y, row);
      }
      break;
    }
    default:
      return std::unexpected(unsupported(fmt::format("compression {}", compression)));
  }
  return r.skip(end - r.pos());
}

template <class Reader>
Result<void> decode_channel(Reader& r, std::uint64_t length, std::uint64_t w, std::uint64_t h,
                            bool sixteen, const RowSink& sink) {
  if (auto ok = r.require(length); !ok) return ok;
  if (length < 2 || w == 0 || h == 0) return r.skip(length);  // an empty channel
  if (w > MAX_CHANNEL_SIDE || h > MAX_CHANNEL_SIDE) return std::unexpected(corrupt("channel size"));
  auto compression = r.read_u16();
  if (!compression) return std::unexpected(compression.error());
  std::uint64_t stored = length - 2;
  if (*compression > 3)
    return std::unexpected(unsupported(fmt::format("compression {}", *compression)));
  std::vector<std::uint16_t> counts;
  if (*compression == 1) {
    if (stored < 2 * h) return std::unexpected(corrupt("channel data too short for its size"));
    counts.resize(static_cast<std::size_t>(h));
    for (auto& c : counts) {
      auto v = r.read_u16();
      if (!v) return std::unexpected(v.error());
      c = *v;
    }
    stored -= 2 * h;
  }
  if (w * h * (sixteen ? 2 : 1) > MAX_EXPANSION * (stored + 2 * h))
    return std::unexpected(corrupt("channel data too short for its size"));
  return decode_rows(r, *compression, w, h, sixteen, stored, counts, sink);
}

template Result<void> decode_rows(PsdReader&, std::uint16_t, std::uint64_t, std::uint64_t, bool,
                                  std::uint64_t, std::span<const std::uint16_t>, const RowSink&);
template Result<void> decode_rows(StoredBytes&, std::uint16_t, std::uint64_t, std::uint64_t, bool,
                                  std::uint64_t, std::span<const std::uint16_t>, const RowSink&);
template Result<void> decode_channel(PsdReader&, std::uint64_t, std::uint64_t, std::uint64_t, bool,
                                     const RowSink&);
template Result<void> decode_channel(StoredBytes&, std::uint64_t, std::uint64_t, std::uint64_t,
                                     bool, const RowSink&);

}  // namespace psd
