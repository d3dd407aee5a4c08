/*
 * Builds a floating-point linear DNG in memory, as a little-endian TIFF structure. Pixels become
 * binary16 samples, cut into tiles that threads predict and deflate; compress can run ahead of
 * time and its Tiles be passed to write later. Metadata becomes lists of tagged entries, with
 * zeros standing in for offsets not yet known. write then computes the position of every directory
 * and data block, patches the offsets in, and emits the bytes in the same order. The layout and
 * emission steps repeat the same size and padding arithmetic, so a change to one needs the
 * matching change in the other.
 */
#include "dngwrite.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "job.hpp"
#include "linear/format.hpp"
#include "num.hpp"
#include "raster/mod.hpp"

namespace dngwrite {

namespace {

constexpr std::size_t TILE_PIXELS = std::size_t{linear::TILE_SIDE} * linear::TILE_SIDE;
constexpr int ZLIB_LEVEL = 6;
constexpr std::size_t DEFLATE_CHUNK = 32 * 1024;
// With 8 workers the tiles are cut into at most 32 runs.
constexpr unsigned RUNS_PER_WORKER = 4;
// Offsets and counts of the file are 32-bit.
constexpr std::uint64_t FILE_LIMIT = std::uint64_t{1} << 32;

// Low byte first, as the II mark at the start of the file promises.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// 0x12345678 is written as 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Rounds up to an even offset: 5 becomes 6, and 6 stays.
std::uint64_t even(std::uint64_t n) {
  return n + (n & 1);
}

// A Unicode White_Space code point.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the UTF-8 sequence s[0..len) (len from its lead byte); nothing when the bytes
// are not a sequence of that length. Only white space matters here, so over-long forms need no
// rejection: they never decode to a white-space value that a valid sequence would not.
std::optional<char32_t> decode_utf8(std::string_view s) {
  // char may be signed, so bytes are compared as unsigned values.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return std::nullopt;
  const unsigned char lead = b(0);
  std::size_t len = 0;
  char32_t c = 0;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0)
    len = 2, c = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    len = 3, c = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    len = 4, c = lead & 0x07;
  else
    return std::nullopt;
  if (s.size() != len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 80 83 gives 0x2, then 0x80, then 0x2003, an em
    // space.
    c = (c << 6) | (b(i) & 0x3F);
  }
  return c;
}

// Returns 0 for a byte that cannot start a sequence, such as a continuation byte.
std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Compresses `data` as one zlib stream; nothing when the codec reports an error.
std::optional<std::vector<std::uint8_t>> deflate_zlib(std::span<const std::uint8_t> data,
                                                      Packing packing) {
  z_stream z{};
  // Level 0 still produces a valid zlib stream, so stored tiles can carry the same compression tag
  // as deflated ones.
  if (deflateInit(&z, packing == Packing::Stored ? Z_NO_COMPRESSION : ZLIB_LEVEL) != Z_OK)
    return std::nullopt;
  // Declared only after deflateInit succeeded, so the stream state is released on every return
  // below.
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  z.next_in = const_cast<Bytef*>(data.data());  // zlib's interface is not const; never written
  z.avail_in = static_cast<uInt>(data.size());
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, DEFLATE_CHUNK> chunk;
  for (;;) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    // All input is supplied at once, hence Z_FINISH from the first call. Z_OK then means the chunk
    // filled up and another round is needed; Z_STREAM_END means the stream is complete.
    const int rc = deflate(&z, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
    // Only the part of the chunk that zlib filled is copied.
    out.insert(out.end(), chunk.begin(), chunk.begin() + (chunk.size() - z.avail_out));
    if (rc == Z_STREAM_END) return out;
  }
}

// Names the offsets entry of one directory (an index into the list in write) and the data blocks
// it points to. The spans borrow their bytes, so the tiles and preview must outlive the write.
struct OffsetPatch {
  std::size_t ifd = 0;
  std::uint16_t tag = 0;
  std::vector<std::span<const std::uint8_t>> blocks;
};

using Ifd = std::vector<IfdEntry>;

// Replaces the first entry with this tag. When called after the layout is computed, the new value
// must encode to the same length as the old one, or the offsets that follow would be wrong.
void set_entry(Ifd& ifd, std::uint16_t tag, TagValue value) {
  for (auto& e : ifd)
    if (e.tag == tag) {
      e.value = std::move(value);
      return;
    }
  raster::fatal("linear DNG entry to patch is missing");
}

// TIFF wants the entries of a directory in ascending tag order. Only the merged first directory is
// sorted here; the lists of the others must already be written in that order.
void sort_by_tag(Ifd& ifd) {
  std::stable_sort(ifd.begin(), ifd.end(),
                   [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
}

void append(Ifd& to, Ifd from) {
  for (auto& e : from) to.push_back(std::move(e));
}

Long long1(std::uint32_t v) {
  return Long{{v}};
}
Short short1(std::uint16_t v) {
  return Short{{v}};
}

Ifd exif_entries(const LinearDng& d) {
  return {
      {linear::tag::EXPOSURE_TIME, Rational{{unsigned_rational(d.exposure_time)}}},
      {linear::tag::F_NUMBER, Rational{{unsigned_rational(d.f_number)}}},
      {linear::tag::ISO_SPEED_RATINGS, short1(iso_short(d.iso))},
      {linear::tag::FOCAL_LENGTH, Rational{{unsigned_rational(d.focal_length)}}},
      {linear::tag::LENS_MODEL, Ascii{d.lens}},
  };
}

// These entries go into the first directory, which is sorted after merging, so their order here is
// free. Without colour data the matrix, the neutral and the illuminant are left out together.
Ifd dng_entries(const LinearDng& d, const std::optional<DngColor>& color) {
  const std::vector<std::uint8_t> version(linear::DNG_VERSION_1_4.begin(),
                                          linear::DNG_VERSION_1_4.end());
  std::vector<std::uint8_t> priv(linear::PRIVATE_PREFIX.begin(), linear::PRIVATE_PREFIX.end());
  priv.insert(priv.end(), d.private_text.begin(), d.private_text.end());
  // Trimming below removes the joining space when the make or the model is empty.
  const std::string camera = d.make + " " + d.model;

  Ifd out = {
      {linear::tag::DNG_VERSION, Bytes{version}},
      {linear::tag::DNG_BACKWARD_VERSION, Bytes{version}},
      {linear::tag::UNIQUE_CAMERA_MODEL, Ascii{std::string(trim_white(camera))}},
  };
  if (color) {
    SRational matrix;
    for (float v : color->color_matrix) matrix.values.push_back(signed_rational(v));
    Rational neutral;
    for (float v : color->as_shot_neutral) neutral.values.push_back(neutral_rational(v));
    out.push_back({linear::tag::COLOR_MATRIX1, std::move(matrix)});
    out.push_back({linear::tag::AS_SHOT_NEUTRAL, std::move(neutral)});
  }
  out.push_back(
      {linear::tag::BASELINE_EXPOSURE, SRational{{signed_rational(d.baseline_exposure)}}});
  out.push_back({linear::tag::DNG_PRIVATE_DATA, Bytes{std::move(priv)}});
  if (color) out.push_back({linear::tag::CALIBRATION_ILLUMINANT1, short1(linear::ILLUMINANT_D65)});
  return out;
}

// Used unsorted as a directory of its own when there is a preview, so the entries must stay in
// ascending tag order. The tile offsets are zeros, one for each tile, which reserves their final
// size. Byte counts are the real block sizes, without the padding byte that may follow a block.
Ifd raw_entries(const LinearDng& d, unsigned spp,
                const std::vector<std::vector<std::uint8_t>>& tiles) {
  const auto spp16 = static_cast<std::uint16_t>(spp);
  std::vector<std::uint32_t> counts;
  counts.reserve(tiles.size());
  for (const auto& t : tiles) counts.push_back(static_cast<std::uint32_t>(t.size()));
  return {
      {linear::tag::NEW_SUBFILE_TYPE, long1(0)},
      {linear::tag::IMAGE_WIDTH, long1(d.width)},
      {linear::tag::IMAGE_LENGTH, long1(d.height)},
      {linear::tag::BITS_PER_SAMPLE, Short{std::vector<std::uint16_t>(spp, linear::SAMPLE_BITS)}},
      {linear::tag::COMPRESSION, short1(linear::COMPRESSION_DEFLATE)},
      {linear::tag::PHOTOMETRIC, short1(linear::PHOTOMETRIC_LINEAR_RAW)},
      {linear::tag::SAMPLES_PER_PIXEL, short1(spp16)},
      {linear::tag::PLANAR_CONFIGURATION, short1(1)},
      {linear::tag::PREDICTOR, short1(linear::PREDICTOR_FLOAT)},
      {linear::tag::TILE_WIDTH, long1(linear::TILE_SIDE)},
      {linear::tag::TILE_LENGTH, long1(linear::TILE_SIDE)},
      {linear::tag::TILE_OFFSETS, Long{std::vector<std::uint32_t>(tiles.size(), 0)}},
      {linear::tag::TILE_BYTE_COUNTS, Long{std::move(counts)}},
      {linear::tag::SAMPLE_FORMAT,
       Short{std::vector<std::uint16_t>(spp, linear::SAMPLE_FORMAT_FLOAT)}},
      {linear::tag::WHITE_LEVEL, Long{std::vector<std::uint32_t>(spp, 1)}},
  };
}

// The Exif pointer is a placeholder that write fills in once the layout is known.
Ifd shared_entries(const LinearDng& d) {
  return {
      {linear::tag::MAKE, Ascii{d.make}},    {linear::tag::MODEL, Ascii{d.model}},
      {linear::tag::ORIENTATION, short1(1)}, {linear::tag::SOFTWARE, Ascii{d.software}},
      {linear::tag::EXIF_IFD, long1(0)},
  };
}

// The entries of a thumbnail or JPEG preview image stored as one strip; the caller adds the
// entry that differs (SubIFDs or PreviewColorSpace).
Ifd strip_image_entries(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                        std::uint16_t photometric, std::size_t len) {
  // One strip holds the whole image, so the rows per strip equal the height. The strip offset is
  // patched later.
  return {
      {linear::tag::NEW_SUBFILE_TYPE, long1(1)},
      {linear::tag::IMAGE_WIDTH, long1(width)},
      {linear::tag::IMAGE_LENGTH, long1(height)},
      {linear::tag::BITS_PER_SAMPLE, Short{{8, 8, 8}}},
      {linear::tag::COMPRESSION, short1(compression)},
      {linear::tag::PHOTOMETRIC, short1(photometric)},
      {linear::tag::STRIP_OFFSETS, long1(0)},
      {linear::tag::SAMPLES_PER_PIXEL, short1(3)},
      {linear::tag::ROWS_PER_STRIP, long1(height)},
      {linear::tag::STRIP_BYTE_COUNTS, long1(static_cast<std::uint32_t>(len))},
      {linear::tag::PLANAR_CONFIGURATION, short1(1)},
  };
}

// Compresses every tile on workers of this call. The tiles are cut into a few runs a worker,
// taken in turn by whichever worker is free: tiles of sky and of foliage compress at very
// different speeds, and a worker with a run of slow ones would hold up the rest.
std::expected<void, io::FileError> compress_tiles(const DngPixels& px, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t tiles_across,
                                                  Packing packing,
                                                  std::vector<std::vector<std::uint8_t>>& slots) {
  const unsigned workers = job::available_processors().value_or(4);
  const std::vector<std::size_t> runs = tile_runs(slots.size(), workers * RUNS_PER_WORKER);
  // Every run but the last has this length, so encode_tile can work out the first tile of run k as
  // k * run_length.
  const std::size_t run_length = runs.empty() ? 1 : runs.front();
  // Each increment hands out one run to exactly one worker. Runs cover separate slots, so the
  // workers write their results without a lock.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next++; k < runs.size(); k = next++)
      encode_tile(TileJob{.pixels = px,
                          .slots = std::span(slots).subspan(k * run_length, runs[k]),
                          .run_index = k,
                          .run_length = run_length,
                          .width = width,
                          .height = height,
                          .tiles_across = tiles_across,
                          .packing = packing});
  };
  const std::size_t count = std::min<std::size_t>(workers, runs.size());
  std::vector<std::thread> threads;
  // Reserved up front so that the vector need not grow while threads are running: an exception
  // from growth would destroy joinable threads, which ends the process.
  threads.reserve(count);
  std::optional<io::FileError> failed;
  for (std::size_t k = 0; k < count; ++k) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error& e) {
      // The started workers still run on `slots`: they are joined below before the error goes
      // back to the caller, whose background task then fails like any other failed save.
      failed = io::FileError{fmt::format("cannot start a tile compression thread: {}", e.what()),
                             io::FileErrorKind::Write};
      break;
    }
  }
  // The workers hold references to locals of this function, so they must finish before any return,
  // the failing one included.
  for (auto& t : threads) t.join();
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value rules

std::uint16_t to_binary16(float v) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(v);
  // Moves the sign from bit 31 to bit 15.
  const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
  const std::uint32_t exp = (x >> 23) & 0xFF;
  const std::uint32_t mant = x & 0x7FFFFF;
  // Infinity stays infinite; every NaN becomes one quiet NaN with the sign kept and the payload
  // dropped.
  if (exp == 0xFF) return sign | (mant != 0 ? 0x7E00 : 0x7C00);
  const int e = static_cast<int>(exp) - 127 + 15;  // binary16 biased exponent
  // From 65536 up the value is beyond binary16 and becomes infinity. 65520, halfway past the
  // largest finite value 65504, gets there through the rounding carry below.
  if (e >= 31) return sign | 0x7C00;
  // Keeps `q` and rounds the dropped low `shift` bits of `m` to nearest, ties to even. A carry
  // out of the mantissa moves correctly into the exponent (and up to infinity).
  const auto keep_rounded = [](std::uint32_t m, unsigned shift, std::uint32_t q) {
    // The dropped bits are compared with half a unit of the last kept place; an exact tie rounds
    // up only when q is odd.
    const std::uint32_t rem = m & ((std::uint32_t{1} << shift) - 1);
    const std::uint32_t half = std::uint32_t{1} << (shift - 1);
    if (rem > half || (rem == half && (q & 1) != 0)) ++q;
    return q;
  };
  if (e <= 0) {
    // Subnormal result: the value in units of 2^-24. Below half the smallest subnormal (and
    // f32 subnormals) nothing is left but the sign.
    if (e < -10) return sign;
    // Makes the implicit leading 1 explicit, since a subnormal has none. For 2^-24, e is -9 and
    // the shift 23, which leaves 1, the smallest subnormal.
    const std::uint32_t m = mant | 0x800000;
    const auto shift = static_cast<unsigned>(14 - e);
    return sign | static_cast<std::uint16_t>(keep_rounded(m, shift, m >> shift));
  }
  // Exponent and mantissa sit side by side so that a carry can cross between them. For 1.0, e is
  // 15 and the result 0x3C00.
  const std::uint32_t q = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
  return sign | static_cast<std::uint16_t>(keep_rounded(mant, 13, q));
}

