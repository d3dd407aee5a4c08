#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "linear/mod.hpp"

namespace editor_raw::linear {

namespace {

constexpr std::size_t INFLATE_CHUNK = 32 * 1024;

float half_to_float(std::uint16_t h) {
  const bool negative = (h & 0x8000) != 0;
  const int e = (h >> 10) & 0x1F;
  const int f = h & 0x3FF;
  float v;
  if (e == 0)
    v = std::ldexp(static_cast<float>(f), -24);
  else if (e < 31)
    v = std::ldexp(1.0f + static_cast<float>(f) / 1024.0f, e - 15);
  else if (f == 0)
    v = INFINITY;
  else
    return std::bit_cast<float>(0x7FC00000u);  // one quiet NaN, sign dropped
  return negative ? -v : v;
}

// Inflates one zlib stream into `out`, which is filled from its start; returns false on a
// damaged stream. A stream that stops early (truncated input) leaves the rest of `out` alone, and
// output beyond `out` is not produced at all, so a bomb costs no memory.
bool inflate_into(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                  std::size_t& produced) {
  produced = 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_out = out.data();
  bool ok = true;
  std::size_t fed = 0;
  // Lengths are fed in pieces: zlib's counters are 32-bit.
  std::size_t out_left = out.size();
  while (true) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t n = std::min(INFLATE_CHUNK, in.size() - fed);
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (z.avail_out == 0) {
      if (out_left == 0) break;  // the block is full: the rest of the stream is not needed
      const std::size_t n = std::min<std::size_t>(out_left, 1u << 30);
      z.avail_out = static_cast<uInt>(n);
      out_left -= n;
    }
    const uInt before_in = z.avail_in, before_out = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      ok = false;
      break;
    }
    // No progress with the input used up: a truncated stream, decoded as far as it goes.
    if (z.avail_in == before_in && z.avail_out == before_out && fed >= in.size()) break;
  }
  produced = static_cast<std::size_t>(z.next_out - out.data());
  inflateEnd(&z);
  return ok;
}

std::uint16_t rd16(const std::uint8_t* p, bool big) {
  return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
             : static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t rd32(const std::uint8_t* p, bool big) {
  const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
  return big ? (a << 24 | b << 16 | c << 8 | d) : (a | b << 8 | c << 16 | d << 24);
}

}  // namespace

const std::array<float, 65536>& half_table() {
  // A function-local static is built exactly once, even when tasks ask at the same time.
  static const std::array<float, 65536> table = [] {
    std::array<float, 65536> t{};
    for (std::uint32_t i = 0; i < 65536; ++i) t[i] = half_to_float(static_cast<std::uint16_t>(i));
    return t;
  }();
  return table;
}

void unpredict_row(std::span<std::uint8_t> row, std::uint64_t stride, std::uint32_t sample_bytes,
                   std::span<std::uint8_t> out) {
  for (std::size_t j = stride; j < row.size(); ++j)
    row[j] = static_cast<std::uint8_t>(row[j] + row[j - stride]);
  const std::size_t n = row.size() / sample_bytes;
  for (std::size_t k = 0; k < n; ++k)
    for (std::uint32_t p = 0; p < sample_bytes; ++p) out[k * sample_bytes + p] = row[p * n + k];
}

void decode_block_row(const BlockJob& job, std::uint64_t row, std::span<Rgb> piece,
                      std::atomic<bool>& failed) {
  const BlockLayout& l = job.layout;
  const std::uint64_t bw = l.block_width, bh = l.block_height;
  const std::uint64_t rows_here = std::min(bh, job.height - row * bh);
  const auto& table = half_table();
  const bool predicted = job.predictor != 1;
  const std::uint64_t stride = job.predictor == 34894   ? 2ull * job.spp
                               : job.predictor == 34895 ? 4ull * job.spp
                                                        : job.spp;
  // After the predictor is undone the samples are big-endian whatever the file's order.
  const bool big = predicted || job.order == io::ifd::Order::Big;
  const std::uint32_t spp = job.spp, sb = job.sample_bytes;
  const std::uint32_t green = std::min(spp - 1, 1u), blue = std::min(spp - 1, 2u);

  // Only the block's rows inside the image are read: a file may claim blocks far taller than
  // the image (a 1-pixel image in 16384-row tiles), which the rows it holds do not pay for.
  std::vector<std::uint8_t> block(job.block_row_bytes * rows_here);
  std::vector<std::uint8_t> samples(predicted ? job.block_row_bytes : 0);
  for (std::uint64_t col = 0; col < l.across; ++col) {
    const std::uint64_t b = row * l.across + col;
    const auto offset = static_cast<std::uint64_t>(l.offsets[b]);
    const auto length = static_cast<std::uint64_t>(l.counts[b]);
    const auto stored = job.file.subspan(offset, length);
    std::size_t produced = 0;
    if (job.compression == 8) {
      if (!inflate_into(stored, block, produced)) {
        failed.store(true, std::memory_order_release);
        return;
      }
    } else {
      produced = std::min<std::size_t>(stored.size(), block.size());
      std::memcpy(block.data(), stored.data(), produced);
    }
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(produced), block.end(), 0);

    const std::uint64_t cols_here = std::min(bw, job.width - col * bw);
    for (std::uint64_t k = 0; k < rows_here; ++k) {
      std::span<std::uint8_t> bytes(block.data() + k * job.block_row_bytes, job.block_row_bytes);
      const std::uint8_t* src = bytes.data();
      if (predicted) {
        unpredict_row(bytes, stride, sb, samples);
        src = samples.data();
      }
      Rgb* out = piece.data() + k * job.width + col * bw;
      for (std::uint64_t i = 0; i < cols_here; ++i) {
        const std::uint8_t* px = src + i * spp * sb;
        const std::uint32_t at[3] = {0, green, blue};
        for (int c = 0; c < 3; ++c) {
          const std::uint8_t* p = px + at[c] * sb;
          const float s = sb == 2 ? table[rd16(p, big)] : std::bit_cast<float>(rd32(p, big));
          const double v = (static_cast<double>(s) - job.black[c]) * job.gains[c];
          // Large finite values would round to infinity in f32: keep them finite.
          out[i][c] =
              std::isfinite(v) ? static_cast<float>(std::clamp(v, 0.0, double{FLT_MAX})) : 0.0f;
        }
      }
    }
  }
}

}  // namespace editor_raw::linear
