/*
 * Warps a layer's pixels through a displacement field that may have another size than the layer.
 * The box of the vectors that move is scaled to layer pixels, and just the tiles it meets are
 * redrawn in parallel: each pixel interpolates a vector, turns it into a source position and
 * samples the input there. The input raster is read and a separate one written, so no pixel ever
 * sees an already warped neighbour. A second step puts back what the selection and the channel
 * flags exclude, and the full render runs both steps for the pixels and, when there is one, for
 * the k plane.
 */
#include "liquify/render.hpp"

#include "liquify/brush.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "job.hpp"
#include "num.hpp"
#include "raster/filtered.hpp"

namespace liquify {

namespace {

// Vectors below this in both components move nothing.
constexpr float STILL = 1e-4f;

// The test is per axis, so (0.00005, 0.5) still moves. It serves the box search and also the
// interpolated vector of each layer pixel.
bool still(const std::array<float, 2>& v) {
  return std::fabs(v[0]) < STILL && std::fabs(v[1]) < STILL;
}

}  // namespace

std::array<float, 4> sample(const raster::Rgba16Raster& r, float x, float y) {
  // Taking off the half turns pixel centres into whole numbers: x = 10.5 reads pixel 10 alone, x =
  // 11 blends pixels 10 and 11 equally.
  const float fx = x - 0.5f, fy = y - 0.5f;
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float tx = fx - x0f, ty = fy - y0f;
  const auto last_x = static_cast<std::int64_t>(r.width()) - 1;
  const auto last_y = static_cast<std::int64_t>(r.height()) - 1;
  // At x = size - 0.5 the second column would be `size`; the clamp brings it back to the last
  // pixel, where its weight is 0 anyway. The raster must not be empty, or the clamp's upper limit
  // would be -1.
  const auto cx = [&](std::int64_t v) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, last_x));
  };
  const auto cy = [&](std::int64_t v) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, last_y));
  };
  const auto ix = static_cast<std::int64_t>(x0f), iy = static_cast<std::int64_t>(y0f);
  const std::uint64_t xs[2] = {cx(ix), cx(ix + 1)}, ys[2] = {cy(iy), cy(iy + 1)};
  // The four pixels, from one tile's memory when they share it (all but the tile seams).
  raster::Rgba16 p[2][2];
  // The shift by 8 takes tiles to be 256 pixels on a side and has to stay in step with
  // raster::TILE. Columns 255 and 256 differ after it and go through `get` instead.
  if ((xs[0] >> 8) == (xs[1] >> 8) && (ys[0] >> 8) == (ys[1] >> 8)) {
    const raster::Rgba16* t = r.tile(r.slot_of(xs[0], ys[0])).elems().data();
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) p[j][i] = t[raster::Rgba16Raster::index_in_tile(xs[i], ys[j])];
  } else {
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) p[j][i] = r.get(xs[i], ys[j]);
  }
  const float wx[2] = {1.0f - tx, tx}, wy[2] = {1.0f - ty, ty};
  std::array<float, 4> acc{};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const float w = wx[i] * wy[j];
      if (w == 0.0f) continue;
      const raster::Rgba16& q = p[j][i];
      const float a = static_cast<float>(q[3]) / 65535.0f;
      // Colour counts by its alpha, and the division at the end takes the alpha out again. Halfway
      // between an opaque red pixel and a fully transparent one the result is full red at alpha
      // 0.5, not a darkened red.
      const float wa = w * a;
      for (int c = 0; c < 3; ++c) acc[c] += wa * (static_cast<float>(q[c]) / 65535.0f);
      acc[3] += wa;
    }
  // As every resampler here: coverage this thin is nothing, so no colour is kept under an
  // alpha that rounds to 0.
  if (acc[3] > 1e-6f)
    for (int c = 0; c < 3; ++c) acc[c] /= acc[3];
  else
    acc = {0.0f, 0.0f, 0.0f, 0.0f};
  return acc;
}