std::pair<std::uint32_t, std::uint32_t> unsigned_rational(float v) {
  // Zero, negative, infinite and NaN inputs all become 0 over a valid denominator.
  if (!std::isfinite(v) || v <= 0) return {0, 1000000};
  // Values below 1 get the finer denominator, which keeps short exposure times precise: 0.004
  // becomes 4000/1000000, while 2.8 becomes 28000/10000.
  const std::uint32_t den = v >= 1 ? 10000 : 1000000;
  const double num = num::round_half_away(static_cast<double>(v) * den);
  return {num::sat_cast<std::uint32_t>(num), den};
}

std::pair<std::int32_t, std::int32_t> signed_rational(float v) {
  if (!std::isfinite(v)) return {0, 10000};
  // The clamp bounds the numerator at 10^9, which fits a signed 32-bit value. An infinity does not
  // reach it and has already become 0.
  const double c = std::clamp(static_cast<double>(v), -100000.0, 100000.0);
  return {num::sat_cast<std::int32_t>(num::round_half_away(c * 10000)), 10000};
}

std::pair<std::uint32_t, std::uint32_t> neutral_rational(float v) {
  if (std::isnan(v)) return {0, 1000000};
  // The lower bound keeps the neutral above zero: 0 and negative values become 100/1000000. The
  // upper bound times a million is 10^10, more than 32 bits hold, so inputs above about 4294.97
  // depend on num::sat_cast.
  const double c = std::clamp(static_cast<double>(v), 0.0001, 10000.0);
  return {num::sat_cast<std::uint32_t>(num::round_half_away(c * 1000000)), 1000000};
}

