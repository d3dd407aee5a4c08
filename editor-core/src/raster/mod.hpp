// Raster is the program's only pixel container: a width x height plane of one element type, cut
// into a row-major grid of 256 x 256 tiles that are reached through shared handles. Copying a
// raster copies handles, not pixels. A tile's pixels are duplicated only when someone writes to it
// while it is still shared, and Raster::tile_mut is the single write path.
//
// Rasters can be passed between threads freely. While being written, a raster belongs to one
// thread, or to one parallel pass in which each task writes its own slots; shared tiles are
// read-only.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "raster/pool.hpp"

namespace raster {

inline constexpr std::uint64_t TILE = 256;          // tile side in elements
inline constexpr std::size_t TILE_LEN = 256 * 256;  // elements per tile
inline constexpr std::size_t MAX_SHARED_UNIFORMS = 16;

using Rgba = std::array<float, 4>;            // straight (not premultiplied) RGBA
using Rgba16 = std::array<std::uint16_t, 4>;  // RGBA, each read as v / 65535

// Rectangle in elements, ends exclusive; empty when x0 >= x1 or y0 >= y1.
struct Rect {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The part of an output a view shows: its pixels inside `rect` (ends exclusive), one sample
// standing for each step x step block of them. Blocks lie at multiples of the step, a power of
// two up to MAX_WINDOW_STEP (others are taken down to one).
inline constexpr std::uint64_t MAX_WINDOW_STEP = 16;
struct Window {
  Rect rect;
  std::uint64_t step = 1;
};
// The step a window takes for the given one: the power of two at or below it, within
// 1 .. MAX_WINDOW_STEP.
std::uint64_t window_step(std::uint64_t step);

struct Error {
  std::string message;
};

// Stops the program for a broken invariant (an index beyond its list, a size beyond the largest
// allocation); kernels never return such errors as values.
[[noreturn]] void fatal(const char* what);

// Process-wide serial of tile buffers. Identity is never a buffer address: freed tiles come back
// at the same address almost every time, so an address would match stale data.
std::uint64_t next_tile_serial();

// A raster's content key, kept once computed: layer-stack keys fold the keys of dozens of
// rasters every frame, and hashing every slot's identity each time cost more than all the rest
// of such a key. Every change of a slot's handle forgets it (KeyMemo::forget); a write in place
// keeps the tile and so the key. Const readers on several threads may compute and store it at
// once: they store the same value, so the atomic is all the care it needs. Copies of a raster
// hold the same tiles and take the kept key with them.
class KeyMemo {
 public:
  static constexpr std::uint64_t NONE = 0;  // a key that is 0 is simply computed every time
  KeyMemo() = default;
  KeyMemo(const KeyMemo& o) : v_(o.get()) {}
  KeyMemo& operator=(const KeyMemo& o) {
    set(o.get());
    return *this;
  }
  std::uint64_t get() const { return v_.load(std::memory_order_relaxed); }
  void set(std::uint64_t v) const { v_.store(v, std::memory_order_relaxed); }
  void forget() { set(NONE); }

 private:
  mutable std::atomic<std::uint64_t> v_{NONE};
};

// One buffer of exactly TILE_LEN elements with its identity.
template <class T>
class TileBuf {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Every element zero: fresh memory comes zeroed from the allocator with no element written,
  // memory reused from the tile pool is cleared.
  static std::shared_ptr<TileBuf> zeroed() {
    auto t = wrap(static_cast<T*>(take_zeroed_tile_memory(BYTES)));
    t->known_zero_.store(true, std::memory_order_relaxed);
    return t;
  }
  static std::shared_ptr<TileBuf> filled(const T& v) {
    if (all_bits_zero(v)) return zeroed();
    auto t = uninit();
    std::fill_n(t->data_.get(), TILE_LEN, v);
    return t;
  }
  static std::shared_ptr<TileBuf> copy_of(std::span<const T> src) {
    auto t = uninit();
    std::copy_n(src.data(), TILE_LEN, t->data_.get());
    return t;
  }