std::uint16_t quantise(float v) {
  return num::quant16(v);
}

bool Field::moves(float limit) const {
  return std::ranges::any_of(vectors, [limit](const std::array<float, 2>& v) {
    return std::fabs(v[0]) >= limit || std::fabs(v[1]) >= limit;
  });
}

std::array<float, 2> sample_field(const Field& f, float fx, float fy) {
  const std::uint64_t w = f.width, h = f.height();
  // Without this return, the subtraction of 1 below would wrap for an empty field.
  if (w == 0 || h == 0) return {0.0f, 0.0f};
  fx = std::clamp(fx, 0.0f, static_cast<float>(w - 1));
  fy = std::clamp(fy, 0.0f, static_cast<float>(h - 1));
  // The cast truncates, which equals floor because the clamp has removed negatives. At fx = 2.25
  // in a field 4 wide this gives columns 2 and 3 with weight 0.25; at the last column both are the
  // same pixel.
  const auto x0 = static_cast<std::uint64_t>(fx), y0 = static_cast<std::uint64_t>(fy);
  const std::uint64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
  const auto at = [&](std::uint64_t x, std::uint64_t y) { return f.vectors[y * w + x]; };
  std::array<float, 2> out{};
  for (int c = 0; c < 2; ++c) {
    const float top = at(x0, y0)[c] + (at(x1, y0)[c] - at(x0, y0)[c]) * tx;
    const float bottom = at(x0, y1)[c] + (at(x1, y1)[c] - at(x0, y1)[c]) * tx;
    out[c] = top + (bottom - top) * ty;
  }
  return out;
}

namespace {

// The bounding box of the vectors that move (min_x, min_y, max_x, max_y); none when all are still.
// Rows are scanned in parallel blocks.
std::optional<std::array<std::uint64_t, 4>> moving_box(const Field& field) {
  const std::uint64_t fw = field.width, fh = field.height();
  struct Box {
    // Starting with min above max marks a box that has met no moving vector, and both tests below
    // rely on it.
    std::uint64_t min_x = ~std::uint64_t{0}, min_y = ~std::uint64_t{0}, max_x = 0, max_y = 0;
  };
  // One box per row lets the parallel blocks write without a lock; the merge afterwards runs on
  // the calling thread.
  std::vector<Box> rows(static_cast<std::size_t>(fh));
  job::parallel_ranges(static_cast<std::size_t>(fh), 16, [&](std::size_t a, std::size_t b) {
    for (std::size_t y = a; y < b; ++y) {
      const auto* row = field.vectors.data() + y * fw;
      Box& box = rows[y];
      for (std::uint64_t x = 0; x < fw; ++x)
        if (!still(row[x])) {
          box.min_x = std::min(box.min_x, x);
          // x only grows along the row, so the latest moving vector is the rightmost; max_y below
          // works the same way.
          box.max_x = x;
        }
    }
  });
  Box all;
  for (std::uint64_t y = 0; y < fh; ++y) {
    const Box& b = rows[static_cast<std::size_t>(y)];
    if (b.min_x > b.max_x) continue;
    all.min_x = std::min(all.min_x, b.min_x);
    all.max_x = std::max(all.max_x, b.max_x);
    all.min_y = std::min(all.min_y, y);
    all.max_y = y;
  }
  if (all.min_x > all.max_x) return std::nullopt;
  return std::array<std::uint64_t, 4>{all.min_x, all.min_y, all.max_x, all.max_y};
}

// Where a layer column (or row) reads the field: the two field pixels and the weight of the
// second, as `sample_field` finds them for the position s (c + 0.5) - 0.5 clamped to the field.
struct Tap {
  std::uint64_t i0 = 0, i1 = 0;
  float t = 0.0f;
};
// With a field 100 wide under a layer 200 wide, s is 0.5: column 0 falls at -0.25 and is clamped
// to 0, column 3 falls at 1.25 and gives pixels 1 and 2 with weight 0.25. `size` must be at least
// 1.
Tap tap(float s, std::uint64_t c, std::uint64_t size) {
  const float f =
      std::clamp(s * (static_cast<float>(c) + 0.5f) - 0.5f, 0.0f, static_cast<float>(size - 1));
  Tap out;
  out.i0 = static_cast<std::uint64_t>(f);
  out.i1 = std::min(out.i0 + 1, size - 1);
  out.t = f - static_cast<float>(out.i0);
  return out;
}

}  // namespace

