// Decoding the stored bytes of one PSD channel (raw, PackBits, zip, zip with prediction) into
// rows of 16-bit samples, from the file's reader or from bytes already read into memory, so that
// the channels of a layer can be decoded side by side once they have been read in file order.
// Shared by the PSD reader's parts; not for other callers.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "io/mod.hpp"

namespace psd {

// Deflate expands at most about 1032 times, PackBits 64 times: a plane that claims more samples
// than its stored bytes can hold is refused before anything is allocated.
inline constexpr std::uint64_t MAX_EXPANSION = 1032;
inline constexpr std::uint64_t MAX_CHANNEL_SIDE = 300000;

// The reader's two kinds of refusal: a damaged file and a valid one this program does not read.
inline io::FileError corrupt(std::string message) {
  return io::FileError{std::move(message), io::FileErrorKind::Corrupt};
}
inline io::FileError unsupported(std::string message) {
  return io::FileError{std::move(message), io::FileErrorKind::Unsupported};
}

// One decoded row of a plane: 16-bit samples (8-bit ones times 257).
using RowSink = std::function<void(std::uint64_t y, std::span<const std::uint16_t> row)>;

// How rows may reach a sink: one after another on the calling thread, or from several threads
// at once, each row once, when the sink writes every row to a place of its own (tiles its
// raster already owns).
enum class SinkRows : std::uint8_t { InOrder, Apart };

// Stored bytes already read into memory, read like the file they came from (positions are file
// offsets), so that channels can be decoded apart from the reader, in parallel.
class StoredBytes {
 public:
  StoredBytes(std::span<const std::uint8_t> bytes, std::uint64_t at) : bytes_(bytes), at_(at) {}
  std::uint64_t pos() const { return at_ + done_; }
  std::expected<void, io::FileError> require(std::uint64_t n) const {
    if (n > bytes_.size() - done_)
      return std::unexpected(
          io::FileError{fmt::format("truncated at {}", pos()), io::FileErrorKind::Corrupt});
    return {};
  }
  std::expected<void, io::FileError> read_exact(std::span<std::uint8_t> out) {
    if (auto ok = require(out.size()); !ok) return ok;
    if (out.empty()) return {};  // an empty row's buffer may have no storage at all
    std::memcpy(out.data(), bytes_.data() + done_, out.size());
    done_ += out.size();
    return {};
  }
  std::expected<void, io::FileError> skip(std::uint64_t n) {
    if (auto ok = require(n); !ok) return ok;
    done_ += static_cast<std::size_t>(n);
    return {};
  }
  std::expected<std::uint16_t, io::FileError> read_u16() {
    std::uint8_t b[2];
    if (auto ok = read_exact(b); !ok) return std::unexpected(ok.error());
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  }
  // The next n bytes in place (require(n) first).
  std::span<const std::uint8_t> take(std::size_t n) {
    const auto out = bytes_.subspan(done_, n);
    done_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
  std::size_t done_ = 0;
};

// Decodes `height` rows of `width` samples stored with `compression` in the next `stored` bytes
// (compression word and any PackBits count table already read; `counts` holds those counts).
// The reader ends after the stored bytes whatever the data held. Made for PsdReader and
// StoredBytes.
template <class Reader>
std::expected<void, io::FileError> decode_rows(Reader& r, std::uint16_t compression,
                                               std::uint64_t width, std::uint64_t height,
                                               bool sixteen, std::uint64_t stored,
                                               std::span<const std::uint16_t> counts,
                                               const RowSink& sink,
                                               SinkRows order = SinkRows::InOrder);

// One layer channel of `length` stored bytes (compression word included) over a w x h
// rectangle.
template <class Reader>
std::expected<void, io::FileError> decode_channel(Reader& r, std::uint64_t length, std::uint64_t w,
                                                  std::uint64_t h, bool sixteen,
                                                  const RowSink& sink,
                                                  SinkRows order = SinkRows::InOrder);

// How many pieces a zlib stream that must deliver `needed` bytes is inflated in side by side
// (cut where its bands end); 0 when it is inflated in one go. Made for the tests.
std::size_t zip_pieces(std::span<const std::uint8_t> stream, std::uint64_t needed);

}  // namespace psd