  std::uint64_t serial() const { return serial_; }
  // All zeros because the buffer came so and was never opened for writing since. A layer's empty
  // part is such tiles, each layer its own: the view gives all of them in a window one texture
  // rather than one each, which a document of many small layers would not fit.
  bool known_zero() const { return known_zero_.load(std::memory_order_relaxed); }
  std::span<const T, TILE_LEN> elems() const {
    return std::span<const T, TILE_LEN>(data_.get(), TILE_LEN);
  }
  const T& operator[](std::size_t i) const {
    if (i >= TILE_LEN) fatal("element index out of bounds");
    return data_[i];
  }

 private:
  template <class>
  friend class Raster;
  template <class>
  friend class TileWriter;
  static constexpr std::size_t BYTES = TILE_LEN * sizeof(T);
  // The buffer goes back to the tile pool, so the next tile of this size reuses its pages.
  struct FreeDeleter {
    void operator()(T* p) const { give_back_tile_memory(p, BYTES); }
  };
  explicit TileBuf(T* p) : data_(p), serial_(next_tile_serial()) {}
  static std::shared_ptr<TileBuf> wrap(T* p) {
    if (!p) fatal("out of memory allocating a tile");
    return std::shared_ptr<TileBuf>(new TileBuf(p));
  }
  // Contents unspecified: whatever the reused memory held last.
  static std::shared_ptr<TileBuf> uninit() {
    return wrap(static_cast<T*>(take_tile_memory(BYTES)));
  }
  static bool all_bits_zero(const T& v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    for (std::size_t i = 0; i < sizeof(T); ++i)
      if (b[i] != 0) return false;
    return true;
  }
  std::span<T, TILE_LEN> elems_mut() {
    known_zero_.store(false, std::memory_order_relaxed);
    return std::span<T, TILE_LEN>(data_.get(), TILE_LEN);
  }

  std::unique_ptr<T[], FreeDeleter> data_;
  std::uint64_t serial_;
  std::atomic<bool> known_zero_{false};
};

// A shared, read-only handle on a tile.
template <class T>
using Tile = std::shared_ptr<const TileBuf<T>>;

// A tile buffer built apart from any raster (by a builder) and installed with Raster::set_tile.
// It always has TILE_LEN elements.
template <class T>
class TileWriter {
 public:
  TileWriter() : buf_(TileBuf<T>::zeroed()) {}
  explicit TileWriter(const T& fill) : buf_(TileBuf<T>::filled(fill)) {}
  // A buffer whose elements are left unwritten, for a builder that writes every one of them.
  // Until written, elements hold whatever the reused memory held last, not zeros.
  static TileWriter for_overwrite() { return TileWriter(TileBuf<T>::uninit()); }
  // For a builder that writes exactly the first `cols` elements of each of the first `rows` rows
  // (an edge tile's part inside the raster): those are left unwritten, the margin beyond them is
  // zero, as in a zeroed tile.
  static TileWriter for_overwrite_within(std::size_t cols, std::size_t rows) {
    TileWriter w = for_overwrite();
    cols = std::min<std::size_t>(cols, TILE);
    rows = std::min<std::size_t>(rows, TILE);
    T* e = w.buf_->elems_mut().data();
    if (cols < TILE)
      for (std::size_t y = 0; y < rows; ++y)
        std::fill(e + y * TILE + cols, e + (y + 1) * TILE, T{});
    std::fill(e + rows * TILE, e + TILE_LEN, T{});
    return w;
  }
  // A wrong-length vector is refused with an error instead of being installed.
  static std::expected<TileWriter, Error> from_vector(const std::vector<T>& v) {
    if (v.size() != TILE_LEN)
      return std::unexpected(
          Error{"a tile needs exactly 65536 elements, got " + std::to_string(v.size())});
    TileWriter w = for_overwrite();
    std::copy(v.begin(), v.end(), w.buf_->elems_mut().begin());
    return w;
  }
  std::span<T, TILE_LEN> elems() { return buf_->elems_mut(); }
  T& operator[](std::size_t i) { return buf_->elems_mut()[i]; }