raster::Rgba16Raster apply_to_layer(const Field& field, const raster::Rgba16Raster& r) {
  raster::Rgba16Raster out = r;
  const std::uint64_t fw = field.width, fh = field.height();
  if (fw == 0 || fh == 0 || r.width() == 0 || r.height() == 0) return out;
  // Field pixels per layer pixel, so dividing by it goes from field to layer. A field 1000 wide on
  // a layer 4000 wide gives 0.25, and a vector of 2 field pixels moves 8 layer pixels.
  const float sx = static_cast<float>(fw) / static_cast<float>(r.width());
  const float sy = static_cast<float>(fh) / static_cast<float>(r.height());
  const auto box = moving_box(field);
  if (!box) return out;
  const auto [min_x, min_y, max_x, max_y] = *box;
  // Negative values are raised to 0 before the cast, since converting a negative float to an
  // unsigned integer is undefined.
  const auto lo = [](float v) { return static_cast<std::uint64_t>(std::max(std::floor(v), 0.0f)); };
  const auto hi = [](float v, std::uint64_t size) {
    return std::min<std::uint64_t>(size, static_cast<std::uint64_t>(std::max(std::ceil(v), 0.0f)));
  };
  // Interpolation spreads a vector one field pixel to each side, and the far edges are exclusive,
  // hence -1 and +2. With sx = 0.25 and moving columns 10 to 20, the rectangle runs from 36 up to,
  // not including, 88.
  const raster::Rect rect{lo((static_cast<float>(min_x) - 1.0f) / sx),
                          lo((static_cast<float>(min_y) - 1.0f) / sy),
                          hi((static_cast<float>(max_x) + 2.0f) / sx, r.width()),
                          hi((static_cast<float>(max_y) + 2.0f) / sy, r.height())};
  if (rect.empty()) return out;
  const std::vector<std::size_t> slots = out.tiles_in_rect(rect);
  const std::uint64_t W = r.width(), H = r.height();
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  const auto* vectors = field.vectors.data();
  job::parallel_for(slots.size(), [&](std::size_t i) {
    const std::size_t slot = slots[i];
    const std::uint64_t tx0 = out.slot_x0(slot), ty0 = out.slot_y0(slot);
    const std::uint64_t tx1 = std::min(tx0 + raster::TILE, W),
                        ty1 = std::min(ty0 + raster::TILE, H);
    const std::uint64_t x0 = std::max(rect.x0, tx0), x1 = std::min(rect.x1, tx1);
    const std::uint64_t y0 = std::max(rect.y0, ty0), y1 = std::min(rect.y1, ty1);
    // The same slot number serves both rasters because `out` began as a copy of `r`.
    const raster::Rgba16* src = r.tile(slot).elems().data();
    // A tile the rectangle covers is written whole into a fresh buffer (still pixels copied from
    // the source), which spares copying the shared tile first.
    const bool whole = x0 == tx0 && x1 == tx1 && y0 == ty0 && y1 == ty1;
    std::optional<raster::TileWriter<raster::Rgba16>> fresh;
    raster::Rgba16* dst = nullptr;
    if (whole) {
      // Tiles at the layer's right or bottom edge may be cut short, so the buffer is asked for
      // with the part inside the layer.
      fresh = raster::TileWriter<raster::Rgba16>::for_overwrite_within(
          static_cast<std::size_t>(tx1 - tx0), static_cast<std::size_t>(ty1 - ty0));
      dst = fresh->elems().data();
    } else {
      // Here the tile keeps pixels outside the rectangle, so its present contents are needed.
      dst = out.tile_mut(slot).data();
    }
    // The field columns of this tile's layer columns, found once for all its rows.
    std::array<Tap, raster::TILE> cols;
    for (std::uint64_t x = x0; x < x1; ++x) cols[x - tx0] = tap(sx, x, fw);
    for (std::uint64_t y = y0; y < y1; ++y) {
      const Tap row = tap(sy, y, fh);
      const auto* a = vectors + row.i0 * fw;
      const auto* b = vectors + row.i1 * fw;
      const float py = static_cast<float>(y) + 0.5f;
      for (std::uint64_t x = x0; x < x1; ++x) {
        const std::size_t at = raster::Rgba16Raster::index_in_tile(x, y);
        const Tap& col = cols[x - tx0];
        // The same interpolation as `sample_field`, with columns and weights already worked out.
        std::array<float, 2> d;
        for (int c = 0; c < 2; ++c) {
          const float top = a[col.i0][c] + (a[col.i1][c] - a[col.i0][c]) * col.t;
          const float bottom = b[col.i0][c] + (b[col.i1][c] - b[col.i0][c]) * col.t;
          d[c] = top + (bottom - top) * row.t;
        }
        if (still(d)) {
          // A fresh buffer holds nothing of the source, so still pixels have to be written too.
          // Copying also keeps them bit for bit, with no trip through floats.
          dst[at] = src[at];
          continue;
        }
        // The clamp gives `sample` the range it requires and makes vectors that point outside
        // repeat the border pixel: x = 3 with a shift of -8 gives -4.5, which becomes 0.5, the
        // centre of pixel 0.
        const float qx = std::clamp(static_cast<float>(x) + 0.5f + d[0] / sx, 0.5f, w - 0.5f);
        const float qy = std::clamp(py + d[1] / sy, 0.5f, h - 0.5f);
        const auto v = sample(r, qx, qy);
        dst[at] = {quantise(v[0]), quantise(v[1]), quantise(v[2]), quantise(v[3])};
      }
    }
    // The fresh tile goes in once all its rows are written.
    if (fresh) out.set_tile(slot, std::move(*fresh));
  });
  return out;
}

