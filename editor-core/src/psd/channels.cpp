#include "psd/channels.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "job.hpp"
#include "psd/read.hpp"

namespace psd {

namespace {

using io::FileError;
using io::FileErrorKind;

template <class T>
using Result = std::expected<T, FileError>;

// One stored row as 16-bit samples (8-bit ones times 257), with the prediction of zip with
// prediction undone in the same pass: each sample after the first adds the decoded one before it.
void widen(std::span<const std::uint8_t> bytes, bool sixteen, bool predicted,
           std::span<std::uint16_t> row) {
  if (sixteen) {
    std::uint16_t prev = 0;
    for (std::size_t x = 0; x < row.size(); ++x) {
      const auto v = static_cast<std::uint16_t>(bytes[2 * x] << 8 | bytes[2 * x + 1]);
      prev = predicted ? static_cast<std::uint16_t>(prev + v) : v;
      row[x] = prev;
    }
  } else {
    std::uint8_t prev = 0;
    for (std::size_t x = 0; x < row.size(); ++x) {
      prev = predicted ? static_cast<std::uint8_t>(prev + bytes[x]) : bytes[x];
      row[x] = static_cast<std::uint16_t>(prev * 257u);
    }
  }
}

// Rows handed to a sink from several threads: each task takes this many rows in order.
constexpr std::size_t ROWS_PER_TASK = 32;

// Below this many inflated bytes a stream is inflated in one go: splitting would cost more
// than it saves. Pieces are at least PIECE_MIN stored bytes, so that a stream flushed often
// is not cut into crumbs.
constexpr std::uint64_t APART_MIN_OUT = 1u << 20;
constexpr std::size_t PIECE_MIN = 1u << 16;
// The rows of a band of this program's writer: each band is deflated apart.
constexpr std::uint64_t WRITER_BAND_ROWS = 256;

// One piece of a zlib stream inflated on its own.
struct Piece {
  std::vector<std::uint8_t> bytes;  // kept only when the piece was not handed over at once
  std::size_t size = 0;
  uLong adler = 1;
  bool ok = false;
  bool handed = false;
};

// Takes piece k (of n) as soon as it is inflated, when it can tell where its rows go; false
// leaves the piece to be kept.
using PieceTaker = std::function<bool(std::size_t k, std::size_t n, std::span<const std::uint8_t>)>;

// Inflates the raw deflate data `in` alone (no history before it) into `buf` (grown as
// needed, at most `cap` bytes); the piece is the first `size` bytes. A piece that is not the
// last must use no byte before its start and end exactly on a block boundary at the end of
// `in`, with no bits left over, so that inflating the whole stream would reach the next piece
// in the very state a fresh start has. The last piece must end the stream; `rest` gets the
// bytes after its end.
bool inflate_piece(std::span<const std::uint8_t> in, bool last, int window_bits, std::size_t guess,
                   std::size_t cap, std::vector<std::uint8_t>& buf, std::size_t& size,
                   std::span<const std::uint8_t>* rest) {
  size = 0;
  z_stream z{};
  if (inflateInit2(&z, -window_bits) != Z_OK) return false;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  if (buf.size() < std::min(guess, cap)) buf.resize(std::min(guess, cap));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    if (size == buf.size()) {
      if (size >= cap) return false;  // more than this stream's share: inflate it in one go
      buf.resize(std::min(std::max<std::size_t>(size * 2, 1u << 16), cap));
    }
    z.next_out = buf.data() + size;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size() - size, 1u << 30));
    const uInt before = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    size += before - z.avail_out;
    if (rc == Z_STREAM_END) {
      if (!last) return false;
      *rest = in.subspan(in.size() - z.avail_in);
      return true;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // Only a block boundary with nothing held (128: between blocks, not in the last one).
    if (z.avail_in == 0 && z.avail_out > 0) return !last && z.data_type == 128;
  }
}

