#include "gpu/develop/writers.hpp"

#include "gpu/develop/texel_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "job.hpp"
#include "num.hpp"

namespace gpu::develop {

namespace {

// An RGB triple as the raster's element, alpha opaque.
template <class T>
T element(const Rgb& c) {
  if constexpr (std::is_same_v<T, raster::Rgba16>)
    return {num::quant16(c[0]), num::quant16(c[1]), num::quant16(c[2]), 65535};
  else
    return {c[0], c[1], c[2], 1.0f};
}

// Calls body(y, x0, x1, out) for each row of the rectangle within each tile, out the tile's
// elements from x0 on, tile by tile in parallel; the tile is made writable only when the
// rectangle meets it.
template <class R, class F>
void for_rows_in_rect(R& raster, const raster::Rect& rect, F&& body) {
  if (rect.empty()) return;
  const std::size_t slots = raster.slot_count();
  job::parallel_for(slots, [&](std::size_t t) {
    const std::uint64_t tx0 = raster.slot_x0(t), ty0 = raster.slot_y0(t);
    const std::uint64_t x0 = std::max(tx0, rect.x0), x1 = std::min(tx0 + raster::TILE, rect.x1);
    const std::uint64_t y0 = std::max(ty0, rect.y0), y1 = std::min(ty0 + raster::TILE, rect.y1);
    if (x0 >= x1 || y0 >= y1) return;
    auto tile = raster.tile_mut(t);
    for (std::uint64_t y = y0; y < y1; ++y)
      body(y, x0, x1, &tile[(y - ty0) * raster::TILE + (x0 - tx0)]);
  });
}

// Calls body(x, y, tile elements) for each pixel of the rectangle, tile by tile in parallel; the
// tile is made writable only when the rectangle meets it.
template <class R, class F>
void for_each_in_rect(R& raster, const raster::Rect& rect, F&& body) {
  for_rows_in_rect(raster, rect,
                   [&](std::uint64_t y, std::uint64_t x0, std::uint64_t x1, auto* out) {
                     for (std::uint64_t x = x0; x < x1; ++x) out[x - x0] = body(x, y);
                   });
}

using Lanes = float __attribute__((vector_size(16)));
using Words = std::int32_t __attribute__((vector_size(16)));

}  // namespace

void quant_texels16(const float* in, raster::Rgba16* out, std::size_t n) {
  // quant16 lane by lane: NaN and values up to 0 give 0 (the compare fails), values above 1
  // are 1, then v 65535 + 0.5 truncated; alpha opaque.
  for (std::size_t i = 0; i < n; ++i) {
    Lanes v;
    std::memcpy(&v, in + 4 * i, sizeof v);
    const Lanes pos = v > 0.0f ? v : Lanes{};
    const Lanes one = pos > 1.0f ? Lanes{} + 1.0f : pos;
    const Words q = __builtin_convertvector(one * 65535.0f + 0.5f, Words);
    out[i] = {static_cast<std::uint16_t>(q[0]), static_cast<std::uint16_t>(q[1]),
              static_cast<std::uint16_t>(q[2]), 65535};
  }
}

ScanEncoding ScanEncoding::make(std::uint64_t width, std::uint64_t height, float amount,
                                const std::array<float, 3>& white, color::WorkingSpace space) {
  ScanEncoding e;
  e.width = width;
  e.height = height;
  e.amount = amount;
  e.white = white;
  e.space = space;
  // sRGB to itself is exactly the identity: a product of a matrix and its inverse would leak.
  e.matrix = space == color::WorkingSpace::Srgb
                 ? color::Mat3::identity()
                 : color::space_matrix(color::WorkingSpace::Srgb, space);
  e.curve = color::space_info(space).curve();
  return e;
}

Rgb scan_pixel(const Rgb& src, std::uint64_t x, std::uint64_t y, const ScanEncoding& e) {
  float g = 1.0f;
  if (e.amount != 0.0f) {
    const float dx = static_cast<float>(x) + 0.5f - static_cast<float>(e.width) * 0.5f;
    const float dy = static_cast<float>(y) + 0.5f - static_cast<float>(e.height) * 0.5f;
    const float diag = static_cast<float>(e.width * e.width + e.height * e.height);
    const float r2 = (dx * dx + dy * dy) / (diag * 0.25f);
    g = std::max(0.05f, 1.0f + e.amount * r2 * (0.6f + 0.4f * r2));
  }
  // A NaN in any channel reaches every output through the matrix, which makes the pixel black;
  // the clamps below would turn it into 0 in its own channel alone.
  if (std::isnan(src[0]) || std::isnan(src[1]) || std::isnan(src[2])) return Rgb{};
  Rgb c{};
  for (int i = 0; i < 3; ++i) {
    float d = e.white[i];
    if (!(d >= 1e-6f)) d = 1e-6f;
    c[i] = std::min(1.0f, std::max(0.0f, g * src[i] / d));
  }
  Rgb o = e.matrix.apply(c);
  for (auto& v : o) v = e.curve.encode(v > 0.0f ? v : 0.0f);
  return o;
}

template <class R>
void scan_rows(R& raster, std::span<const Rgb> rows, std::uint64_t y0,
               const std::array<float, 3>& white, float amount, color::WorkingSpace space) {
  const std::uint64_t w = raster.width(), h = raster.height();
  if (w == 0) return;
  const std::uint64_t n = rows.size() / w;
  const raster::Rect rect{0, std::min(y0, h), w, std::min(y0 + n, h)};
  const auto enc = ScanEncoding::make(w, h, amount, white, space);
  for_each_in_rect(raster, rect, [&](std::uint64_t x, std::uint64_t y) {
    return element<typename R::Elem>(scan_pixel(rows[(y - y0) * w + x], x, y, enc));
  });
}

std::vector<Rgb> copy_band(std::vector<Rgb>&& band, std::uint64_t bw, std::uint64_t x0,
                           std::uint64_t y0, std::uint64_t whole_width, std::uint64_t whole_height,
                           float amount, const std::array<float, 3>& white,
                           color::WorkingSpace space) {
  const std::vector<Rgb> src = std::move(band);
  const auto enc = ScanEncoding::make(whole_width, whole_height, amount, white, space);
  bw = std::max<std::uint64_t>(bw, 1);
  std::vector<Rgb> out(src.size());
  for (std::size_t i = 0; i < src.size(); ++i)
    out[i] = scan_pixel(src[i], x0 + i % bw, y0 + i / bw, enc);
  return out;
}

template <class R>
void put_scan_band(R& raster, const raster::Rect& rect, std::span<const Rgb> band,
                   std::uint64_t stride, std::uint64_t ox, std::uint64_t oy) {
  for_each_in_rect(raster, rect, [&](std::uint64_t x, std::uint64_t y) {
    return element<typename R::Elem>(band[(y - oy) * stride + (x - ox)]);
  });
}

template <class R>
void put_band(R& raster, const raster::Rect& rect, std::span<const typename R::Elem> band) {
  const std::uint64_t stride = rect.x1 - rect.x0;
  for_each_in_rect(raster, rect, [&](std::uint64_t x, std::uint64_t y) {
    return band[(y - rect.y0) * stride + (x - rect.x0)];
  });
}

template <class R>
void put_rows(R& raster, const raster::Rect& rect, std::span<const typename R::Elem> rows,
              std::uint64_t stride, std::uint64_t oy) {
  for_each_in_rect(raster, rect,
                   [&](std::uint64_t x, std::uint64_t y) { return rows[(y - oy) * stride + x]; });
}

namespace {

// Every slot of a freshly made raster gets a new tile, each row's part from body(y, x0, x1, out)
// (out the row's elements from x0 on); polls the job per tile.
template <class R, class Body>
void build_layer_rows(R& raster, const Body& body) {
  using T = typename R::Elem;
  const std::uint64_t w = raster.width(), h = raster.height();
  const T fill = raster.tile(0)[0];
  job::parallel_for(raster.slot_count(), [&](std::size_t t) {
    if (job::cancelled()) return;  // the remaining tiles keep the fill
    const std::uint64_t tx0 = raster.slot_x0(t), ty0 = raster.slot_y0(t);
    const std::uint64_t x1 = std::min(tx0 + raster::TILE, w), y1 = std::min(ty0 + raster::TILE, h);
    // A tile the image covers whole is written whole, so filling it first would be wasted.
    const bool whole = x1 - tx0 == raster::TILE && y1 - ty0 == raster::TILE;
    raster::TileWriter<T> tile =
        whole ? raster::TileWriter<T>::for_overwrite() : raster::TileWriter<T>(fill);
    for (std::uint64_t y = ty0; y < y1; ++y) body(y, tx0, x1, &tile[(y - ty0) * raster::TILE]);
    raster.set_tile(t, std::move(tile));
  });
}

// build_layer_rows with each element from rgb_at(x, y).
template <class R, class Source>
void build_layer(R& raster, const Source& rgb_at) {
  using T = typename R::Elem;
  build_layer_rows(raster, [&](std::uint64_t y, std::uint64_t x0, std::uint64_t x1, T* out) {
    for (std::uint64_t x = x0; x < x1; ++x) out[x - x0] = element<T>(rgb_at(x, y));
  });
}

}  // namespace

template <class R>
void to_layer(R& raster, std::span<const Rgb> image) {
  const std::uint64_t w = raster.width();
  build_layer(raster, [&](std::uint64_t x, std::uint64_t y) { return image[y * w + x]; });
}

template <class R>
void to_layer_texels(R& raster, const std::byte* texels, std::uint64_t pitch) {
  if constexpr (std::is_same_v<typename R::Elem, raster::Rgba16>) {
    // A row of a tile at a time, as the bands' texels are put.
    build_layer_rows(raster, [&](std::uint64_t y, std::uint64_t x0, std::uint64_t x1,
                                 raster::Rgba16* out) {
      quant_texels16(reinterpret_cast<const float*>(texels + y * pitch + x0 * 16), out, x1 - x0);
    });
    return;
  }
  build_layer(raster, [&](std::uint64_t x, std::uint64_t y) {
    Rgb c;
    std::memcpy(c.data(), texels + y * pitch + x * 16, sizeof c);
    return c;
  });
}

template <class R>
void put_texels(R& raster, const raster::Rect& rect, const std::byte* texels, std::uint64_t pitch,
                std::uint64_t ox, std::uint64_t oy) {
  if constexpr (std::is_same_v<typename R::Elem, raster::Rgba16>) {
    // A row of a tile at a time: the 16-bit layer of every band of a develop is written here.
    for_rows_in_rect(raster, rect,
                     [&](std::uint64_t y, std::uint64_t x0, std::uint64_t x1, raster::Rgba16* out) {
                       const auto* row = reinterpret_cast<const float*>(texels + (y - oy) * pitch +
                                                                        (x0 - ox) * 16);
                       quant_texels16(row, out, x1 - x0);
                     });
  } else {
    for_each_in_rect(raster, rect, [&](std::uint64_t x, std::uint64_t y) {
      Rgb c;
      std::memcpy(c.data(), texels + (y - oy) * pitch + (x - ox) * 16, sizeof c);
      return element<typename R::Elem>(c);
    });
  }
}

void stage_row(const raw::RawImage& raw, std::span<std::array<float, 4>> row, std::uint64_t y,
               std::uint64_t x0) {
  // The pixels the image has; those past its edges stay black.
  const std::size_t n =
      y < raw.height && x0 < raw.width
          ? static_cast<std::size_t>(std::min<std::uint64_t>(raw.width - x0, row.size()))
          : 0;
  raw.row_rgba(y, x0, x0 + n, row.first(n));
  // Non-finite channels become 0: v - v is 0 for finite v alone (a select, not a branch).
  for (std::size_t i = 0; i < n; ++i) {
    auto& p = row[i];
    for (int c = 0; c < 3; ++c) p[c] = p[c] - p[c] == 0.0f ? p[c] : 0.0f;
    p[3] = 1.0f;
  }
  std::fill(row.begin() + static_cast<std::ptrdiff_t>(n), row.end(),
            std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f});
}

