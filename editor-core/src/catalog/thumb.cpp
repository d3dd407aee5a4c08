#include "catalog/thumb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "color.hpp"
#include "document/convert.hpp"
#include "gpu/document_composite.hpp"
#include "io/encode.hpp"
#include "io/jpegerr.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/space.hpp"

namespace catalog {

std::array<std::uint64_t, 2> thumbnail_size(std::uint64_t w, std::uint64_t h) {
  const float longer = static_cast<float>(std::max(w, h));
  float s = static_cast<float>(THUMB_SIDE) / longer;
  s = std::min(s, 1.0f);
  const std::uint64_t W = std::max<std::uint64_t>(
      num::sat_cast<std::uint64_t>(std::round(static_cast<float>(w) * s)), 1);
  const std::uint64_t H = std::max<std::uint64_t>(
      num::sat_cast<std::uint64_t>(std::round(static_cast<float>(h) * s)), 1);
  return {W, H};
}

raster::RgbaRaster box_reduce(const raster::RgbaRaster& src, std::uint64_t W, std::uint64_t H) {
  raster::RgbaRaster out = raster::new_rgba(W, H, {0, 0, 0, 0});
  const std::uint64_t w = src.width(), h = src.height();
  if (w == 0 || h == 0) return out;
  constexpr std::uint64_t T = raster::TILE;
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    raster::TileWriter<raster::Rgba> tile(raster::Rgba{0, 0, 0, 0});
    const std::uint64_t ox = out.slot_x0(slot), oy = out.slot_y0(slot);
    const std::uint64_t ex = std::min(ox + T, W), ey = std::min(oy + T, H);
    for (std::uint64_t y = oy; y < ey; ++y) {
      const std::uint64_t y0 = y * h / H, y1 = std::max((y + 1) * h / H, y0 + 1);
      for (std::uint64_t x = ox; x < ex; ++x) {
        const std::uint64_t x0 = x * w / W, x1 = std::max((x + 1) * w / W, x0 + 1);
        std::array<float, 4> sum{0, 0, 0, 0};
        for (std::uint64_t sy = y0; sy < y1; ++sy) {
          // The source row is read a tile at a time across the box.
          for (std::uint64_t sx = x0; sx < x1;) {
            const auto& st = src.tile(src.slot_of(sx, sy));
            const std::uint64_t run_end = std::min(x1, (sx / T + 1) * T);
            for (; sx < run_end; ++sx) {
              const raster::Rgba& p = st[raster::RgbaRaster::index_in_tile(sx, sy)];
              sum[0] += p[0];
              sum[1] += p[1];
              sum[2] += p[2];
              sum[3] += p[3];
            }
          }
        }
        const float n = static_cast<float>((y1 - y0) * (x1 - x0));
        tile[raster::RgbaRaster::index_in_tile(x - ox, y - oy)] = {sum[0] / n, sum[1] / n,
                                                                   sum[2] / n, sum[3] / n};
      }
    }
    out.set_tile(slot, std::move(tile));
  });
  return out;
}

std::vector<std::uint8_t> rgb8_rows(const raster::RgbaRaster& src) {
  const std::uint64_t w = src.width(), h = src.height();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 3));
  std::size_t i = 0;
  // Each row is read a tile at a time.
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x0 = 0; x0 < w; x0 += raster::TILE) {
      const auto& tile = src.tile(src.slot_of(x0, y));
      for (std::uint64_t x = x0, e = std::min(x0 + raster::TILE, w); x < e; ++x) {
        const raster::Rgba& p = tile[raster::RgbaRaster::index_in_tile(x, y)];
        out[i++] = num::unit_to_byte(p[0]);
        out[i++] = num::unit_to_byte(p[1]);
        out[i++] = num::unit_to_byte(p[2]);
      }
    }
  return out;
}

std::optional<Thumbnail> encode_thumbnail(std::span<const std::uint8_t> rgb, std::uint64_t width,
                                          std::uint64_t height) {
  if (std::ranges::all_of(rgb, [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
      rgb.size() < width * height * 3)
    return std::nullopt;
  // Halved chroma: a grid picture does not miss it, and it is quicker to write and smaller to
  // store than the exports' full chroma.
  std::vector<std::uint8_t> bytes;
  if (!io::encode_jpeg_samples(rgb, width, height, 3, THUMB_QUALITY, io::JpegChroma::Halved, {},
                               bytes))
    return std::nullopt;
  return Thumbnail{std::move(bytes), width, height};
}

std::optional<Thumbnail> thumbnail_jpeg(const document::DocumentContent& source,
                                        const document::Compositor& composite) {
  auto k = document::composite_rgb(source, composite);
  if (!k) return std::nullopt;
  const auto [W, H] = thumbnail_size(k->width(), k->height());
  return thumbnail_of_reduced(box_reduce(*k, W, H), color::space_or_srgb(source.space));
}

std::optional<Thumbnail> thumbnail_of_reduced(raster::RgbaRaster t, color::WorkingSpace space) {
  const std::uint64_t W = t.width(), H = t.height();
  // Tiles skipped after a cancel stay black, and a partly black picture is not wholly black:
  // without this look the half-made thumbnail would be stored over a good one.
  if (job::cancelled()) return std::nullopt;
  if (space != color::WorkingSpace::Srgb) {
    const auto conv = color::SpaceConversion::make(space, color::WorkingSpace::Srgb);
    // A tile shared by several slots is converted once and stays shared: each distinct tile is
    // converted into the first slot that holds it, and the other slots take that result.
    std::vector<std::size_t> first;  // per distinct tile, the first slot holding it
    std::unordered_map<std::uint64_t, std::size_t> seen;
    std::vector<std::size_t> slot_tile(t.slot_count());
    for (std::size_t s = 0; s < t.slot_count(); ++s) {
      auto [it, fresh] = seen.try_emplace(t.tile_id(s), first.size());
      if (fresh) first.push_back(s);
      slot_tile[s] = it->second;
    }
    job::parallel_for(first.size(), [&](std::size_t i) {
      auto converted = raster::space_tile_kernel(*t.tile_handle(first[i]), conv);
      if (!converted) return;  // cancelled
      t.set_tile(first[i], std::move(*converted));
    });
    if (job::cancelled()) return std::nullopt;
    for (std::size_t s = 0; s < t.slot_count(); ++s)
      if (first[slot_tile[s]] != s) t.set_tile_handle(s, t.tile_handle(first[slot_tile[s]]));
  }
  const auto rgb = rgb8_rows(t);
  return encode_thumbnail(rgb, W, H);
}

document::Compositor gpu_compositor() {
  return [](const document::DocumentContent& c)
             -> std::expected<document::Composite, document::CompositeError> {
    document::CompositeOptions o;
    o.keep = false;  // a one-off picture: no layer textures kept for a later composite
    auto r = document::composite_gpu(c, 0, c.layers.size(), true, o);
    if (!r) return std::unexpected(static_cast<document::CompositeError>(r.error()));
    return document::Composite{std::move(r->color), std::move(r->k)};
  };
}

std::optional<Thumbnail> thumbnail_jpeg(const document::DocumentContent& source) {
  return thumbnail_jpeg(source, gpu_compositor());
}

}  // namespace catalog