 private:
  template <class>
  friend class Raster;
  explicit TileWriter(std::shared_ptr<TileBuf<T>> b) : buf_(std::move(b)) {}
  std::shared_ptr<TileBuf<T>> buf_;
};

// A tile's elements into another buffer as one block: the ranges' copy of these spans goes an
// element at a time.
template <class T>
void copy_tile(std::span<const T, TILE_LEN> from, std::span<T, TILE_LEN> to) {
  static_assert(std::is_trivially_copyable_v<T>, "a tile holds plain values");
  std::memcpy(to.data(), from.data(), from.size_bytes());
}

template <class T>
class Raster {
 public:
  using Elem = T;

  // An empty 0 x 0 raster: one tile of zeros, shared by every empty raster of this kind, so
  // that the placeholders of default-made records (every new layer starts with one) cost no
  // tile each.
  Raster() : Raster(make_from_tile(0, 0, empty_tile()).value()) {}
  Raster(const Raster&) = default;
  Raster& operator=(const Raster&) = default;
  // The raster moved from holds no slots, so it must not keep the key of the tiles it gave up.
  Raster(Raster&& o) noexcept
      : tiles_(std::move(o.tiles_)),
        width_(o.width_),
        height_(o.height_),
        tiles_x_(o.tiles_x_),
        tiles_y_(o.tiles_y_),
        key_(o.key_) {
    o.key_.forget();
  }
  Raster& operator=(Raster&& o) noexcept {
    if (this == &o) return *this;
    tiles_ = std::move(o.tiles_);
    width_ = o.width_;
    height_ = o.height_;
    tiles_x_ = o.tiles_x_;
    tiles_y_ = o.tiles_y_;
    key_ = o.key_;
    o.key_.forget();
    return *this;
  }