raster::Rgba16Raster write_result(const raster::Rgba16Raster& unwarped,
                                  const raster::Rgba16Raster& warped,
                                  const raster::MaskRaster* selection,
                                  const std::array<bool, 3>& channels) {
  // The selection blend comes first and the channels are restored on its result; no selection
  // means the whole warped raster is taken.
  raster::Rgba16Raster out =
      selection ? raster::merge_filtered(unwarped, warped, *selection) : warped;
  raster::restore_channels(out, unwarped, channels, raster::Rect{0, 0, out.width(), out.height()});
  return out;
}

std::optional<CommitResult> render_full(CommitRequest request) {
  if (!request.pixels) return std::nullopt;
  // Points into `request`, which is held by value and outlives both uses.
  const raster::MaskRaster* sel = request.selection ? &*request.selection : nullptr;
  CommitResult out;
  out.pixels = write_result(*request.pixels, apply_to_layer(request.field, *request.pixels), sel,
                            request.channels);
  if (request.k_plane) {
    // The channel flags describe the layer's colours, so the plane gets all three set and only the
    // selection limits it.
    out.k_plane = write_result(*request.k_plane, apply_to_layer(request.field, *request.k_plane),
                               sel, {true, true, true});
    // Black alone: the layer's alpha came back unwarped, and the plane's follows it.
    const auto& c = request.channels;
    // One cleared flag is enough: {true, false, true} comes here too. `out.pixels` must be
    // finished by now, as its alpha is the model.
    if (!(c[0] && c[1] && c[2]))
      raster::match_alpha(*out.k_plane, out.pixels,
                          {0, 0, out.pixels.width(), out.pixels.height()});
  }
  return out;
}

}  // namespace liquify
