#include "liquify/render.hpp"

#include "liquify/brush.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "raster/filtered.hpp"

namespace liquify {

namespace {

// Vectors below this in both components move nothing.
constexpr float STILL = 1e-4f;

bool still(const std::array<float, 2>& v) {
  return std::fabs(v[0]) < STILL && std::fabs(v[1]) < STILL;
}

}  // namespace

std::array<float, 4> sample(const raster::Rgba16Raster& r, float x, float y) {
  const float fx = x - 0.5f, fy = y - 0.5f;
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float tx = fx - x0f, ty = fy - y0f;
  const auto last_x = static_cast<std::int64_t>(r.width()) - 1;
  const auto last_y = static_cast<std::int64_t>(r.height()) - 1;
  const auto cx = [&](std::int64_t v) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, last_x));
  };
  const auto cy = [&](std::int64_t v) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(v, 0, last_y));
  };
  const auto ix = static_cast<std::int64_t>(x0f), iy = static_cast<std::int64_t>(y0f);
  const std::uint64_t xs[2] = {cx(ix), cx(ix + 1)}, ys[2] = {cy(iy), cy(iy + 1)};
  const float wx[2] = {1.0f - tx, tx}, wy[2] = {1.0f - ty, ty};
  std::array<float, 4> acc{};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const float w = wx[i] * wy[j];
      if (w == 0.0f) continue;
      const raster::Rgba16 p = r.get(xs[i], ys[j]);
      const float a = static_cast<float>(p[3]) / 65535.0f;
      const float wa = w * a;
      for (int c = 0; c < 3; ++c) acc[c] += wa * (static_cast<float>(p[c]) / 65535.0f);
      acc[3] += wa;
    }
  if (acc[3] > 0.0f)
    for (int c = 0; c < 3; ++c) acc[c] /= acc[3];
  else
    acc = {0.0f, 0.0f, 0.0f, 0.0f};
  return acc;
}

std::uint16_t quantise(float v) {
  return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f);
}

bool Field::moves(float limit) const {
  return std::ranges::any_of(vectors, [limit](const std::array<float, 2>& v) {
    return std::fabs(v[0]) >= limit || std::fabs(v[1]) >= limit;
  });
}

std::array<float, 2> sample_field(const Field& f, float fx, float fy) {
  const std::uint64_t w = f.width, h = f.height();
  if (w == 0 || h == 0) return {0.0f, 0.0f};
  fx = std::clamp(fx, 0.0f, static_cast<float>(w - 1));
  fy = std::clamp(fy, 0.0f, static_cast<float>(h - 1));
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

raster::Rgba16Raster apply_to_layer(const Field& field, const raster::Rgba16Raster& r) {
  raster::Rgba16Raster out = r;
  const std::uint64_t fw = field.width, fh = field.height();
  if (fw == 0 || fh == 0 || r.width() == 0 || r.height() == 0) return out;
  const float sx = static_cast<float>(fw) / static_cast<float>(r.width());
  const float sy = static_cast<float>(fh) / static_cast<float>(r.height());
  std::uint64_t min_x = fw, min_y = fh, max_x = 0, max_y = 0;
  for (std::uint64_t y = 0; y < fh; ++y)
    for (std::uint64_t x = 0; x < fw; ++x) {
      if (still(field.vectors[y * fw + x])) continue;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  if (min_x > max_x) return out;
  const auto lo = [](float v) { return static_cast<std::uint64_t>(std::max(std::floor(v), 0.0f)); };
  const auto hi = [](float v, std::uint64_t size) {
    return std::min<std::uint64_t>(size, static_cast<std::uint64_t>(std::max(std::ceil(v), 0.0f)));
  };
  const raster::Rect rect{lo((static_cast<float>(min_x) - 1.0f) / sx),
                          lo((static_cast<float>(min_y) - 1.0f) / sy),
                          hi((static_cast<float>(max_x) + 2.0f) / sx, r.width()),
                          hi((static_cast<float>(max_y) + 2.0f) / sy, r.height())};
  if (rect.empty()) return out;
  const std::vector<std::size_t> slots = out.tiles_in_rect(rect);
  const float w = static_cast<float>(r.width()), h = static_cast<float>(r.height());
  job::parallel_for(slots.size(), [&](std::size_t i) {
    const std::size_t slot = slots[i];
    const std::uint64_t tx0 = out.slot_x0(slot), ty0 = out.slot_y0(slot);
    const std::uint64_t x0 = std::max(rect.x0, tx0), x1 = std::min(rect.x1, tx0 + raster::TILE);
    const std::uint64_t y0 = std::max(rect.y0, ty0), y1 = std::min(rect.y1, ty0 + raster::TILE);
    auto tile = out.tile_mut(slot);
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        const auto d = sample_field(field, sx * px - 0.5f, sy * py - 0.5f);
        if (still(d)) continue;
        const float qx = std::clamp(px + d[0] / sx, 0.5f, w - 0.5f);
        const float qy = std::clamp(py + d[1] / sy, 0.5f, h - 0.5f);
        const auto v = sample(r, qx, qy);
        tile[raster::Rgba16Raster::index_in_tile(x, y)] = {quantise(v[0]), quantise(v[1]),
                                                           quantise(v[2]), quantise(v[3])};
      }
  });
  return out;
}

raster::Rgba16Raster write_result(const raster::Rgba16Raster& unwarped,
                                  const raster::Rgba16Raster& warped,
                                  const raster::MaskRaster* selection,
                                  const std::array<bool, 3>& channels) {
  raster::Rgba16Raster out =
      selection ? raster::merge_filtered(unwarped, warped, *selection) : warped;
  raster::restore_channels(out, unwarped, channels, raster::Rect{0, 0, out.width(), out.height()});
  return out;
}

std::optional<CommitResult> render_full(CommitRequest request) {
  if (!request.pixels) return std::nullopt;
  const raster::MaskRaster* sel = request.selection ? &*request.selection : nullptr;
  CommitResult out;
  out.pixels = write_result(*request.pixels, apply_to_layer(request.field, *request.pixels), sel,
                            request.channels);
  if (request.k_plane)
    out.k_plane = write_result(*request.k_plane, apply_to_layer(request.field, *request.k_plane),
                               sel, {true, true, true});
  return out;
}

}  // namespace liquify