void stage_rows(const raw::RawImage& raw, std::span<std::array<float, 4>> dst,
                std::uint64_t first_row, std::uint64_t x0, std::uint64_t width) {
  if (width == 0) return;
  const std::size_t rows = dst.size() / width;
  job::parallel_for(rows, [&](std::size_t k) {
    stage_row(raw, dst.subspan(k * width, width), first_row + k, x0);
  });
}

#define GPU_DEVELOP_WRITERS(R)                                                                     \
  template void scan_rows<R>(R&, std::span<const Rgb>, std::uint64_t, const std::array<float, 3>&, \
                             float, color::WorkingSpace);                                          \
  template void put_scan_band<R>(R&, const raster::Rect&, std::span<const Rgb>, std::uint64_t,     \
                                 std::uint64_t, std::uint64_t);                                    \
  template void put_band<R>(R&, const raster::Rect&, std::span<const R::Elem>);                    \
  template void put_rows<R>(R&, const raster::Rect&, std::span<const R::Elem>, std::uint64_t,      \
                            std::uint64_t);                                                        \
  template void to_layer<R>(R&, std::span<const Rgb>);                                             \
  template void to_layer_texels<R>(R&, const std::byte*, std::uint64_t);                           \
  template void put_texels<R>(R&, const raster::Rect&, const std::byte*, std::uint64_t,            \
                              std::uint64_t, std::uint64_t);

GPU_DEVELOP_WRITERS(raster::Rgba16Raster)
GPU_DEVELOP_WRITERS(raster::RgbaRaster)

#undef GPU_DEVELOP_WRITERS

}  // namespace gpu::develop
