// Writing a document as a layered PSD file (version 1, 8 or 16 bits per sample): the header,
// the image resources, one layer record per layer (groups as section dividers, full names in
// "luni"), every layer's channel data (PackBits for 8 bits, zip with prediction for 16 bits,
// compressed in parallel bands of 256 rows) and the merged image.
//
// Any thread; the parallel loops run on the calling thread's job pool and poll its cancel word.
// The document is only read: tiles are shared, never written.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/mod.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"

namespace psd {

inline constexpr std::uint64_t MAX_SIDE = 30000;
inline constexpr std::uint64_t MAX_CHANNELS = 56;
inline constexpr std::uint64_t MAX_LAYER_RECORDS = 32767;
inline constexpr std::uint64_t ROW_BAND = 256;

// The four-byte key of a blend mode ("norm", "mul ", ...).
std::string_view blend_key(document::BlendMode mode);
inline constexpr std::string_view PASS_THROUGH_KEY = "pass";

// The output of the writer: in memory (tests, small blocks built before they are written), or
// streamed into an atomic file through its 1 MiB buffer, so that a large document is never held
// whole. Reserved length fields are filled in afterwards, in the buffer or in the file. The first
// failure of the file is kept, later writes are dropped, and status() reports it.
class Out {
 public:
  Out() = default;
  explicit Out(io::AtomicFile& file) : file_(&file) {}

  std::uint64_t pos() const { return pos_; }
  void put(std::span<const std::uint8_t> b);
  void put(std::string_view s) {
    put(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  void u8(std::uint8_t v) { put(std::span(&v, 1)); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void zeros(std::size_t n);
  // Writes big-endian values or bytes at an earlier position (a reserved length field).
  void patch_u32(std::uint64_t at, std::uint32_t v);
  void patch_u16(std::uint64_t at, std::uint16_t v);
  void patch(std::uint64_t at, std::span<const std::uint8_t> b);
  // Appends `length` bytes of another file from `offset`; false when that file ended first.
  std::expected<bool, io::FileError> copy_from(int fd, std::uint64_t offset, std::uint64_t length);
  std::expected<void, io::FileError> status() const;
  // The bytes of an in-memory output.
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  io::AtomicFile* file_ = nullptr;
  std::optional<io::FileError> failed_;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// Where one channel's samples come from.
enum class ChannelKind : std::uint8_t { Empty, Component, Mask };
struct ChannelPlan {
  std::int16_t id = 0;  // -1 transparency, 0..3 colour, -2 layer mask
  ChannelKind kind = ChannelKind::Empty;
  std::size_t layer = 0;
  std::uint8_t component = 0;  // 0..3 of the layer's pixels; 4 the first component of its K plane
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
};

struct LayerMaskInfo {
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint8_t default_colour = 255;
  bool disabled = false;
};

struct Section {
  std::uint32_t type = 0;  // 1 open group, 2 collapsed group, 3 bounding divider
  std::string key;         // four bytes
};

// One layer record to be written.
struct LayerEntry {
  std::vector<ChannelPlan> channels;
  std::string name;  // UTF-8
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::optional<Section> section;
  std::optional<LayerMaskInfo> mask;
  std::string blend = "norm";
  bool hidden = false;
  bool clipping = false;
  std::uint8_t opacity = 255;
  // The program's own blocks ("pAAd", "pASc", "pARw", "pARf", "pAGm"), in that order, each
  // written after "luni" and "lsct" and zero-filled to a multiple of 4.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> private_blocks;
};

// The entry of layer `index`; the entries of the whole stack in file order (bottom first; a
// group gives its bounding divider, its children, then its own entry).
LayerEntry layer_entry(const document::DocumentContent& doc, std::size_t index);
std::vector<LayerEntry> layer_entries(const document::DocumentContent& doc);

// One row of 16-bit samples (the whole span) of row y.
using RowSource = std::function<void(std::uint64_t y, std::span<std::uint16_t> row)>;

// A channel's bytes, compression word included: PackBits with its row table for 8 bits, zip
// with prediction for 16 bits; the two bytes 0 0 when either side is zero.
std::vector<std::uint8_t> compress_channel(std::uint64_t width, std::uint64_t height,
                                           bool sixteen_bit, const RowSource& rows);
// The PackBits encoding of one row.
std::vector<std::uint8_t> pack_bits(std::span<const std::uint8_t> row);

// Where one channel's compressed bytes lie in a written file, and what they were made from:
// the source plane's tiles, held as references so that a later save can tell by identity that
// the samples are unchanged (a write to a shared tile clones it).
struct ChannelExtent {
  ChannelKind kind = ChannelKind::Empty;  // Component or Mask
  std::uint64_t width = 0, height = 0;    // of the source plane
  std::vector<raster::Tile<raster::Rgba16>> pixel_tiles;
  std::vector<raster::Tile<std::uint16_t>> mask_tiles;
  std::uint8_t component = 0;
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint64_t offset = 0;  // in the file
  std::uint32_t length = 0;
};

// The file a save wrote, as it was right after the save: a later save copies from it only
// while it is still that same file.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;
  std::filesystem::path path;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Every non-empty channel written to one file, handed back at the next save of the same
// document so that unchanged channels are copied from that file instead of compressed again.
struct SavedChannels {
  std::vector<ChannelExtent> extents;
  bool sixteen_bit = false;
  std::optional<FileIdentity> file;
  std::uint64_t reused = 0;  // channels of this file copied from the previous one
};

// The previous file of a save, open for reading, with what was written to it.
struct PreviousFile {
  int fd = -1;
  const SavedChannels* saved = nullptr;
};

// Writes the layer info (layer count, records, channel data) and returns its length, padded to
// a multiple of 4. `merged_alpha` makes the layer count negative. Every non-empty channel is
// added to `saved`; channels found unchanged in `previous` are copied from its file.
std::expected<std::uint64_t, io::FileError> write_layer_info(const document::DocumentContent& doc,
                                                             bool sixteen_bit, bool merged_alpha,
                                                             Out& out,
                                                             const PreviousFile* previous = nullptr,
                                                             SavedChannels* saved = nullptr);

// Writes the whole file. `composite` (document size, in the document's colour mode, alpha in
// the fourth component) and `k_plane` (CMYK black in its first component) are given by an
// export; a save passes neither and gets a merged image of the paper colour.
std::expected<void, io::FileError> write_document(const document::DocumentContent& doc,
                                                  const raster::RgbaRaster* composite,
                                                  const raster::RgbaRaster* k_plane,
                                                  bool sixteen_bit, Out& out,
                                                  const PreviousFile* previous = nullptr,
                                                  SavedChannels* saved = nullptr);

// The box downscale of a thumbnail: output pixel (x, y) is the plain mean of the source pixels
// of its block, rows floor(y H / h) up to max(floor(y H / h) + 1, floor((y + 1) H / h)) and
// columns alike. Each output tile is replaced by a fresh one; after a cancel of the current
// job the remaining tiles are left as they were.
void thumbnail_downscale(raster::RgbaRaster& out, const raster::RgbaRaster& src);

// Resource 1036 (header of 28 bytes, then a JPEG at quality 85) of a composite in the
// document's mode: at most 160 pixels on its longer side, shown as sRGB over white. None when
// the JPEG cannot be made.
std::optional<std::vector<std::uint8_t>> thumbnail_resource(const document::DocumentContent& doc,
                                                            const raster::RgbaRaster& composite,
                                                            const raster::RgbaRaster* k_plane);

// The product name in the version-info resource.
inline constexpr std::string_view WRITER_NAME = "Verdalux";

}  // namespace psd
