/*
 * Merges a mask or an inverted plane into a mask in three stages: find uniform tiles, compute new
 * tiles in parallel, install them on the calling thread. combine_source drives this for both
 * public entry points, and the source_coverage overloads turn either element type into a 0..1
 * style coverage for combine_element. During the parallel stage dest is read and each task writes
 * its own result entry; install_tile_results changes dest once all tasks are done. Flat areas are
 * kept cheap by combining them as single values and by sharing the tiles made for them.
 */
#include "raster/combine.hpp"

#include <unordered_map>

#include "raster/sample.hpp"

namespace raster {

// Slots sharing a tile share one scan. For tiles A, B, A, distinct becomes {0, 1} and distinct_of
// {0, 1, 0}, so slots 0 and 2 read the same test.
template <class T>
std::vector<UniformEntry<T>> uniform_table(const Raster<T>& r) {
  std::vector<std::size_t> distinct_of(r.slot_count());
  std::vector<std::size_t> distinct;  // first slot of each distinct tile
  std::unordered_map<std::uint64_t, std::size_t> index;
  for (std::size_t s = 0; s < r.slot_count(); ++s) {
    // distinct.size() is the index the slot's tile will get if it is new; for a tile already seen,
    // emplace changes nothing and returns the earlier index.
    const auto [it, fresh] = index.emplace(r.tile_id(s), distinct.size());
    if (fresh) distinct.push_back(s);
    distinct_of[s] = it->second;
  }
  const auto tests = scan_uniform(r, std::span<const std::size_t>(distinct));
  std::vector<UniformEntry<T>> out(r.slot_count());
  for (std::size_t s = 0; s < out.size(); ++s)
    out[s] = {tests[distinct_of[s]].uniform, tests[distinct_of[s]].first};
  return out;
}

// A precomputed value wins over the slot's result. A slot with neither a value nor a buffer, such
// as an Unchanged one, keeps its present tile.
template <class T>
void install_tile_results(Raster<T>& dest, std::vector<TileResult<T>>& results,
                          std::span<const std::optional<T>> precomputed) {
  struct Cached {
    T value;
    Tile<T> tile;
  };
  std::vector<Cached> cache;
  cache.reserve(MAX_SHARED_UNIFORMS);
  using Kind = typename TileResult<T>::Kind;
  for (std::size_t s = 0; s < results.size() && s < dest.slot_count(); ++s) {
    auto& res = results[s];
    std::optional<T> uniform;
    if (s < precomputed.size() && precomputed[s]) {
      uniform = *precomputed[s];
    } else if (res.kind == Kind::Uniform) {
      uniform = res.value;
    } else if (res.kind == Kind::Buffer && res.buf) {
      auto e = res.buf->elems();
      const T first = e[0];
      // Passes may hand back a buffer without testing it, so one that came out flat is caught here
      // and replaced by a shared tile.
      if (std::all_of(e.begin(), e.end(),
                      [&](const T& v) { return Raster<T>::same_value(v, first); }))
        uniform = first;
      else
        dest.set_tile(s, std::move(*res.buf));
    }
    // Frees each buffer as its slot is settled, so memory falls during the loop instead of at its
    // end.
    res.buf.reset();
    if (!uniform) continue;
    const Cached* hit = nullptr;
    for (const auto& c : cache)
      if (Raster<T>::same_value(c.value, *uniform)) hit = &c;
    if (hit) {
      dest.set_tile_handle(s, hit->tile);
      continue;
    }
    dest.set_tile(s, TileWriter<T>(*uniform));
    // Once the cache is full, further new values still get a correct uniform tile, but later slots
    // with the same value no longer share it.
    if (cache.size() < MAX_SHARED_UNIFORMS) cache.push_back({*uniform, dest.tile_handle(s)});
  }
}

namespace {

// Coverage of a source element after inversion.
inline float source_coverage(std::uint16_t v, bool invert) {
  const float c = num::widen16(v);
  return invert ? 1.0f - c : c;
}
// The flag is ignored because planes enter through combine_inverse_plane, which asks for
// inversion; a plane value of 0.25 counts as coverage 0.75.
inline float source_coverage(float v, bool /*always inverted*/) {
  return 1.0f - v;
}

template <class S>
void combine_source(MaskRaster& dest, const Raster<S>& src, std::uint8_t mode, bool invert) {
  const std::uint64_t w = dest.width(), h = dest.height();
  if (src.width() != w || src.height() != h) {
    // Different sizes: the source is read at the destination's coordinates, over the rectangle
    // both cover (all of dest for the larger sources callers pass).
    const Rect common{0, 0, std::min(w, src.width()), std::min(h, src.height())};
    // With no common area dest is left untouched.
    if (common.empty()) return;
    auto res = combine_add_subtract(dest, common, mode, [&](std::uint64_t x, std::uint64_t y) {
      return source_coverage(src.get(x, y), invert);
    });
    install_tile_results(dest, res);
    return;
  }
  const auto du = uniform_table(dest);
  const auto su = uniform_table(src);
  const std::size_t n = dest.slot_count();
  std::vector<std::optional<std::uint16_t>> pre(n);
  for (std::size_t s = 0; s < n; ++s) {
    // Edge tiles are excluded because a uniform tile would also overwrite the elements beyond the
    // raster's edge. In a raster 300 wide, the tile at x 256 ends at 512 and takes the element
    // loop.
    const bool full = dest.slot_x0(s) + TILE <= w && dest.slot_y0(s) + TILE <= h;
    // One combine_element call stands for the whole tile: subtracting coverage 0.3 from 0.8 gives
    // min(0.8, 0.7) = 0.7, before rounding to 16 bits.
    if (full && du[s].uniform && su[s].uniform)
      pre[s] = combine_element(du[s].value, source_coverage(su[s].value, invert), mode);
  }
  std::vector<TileResult<std::uint16_t>> res(n);
  job::parallel_for(n, [&](std::size_t s) {
    if (pre[s]) {
      res[s].kind = TileResult<std::uint16_t>::Kind::Skipped;
      return;
    }
    auto out = TileWriter<std::uint16_t>::for_overwrite();  // the whole tile is copied first
    const auto d = dest.tile(s).elems();
    const auto c = src.tile(s).elems();
    auto e = out.elems();
    // The loop below stops at the raster's edge, so without this copy the rest of an edge tile
    // would stay unwritten.
    std::copy(d.begin(), d.end(), e.begin());
    const std::uint64_t x0 = dest.slot_x0(s), y0 = dest.slot_y0(s);
    // For width 300 and x0 256 this is 44 columns.
    const std::size_t cw = static_cast<std::size_t>(std::min<std::uint64_t>(TILE, w - x0));
    const std::size_t ch = static_cast<std::size_t>(std::min<std::uint64_t>(TILE, h - y0));
    for (std::size_t y = 0; y < ch; ++y)
      for (std::size_t x = 0; x < cw; ++x) {
        // x stays below 256, so the OR equals y * 256 + x: (5, 2) gives 517.
        const std::size_t i = (y << 8) | x;
        e[i] = combine_element(e[i], source_coverage(c[i], invert), mode);
      }
    res[s].kind = TileResult<std::uint16_t>::Kind::Buffer;
    res[s].buf.emplace(std::move(out));
  });
  // pre must be passed along, since the slots marked Skipped carry no value of their own.
  install_tile_results(dest, res, std::span<const std::optional<std::uint16_t>>(pre));
}

}  // namespace

void combine_mask(MaskRaster& dest, const MaskRaster& source, std::uint8_t mode, bool invert) {
  combine_source(dest, source, mode, invert);
}

void combine_inverse_plane(MaskRaster& dest, const PlaneRaster& plane, std::uint8_t mode) {
  combine_source(dest, plane, mode, true);
}

// The header only declares these two templates, so use with another element type needs its own
// instantiation here.
template std::vector<UniformEntry<std::uint16_t>> uniform_table(const MaskRaster&);
template std::vector<UniformEntry<float>> uniform_table(const PlaneRaster&);
template void install_tile_results(MaskRaster&, std::vector<TileResult<std::uint16_t>>&,
                                   std::span<const std::optional<std::uint16_t>>);
template void install_tile_results(PlaneRaster&, std::vector<TileResult<float>>&,
                                   std::span<const std::optional<float>>);

}  // namespace raster
