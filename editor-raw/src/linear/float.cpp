#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "linear/mod.hpp"

namespace editor_raw::linear {

namespace {

using io::ifd::find;
using io::ifd::first;

// Deflate cannot make more than about 1,032 bytes of one, so blocks that claim to expand further
// can only be filled by the zeros of missing data. Past a small allowance such a file is a size
// claim with nothing behind it, and decoding it would allocate gigabytes of zeros.
constexpr std::uint64_t DEFLATE_RATIO = 1032;
constexpr std::uint64_t ZERO_FILL_ALLOWANCE = 16ull << 20;

// A whole number from lo to hi.
std::optional<std::uint64_t> whole(std::optional<double> v, double lo, double hi) {
  if (!v || !std::isfinite(*v) || std::floor(*v) != *v || *v < lo || *v > hi) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0);
}

std::optional<BlockLayout> block_layout(const FloatInput& in) {
  const Fields& raw = *in.raw;
  BlockLayout l;
  const Fields::value_type* offsets;
  const Fields::value_type* counts;
  if (first(raw, tag::TILE_WIDTH)) {
    const auto tw = whole(first(raw, tag::TILE_WIDTH), 1, 65536);
    const auto tl = whole(first(raw, tag::TILE_LENGTH), 1, 65536);
    offsets = find(raw, tag::TILE_OFFSETS);
    counts = find(raw, tag::TILE_BYTE_COUNTS);
    if (!tw || !tl || offsets == nullptr || counts == nullptr) return std::nullopt;
    l.block_width = *tw;
    l.block_height = *tl;
  } else {
    std::uint64_t rows = in.height;
    if (const auto r = first(raw, tag::ROWS_PER_STRIP)) {
      const auto clamped = whole(std::min(*r, static_cast<double>(in.height)), 1, 65536);
      if (!clamped) return std::nullopt;
      rows = *clamped;
    }
    offsets = find(raw, tag::STRIP_OFFSETS);
    counts = find(raw, tag::STRIP_BYTE_COUNTS);
    if (offsets == nullptr || counts == nullptr) return std::nullopt;
    l.block_width = in.width;
    l.block_height = rows;
  }
  l.across = ceil_div(in.width, l.block_width);
  l.down = ceil_div(in.height, l.block_height);
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(l.across, l.down, &n)) return std::nullopt;
  if (offsets->values.size() < n || counts->values.size() < n) return std::nullopt;
  const std::uint64_t size = in.file.size();
  for (std::uint64_t b = 0; b < n; ++b) {
    const double o = offsets->values[b], c = counts->values[b];
    if (!std::isfinite(o) || !std::isfinite(c) || o < 0 || c < 0) return std::nullopt;
    // Compared as doubles first: a value of 1e300 must not reach an integer conversion.
    if (o > static_cast<double>(size) || c > static_cast<double>(size)) return std::nullopt;
    const auto oi = static_cast<std::uint64_t>(o), ci = static_cast<std::uint64_t>(c);
    if (ci > size - oi) return std::nullopt;
  }
  l.offsets = std::span<const double>(offsets->values).first(n);
  l.counts = std::span<const double>(counts->values).first(n);
  return l;
}

}  // namespace

std::uint64_t half_side(std::uint64_t side) {
  return std::max<std::uint64_t>(side / 2, 1);
}

void half_size(std::span<const Rgb> full, std::uint64_t width, std::uint64_t height,
               std::uint64_t y, std::span<Rgb> out_row) {
  const std::uint64_t y0 = 2 * y, y1 = std::min(2 * y + 1, height - 1);
  for (std::uint64_t x = 0; x < out_row.size(); ++x) {
    const std::uint64_t x0 = 2 * x, x1 = std::min(2 * x + 1, width - 1);
    const Rgb& a = full[y0 * width + x0];
    const Rgb& b = full[y0 * width + x1];
    const Rgb& c = full[y1 * width + x0];
    const Rgb& d = full[y1 * width + x1];
    // Summed in double: four values near the largest float would overflow to infinity.
    for (int i = 0; i < 3; ++i)
      out_row[x][i] = static_cast<float>(0.25 * (double{a[i]} + b[i] + c[i] + d[i]));
  }
}

