/*
 * Converts whole tiles between CMY plus K storage and RGB, and reduces composite tiles to 16-bit
 * coverage. A conversion unpacks its tile into the thread's float staging, calls the colour
 * transform once and packs the answer back in the tile's own element kind. The raster functions
 * number the distinct tiles, run the per-tile function once for each in parallel and share the
 * results between slots, so a per-tile result may depend only on its tiles and the captured
 * arguments, never on the slot.
 */
#include "raster/map.hpp"

#include <vector>

#include "num.hpp"

namespace raster {
namespace {

// The overload follows the tile's element type, which lets one template body read both kinds;
// 65535 in a 16-bit lane reads as 1.0.
float lane(float v) {
  return v;
}
float lane(std::uint16_t v) {
  return num::widen16(v);
}

// Values as a kind stores them: floats as computed, 16-bit through the quantiser.
template <class T>
auto store(float v) {
  if constexpr (std::is_same_v<T, Rgba16>)
    return num::quant16(v);
  else
    return v;
}

// Runs the transform; a missing transform counts as a failed one. The output stays as the
// caller filled it (zeros) when the transform fails.
void run(const PixelTransform& t, std::span<const float> in, std::span<float> out,
         std::size_t pixels) {
  if (t) (void)t(in, out, pixels);
}

// The float staging of one transform call, kept per thread: a tile's buffers are 1.75 MB, and
// allocations of that size come back from the kernel as fresh pages on every tile.
struct Staging {
  std::vector<float> in, out;
};
// Both conversion directions share this one object per thread, so the returned buffers hold only
// until the next call on the same thread. A transform must not start another tile conversion on
// its own thread while it runs.
Staging& staging(std::size_t in, std::size_t out) {
  thread_local Staging s;
  // Unlike the output, the input keeps values of the previous tile, so callers have to write every
  // element before running the transform.
  s.in.resize(in);
  s.out.assign(out, 0.0f);  // a failed transform leaves zeros
  return s;
}

// Storage is inverted, so a stored 0.25 becomes 0.75 ink and a stored 1.0 becomes none. The K tile
// is read from lane 0 only, and its alpha is ignored in favour of the CMY tile's.
template <class T>
TileWriter<T> cmyk_to_rgb_impl(const TileBuf<T>& cmy, const TileBuf<T>* k,
                               const PixelTransform& to_rgb) {
  const auto c = cmy.elems();
  Staging& buf = staging(TILE_LEN * 4, TILE_LEN * 3);
  std::vector<float>& ink = buf.in;
  std::vector<float>& rgb = buf.out;
  for (std::size_t i = 0; i < TILE_LEN; ++i) {
    ink[4 * i] = 1.0f - lane(c[i][0]);
    ink[4 * i + 1] = 1.0f - lane(c[i][1]);
    ink[4 * i + 2] = 1.0f - lane(c[i][2]);
    ink[4 * i + 3] = k != nullptr ? 1.0f - lane(k->elems()[i][0]) : 0.0f;
  }
  run(to_rgb, ink, rgb, TILE_LEN);
  auto w = TileWriter<T>::for_overwrite();
  auto o = w.elems();
  for (std::size_t i = 0; i < TILE_LEN; ++i) {
    for (std::size_t ch = 0; ch < 3; ++ch)
      o[i][ch] = store<T>(num::clamp_keep_nan(rgb[3 * i + ch], 0.0f, 1.0f));
    o[i][3] = c[i][3];  // the stored alpha, which the quantiser would give back unchanged
  }
  return w;
}

// One transform call yields both tiles. An ink of (0.2, 0, 0, 0.25) is stored as CMY (0.8, 1, 1)
// and K (0.75, 0.75, 0.75), each with the source alpha.
template <class T>
std::pair<TileWriter<T>, TileWriter<T>> rgb_to_cmyk_impl(const TileBuf<T>& src,
                                                         const PixelTransform& to_cmyk) {
  const auto e = src.elems();
  Staging& buf = staging(TILE_LEN * 3, TILE_LEN * 4);
  std::vector<float>& rgb = buf.in;
  std::vector<float>& ink = buf.out;
  for (std::size_t i = 0; i < TILE_LEN; ++i)
    for (std::size_t ch = 0; ch < 3; ++ch) rgb[3 * i + ch] = lane(e[i][ch]);
  run(to_cmyk, rgb, ink, TILE_LEN);
  auto cmy = TileWriter<T>::for_overwrite();
  auto kp = TileWriter<T>::for_overwrite();
  auto oc = cmy.elems();
  auto ok = kp.elems();
  for (std::size_t i = 0; i < TILE_LEN; ++i) {
    // Quantised once and repeated in three lanes, so the K tile is a neutral gray and any colour
    // lane gives the same value.
    const auto kv = store<T>(1.0f - ink[4 * i + 3]);
    oc[i] = {store<T>(1.0f - ink[4 * i]), store<T>(1.0f - ink[4 * i + 1]),
             store<T>(1.0f - ink[4 * i + 2]), e[i][3]};
    ok[i] = {kv, kv, kv, e[i][3]};
  }
  return {std::move(cmy), std::move(kp)};
}

}  // namespace

TileWriter<Rgba> cmyk_to_rgb_tile(const TileBuf<Rgba>& cmy, const TileBuf<Rgba>* k,
                                  const PixelTransform& to_rgb) {
  return cmyk_to_rgb_impl(cmy, k, to_rgb);
}
TileWriter<Rgba16> cmyk_to_rgb_tile(const TileBuf<Rgba16>& cmy, const TileBuf<Rgba16>* k,
                                    const PixelTransform& to_rgb) {
  return cmyk_to_rgb_impl(cmy, k, to_rgb);
}

std::pair<TileWriter<Rgba>, TileWriter<Rgba>> rgb_to_cmyk_tile(const TileBuf<Rgba>& rgb,
                                                               const PixelTransform& to_cmyk) {
  return rgb_to_cmyk_impl(rgb, to_cmyk);
}
std::pair<TileWriter<Rgba16>, TileWriter<Rgba16>> rgb_to_cmyk_tile(const TileBuf<Rgba16>& rgb,
                                                                   const PixelTransform& to_cmyk) {
  return rgb_to_cmyk_impl(rgb, to_cmyk);
}

namespace {
// The memo key is the pair of tile identities: two slots with the same CMY tile but different K
// tiles are converted separately.
template <class T>
Raster<T> cmyk_to_rgb_raster(const Raster<T>& cmy, const Raster<T>* k,
                             const PixelTransform& to_rgb) {
  return map_tiles_memo(cmy, k, [&](const TileBuf<T>& c, const TileBuf<T>* kt) {
    return cmyk_to_rgb_tile(c, kt, to_rgb);
  });
}
}  // namespace

RgbaRaster cmyk_to_rgb_rgba(const RgbaRaster& cmy, const RgbaRaster* k,
                            const PixelTransform& to_rgb) {
  return cmyk_to_rgb_raster(cmy, k, to_rgb);
}
Rgba16Raster cmyk_to_rgb_rgba16(const Rgba16Raster& cmy, const Rgba16Raster* k,
                                const PixelTransform& to_rgb) {
  return cmyk_to_rgb_raster(cmy, k, to_rgb);
}

// Does the work of map_tiles_memo for a function with two results. With slots holding tiles A, B,
// A, first_slot is {0, 1} and number is {0, 1, 0}: the transform runs twice, and slot 2 shares
// slot 0's result in both planes.
template <class T>
std::pair<Raster<T>, Raster<T>> map_tiles_memo_rgb(const Raster<T>& src,
                                                   const PixelTransform& to_cmyk) {
  const DistinctSlots ds = number_distinct(src);
  auto pairs = job::parallel_map(ds.first_slot.size(), [&](std::size_t d) {
    return rgb_to_cmyk_tile(src.tile(ds.first_slot[d]), to_cmyk);
  });
  // install_shared takes one table of optional writers per raster, so the pairs are split here;
  // order must stay that of the distinct numbers.
  std::vector<std::optional<TileWriter<T>>> first, second;
  first.reserve(pairs.size());
  second.reserve(pairs.size());
  for (auto& p : pairs) {
    first.emplace_back(std::move(p.first));
    second.emplace_back(std::move(p.second));
  }
  // The zero fill never survives: every slot has a number and every number has a result.
  std::pair<Raster<T>, Raster<T>> out{detail::construct(src.width(), src.height(), T{}),
                                      detail::construct(src.width(), src.height(), T{})};
  install_shared(out.first, ds, first);
  install_shared(out.second, ds, second);
  out.first.share_uniform_tiles();
  out.second.share_uniform_tiles();
  return out;
}

// The template body is visible only in this file, so another element type needs its own
// instantiation here and an extern declaration in the header.
template std::pair<RgbaRaster, RgbaRaster> map_tiles_memo_rgb(const RgbaRaster&,
                                                              const PixelTransform&);
template std::pair<Rgba16Raster, Rgba16Raster> map_tiles_memo_rgb(const Rgba16Raster&,
                                                                  const PixelTransform&);

// Colour (1, 0.5, 0) at alpha 0.5 gives (0.3 + 0.295) x 0.5 = 0.2975 before quantising. The
// parentheses fix the order of the float additions and so the rounding.
TileWriter<std::uint16_t> gray_from_luminosity(const TileBuf<Rgba>& tile) {
  auto w = TileWriter<std::uint16_t>::for_overwrite();
  const auto e = tile.elems();
  auto o = w.elems();
  for (std::size_t i = 0; i < TILE_LEN; ++i) {
    const float v = ((0.3f * e[i][0] + 0.59f * e[i][1]) + 0.11f * e[i][2]) * e[i][3];
    o[i] = num::quant16(v);
  }
  return w;
}

TileWriter<std::uint16_t> mask_from_channel(const TileBuf<Rgba>& tile, const TileBuf<Rgba>* k,
                                            unsigned channel) {
  auto w = TileWriter<std::uint16_t>::for_overwrite();
  const auto e = tile.elems();
  auto o = w.elems();
  if (k != nullptr && channel == 3) {
    const auto ke = k->elems();
    for (std::size_t i = 0; i < TILE_LEN; ++i) o[i] = num::quant16(ke[i][0] * e[i][3]);
    return w;
  }
  // Channel 3 without a K tile also lands here and reads lane 2.
  const std::size_t c = channel < 2 ? channel : 2;
  for (std::size_t i = 0; i < TILE_LEN; ++i) o[i] = num::quant16(e[i][c] * e[i][3]);
  return w;
}

MaskRaster luminosity_coverage(const RgbaRaster& composite) {
  // The typed null lets the compiler deduce the paired raster's element type, which a bare nullptr
  // would not.
  return map_tiles_memo(
      composite, static_cast<const RgbaRaster*>(nullptr),
      [](const TileBuf<Rgba>& t, const TileBuf<Rgba>*) { return gray_from_luminosity(t); });
}

MaskRaster channel_coverage(const RgbaRaster& composite, const RgbaRaster* k, unsigned channel) {
  // Dropping K for the other channels keeps it out of the memo key; otherwise one composite tile
  // paired with several K tiles would be computed repeatedly for equal results.
  return map_tiles_memo(composite, channel == 3 ? k : nullptr,
                        [channel](const TileBuf<Rgba>& t, const TileBuf<Rgba>* kt) {
                          return mask_from_channel(t, kt, channel);
                        });
}

}  // namespace raster