std::uint16_t iso_short(float v) {
  if (std::isnan(v)) return 0;
  // The entry is a 16-bit SHORT, so an ISO of 102400 is written as 65535.
  const double c = std::clamp(static_cast<double>(v), 0.0, 65535.0);
  return static_cast<std::uint16_t>(num::round_half_away(c));
}

// The result is a view into the caller's text, which has to outlive it.
std::string_view trim_white(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    const std::size_t len = utf8_len(static_cast<unsigned char>(text.front()));
    // A malformed or cut-off sequence at the front ends the trimming, and its bytes stay in the
    // text.
    if (len == 0 || len > text.size()) break;
    const auto c = decode_utf8(text.substr(0, len));
    if (!c || !is_white(*c)) break;
    text.remove_prefix(len);
  }
  for (;;) {
    if (text.empty()) return text;
    // The last sequence starts at the nearest byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    // Looks back over at most four bytes, the longest UTF-8 sequence.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const auto c = decode_utf8(text.substr(start));
    if (!c || !is_white(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// The count is in units of the TIFF type, not in bytes: one rational counts 1 and takes 8 bytes.
// write encodes each entry twice, for the layout and for the output, and relies on getting the
// same length both times.
EntryBytes entry_bytes(const TagValue& value) {
  EntryBytes out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          out = {v.values.size(), linear::TYPE_BYTE, v.values};
        } else if constexpr (std::is_same_v<T, Ascii>) {
          // The count of an ASCII value includes the terminating zero, so even empty text has one
          // byte.
          out = {v.text.size() + 1, linear::TYPE_ASCII, {v.text.begin(), v.text.end()}};
          out.bytes.push_back(0);
        } else if constexpr (std::is_same_v<T, Short>) {
          out = {v.values.size(), linear::TYPE_SHORT, {}};
          for (auto x : v.values) put16(out.bytes, x);
        } else if constexpr (std::is_same_v<T, Long>) {
          out = {v.values.size(), linear::TYPE_LONG, {}};
          for (auto x : v.values) put32(out.bytes, x);
        } else if constexpr (std::is_same_v<T, Rational>) {
          out = {v.values.size(), linear::TYPE_RATIONAL, {}};
          for (auto [n, d] : v.values) put32(out.bytes, n), put32(out.bytes, d);
        } else {
          out = {v.values.size(), linear::TYPE_SRATIONAL, {}};
          // The cast to unsigned keeps the two's complement bits of negative numbers.
          for (auto [n, d] : v.values)
            put32(out.bytes, static_cast<std::uint32_t>(n)),
                put32(out.bytes, static_cast<std::uint32_t>(d));
        }
      },
      value);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Tile compression

namespace {

// to_binary16, its common case without branches: a result in the normal range is the float's
// bits rebiased and rounded to nearest, ties to even, by one addition (a carry moves into the
// exponent as it should). The same bits for every float.
inline std::uint16_t half_bits(float v) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t a = x & 0x7FFFFFFFu;
  // One unsigned comparison accepts the float exponents 113 to 142, which are 1 to 30 in binary16;
  // smaller ones wrap around to huge values and fail too. Subtracting 112 rebiases the exponent.
  // Adding 0xFFF plus the lowest kept bit carries on a remainder above half, and on an exact half
  // only when that bit is odd. For 1.0, exponent 127 becomes 15 and the result is 0x3C00.
  if (a - (113u << 23) < (30u << 23))
    return static_cast<std::uint16_t>(((x >> 16) & 0x8000u) |
                                      ((a - (112u << 23) + 0xFFFu + ((a >> 13) & 1u)) >> 13));
  // Zeros, subnormal results, overflow, infinities and NaN take the full path.
  return to_binary16(v);
}

}  // namespace