std::optional<FloatImage> read_float(const FloatInput& in) {
  const Fields& raw = *in.raw;
  const double compression = first(raw, tag::COMPRESSION).value_or(1);
  const double predictor = first(raw, tag::PREDICTOR).value_or(1);
  const bool predictor_ok =
      predictor == 1 || predictor == 3 || predictor == 34894 || predictor == 34895;
  if (in.width < 1 || in.height < 1 || !in.chunky || in.spp == 2 || in.spp == 0 ||
      (in.bits != 16 && in.bits != 32) || (compression != 1 && compression != 8) || !predictor_ok)
    return std::nullopt;

  FloatImage out;
  if (in.spp >= 3) {
    auto colour = color_profile(*in.ifd0);
    if (!colour) return std::nullopt;
    out.profile = colour->profile;
    out.multipliers = colour->multipliers;
  }
  const float m = smallest(out.multipliers);

  const auto layout = block_layout(in);
  if (!layout) return std::nullopt;
  BlockJob job;
  job.file = in.file;
  job.order = in.order;
  job.layout = *layout;
  job.width = in.width;
  job.height = in.height;
  job.spp = in.spp;
  job.sample_bytes = in.bits / 8;
  job.compression = static_cast<std::uint32_t>(compression);
  job.predictor = static_cast<std::uint32_t>(predictor);
  // What the blocks must hold of the image: whole block rows but for the last one, whose rows
  // below the image a writer need not store (a last strip holds only the rows left).
  // A whole block's bytes are never held, but their count must fit: the rows of a block that
  // lie inside the image are a part of it.
  std::uint64_t blocks_total = 0, stored_total = 0, limit = 0, grid_row_bytes = 0, block_bytes = 0;
  if (__builtin_mul_overflow(layout->block_width, std::uint64_t{in.spp} * job.sample_bytes,
                             &job.block_row_bytes) ||
      __builtin_mul_overflow(job.block_row_bytes, layout->block_height, &block_bytes) ||
      __builtin_mul_overflow(job.block_row_bytes, layout->across, &grid_row_bytes) ||
      __builtin_mul_overflow(grid_row_bytes, in.height, &blocks_total))
    return std::nullopt;
  for (double c : layout->counts) stored_total += static_cast<std::uint64_t>(c);
  const std::uint64_t ratio = job.compression == 8 ? DEFLATE_RATIO : 1;
  if (__builtin_mul_overflow(stored_total, ratio, &limit) ||
      __builtin_add_overflow(limit, ZERO_FILL_ALLOWANCE, &limit))
    limit = UINT64_MAX;
  if (blocks_total > limit) return std::nullopt;

  job.black = levels(raw, tag::BLACK_LEVEL, 0);
  const ChannelLevels white = levels(raw, tag::WHITE_LEVEL, 1);
  job.gains = float_gains(out.multipliers, m, white, job.black);

  out.width = in.half ? half_side(in.width) : in.width;
  out.height = in.half ? half_side(in.height) : in.height;
  if (!in.decode) return out;

  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(in.width, in.height, &pixels) || pixels > SIZE_MAX / sizeof(Rgb))
    return std::nullopt;
  raw::Pixels full(pixels, Rgb{0, 0, 0});
  std::atomic<bool> failed{false};
  const std::uint64_t band = in.width * layout->block_height;
  job::parallel_for(layout->down, [&](std::size_t r) {
    const std::uint64_t at = r * band;
    const std::uint64_t n = std::min(band, pixels - at);
    decode_block_row(job, r, std::span<Rgb>(full).subspan(at, n), failed);
  });
  if (failed.load(std::memory_order_acquire)) return std::nullopt;

  if (!in.half) {
    out.pixels = std::move(full);
    return out;
  }
  out.pixels.assign(out.width * out.height, Rgb{0, 0, 0});
  job::parallel_for(out.height, [&](std::size_t y) {
    half_size(full, in.width, in.height, y,
              std::span<Rgb>(out.pixels).subspan(y * out.width, out.width));
  });
  return out;
}

}  // namespace editor_raw::linear
