/*
 * Holds the parts of the tiled raster that compare, key, share and replace whole tiles, plus the
 * constructors that stop the program on failure. Tiles are told apart by serials from one
 * process-wide counter: the content key hashes these instead of pixels, and sharing tests a buffer
 * once however many slots hold it. Code here that swaps slot handles must then forget the kept
 * key, or content_key would go on describing the old tiles.
 */
#include "raster/mod.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "hash.hpp"
#include "job.hpp"

namespace raster {

std::uint64_t window_step(std::uint64_t step) {
  // The clamp comes first, so 0 becomes 1 rather than a zero step and large values stop at 16: 12
  // gives 8, 40 gives 16.
  return std::bit_floor(std::clamp<std::uint64_t>(step, 1, MAX_WINDOW_STEP));
}

void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

std::uint64_t next_tile_serial() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
void Raster<T>::own_zero_tiles() {
  job::parallel_for(tiles_.size(), [&](std::size_t slot) { tiles_[slot] = TileBuf<T>::zeroed(); });
  key_.forget();
}

template <class T>
std::uint64_t Raster<T>::content_key() const {
  if (const std::uint64_t kept = key_.get(); kept != KeyMemo::NONE) return kept;
  hash::SipHasher13 h;
  h.write_u64(width_);
  // The size is hashed because serials alone don't tell it: a 10 x 10 and a 20 x 20 raster can
  // hold the same single shared tile.
  h.write_u64(height_);
  for (const auto& t : tiles_) h.write_u64(t->serial());
  const std::uint64_t k = h.finish();
  key_.set(k);
  return k;
}

template <class T>
bool Raster<T>::same_value(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, Rgba>) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
  } else if constexpr (std::is_same_v<T, Rgba16>) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else {
    return a == b;
  }
}

template <class T>
typename Raster<T>::UniformTest Raster<T>::is_uniform_tile(const TileBuf<T>& t) {
  const auto e = t.elems();
  // Margins count, so an edge tile with a coloured inside and a zero margin isn't uniform. For
  // float pixels, a NaN here fails against itself at i = 0, which keeps such tiles from being
  // shared.
  const T first = e[0];
  bool uniform = true;
  for (std::size_t i = 0; i < TILE_LEN; ++i) {
    if (!same_value(e[i], first)) {
      uniform = false;
      break;
    }
  }
  return {t.serial(), uniform, first};
}

template <class T>
void Raster<T>::share_uniform_tiles() requires(!std::is_same_v<T, float>) {
  // 1. One entry per distinct tile, at its first slot.
  std::vector<std::size_t> distinct;
  {
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t s = 0; s < tiles_.size(); ++s)
      if (seen.insert(tiles_[s]->serial()).second) distinct.push_back(s);
  }
  // 2. Test each distinct tile once, in parallel.
  const auto tests = job::parallel_map(
      distinct.size(), [&](std::size_t i) { return is_uniform_tile(*tiles_[distinct[i]]); });
  std::unordered_map<std::uint64_t, std::pair<bool, T>> results;
  results.reserve(tests.size());
  for (const auto& t : tests) results.emplace(t.id, std::pair{t.uniform, t.first});
  // 3-4. Registered values, in slot order, share the tile of their first slot.
  struct Shared {
    T value;
    std::shared_ptr<TileBuf<T>> tile;
  };
  std::vector<Shared> shared;
  shared.reserve(MAX_SHARED_UNIFORMS);
  for (auto& slot : tiles_) {
    const auto it = results.find(slot->serial());
    if (it == results.end() || !it->second.first) continue;
    const T& v = it->second.second;
    bool matched = false;
    for (const auto& s : shared) {
      if (same_value(s.value, v)) {
        slot = s.tile;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // Zeros take the one tile known to be zero: the view gives every layer's empty part one
    // texture by that, and the rasters of a document's many layers share it.
    if (TileBuf<T>::all_bits_zero(v)) slot = std::const_pointer_cast<TileBuf<T>>(empty_tile());
    // Past 16 registered values, a further uniform tile keeps its own buffer, though zeros have by
    // then already moved to the common zero tile.
    if (shared.size() < MAX_SHARED_UNIFORMS) shared.push_back({v, slot});
  }
  key_.forget();
}

template <class T>
Rect Raster<T>::differing_part(std::size_t slot, const TileBuf<T>& was) const {
  const std::uint64_t left = slot_x0(slot), top = (slot / tiles_x_) * TILE;
  const std::uint64_t cols = std::min(width_, left + TILE) - left,
                      rows = std::min(height_, top + TILE) - top;
  const T* now_elems = tile(slot).elems().data();
  const T* was_elems = was.elems().data();
  const auto same = [](const T* a, const T* b, std::uint64_t n) {
    return std::memcmp(a, b, n * sizeof(T)) == 0;
  };
  // Starts inside out, so the first differing row sets all four bounds and a tile without
  // differences ends as an empty rectangle.
  std::uint64_t x0 = cols, x1 = 0, y0 = rows, y1 = 0;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const T* a = now_elems + y * TILE;
    const T* b = was_elems + y * TILE;
    if (same(a, b, cols)) continue;
    // Only the columns outside the part found so far need looking at.
    std::uint64_t l = 0;
    while (l < x0 && same(a + l, b + l, 1)) ++l;
    // The scan from the right stops at the end already found. With columns 10 to 20 (exclusive)
    // known, a row differing only at 15 changes nothing, while one differing at 5 and 30 widens
    // them to 5 to 31.
    std::uint64_t r = cols;
    while (r > std::max(x1, l) && same(a + r - 1, b + r - 1, 1)) --r;
    x0 = std::min(x0, l);
    x1 = std::max(x1, r);
    y0 = std::min(y0, y);
    y1 = y + 1;
  }
  if (x0 >= x1 || y0 >= y1) return {};
  return {left + x0, top + y0, left + x1, top + y1};
}

// The member templates above have their bodies only here, so a new element type needs its own
// line. The requires clause keeps share_uniform_tiles out of the float instantiation.
template class Raster<Rgba>;
template class Raster<Rgba16>;
template class Raster<float>;
template class Raster<std::uint16_t>;

namespace {
template <class T>
Raster<T> make_or_die(std::uint64_t w, std::uint64_t h, const T& fill) {
  auto r = Raster<T>::make(w, h, fill);
  // Both errors of Raster::make, too many slots and a failed allocation, end with this one
  // message.
  if (!r) fatal("capacity overflow");
  return std::move(*r);
}
}  // namespace

RgbaRaster new_rgba(std::uint64_t w, std::uint64_t h, const Rgba& fill) {
  return make_or_die(w, h, fill);
}
Rgba16Raster new_rgba16(std::uint64_t w, std::uint64_t h, const Rgba16& fill) {
  return make_or_die(w, h, fill);
}
PlaneRaster new_plane(std::uint64_t w, std::uint64_t h, float fill) {
  return make_or_die(w, h, fill);
}
MaskRaster new_mask(std::uint64_t w, std::uint64_t h, std::uint16_t fill) {
  return make_or_die(w, h, fill);
}

}  // namespace raster