std::vector<std::size_t> tile_runs(std::size_t tiles, unsigned workers) {
  std::vector<std::size_t> runs;
  if (tiles == 0) return runs;
  const std::size_t w = std::max(1u, workers);
  // Rounds the run length up, so there can be fewer runs than asked for and the last may be short:
  // 10 tiles for 4 workers give 3, 3, 3, 1, and 5 tiles give 2, 2, 1.
  const std::size_t length = std::max<std::size_t>(1, (tiles + w - 1) / w);
  for (std::size_t start = 0; start < tiles; start += length)
    runs.push_back(std::min(length, tiles - start));
  return runs;
}

// Fills the slots of one run, reusing the row buffers from tile to tile. Width and height must be
// above zero, because the edge clamps subtract 1 from them; compress checks this beforehand.
void encode_tile(const TileJob& job) {
  const unsigned spp = job.pixels.spp();
  const bool rgb = job.pixels.kind == PixelKind::Rgb;
  const std::size_t side = linear::TILE_SIDE;
  const std::size_t row_bytes = 2 * side * spp;
  std::vector<std::uint8_t> row(row_bytes, 0);
  std::vector<std::uint8_t> diff(row_bytes, 0);
  std::vector<std::uint8_t> tile;
  for (std::size_t p = 0; p < job.slots.size(); ++p) {
    // Index in the whole image, counted row by row. With 4 tiles across, tile 5 is the second tile
    // of the second row.
    const std::size_t t = job.run_index * job.run_length + p;
    const std::size_t x0 = (t % job.tiles_across) * side;
    const std::size_t y0 = (t / job.tiles_across) * side;
    tile.clear();
    tile.reserve(TILE_PIXELS * 2 * spp);
    for (std::size_t r = 0; r < side; ++r) {
      // Pixels past the right or bottom edge repeat the edge pixel: a full tile compresses the
      // repeats to almost nothing and every reader sees whole tiles.
      const std::size_t y = std::min<std::size_t>(y0 + r, job.height - 1);
      // Splits each sample into bytes: the high bytes of the whole row come first, then all the
      // low bytes. Neighbouring high bytes are often equal, so their differences deflate well.
      const auto put = [&](std::size_t k, float v) {
        const std::uint16_t h = half_bits(v);
        row[k] = static_cast<std::uint8_t>(h >> 8);
        row[side * spp + k] = static_cast<std::uint8_t>(h & 0xFF);
      };
      const auto at = [&](std::size_t c) {
        return y * job.width + std::min<std::size_t>(x0 + c, job.width - 1);
      };
      if (rgb) {
        for (std::size_t c = 0; c < side; ++c) {
          const editor_raw::Rgb& px = job.pixels.rgb[at(c)];
          for (unsigned s = 0; s < 3; ++s) put(3 * c + s, px[s]);
        }
      } else {
        for (std::size_t c = 0; c < side; ++c) put(c, job.pixels.mono[at(c)]);
      }
      // The floating-point predictor: each byte minus the byte one pixel earlier, both taken
      // from the unpredicted row.
      std::copy_n(row.begin(), spp, diff.begin());
      // Runs across both halves of the row without a restart, so the first low bytes are predicted
      // from the last high bytes. Differences wrap modulo 256, which a reader undoes by adding
      // modulo 256. Writing into a separate buffer keeps row[j - spp] unpredicted.
      for (std::size_t j = spp; j < row_bytes; ++j)
        diff[j] = static_cast<std::uint8_t>(row[j] - row[j - spp]);
      tile.insert(tile.end(), diff.begin(), diff.end());
    }
    // A tile the codec cannot compress is stored empty; readers zero-fill short tiles.
    job.slots[p] = deflate_zlib(tile, job.packing).value_or(std::vector<std::uint8_t>{});
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

std::expected<Tiles, io::FileError> compress(const DngPixels& px, std::uint32_t width,
                                             std::uint32_t height, Packing packing) {
  // The product is taken in 64 bits, so large sides cannot wrap around to a matching length.
  if (!(width > 0 && height > 0 && px.len() == std::uint64_t{width} * std::uint64_t{height})) {
    std::fputs("assertion failed: d.width > 0 && d.height > 0 && px.len() == d.width * d.height\n",
               stderr);
    std::abort();
  }
  Tiles out;
  out.spp = px.spp();
  out.width = width;
  out.height = height;
  // Rounds up, so a partly covered tile at the right or bottom edge counts as a whole one.
  const std::uint32_t across = (width + linear::TILE_SIDE - 1) / linear::TILE_SIDE;
  const std::uint32_t down = (height + linear::TILE_SIDE - 1) / linear::TILE_SIDE;
  // Sized before the threads start: workers assign to their own slots and the outer vector never
  // reallocates under them.
  out.blocks.resize(std::size_t{across} * down);
  if (auto ok = compress_tiles(px, width, height, across, packing, out.blocks); !ok)
    return std::unexpected(ok.error());
  return out;
}

std::expected<std::vector<std::uint8_t>, io::FileError> write(
    const LinearDng& d, const DngPixels& px, const std::optional<DngColor>& color) {
  auto tiles = compress(px, d.width, d.height);
  if (!tiles) return std::unexpected(std::move(tiles.error()));
  return write(d, *tiles, color);
}

std::expected<std::vector<std::uint8_t>, io::FileError> write(
    const LinearDng& d, const Tiles& compressed, const std::optional<DngColor>& color) {
  // The tiles carry no trace of the metadata they will be paired with, so a size mismatch is
  // caught here before the directories describe the wrong image.
  if (compressed.width != d.width || compressed.height != d.height) {
    std::fputs("assertion failed: the compressed tiles are of the file's size\n", stderr);
    std::abort();
  }
  const unsigned spp = compressed.spp;
  const std::vector<std::vector<std::uint8_t>>& tiles = compressed.blocks;
  Ifd exif = exif_entries(d);
  Ifd dng = dng_entries(d, color);
  Ifd raw = raw_entries(d, spp, tiles);
  Ifd shared = shared_entries(d);

  // Views into the caller's tiles; the compressed data is copied only once, into the output.
  std::vector<std::span<const std::uint8_t>> tile_blocks(tiles.begin(), tiles.end());
  std::vector<Ifd> ifds;
  std::vector<OffsetPatch> patches;
  const DngPreview* preview = d.preview;
  if (preview == nullptr) {
    Ifd ifd0 = std::move(raw);
    append(ifd0, std::move(shared));
    append(ifd0, std::move(dng));
    sort_by_tag(ifd0);
    ifds = {std::move(ifd0), std::move(exif)};
    patches = {{0, linear::tag::TILE_OFFSETS, std::move(tile_blocks)}};
  } else {
    Ifd ifd0 = strip_image_entries(preview->thumbnail_width, preview->thumbnail_height,
                                   linear::COMPRESSION_NONE, linear::PHOTOMETRIC_RGB,
                                   preview->thumbnail.size());
    // Two zeros reserve room for the offsets of the raw and the JPEG directory.
    ifd0.push_back({linear::tag::SUB_IFDS, Long{{0, 0}}});
    append(ifd0, std::move(shared));
    append(ifd0, std::move(dng));
    sort_by_tag(ifd0);
    Ifd jpeg =
        strip_image_entries(preview->jpeg_width, preview->jpeg_height, linear::COMPRESSION_JPEG,
                            linear::PHOTOMETRIC_YCBCR, preview->jpeg.size());
    jpeg.push_back({linear::tag::PREVIEW_COLOR_SPACE, long1(linear::PREVIEW_SRGB)});
    // The order matters: the patches below use these indices, the SubIFDs entry takes positions 1
    // and 2, and the Exif directory must come last in both layouts because its offset is read from
    // the back of the list.
    ifds = {std::move(ifd0), std::move(raw), std::move(jpeg), std::move(exif)};
    // The order of the patches is the order of the data in the file: thumbnail, JPEG, then the raw
    // tiles.
    patches = {{0, linear::tag::STRIP_OFFSETS, {preview->thumbnail}},
               {2, linear::tag::STRIP_OFFSETS, {preview->jpeg}},
               {1, linear::tag::TILE_OFFSETS, std::move(tile_blocks)}};
  }

  // Lay out: every IFD with its out-of-line values, then the data blocks, all at even offsets.
  std::uint64_t at = 8;
  std::vector<std::uint64_t> ifd_at;
  for (const Ifd& ifd : ifds) {
    ifd_at.push_back(at);
    // A directory takes 2 bytes for its entry count, 12 for each entry and 4 for the link to the
    // next one; 15 entries need 186 bytes.
    at += 6 + 12 * std::uint64_t{ifd.size()};
    for (const auto& e : ifd) {
      const std::size_t len = entry_bytes(e.value).bytes.size();
      // Values of up to 4 bytes sit inside the entry itself and need no room here.
      if (len > 4) at += even(len);
    }
  }
  std::vector<std::vector<std::uint32_t>> block_at(patches.size());
  for (std::size_t k = 0; k < patches.size(); ++k)
    for (const auto& block : patches[k].blocks) {
      // This cast may drop bits in an oversized file, but the size check below returns before such
      // offsets are used.
      block_at[k].push_back(static_cast<std::uint32_t>(at));
      at += even(block.size());
    }
  const std::uint64_t total = at;
  if (total >= FILE_LIMIT)
    return std::unexpected(io::FileError{
        fmt::format("a linear DNG of {} bytes is beyond the 4 GiB its offsets can reach", total),
        io::FileErrorKind::TooLarge});

  // Each patch puts in as many offsets as there were zeros, so the directory sizes computed above
  // still hold.
  for (std::size_t k = 0; k < patches.size(); ++k)
    set_entry(ifds[patches[k].ifd], patches[k].tag, Long{block_at[k]});
  set_entry(ifds[0], linear::tag::EXIF_IFD, long1(static_cast<std::uint32_t>(ifd_at.back())));
  if (preview != nullptr)
    set_entry(ifds[0], linear::tag::SUB_IFDS,
              Long{{static_cast<std::uint32_t>(ifd_at[1]), static_cast<std::uint32_t>(ifd_at[2])}});

  std::vector<std::uint8_t> out;
  // The size is known by now, so the output is allocated once.
  out.reserve(total);
  // The TIFF header: little-endian mark, the number 42, and the offset of the first directory,
  // which follows directly at byte 8.
  out.push_back('I'), out.push_back('I');
  put16(out, 42);
  put32(out, 8);
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    const Ifd& ifd = ifds[i];
    // Out-of-line values start right after the entries and the 4-byte link, and are collected in
    // area until the entries are written.
    const std::uint64_t area_at = ifd_at[i] + 6 + 12 * std::uint64_t{ifd.size()};
    std::vector<std::uint8_t> area;
    put16(out, static_cast<std::uint16_t>(ifd.size()));
    for (const auto& e : ifd) {
      const EntryBytes b = entry_bytes(e.value);
      put16(out, e.tag);
      put16(out, b.type);
      put32(out, static_cast<std::uint32_t>(b.count));
      if (b.bytes.size() <= 4) {
        // Short values are stored from the left, and the unused bytes stay zero.
        std::array<std::uint8_t, 4> inline_value{};
        std::copy(b.bytes.begin(), b.bytes.end(), inline_value.begin());
        out.insert(out.end(), inline_value.begin(), inline_value.end());
      } else {
        put32(out, static_cast<std::uint32_t>(area_at + area.size()));
        area.insert(area.end(), b.bytes.begin(), b.bytes.end());
        // The same padding that even() allowed for in the layout.
        if (area.size() % 2 != 0) area.push_back(0);
      }
    }
    // No directory is chained to another; the extra ones are reached through the SubIFDs and Exif
    // pointers.
    put32(out, 0);
    out.insert(out.end(), area.begin(), area.end());
  }
  // Walks patches and blocks in the order of the layout loop, which is what makes the patched
  // offsets true.
  for (const auto& patch : patches)
    for (const auto& block : patch.blocks) {
      out.insert(out.end(), block.begin(), block.end());
      if (block.size() % 2 != 0) out.push_back(0);
    }
  // Catches a layout that has drifted from the emission code, before a file with wrong offsets
  // gets out.
  if (out.size() != total) raster::fatal("linear DNG layout and bytes disagree");
  return out;
}

std::expected<void, io::FileError> write_file(const std::filesystem::path& path, const LinearDng& d,
                                              const DngPixels& px,
                                              const std::optional<DngColor>& color) {
  // The whole file is built in memory first, so a failure while encoding returns before the path
  // is touched.
  auto bytes = write(d, px, color);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return io::write_atomic(path, *bytes);
}

}  // namespace dngwrite