  // Every element equals `fill`; all slots hold one shared tile. Sizes whose slot list would not
  // fit in memory are refused.
  static std::expected<Raster, Error> make(std::uint64_t width, std::uint64_t height,
                                           const T& fill) {
    const std::uint64_t tx = tiles_for(width), ty = tiles_for(height);
    if (ty != 0 && tx > MAX_SLOTS / ty)
      return std::unexpected(Error{"raster of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " is too large (capacity overflow)"});
    Raster r(width, height, tx, ty);
    try {
      r.tiles_.assign(tx * ty, std::shared_ptr<TileBuf<T>>(TileBuf<T>::filled(fill)));
    } catch (const std::bad_alloc&) {
      return std::unexpected(Error{"raster of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " does not fit in memory"});
    }
    return r;
  }

  // Every slot holds `fill`, a tile that may be shared with other rasters (one uniform tile for
  // many rasters of one fill value); a write copies it while others hold it. Refused as make is.
  static std::expected<Raster, Error> make_from_tile(std::uint64_t width, std::uint64_t height,
                                                     Tile<T> fill) {
    const std::uint64_t tx = tiles_for(width), ty = tiles_for(height);
    if (ty != 0 && tx > MAX_SLOTS / ty)
      return std::unexpected(Error{"raster of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " is too large (capacity overflow)"});
    Raster r(width, height, tx, ty);
    try {
      r.tiles_.assign(tx * ty, std::const_pointer_cast<TileBuf<T>>(std::move(fill)));
    } catch (const std::bad_alloc&) {
      return std::unexpected(Error{"raster of " + std::to_string(width) + " x " +
                                   std::to_string(height) + " does not fit in memory"});
    }
    return r;
  }

  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  std::uint64_t tiles_x() const { return tiles_x_; }
  std::uint64_t tiles_y() const { return tiles_y_; }
  std::size_t slot_count() const { return tiles_.size(); }

  // Slot of the tile holding (x, y), and the element's index inside it.
  std::size_t slot_of(std::uint64_t x, std::uint64_t y) const {
    return (y >> 8) * tiles_x_ + (x >> 8);
  }
  static std::size_t index_in_tile(std::uint64_t x, std::uint64_t y) {
    return ((y & 255) << 8) | (x & 255);
  }
  // Origin in elements of a slot's tile.
  std::uint64_t slot_x0(std::size_t slot) const { return (slot % tiles_x_) * TILE; }
  std::uint64_t slot_y0(std::size_t slot) const { return (slot / tiles_x_) * TILE; }

  // The element at (x, y); callers keep x < width and y < height.
  T get(std::uint64_t x, std::uint64_t y) const { return tile(slot_of(x, y))[index_in_tile(x, y)]; }

  // Read-only access to a slot's tile.
  const TileBuf<T>& tile(std::size_t slot) const { return *tiles_[check(slot)]; }
  Tile<T> tile_handle(std::size_t slot) const { return tiles_[check(slot)]; }
  // Every slot's handle in slot order: a record of the raster's content that costs no copy of
  // pixels, equal to a later one exactly when no tile was written or replaced between them.
  std::vector<Tile<T>> tile_handles() const { return {tiles_.begin(), tiles_.end()}; }
  // The tile's identity (its buffer serial), compared by sharing, memoising and keys.
  std::uint64_t tile_id(std::size_t slot) const { return tiles_[check(slot)]->serial(); }

  // The make-unique step: the slot's buffer for writing, copied first when any other handle
  // shares it. Every write goes through here.
  std::span<T, TILE_LEN> tile_mut(std::size_t slot) {
    auto& h = tiles_[check(slot)];
    // use_count() is a relaxed load. It can only fall while we hold the slot (only holders make
    // new handles, and this thread holds the raster exclusively), so seeing 1 means we are the
    // sole owner; the acquire fence orders our writes after other holders' last reads.
    if (h.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      return h->elems_mut();
    }
    h = TileBuf<T>::copy_of(h->elems());
    key_.forget();
    return h->elems_mut();
  }

  // Installs a buffer built apart in a slot, releasing the old handle.
  void set_tile(std::size_t slot, TileWriter<T> buf) {
    tiles_[check(slot)] = std::move(buf.buf_);
    key_.forget();
  }
  // Installs a shared tile (for example the unchanged tile of another raster).
  void set_tile_handle(std::size_t slot, Tile<T> t) {
    tiles_[check(slot)] = std::const_pointer_cast<TileBuf<T>>(std::move(t));
    key_.forget();
  }

  // If the rasters match in size, the slot shares the other raster's tile in the same slot; if not,
  // nothing changes.
  void share_tile_from(const Raster& other, std::size_t slot) {
    if (other.width_ != width_ || other.height_ != height_) return;
    tiles_[check(slot)] = other.tiles_[other.check(slot)];
    key_.forget();
  }

  // Row-major list of the slots whose tiles overlap the rectangle (clipped to the raster).
  std::vector<std::size_t> tiles_in_rect(const Rect& r) const {
    std::vector<std::size_t> out;
    if (r.empty()) return out;
    const std::uint64_t last_ty = std::min<std::uint64_t>(
        tiles_y_ - 1, std::min<std::uint64_t>(height_ == 0 ? 0 : height_ - 1, r.y1 - 1) / TILE);
    const std::uint64_t first_ty = r.y0 / TILE;
    if (first_ty > last_ty) return out;
    const std::uint64_t last_tx = std::min<std::uint64_t>(
        tiles_x_ - 1, std::min<std::uint64_t>(width_ == 0 ? 0 : width_ - 1, r.x1 - 1) / TILE);
    const std::uint64_t first_tx = r.x0 / TILE;
    if (first_tx > last_tx) return out;
    out.reserve((last_ty - first_ty + 1) * (last_tx - first_tx + 1));
    for (std::uint64_t ty = first_ty; ty <= last_ty; ++ty)
      for (std::uint64_t tx = first_tx; tx <= last_tx; ++tx) out.push_back(ty * tiles_x_ + tx);
    return out;
  }

  // Gives each slot its own new zero tile, so the next parallel pass can write every tile in place
  // without copying.
  void own_zero_tiles();

  // Whether every tile is known to be all zeros (TileBuf::known_zero); one written to zeros is
  // not known so.
  bool known_zero() const {
    return std::ranges::all_of(tiles_, [](const auto& t) { return t->known_zero(); });
  }

  // Key of the size and the tile identities; equal keys within one run mean equal pixels.
  // Computed once per set of tiles (see KeyMemo).
  std::uint64_t content_key() const;

  // Makes uniform tiles of equal value share one tile (up to MAX_SHARED_UNIFORMS values), in
  // place. Not for PlaneRaster.
  void share_uniform_tiles() requires(!std::is_same_v<T, float>);

  struct UniformTest {
    std::uint64_t id;
    bool uniform;
    T first;
  };
  // Whether every one of the tile's 65,536 elements (margins included) equals its first.
  static UniformTest is_uniform_tile(const TileBuf<T>& t);

  // Element equality of the uniform test: floats lane by lane as numbers (NaN never equal,
  // +0 == -0), integers bit for bit.
  static bool same_value(const T& a, const T& b);

  // The part of the slot's tile, in raster coordinates and within the raster, whose elements
  // differ bit for bit from `was` (the tile the slot held before); empty when none does. A
  // brush's dabs change some tens of pixels of a tile in a frame: what follows the layer (its
  // reduced copy, the view) then works on that part rather than the whole tile.
  Rect differing_part(std::size_t slot, const TileBuf<T>& was) const;

 private:
  // The slot list must fit one allocation of handles.
  static constexpr std::uint64_t MAX_SLOTS = PTRDIFF_MAX / sizeof(std::shared_ptr<TileBuf<T>>);

  Raster(std::uint64_t w, std::uint64_t h, std::uint64_t tx, std::uint64_t ty)
      : width_(w), height_(h), tiles_x_(tx), tiles_y_(ty) {}
  // Made once and never freed: its buffer must not go back to the tile pool while the program
  // ends, whatever the order in which the two are torn down.
  static const Tile<T>& empty_tile() {
    static const Tile<T>* const t = new Tile<T>(TileBuf<T>::zeroed());
    return *t;
  }
  static std::uint64_t tiles_for(std::uint64_t n) {
    const std::uint64_t t = n / TILE + (n % TILE != 0 ? 1 : 0);
    return t == 0 ? 1 : t;
  }
  std::size_t check(std::size_t slot) const {
    if (slot >= tiles_.size()) fatal("tile slot out of bounds");
    return slot;
  }

  std::vector<std::shared_ptr<TileBuf<T>>> tiles_;
  std::uint64_t width_ = 0, height_ = 0, tiles_x_ = 1, tiles_y_ = 1;
  // Forgotten by every member that replaces a slot's handle: tile_mut's copy, set_tile,
  // set_tile_handle, share_tile_from, own_zero_tiles and share_uniform_tiles.
  KeyMemo key_;
};

using RgbaRaster = Raster<Rgba>;
using Rgba16Raster = Raster<Rgba16>;
using PlaneRaster = Raster<float>;
using MaskRaster = Raster<std::uint16_t>;

extern template class Raster<Rgba>;
extern template class Raster<Rgba16>;
extern template class Raster<float>;
extern template class Raster<std::uint16_t>;

// Constructors by element kind. A size whose slot list cannot be allocated stops the program
// with "capacity overflow"; use Raster<T>::make to get that as an error value instead.
RgbaRaster new_rgba(std::uint64_t width, std::uint64_t height, const Rgba& fill);
Rgba16Raster new_rgba16(std::uint64_t width, std::uint64_t height, const Rgba16& fill);
PlaneRaster new_plane(std::uint64_t width, std::uint64_t height, float fill);
MaskRaster new_mask(std::uint64_t width, std::uint64_t height, std::uint16_t fill);

}  // namespace raster
