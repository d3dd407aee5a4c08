// Linear DNG pixels read without LibRaw: the colour tags, the integer strip rows and the
// floating-point blocks (deflate, byte planes and predictors) of LinearRaw images. The loader in
// lib.cpp parses the file and calls these; everything here trusts only what the loader checked and
// says so where it matters. Functions may be called from any thread; the row and block readers
// split their work over threads of their own or the data-parallel pool and return when done.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/ifd.hpp"
#include "lib.hpp"
#include "linear/format.hpp"

namespace editor_raw::linear {

using io::ifd::Fields;
using io::ifd::Order;

// The tags and values of the format, shared with the writer.
namespace tag = ::linear::tag;
using ::linear::PHOTOMETRIC_LINEAR_RAW;

// [SECTION] Colour tags

struct ColorTags {
  DngProfile profile;
  std::array<float, 3> multipliers{};  // as-shot white balance, the largest 1
};

// The camera colour of a linear DNG from IFD0; nothing when ColorMatrix1 is missing or all 0.
std::optional<ColorTags> color_profile(const Fields& ifd0);

// [SECTION] Levels and gains

using ChannelLevels = std::array<double, 3>;
using Gains = std::array<double, 3>;

// The floating-point path's three-value rule.
ChannelLevels levels(const Fields& fields, std::uint16_t tag, double fallback);
// Multiplier c / m (single precision) over the white-black range, floored at `floor`.
Gains float_gains(const std::array<float, 3>& multipliers, float m, const ChannelLevels& white,
                  const ChannelLevels& black, double floor = 1e-9);
// The integer path's rule: four values, per channel or one for all.
std::array<double, 4> int_levels(const Fields& fields, std::uint16_t tag, double fallback,
                                 bool per_channel);
// The smallest of three multipliers, NaN passed over (1 when all are NaN).
float smallest(const std::array<float, 3>& m);

// [SECTION] Integer strip rows

// What the loader hands the row readers; it has checked that every strip the rows need lies
// inside the file.
struct RowJob {
  std::span<const std::uint8_t> file;
  bool little = true;
  std::uint64_t width = 0, height = 0;  // source size
  std::uint32_t spp = 3;                // at least 3
  std::uint32_t bits = 16;              // 8 or 16
  std::uint64_t rows_per_strip = 1;
  std::span<const double> strip_offsets;
  std::uint64_t row_bytes = 0;  // width x spp x bits / 8
  std::uint64_t out_width = 0, out_height = 0;
  bool half = false;
  std::array<double, 4> black{};
  Gains gains{};
  double extra_gain = 0;
  std::span<Rgb> rgb;                    // out_width x out_height
  std::span<std::uint16_t> extra_plane;  // the same size, or empty without a fourth sample
};

// Output rows per worker run: max(1, ceil(rows / workers)).
std::uint64_t rows_per_run(std::uint64_t rows, std::uint64_t workers);
// Fills the job's output on plain worker threads, one run of rows each.
void read_rows(const RowJob& job);
// One run: output rows first_row.. (rgb.size() / out_width of them).
void unpack_rows(const RowJob& job, std::uint64_t first_row, std::span<Rgb> rgb,
                 std::span<std::uint16_t> extra);
// The first three samples of pixel x of a stored row, black-subtracted and scaled, at least 0.
Rgb sample_rgb(const RowJob& job, const std::uint8_t* row, std::uint64_t x);

// [SECTION] Floating-point blocks

struct BlockLayout {
  std::uint64_t block_width = 0, block_height = 0;
  std::uint64_t across = 0, down = 0;
  std::span<const double> offsets, counts;  // per block, row-major over the grid
};

// The shared, read-only description of one file's blocks, checked by `read_float`.
struct BlockJob {
  std::span<const std::uint8_t> file;
  Order order = Order::Little;
  BlockLayout layout;
  std::uint64_t width = 0, height = 0;
  std::uint32_t spp = 1;
  std::uint32_t sample_bytes = 2;  // 2 or 4
  std::uint32_t compression = 1;   // 1 or 8
  std::uint32_t predictor = 1;     // 1, 3, 34894 or 34895
  std::uint64_t block_row_bytes = 0;
  ChannelLevels black{};
  Gains gains{};
};

// The binary16 to binary32 table, built once per process.
const std::array<float, 65536>& half_table();
// Decodes block row `row` into `piece` (its width x rows pixels); sets `failed` on a bad stream.
void decode_block_row(const BlockJob& job, std::uint64_t row, std::span<Rgb> piece,
                      std::atomic<bool>& failed);
// Undoes the byte differencing of a floating-point predictor (stride in bytes) in place, then
// regroups the byte planes into big-endian samples of `sample_bytes` bytes.
void unpredict_row(std::span<std::uint8_t> row, std::uint64_t stride, std::uint32_t sample_bytes,
                   std::span<std::uint8_t> out);

// [SECTION] The floating-point path

struct FloatInput {
  std::span<const std::uint8_t> file;
  Order order = Order::Little;
  const Fields* ifd0 = nullptr;
  const Fields* raw = nullptr;
  std::uint64_t width = 0, height = 0;
  std::uint32_t spp = 1, bits = 16;
  bool chunky = true;
  bool half = false, decode = true;
};

// What the floating-point path hands back to the loader.
struct FloatImage {
  raw::Pixels pixels;  // empty without decode
  std::uint64_t width = 0, height = 0;
  std::optional<DngProfile> profile;
  std::array<float, 3> multipliers{1, 1, 1};
};

// Nothing when the file is not one this path reads.
std::optional<FloatImage> read_float(const FloatInput& in);
// Output row y of the half-size image of a width x height source.
void half_size(std::span<const Rgb> full, std::uint64_t width, std::uint64_t height,
               std::uint64_t y, std::span<Rgb> out_row);
// max(floor(side / 2), 1).
std::uint64_t half_side(std::uint64_t side);

}  // namespace editor_raw::linear