// A zlib stream cut where a sync flush (an empty stored block, 00 00 FF FF) ends, each piece
// inflated on its own task: this program writes its channels in bands deflated that way. The
// cut is taken only when every piece inflates alone and ends where the next begins, the stream
// ends and its check value matches, and it delivers at least `needed` bytes; then the pieces
// hold exactly what inflating the stream in one go gives. Otherwise nothing (inflate in one go).
// `take` may take pieces as they come; it must be ready to see its work undone when the cut
// is not taken after all.
std::optional<std::vector<Piece>> inflate_apart(std::span<const std::uint8_t> z,
                                                std::uint64_t needed, const PieceTaker& take) {
  if (needed < APART_MIN_OUT || z.size() < 2 + 4 + PIECE_MIN) return std::nullopt;
  const unsigned cmf = z[0], flg = z[1];
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20))
    return std::nullopt;
  const int window_bits = static_cast<int>(cmf >> 4) + 8;
  static constexpr std::uint8_t SYNC[] = {0x00, 0x00, 0xFF, 0xFF};
  std::vector<std::size_t> starts{2};
  for (std::size_t at = 2 + PIECE_MIN - 4; at + 4 + PIECE_MIN / 4 < z.size();) {
    const void* hit = ::memmem(z.data() + at, z.size() - at, SYNC, sizeof SYNC);
    if (!hit) break;
    const auto cut = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - z.data()) + 4;
    if (z.size() - cut < 4 + PIECE_MIN / 4) break;
    starts.push_back(cut);
    at = cut + PIECE_MIN - 4;  // pieces of at least PIECE_MIN bytes
  }
  if (starts.size() < 2) return std::nullopt;
  const std::size_t n = starts.size();
  const double per_byte = static_cast<double>(needed) / static_cast<double>(z.size() - 2);
  std::vector<std::span<const std::uint8_t>> rests(n);
  auto pieces = job::parallel_map(n, [&](std::size_t k) {
    const std::size_t end = k + 1 < n ? starts[k + 1] : z.size();
    const std::size_t len = end - starts[k];
    const auto share = static_cast<std::size_t>(per_byte * static_cast<double>(len));
    // A work buffer per worker thread: a fresh one per piece would be faulted in page by page.
    thread_local std::vector<std::uint8_t> scratch;
    Piece p;
    p.ok = inflate_piece(z.subspan(starts[k], len), k + 1 == n, window_bits, share + share / 8,
                         2 * share + (1u << 20), scratch, p.size, &rests[k]);
    if (p.ok) {
      const std::span<const std::uint8_t> out(scratch.data(), p.size);
      p.adler = adler32_z(1, out.data(), out.size());
      p.handed = take && take(k, n, out);
      if (!p.handed) p.bytes.assign(out.begin(), out.end());
    }
    if (scratch.size() > (8u << 20)) std::vector<std::uint8_t>().swap(scratch);
    return p;
  });
  uLong adler = 1;
  std::uint64_t total = 0;
  for (const Piece& p : pieces) {
    if (!p.ok) return std::nullopt;
    adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.size));
    total += p.size;
  }
  const auto& tail = rests.back();
  if (total < needed || tail.size() < 4 ||
      (std::uint32_t{tail[0]} << 24 | std::uint32_t{tail[1]} << 16 | std::uint32_t{tail[2]} << 8 |
       tail[3]) != adler)
    return std::nullopt;
  return pieces;
}

// Hands the rows held in `pieces` (one after another, `row_bytes` each) to the sink from
// several threads; a row cut between two pieces is joined first.
void sink_pieces(std::vector<Piece>& pieces, std::uint64_t width, std::uint64_t height,
                 bool sixteen, bool predicted, const RowSink& sink) {
  const std::uint64_t row_bytes = width * (sixteen ? 2 : 1);
  std::vector<std::uint64_t> starts{0};
  for (const Piece& p : pieces) starts.push_back(starts.back() + p.size);
  job::parallel_ranges(
      static_cast<std::size_t>(height), ROWS_PER_TASK, [&](std::size_t y0, std::size_t y1) {
        std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
        std::vector<std::uint8_t> joined;
        std::size_t k = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), y0 * row_bytes) - starts.begin() - 1);
        for (std::size_t y = y0; y < y1; ++y) {
          const std::uint64_t at = y * row_bytes;
          while (starts[k + 1] <= at) ++k;
          std::span<const std::uint8_t> bytes;
          if (at + row_bytes <= starts[k + 1]) {
            bytes = std::span(pieces[k].bytes.data() + (at - starts[k]),
                              static_cast<std::size_t>(row_bytes));
          } else {
            joined.resize(static_cast<std::size_t>(row_bytes));
            for (std::uint64_t got = 0, j = k; got < row_bytes; ++j) {
              const std::uint64_t from = at + got - starts[j];
              const std::uint64_t n = std::min(row_bytes - got, pieces[j].size - from);
              std::memcpy(joined.data() + got, pieces[j].bytes.data() + from,
                          static_cast<std::size_t>(n));
              got += n;
            }
            bytes = joined;
          }
          widen(bytes, sixteen, predicted, row);
          sink(y, row);
        }
      });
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

