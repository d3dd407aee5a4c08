// The bounded byte reader every PSD read goes through, and what all parts of an import share:
// the memory budget, the warning counts, the file's texts, and the rectangles, canvas and
// budget-charged rasters the decoded rows are written into.
//
// The input is untrusted: every read is checked against the bytes that remain before anything
// moves or is allocated. Any thread; one reader per thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "document/mod.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"

namespace psd {

// Where one import reads its bytes: an open file behind a 1 MiB buffer, never loaded whole. Before
// each read of n bytes it checks that position + n fits in the file; if not, it fails with
// "truncated at {}" (giving the position) and stays where it was.
class PsdReader {
 public:
  static constexpr std::size_t BUFFER = 1u << 20;

  PsdReader(PsdReader&& other) noexcept;
  PsdReader& operator=(PsdReader&&) = delete;
  PsdReader(const PsdReader&) = delete;
  ~PsdReader();

  std::uint64_t pos() const { return pos_; }
  std::uint64_t length() const { return length_; }
  std::uint64_t remaining() const { return length_ - pos_; }

  std::expected<void, io::FileError> read_exact(std::span<std::uint8_t> out);
  std::expected<void, io::FileError> skip(std::uint64_t n);
  // Moves to a position in the file, back as well as on: a section's recorded length says where
  // the next one starts, whatever its contents claimed.
  std::expected<void, io::FileError> seek(std::uint64_t at);
  std::expected<void, io::FileError> require(std::uint64_t n) const;
  std::expected<std::uint8_t, io::FileError> read_u8();
  std::expected<std::uint16_t, io::FileError> read_u16();
  std::expected<std::uint32_t, io::FileError> read_u32();
  std::expected<std::uint8_t, io::FileError> peek_u8();

 private:
  friend std::expected<PsdReader, io::FileError> open_reader(const std::filesystem::path& path);
  PsdReader(int fd, std::uint64_t length);
  std::expected<void, io::FileError> fill();

  int fd_ = -1;
  std::uint64_t length_ = 0, pos_ = 0;
  std::vector<std::uint8_t> buf_;
  std::uint64_t buf_at_ = 0;  // file offset of buf_[0]
};

// Opens a file for reading through a PsdReader; an open failure is the system's error mapped
// as for any file, a length that cannot be learned the system's text (Corrupt).
std::expected<PsdReader, io::FileError> open_reader(const std::filesystem::path& path);

// What the import could not reproduce, counted per kind (the order of the warning keys).
struct PsdWarnings {
  std::array<std::uint64_t, 16> counts{};
};

// The memory an import may take: each raster's tile table and every tile a channel writes is
// charged before it is made; passing the limit fails with "needs {} bytes, budget {}"
// (TooLarge). Many small forged records over a large canvas would otherwise cost gigabytes.
struct ImportBudget {
  std::uint64_t used = 0, limit = 0;
  std::expected<void, io::FileError> add(std::uint64_t bytes);
  // Hands back what an earlier add took for a while, never below 0.
  void give_back(std::uint64_t bytes) { used -= std::min(used, bytes); }
  // The uniform tiles the import's rasters start from, one per fill value and shared by all of
  // them: thousands of empty layers cost one tile, not one each.
  std::vector<std::pair<raster::Rgba16, raster::Tile<raster::Rgba16>>> pixel_fills{};
  std::vector<std::pair<std::uint16_t, raster::Tile<std::uint16_t>>> mask_fills{};
};
// The memory total of this machine (its physical memory).
std::uint64_t memory_total();

// The slots of PsdWarnings::counts, in the order of the warning keys.
enum Warn : std::size_t {
  W_ADJUSTMENTS = 0,
  W_EFFECTS,
  W_VECTOR,
  W_VECTOR_OFF,
  W_PATHS,
  W_OUTSIDE,
  W_ARTBOARDS,
  W_TEXT,
  W_SMART,
  W_FILLS,
  W_BLEND_RANGES,
  W_FILL_OPACITY,
  W_MASK_PARAMS,
  W_LAYER_OPTIONS,
  W_RESOURCES,
  W_SPOT,
};

// Texts of the file: Latin-1 bytes, big-endian UTF-16 units (min(count, bytes / 2) of them),
// unpaired surrogates as U+FFFD, trailing NULs dropped.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);
std::vector<std::uint16_t> utf16_units(std::span<const std::uint8_t> bytes, std::uint64_t count);
std::string utf16_to_utf8(std::span<const std::uint16_t> units);
std::string trim_nuls(std::string s);

// A rectangle as the file stores it; empty when right <= left or bottom <= top.
struct Rect {
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint64_t width() const {
    return right > left ? static_cast<std::uint64_t>(static_cast<std::int64_t>(right) - left) : 0;
  }
  std::uint64_t height() const {
    return bottom > top ? static_cast<std::uint64_t>(static_cast<std::int64_t>(bottom) - top) : 0;
  }
};

std::expected<Rect, io::FileError> read_rect(PsdReader& r);

// A four-byte key or signature.
std::expected<std::string, io::FileError> read_key(PsdReader& r);

// The canvas an import reads against: the document's size, colour mode and sample depth.
struct Frame {
  std::uint64_t width = 0, height = 0;
  std::uint8_t mode = document::MODE_RGB;
  bool sixteen = false;
};

// Writes one row of 16-bit values into lane `lane` of a raster at (x0, y), cut to its size.
template <class T, class Put>
void put_row(raster::Raster<T>& dst, std::int64_t x0, std::int64_t y,
             std::span<const std::uint16_t> row, Put put) {
  if (y < 0 || static_cast<std::uint64_t>(y) >= dst.height()) return;
  const std::int64_t from = std::max<std::int64_t>(0, -x0);
  const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(row.size()),
                                                 static_cast<std::int64_t>(dst.width()) - x0);
  for (std::int64_t i = from; i < to;) {
    const auto x = static_cast<std::uint64_t>(x0 + i);
    const auto yy = static_cast<std::uint64_t>(y);
    auto tile = dst.tile_mut(dst.slot_of(x, yy));
    const std::int64_t run = std::min<std::int64_t>(
        to - i, static_cast<std::int64_t>(raster::TILE - (x & (raster::TILE - 1))));
    for (std::int64_t k = 0; k < run; ++k)
      put(tile[raster::Raster<T>::index_in_tile(x + static_cast<std::uint64_t>(k), yy)],
          row[static_cast<std::size_t>(i + k)]);
    i += run;
  }
}

// The import's shared fill tiles of one element kind.
inline auto& fill_tiles(ImportBudget& b, const raster::Rgba16&) {
  return b.pixel_fills;
}
inline auto& fill_tiles(ImportBudget& b, const std::uint16_t&) {
  return b.mask_fills;
}

// A raster of the document's size whose every slot holds the import's shared tile of `fill`:
// its tile table is charged, and the tile when this is the first raster of that fill.
template <class T>
std::expected<raster::Raster<T>, io::FileError> new_raster(std::uint64_t w, std::uint64_t h,
                                                           const T& fill, ImportBudget& budget) {
  const std::uint64_t slots =
      ((w + raster::TILE - 1) / raster::TILE) * ((h + raster::TILE - 1) / raster::TILE);
  if (auto ok = budget.add(slots * 2 * sizeof(void*)); !ok) return std::unexpected(ok.error());
  auto& fills = fill_tiles(budget, fill);
  auto it =
      std::find_if(fills.begin(), fills.end(), [&](const auto& f) { return f.first == fill; });
  if (it == fills.end()) {
    if (auto ok = budget.add(raster::TILE_LEN * sizeof(T)); !ok) return std::unexpected(ok.error());
    fills.emplace_back(fill, raster::TileBuf<T>::filled(fill));
    it = std::prev(fills.end());
  }
  auto r = raster::Raster<T>::make_from_tile(w, h, it->second);
  if (!r) return std::unexpected(io::FileError{r.error().message, io::FileErrorKind::TooLarge});
  return std::move(*r);
}

// The part of `rect` that lies on a w x h raster; all 0 when none does. A stored rectangle may
// claim billions of rows and columns beyond the canvas, so loops and buffers go by this one.
inline Rect clip_rect(const Rect& rect, std::uint64_t w, std::uint64_t h) {
  const auto side = [](std::uint64_t n) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT32_MAX));
  };
  const std::int64_t x0 = std::max<std::int64_t>(rect.left, 0),
                     y0 = std::max<std::int64_t>(rect.top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right, side(w));
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom, side(h));
  if (x1 <= x0 || y1 <= y0) return {};
  return Rect{static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x0),
              static_cast<std::int32_t>(y1), static_cast<std::int32_t>(x1)};
}

// What a layer's pixels and masks are charged for each tile they write, in tiles' bytes: the
// open document holds about as much again beside them (the reduced copy, the composite), so a
// layer counts its tiles twice: 1 MiB a pixel tile (2 MiB with CMYK's K), 256 KiB a mask tile.
inline constexpr std::uint64_t LAYER_TILE_CHARGE = 2;

// The tiles of a w x h raster that writing `rect` makes its own, `times` over.
template <class T>
std::expected<void, io::FileError> charge_tiles(const Rect& rect, std::uint64_t w, std::uint64_t h,
                                                ImportBudget& budget, std::uint64_t times = 1) {
  const Rect on = clip_rect(rect, w, h);
  if (on.width() == 0 || on.height() == 0) return {};
  const auto t = static_cast<std::int64_t>(raster::TILE);
  const auto tiles = static_cast<std::uint64_t>(((on.right - 1) / t - on.left / t + 1) *
                                                ((on.bottom - 1) / t - on.top / t + 1));
  return budget.add(tiles * raster::TILE * raster::TILE * sizeof(T) * times);
}

}  // namespace psd