std::size_t zip_pieces(std::span<const std::uint8_t> stream, std::uint64_t needed) {
  const auto pieces = inflate_apart(stream, needed, {});
  return pieces ? pieces->size() : 0;
}

template <class Reader>
Result<void> decode_rows(Reader& r, std::uint16_t compression, std::uint64_t width,
                         std::uint64_t height, bool sixteen, std::uint64_t stored,
                         std::span<const std::uint16_t> counts, const RowSink& sink,
                         SinkRows order) {
  if (auto ok = r.require(stored); !ok) return ok;
  const std::uint64_t end = r.pos() + stored;
  const std::uint64_t row_bytes = width * (sixteen ? 2 : 1);
  // Bytes already in memory can be decoded by several threads when the sink allows it.
  constexpr bool in_memory = std::is_same_v<Reader, StoredBytes>;
  const bool apart = in_memory && order == SinkRows::Apart && row_bytes > 0 && height > 1;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(row_bytes));
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width));
  switch (compression) {
    case 0:
      if (row_bytes * height > stored) return std::unexpected(corrupt("raw rows"));
      if constexpr (in_memory) {
        if (apart) {
          const auto all = r.take(static_cast<std::size_t>(row_bytes * height));
          job::parallel_ranges(
              static_cast<std::size_t>(height), ROWS_PER_TASK, [&](std::size_t y0, std::size_t y1) {
                std::vector<std::uint16_t> line(row.size());
                for (std::size_t y = y0; y < y1; ++y) {
                  widen(all.subspan(y * row_bytes, bytes.size()), sixteen, false, line);
                  sink(y, line);
                }
              });
          break;
        }
      }
      for (std::uint64_t y = 0; y < height; ++y) {
        if (auto ok = r.read_exact(bytes); !ok) return ok;
        widen(bytes, sixteen, false, row);
        sink(y, row);
      }
      break;
    case 1: {
      if constexpr (in_memory) {
        if (apart) {
          // Each row's packed bytes start where the counts before it end, cut at the data's end.
          const auto all = r.take(static_cast<std::size_t>(stored));
          std::vector<std::uint64_t> from(static_cast<std::size_t>(height) + 1, 0);
          for (std::size_t y = 0; y < height; ++y)
            from[y + 1] =
                std::min<std::uint64_t>(from[y] + (y < counts.size() ? counts[y] : 0), all.size());
          std::atomic<bool> damaged = false;
          job::parallel_ranges(
              static_cast<std::size_t>(height), ROWS_PER_TASK, [&](std::size_t y0, std::size_t y1) {
                std::vector<std::uint16_t> line(row.size());
                for (std::size_t y = y0; y < y1 && !damaged.load(std::memory_order_relaxed); ++y) {
                  auto unpacked = unpack_bits(
                      all.subspan(from[y], static_cast<std::size_t>(from[y + 1] - from[y])),
                      bytes.size());
                  if (!unpacked) {
                    damaged = true;
                    return;
                  }
                  widen(*unpacked, sixteen, false, line);
                  sink(y, line);
                }
              });
          if (damaged) return std::unexpected(corrupt("packbits"));
          break;
        }
      }
      std::vector<std::uint8_t> packed;
      for (std::uint64_t y = 0; y < height; ++y) {
        // Counts that run past the stored bytes are cut there; rows after them are zeros.
        const std::uint64_t n =
            std::min<std::uint64_t>(y < counts.size() ? counts[y] : 0, end - r.pos());
        packed.resize(static_cast<std::size_t>(n));
        if (auto ok = r.read_exact(packed); !ok) return ok;
        auto unpacked = unpack_bits(packed, bytes.size());
        if (!unpacked) return std::unexpected(unpacked.error());
        widen(*unpacked, sixteen, false, row);
        sink(y, row);
      }
      break;
    }
    case 2:
    case 3: {
      const bool predicted = compression == 3;
      if constexpr (in_memory) {
        if (apart) {
          StoredBytes peek = r;
          const auto all = peek.take(static_cast<std::size_t>(stored));
          // This program's bands of rows are handed over as soon as each is inflated; their
          // rows are known once every piece before them holds a whole band. Should the cut
          // fail after all, the rows are written again below, in one go.
          const std::uint64_t band = WRITER_BAND_ROWS * row_bytes;
          const PieceTaker take = [&](std::size_t k, std::size_t n,
                                      std::span<const std::uint8_t> out) {
            const std::uint64_t y0 = k * WRITER_BAND_ROWS;
            if (y0 >= height) return false;
            const std::uint64_t rows = std::min<std::uint64_t>(WRITER_BAND_ROWS, height - y0);
            const bool fits = k + 1 < n ? out.size() == band && rows == WRITER_BAND_ROWS
                                        : y0 + rows == height && out.size() >= rows * row_bytes;
            if (!fits) return false;
            std::vector<std::uint16_t> line(row.size());
            for (std::uint64_t r = 0; r < rows; ++r) {
              widen(out.subspan(r * row_bytes, bytes.size()), sixteen, predicted, line);
              sink(y0 + r, line);
            }
            return true;
          };
          if (auto pieces = inflate_apart(all, row_bytes * height, take)) {
            const auto handed = static_cast<std::size_t>(std::count_if(
                pieces->begin(), pieces->end(), [](const Piece& p) { return p.handed; }));
            if (handed == pieces->size()) break;
            if (handed == 0) {
              sink_pieces(*pieces, width, height, sixteen, predicted, sink);
              break;
            }
          }
        }
      }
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
            if constexpr (in_memory) {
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
        widen(bytes, sixteen, predicted, row);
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
                            bool sixteen, const RowSink& sink, SinkRows order) {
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
    // A PackBits row takes at least 2 bytes for every 128 of its bytes: fewer stored, or row
    // counts adding up to less, cannot hold the rectangle, whose rows would open as zeros.
    const std::uint64_t row_bytes = w * (sixteen ? 2 : 1);
    const std::uint64_t least = 2 * h * ((row_bytes + 127) / 128);
    if (stored < 2 * h + least)
      return std::unexpected(corrupt("channel data too short for its size"));
    counts.resize(static_cast<std::size_t>(h));
    std::uint64_t sum = 0;
    for (auto& c : counts) {
      auto v = r.read_u16();
      if (!v) return std::unexpected(v.error());
      c = *v;
      sum += c;
    }
    if (sum < least) return std::unexpected(corrupt("channel data too short for its size"));
    stored -= 2 * h;
  }
  // Only PackBits rows have a count of their own; raw and zip rows come from the data alone,
  // so that a few stored bytes cannot make a tall rectangle decode millions of zero rows.
  const std::uint64_t counted = *compression == 1 ? 2 * h : 0;
  const std::uint64_t plane = w * h * (sixteen ? 2 : 1);
  // Raw rows are stored whole: fewer bytes than the rectangle holds is a damaged channel.
  if ((*compression == 0 && plane > stored) || plane > MAX_EXPANSION * (stored + counted))
    return std::unexpected(corrupt("channel data too short for its size"));
  return decode_rows(r, *compression, w, h, sixteen, stored, counts, sink, order);
}

template Result<void> decode_rows(PsdReader&, std::uint16_t, std::uint64_t, std::uint64_t, bool,
                                  std::uint64_t, std::span<const std::uint16_t>, const RowSink&,
                                  SinkRows);
template Result<void> decode_rows(StoredBytes&, std::uint16_t, std::uint64_t, std::uint64_t, bool,
                                  std::uint64_t, std::span<const std::uint16_t>, const RowSink&,
                                  SinkRows);
template Result<void> decode_channel(PsdReader&, std::uint64_t, std::uint64_t, std::uint64_t, bool,
                                     const RowSink&, SinkRows);
template Result<void> decode_channel(StoredBytes&, std::uint64_t, std::uint64_t, std::uint64_t,
                                     bool, const RowSink&, SinkRows);

}  // namespace psd
