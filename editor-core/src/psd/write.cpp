/*
 * Turns a document into PSD bytes, front to back, through an Out backed by either memory or a
 * file. write_document emits the header and resources, lets write_layer_info plan the layers as
 * entries and write their records and channel data, and ends with the merged image. Lengths that
 * are not known ahead go out as zeros and are patched later, so the order of the writes is the
 * layout of the file. Compression runs in parallel while appending stays in file order. Given the
 * extents of a previous save, unchanged channels are copied instead of compressed again.
 */
#include "psd/write.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "cmyk/mod.hpp"
#include "document/convert.hpp"
#include "icc.hpp"
#include "io/encode.hpp"
#include "job.hpp"
#include "num.hpp"
#include "psd/private.hpp"
#include "raster/rows.hpp"
#include "raster/scan.hpp"

namespace psd {

namespace {

using document::DocumentContent;
using document::Layer;
using io::FileError;
using io::FileErrorKind;

// Indexed by the numeric value of BlendMode, so an entry may move only together with the enum. The
// spaces belong to the four-byte keys.
constexpr std::array<std::string_view, document::BLEND_MODE_COUNT> BLEND_KEYS = {
    "norm", "dark", "mul ", "idiv", "lbrn", "dkCl", "lite", "scrn", "div ",
    "lddg", "lgCl", "over", "sLit", "hLit", "vLit", "lLit", "pLit", "hMix",
    "diff", "smud", "fsub", "fdiv", "hue ", "sat ", "colr", "lum ",
};

FileError too_large(std::string message) {
  return FileError{std::move(message), FileErrorKind::TooLarge};
}
FileError cancelled() {
  return FileError{"cancelled", FileErrorKind::Cancelled};
}

// Rounds to the nearest step: 65535 gives 255, and 32768 gives (8355840 + 32767) / 65535 = 128.
std::uint8_t to8(std::uint16_t v) {
  return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// A float value as a 16-bit sample: clamp to 0..1, scale, round half away from zero.
std::uint16_t from_float(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 65535;
  return static_cast<std::uint16_t>(std::round(static_cast<double>(v) * 65535.0));
}

// Colour channels per mode and where a layer's pixels keep them.
struct ModeInfo {
  std::uint16_t header_mode;
  // Component 3 is alpha. Component 4 is not part of the pixel: it stands for the layer's separate
  // K plane, which channel_bytes reads at component 0 of that raster.
  std::vector<std::pair<std::int16_t, std::uint8_t>> channels;  // (id, component), alpha first
};
// The order of the pairs is the order of the channels in the records and in the channel data. A
// mode without a case of its own is written as RGB.
ModeInfo mode_info(std::uint8_t mode) {
  switch (mode) {
    case document::MODE_GRAY:
      return {1, {{-1, 3}, {0, 0}}};
    case document::MODE_LAB:
      return {9, {{-1, 3}, {0, 0}, {1, 1}, {2, 2}}};
    case document::MODE_CMYK:
      return {4, {{-1, 3}, {0, 0}, {1, 1}, {2, 2}, {3, 4}}};
    default:
      return {3, {{-1, 3}, {0, 0}, {1, 1}, {2, 2}}};
  }
}
std::size_t colour_channels(std::uint8_t mode) {
  // The one taken off is the alpha entry at the front of each list.
  return mode_info(mode).channels.size() - 1;
}

// Gives a record the full channel set of its mode with nothing in it. Dividers and layers without
// pixels keep it like this; layer_entry turns the channels into Component ones once it has found a
// painted area.
std::vector<ChannelPlan> empty_channels(std::uint8_t mode, std::size_t layer) {
  std::vector<ChannelPlan> out;
  for (const auto& [id, comp] : mode_info(mode).channels)
    out.push_back(ChannelPlan{id, ChannelKind::Empty, layer, comp});
  return out;
}

// UTF-8 to code points; a malformed byte stands for itself as U+FFFD.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells the sequence length, 0 meaning that it cannot start one. For C3 A9, n is
    // 2, the mask 0x1F leaves 3, and the second byte makes it 0xE9.
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    bool ok = true;
    for (int k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      ok = ok && (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    out.push_back(ok ? c : 0xFFFD);
    // After a bad sequence just one byte is skipped, so a valid character that begins right behind
    // the lead byte is still read.
    i += ok ? n : 1;
  }
  return out;
}

// Code points past 0xFFFF become a surrogate pair: for U+1F600 the rest is 0xF600, which gives
// D83D and DE00. The result's size therefore counts units, not characters.
std::vector<std::uint16_t> utf16(std::string_view s) {
  std::vector<std::uint16_t> out;
  for (const char32_t c : code_points(s)) {
    if (c >= 0x10000) {
      out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(c));
    }
  }
  return out;
}

// The bands of 256 rows of a channel, each built by `band(y0, y1)`, in parallel, in order.
template <class F>
auto per_band(std::uint64_t height, F&& band) {
  // Rounds up, so the last band may be short: 600 rows give 0..256, 256..512 and 512..600. A
  // height of 0 gives no bands.
  const std::size_t bands = static_cast<std::size_t>((height + ROW_BAND - 1) / ROW_BAND);
  return job::parallel_map(bands, [&](std::size_t b) {
    const std::uint64_t y0 = b * ROW_BAND;
    return band(y0, std::min(height, y0 + ROW_BAND));
  });
}

// The Pascal-string form of a layer name: printable ASCII kept, everything else "_".
std::string pascal_name(std::string_view name) {
  std::string out;
  for (const char32_t c : code_points(name)) {
    // The length is stored in one byte, so the name is cut at 255 characters.
    if (out.size() == 255) break;
    out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '_');
  }
  return out;
}

// The padding is counted from `from`, not from the start of the output: 5 bytes since `from` and a
// multiple of 4 give three zeros.
void pad_to(Out& out, std::uint64_t from, std::uint64_t multiple) {
  while ((out.pos() - from) % multiple != 0) out.u8(0);
}

// The record of one entry; its channel length fields are left for the caller to fill in, and
// their positions are appended to `length_fields`.
void write_record(const LayerEntry& e, Out& out, std::vector<std::uint64_t>& length_fields) {
  out.i32(e.top);
  out.i32(e.left);
  out.i32(e.bottom);
  out.i32(e.right);
  out.u16(static_cast<std::uint16_t>(e.channels.size()));
  for (const ChannelPlan& c : e.channels) {
    out.i16(c.id);
    // A position within `out`, which is a memory buffer here; write_layer_info moves it to its
    // place in the real output before patching.
    length_fields.push_back(out.pos());
    out.u32(0);
  }
  out.put("8BIM");
  // substr cuts a longer key but does not fill up a shorter one, so a key needs at least four
  // bytes or the fields behind it shift.
  out.put(std::string_view(e.blend).substr(0, 4));
  out.u8(e.opacity);
  out.u8(e.clipping ? 1 : 0);
  // Bit 1 hides the layer. Groups and dividers also set bits 3 and 4, which together say that the
  // record's pixel data has no bearing on the picture.
  out.u8(static_cast<std::uint8_t>((e.hidden ? 2 : 0) | (e.section ? 0x18 : 0)));
  out.u8(0);
  const std::uint64_t extra_at = out.pos();
  out.u32(0);

  if (e.mask) {
    // 20 bytes follow: four 4-byte edges, the default colour, the flags and two bytes of padding.
    out.u32(20);
    out.i32(e.mask->top);
    out.i32(e.mask->left);
    out.i32(e.mask->bottom);
    out.i32(e.mask->right);
    out.u8(e.mask->default_colour);
    out.u8(e.mask->disabled ? 2 : 0);
    out.zeros(2);
  } else {
    out.u32(0);
  }
  out.u32(0);  // blending ranges

  const std::string pascal = pascal_name(e.name);
  const std::uint64_t name_at = out.pos();
  out.u8(static_cast<std::uint8_t>(pascal.size()));
  out.put(pascal);
  // The length byte counts towards the multiple of 4: "Sky" takes 1 + 3 bytes and no padding,
  // "Tree" takes 5 and gets three zeros.
  pad_to(out, name_at, 4);

  const std::vector<std::uint16_t> units = utf16(e.name);
  out.put("8BIMluni");
  const std::uint64_t luni_len = out.pos();
  out.u32(0);
  // Counts UTF-16 units, with no terminating zero. The block length patched in below includes the
  // padding: "Sky" is 4 + 6 = 10 bytes, padded to and stated as 12.
  out.u32(static_cast<std::uint32_t>(units.size()));
  for (const std::uint16_t u : units) out.u16(u);
  pad_to(out, luni_len + 4, 4);
  out.patch_u32(luni_len, static_cast<std::uint32_t>(out.pos() - luni_len - 4));

  if (e.section) {
    out.put("8BIMlsct");
    // The type, the signature and the blend key, four bytes each.
    out.u32(12);
    out.u32(e.section->type);
    out.put("8BIM");
    out.put(std::string_view(e.section->key).substr(0, 4));
  }
  for (const auto& [key, data] : e.private_blocks) {
    out.put("8BIM");
    out.put(std::string_view(key).substr(0, 4));
    const std::uint64_t len_at = out.pos();
    out.u32(0);
    out.put(data);
    // The padding comes before the length is taken, so it is part of the stated length, and
    // whoever reads the block back may find up to three zeros behind the data.
    pad_to(out, len_at + 4, 4);
    out.patch_u32(len_at, static_cast<std::uint32_t>(out.pos() - len_at - 4));
  }
  // Covers everything since the field itself: mask data, blending ranges, names and tagged blocks.
  out.patch_u32(extra_at, static_cast<std::uint32_t>(out.pos() - extra_at - 4));
}

// The samples of one planned channel.
std::vector<std::uint8_t> channel_bytes(const DocumentContent& doc, const ChannelPlan& c,
                                        bool sixteen_bit) {
  // Compression code 0 with no samples behind it, the form of a channel whose rectangle is empty.
  static constexpr std::uint8_t EMPTY[] = {0, 0};
  if (c.kind == ChannelKind::Empty) return {std::begin(EMPTY), std::end(EMPTY)};
  const Layer& layer = doc.layers[c.layer];
  if (c.kind == ChannelKind::Mask) {
    if (!layer.mask) return {std::begin(EMPTY), std::end(EMPTY)};
    const raster::MaskRaster& m = *layer.mask;
    return compress_channel(
        m.width(), m.height(), sixteen_bit,
        [&](std::uint64_t y, std::span<std::uint16_t> row) { raster::read_row(m, y, row); });
  }
  const raster::Rgba16Raster* px = layer.pixels();
  if (!px) return {std::begin(EMPTY), std::end(EMPTY)};
  // The rectangle was planned by layer_entry, so the document must not change between planning and
  // this call, or the part read below may no longer fit the raster.
  const std::uint64_t w = static_cast<std::uint64_t>(c.right - c.left),
                      h = static_cast<std::uint64_t>(c.bottom - c.top);
  // A CMYK layer without its K plane reads full strength (65535) for black.
  const raster::Rgba16Raster* src =
      c.component == 4 ? (layer.k_plane ? &*layer.k_plane : nullptr) : px;
  const std::size_t comp = c.component == 4 ? 0 : c.component;
  return compress_channel(w, h, sixteen_bit, [&](std::uint64_t y, std::span<std::uint16_t> row) {
    if (!src) {
      std::fill(row.begin(), row.end(), std::uint16_t{65535});
      return;
    }
    // One line buffer per worker thread instead of one allocation per row.
    thread_local std::vector<raster::Rgba16> line;
    // Resized for each row because the buffer outlives the channel: the thread's last job may have
    // been of another width.
    line.resize(row.size());
    raster::read_row_part(*src, static_cast<std::uint64_t>(c.top) + y,
                          static_cast<std::uint64_t>(c.left), std::span<raster::Rgba16>(line));
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = line[x][comp];
  });
}

// The image resources: the kept ones, version info, profile, resolution, channel names.
void write_resources(const DocumentContent& doc, const raster::RgbaRaster* composite,
                     const raster::RgbaRaster* k_plane, Out& out) {
  const bool real_merged = composite != nullptr;
  // Data of odd length gets a zero behind it that the length field leaves out: 5 bytes are stated
  // as 5 and take up 6.
  auto block = [&](std::uint16_t id, std::span<const std::uint8_t> data) {
    out.put("8BIM");
    out.u16(id);
    out.zeros(2);  // empty name, padded to even length
    out.u32(static_cast<std::uint32_t>(data.size()));
    out.put(data);
    if (data.size() % 2 != 0) out.u8(0);
  };
  bool kept_resolution = false;
  if (doc.resources)
    for (const auto& r : *doc.resources) {
      // These are made anew below or describe the old picture: 1033 and 1036 are thumbnails, 1057
      // is the version info. Copying them would leave a second or an outdated block in the file.
      if (r.id == 1033 || r.id == 1036 || r.id == document::ICC_RESOURCE || r.id == 1057) continue;
      // A kept resolution block wins over the 72 pixels per inch written further down.
      kept_resolution = kept_resolution || r.id == 1005;
      block(r.id, r.data);
    }

  if (composite)
    if (const auto thumb = thumbnail_resource(doc, *composite, k_plane)) block(1036, *thumb);

  Out v;
  v.u32(1);
  // Without a composite the merged image is a plain matte; 0 here tells a reader not to take it
  // for the document's picture.
  v.u8(real_merged ? 1 : 0);
  for (int i = 0; i < 2; ++i) {  // writer and reader
    const auto units = utf16(WRITER_NAME);
    v.u32(static_cast<std::uint32_t>(units.size()));
    for (const auto u : units) v.u16(u);
  }
  v.u32(1);
  block(1057, v.bytes());

  // A profile that cannot be built leaves the block empty rather than stopping the write.
  std::vector<std::uint8_t> icc;
  switch (doc.mode) {
    case document::MODE_RGB:
      icc = icc::icc_profile(doc.space);
      break;
    case document::MODE_GRAY:
      if (auto g = icc::Profile::gray())
        if (auto bytes = g->encode()) icc = std::move(*bytes);
      break;
    case document::MODE_CMYK:
      // The inks are shown and edited through the built-in profile whatever profile the file
      // came with, so that is the profile that tells other readers what the user saw.
      icc.assign(cmyk::PROFILE_BYTES.begin(), cmyk::PROFILE_BYTES.end());
      break;
    default:
      break;
  }
  // A Lab file gets no profile block at all, while a gray profile that failed to build still gets
  // an empty one.
  if (doc.mode != document::MODE_LAB) block(document::ICC_RESOURCE, icc);

  if (!kept_resolution) {
    // The horizontal half comes first, then the vertical one. In each, the two ones after the
    // value stand for pixels per inch and for inches as the ruler unit.
    Out r;
    r.u32(72u << 16);  // 72 pixels per inch, 16.16 fixed point
    r.u16(1);
    r.u16(1);
    r.u32(72u << 16);
    r.u16(1);
    r.u16(1);
    block(1005, r.bytes());
  }

  if (!doc.channels.empty()) {
    Out names, unicode;
    for (const auto& ch : doc.channels) {
      // One byte per character: below 128 as itself, any other code point as one "_".
      std::string s;
      for (const char32_t c : code_points(ch.name)) {
        if (s.size() == 255) break;
        s.push_back(c < 128 ? static_cast<char>(c) : '_');
      }
      names.u8(static_cast<std::uint8_t>(s.size()));
      names.put(s);
      const auto units = utf16(ch.name);
      // Unlike the layer name block, this count includes the terminating zero: "Alpha" is stated
      // as 6.
      unicode.u32(static_cast<std::uint32_t>(units.size() + 1));
      for (const auto u : units) unicode.u16(u);
      unicode.u16(0);
    }
    block(1006, names.bytes());
    block(1045, unicode.bytes());
  }
}

}  // namespace

// A box filter: each output pixel is the plain mean of its block of source pixels, in all four
// components alike. `out` must already have its final size, since the block borders follow from
// the two sizes.
void thumbnail_downscale(raster::RgbaRaster& out, const raster::RgbaRaster& src) {
  const std::uint64_t ow = out.width(), oh = out.height(), sw = src.width(), sh = src.height();
  if (ow == 0 || oh == 0 || sw == 0 || sh == 0) return;
  // The source range of output index i. From 1000 to 160 the ranges run 0..6, 6..12, 12..18,
  // 18..25, so they meet without gaps although their widths differ. The a + 1 keeps a range from
  // being empty.
  const auto span = [](std::uint64_t i, std::uint64_t big, std::uint64_t small) {
    const std::uint64_t a = i * big / small;
    return std::pair{a, std::max(a + 1, (i + 1) * big / small)};
  };
  // A thumbnail is mostly a single tile: the work is split by output rows, so that the whole
  // pool reads the source, and each tile is installed once its rows are done.
  for (std::size_t slot = 0; slot < out.slot_count(); ++slot) {
    // Leaves the remaining tiles as they were and reports nothing; write_layer_info and
    // write_document test for cancellation on their own.
    if (job::cancelled()) return;
    const std::uint64_t tx0 = out.slot_x0(slot), ty0 = out.slot_y0(slot);
    const std::uint64_t tw = std::min(raster::TILE, ow - tx0),
                        th = std::min(raster::TILE, oh - ty0);
    raster::TileWriter<raster::Rgba> tile;
    const std::uint64_t sx0 = span(tx0, sw, ow).first;
    const std::uint64_t sx1 = span(tx0 + tw - 1, sw, ow).second;
    // Source column x belongs to output column col[x - sx0] of this tile.
    std::vector<std::uint32_t> col(sx1 - sx0);
    for (std::uint64_t c = 0; c < tw; ++c) {
      const auto [x0, x1] = span(tx0 + c, sw, ow);
      for (std::uint64_t x = x0; x < x1; ++x) col[x - sx0] = static_cast<std::uint32_t>(c);
    }
    // Each job adds up its own sums and writes its own row of the tile, so the rows need no lock.
    job::parallel_for(th, [&](std::size_t r) {
      const auto [y0, y1] = span(ty0 + r, sh, oh);
      std::vector<std::array<double, 4>> sums(tw, std::array<double, 4>{});
      std::vector<raster::Rgba> row_sums(tw);
      for (std::uint64_t y = y0; y < y1; ++y) {
        // One source row straight from its tiles, summed per output column in single precision
        // (a block is at most a few hundred pixels wide), then added to the block's sums.
        std::fill(row_sums.begin(), row_sums.end(), raster::Rgba{});
        for (std::uint64_t x = sx0; x < sx1;) {
          // The pointer is valid within one tile row only, so the walk stops at the tile's right
          // border and fetches the next tile from there.
          const std::uint64_t end = std::min(sx1, (x / raster::TILE + 1) * raster::TILE);
          const raster::Rgba* p =
              src.tile(src.slot_of(x, y)).elems().data() + raster::RgbaRaster::index_in_tile(x, y);
          for (std::uint64_t i = x; i < end; ++i, ++p) {
            raster::Rgba& acc = row_sums[col[i - sx0]];
            for (std::size_t k = 0; k < 4; ++k) acc[k] += (*p)[k];
          }
          x = end;
        }
        for (std::uint64_t c = 0; c < tw; ++c)
          for (std::size_t k = 0; k < 4; ++k) sums[c][k] += row_sums[c][k];
      }
      for (std::uint64_t c = 0; c < tw; ++c) {
        const auto [x0, x1] = span(tx0 + c, sw, ow);
        const double n = static_cast<double>((x1 - x0) * (y1 - y0));
        // The stride is the full TILE even for a tile at the right edge of which just tw columns
        // are used.
        auto& o = tile[r * raster::TILE + c];
        for (std::size_t k = 0; k < 4; ++k) o[k] = static_cast<float>(sums[c][k] / n);
      }
    });
    out.set_tile(slot, std::move(tile));
  }
}

// Gives nothing for an empty composite or when the colour conversion or the JPEG encoder fails.
// The caller then leaves the block out and the save goes on.
std::optional<std::vector<std::uint8_t>> thumbnail_resource(const DocumentContent& doc,
                                                            const raster::RgbaRaster& composite,
                                                            const raster::RgbaRaster* k_plane) {
  const std::uint64_t w = composite.width(), h = composite.height();
  if (w == 0 || h == 0) return std::nullopt;
  // Brings the longer side to 160 and never enlarges: 4000 x 3000 gives 0.04 and a thumbnail of
  // 160 x 120, while 100 x 50 keeps its size.
  const float s = std::min(160.0f / static_cast<float>(std::max(w, h)), 1.0f);
  const auto side = [s](std::uint64_t n) {
    const float v = num::round_half_away(static_cast<float>(n) * s);
    // A very flat picture still gets a row: at 10000 x 20 the short side comes to 0.32, rounds to
    // 0 and is raised to 1.
    return std::max<std::uint64_t>(1, v <= 0.0f ? 0 : static_cast<std::uint64_t>(v));
  };
  const std::uint64_t tw = side(w), th = side(h);
  raster::RgbaRaster small = raster::new_rgba(tw, th, {0, 0, 0, 0});
  thumbnail_downscale(small, composite);
  const color::ColorMode mode = color::mode_or_rgb(doc.mode);
  std::optional<raster::RgbaRaster> small_k;
  // The K plane is reduced by the same steps to the same size, so that its pixels still match
  // those of the other inks when both are converted.
  if (mode == color::ColorMode::Cmyk && k_plane) {
    small_k = raster::new_rgba(tw, th, {0, 0, 0, 0});
    thumbnail_downscale(*small_k, *k_plane);
  }
  const auto rgba = color::display_rgba8_with(small, small_k ? &*small_k : nullptr, mode,
                                              color::space_or_srgb(doc.space), false);
  if (!rgba) return std::nullopt;
  // Over white, alpha dropped.
  io::Packed rgb{tw, th, 3, 1, {}, false};
  rgb.bytes.resize(static_cast<std::size_t>(tw * th * 3));
  for (std::size_t i = 0, n = static_cast<std::size_t>(tw * th); i < n; ++i) {
    const std::uint8_t* p = rgba->bytes.data() + i * 4;
    // A value of 100 at alpha 128 becomes 100 x 0.502 + 0.498 x 255, or 177; a fully transparent
    // pixel comes out white.
    const float a = static_cast<float>(p[3]) / 255.0f;
    for (std::size_t c = 0; c < 3; ++c)
      rgb.bytes[i * 3 + c] = static_cast<std::uint8_t>(std::clamp(
          num::round_half_away(static_cast<float>(p[c]) * a + (1.0f - a) * 255.0f), 0.0f, 255.0f));
  }
  std::vector<std::uint8_t> jpeg;
  if (!io::encode_jpeg(rgb, 85, {}, jpeg)) return std::nullopt;
  // The row size of the unpacked picture at 24 bits per pixel, rounded up to 4 bytes: 150 pixels
  // are 450 bytes and give 452. The JPEG data itself is not padded this way.
  const std::uint32_t row_bytes = static_cast<std::uint32_t>((24 * tw + 31) / 32 * 4);
  Out o;
  o.u32(1);  // JPEG, RGB
  o.u32(static_cast<std::uint32_t>(tw));
  o.u32(static_cast<std::uint32_t>(th));
  o.u32(row_bytes);
  o.u32(static_cast<std::uint32_t>(row_bytes * th));
  o.u32(static_cast<std::uint32_t>(jpeg.size()));
  o.u16(24);
  o.u16(1);
  o.put(jpeg);
  return o.bytes();
}

void Out::put(std::span<const std::uint8_t> b) {
  // Moves on even when the write fails or is skipped, so positions and lengths stay consistent. A
  // caller learns of the failure from status(), not from here.
  pos_ += b.size();
  if (!file_) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return;
  }
  if (failed_) return;
  // The first error is kept, and later writes to the file are skipped because of it.
  if (auto r = file_->write(b); !r) failed_ = r.error();
}
void Out::u16(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  put(b);
}
void Out::u32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  put(b);
}
// Goes out in pieces of up to 256 bytes, so a long stretch such as the merged image's row table
// needs no buffer of its own size.
void Out::zeros(std::size_t n) {
  static constexpr std::uint8_t Z[256] = {};
  while (n > 0) {
    const std::size_t k = std::min<std::size_t>(n, sizeof Z);
    put(std::span(Z, k));
    n -= k;
  }
}
// Overwrites bytes already written and leaves the position alone. In memory the whole range must
// exist, for nothing is grown here.
void Out::patch(std::uint64_t at, std::span<const std::uint8_t> b) {
  if (!file_) {
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  if (failed_) return;
  if (auto r = file_->write_at(at, b); !r) failed_ = r.error();
}
void Out::patch_u32(std::uint64_t at, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  patch(at, b);
}
void Out::patch_u16(std::uint64_t at, std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  patch(at, b);
}
// True when all of `length` was copied, false when the source ended early, an error when reading
// or writing failed. In memory a short or failed copy is taken back; in a file the bytes copied so
// far stay and are counted in the position.
std::expected<bool, FileError> Out::copy_from(int fd, std::uint64_t offset, std::uint64_t length) {
  if (auto s = status(); !s) return std::unexpected(s.error());
  if (!file_) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + length);
    std::uint64_t got = 0;
    while (got < length) {
      const ssize_t n =
          ::pread(fd, bytes_.data() + at + got, length - got, static_cast<off_t>(offset + got));
      // Interrupted by a signal before any byte was read: try again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved first, since the calls that follow may change errno.
        const int err = errno;
        bytes_.resize(at);
        if (n == 0) return false;
        return std::unexpected(FileError{std::strerror(err), FileErrorKind::Read});
      }
      got += static_cast<std::uint64_t>(n);
    }
    pos_ += length;
    return true;
  }
  auto got = file_->copy_from(fd, offset, length);
  if (!got) {
    // Kept like a failed write, so later writes are skipped and status() reports it too.
    failed_ = got.error();
    return std::unexpected(got.error());
  }
  pos_ += *got;
  return *got == length;
}
std::expected<void, FileError> Out::status() const {
  if (failed_) return std::unexpected(*failed_);
  return {};
}

std::string_view blend_key(document::BlendMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  // A value outside the table is written as "norm" rather than read past the end.
  return i < BLEND_KEYS.size() ? BLEND_KEYS[i] : BLEND_KEYS[0];
}

// PackBits: a header of 0 to 127 announces that many bytes plus one as they are, a negative one
// announces a repeated byte. AA AA AA BB CC becomes FE AA 01 BB CC.
std::vector<std::uint8_t> pack_bits(std::span<const std::uint8_t> row) {
  std::vector<std::uint8_t> out;
  const std::size_t n = row.size();
  std::size_t i = 0;
  // Runs stop at 128, whose header is -127. The value -128, which means nothing to a decoder,
  // therefore never appears.
  auto run_at = [&](std::size_t at) {
    std::size_t r = 1;
    while (at + r < n && r < 128 && row[at + r] == row[at]) ++r;
    return r;
  };
  while (i < n) {
    const std::size_t run = run_at(i);
    // Two equal bytes are left to the literal: as a run they would take two bytes as well, and a
    // literal cut there needs another header.
    if (run >= 3) {
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    // A literal ends where three equal bytes begin, after 128 bytes, or at the row's end.
    std::size_t len = 0;
    // Takes at least one byte, since a run of three at i was handled above. So len - 1 cannot wrap
    // and the outer loop moves forward.
    while (i + len < n && len < 128) {
      if (i + len + 2 < n && row[i + len] == row[i + len + 1] && row[i + len] == row[i + len + 2])
        break;
      ++len;
    }
    out.push_back(static_cast<std::uint8_t>(len - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
               row.begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
  }
  return out;
}

// Returns the compression code and the data behind it: PackBits for 8 bits, zip with prediction
// for 16. `rows` is called from several threads at once and in no fixed order across bands, and it
// must fill the whole row it is given.
std::vector<std::uint8_t> compress_channel(std::uint64_t width, std::uint64_t height,
                                           bool sixteen_bit, const RowSource& rows) {
  if (width == 0 || height == 0) return {0, 0};
  Out out;
  if (!sixteen_bit) {
    out.u16(1);
    auto bands = per_band(height, [&](std::uint64_t y0, std::uint64_t y1) {
      std::vector<std::vector<std::uint8_t>> packed;
      std::vector<std::uint16_t> row(width);
      std::vector<std::uint8_t> bytes(width);
      for (std::uint64_t y = y0; y < y1; ++y) {
        rows(y, row);
        std::transform(row.begin(), row.end(), bytes.begin(), to8);
        packed.push_back(pack_bits(bytes));
      }
      return packed;
    });
    // The packed sizes of all rows stand ahead of the first row's data, which is why the bands are
    // held in memory until the last is done.
    for (const auto& band : bands)
      for (const auto& r : band) out.u16(static_cast<std::uint16_t>(r.size()));
    for (const auto& band : bands)
      for (const auto& r : band) out.put(r);
    return std::move(out.bytes());
  }

  // Zip with prediction: each band is deflated on its own so that bands run in parallel; a
  // sync flush ends every band but the last, so that together they form one stream.
  struct Band {
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::uint64_t length = 0;
  };
  // Where the last band starts: 512 for 600 rows, and 256 for exactly 512 rows, where the division
  // must not point past the end.
  const std::uint64_t last_y0 = (height - 1) / ROW_BAND * ROW_BAND;
  auto bands = per_band(height, [&](std::uint64_t y0, std::uint64_t y1) {
    Band b;
    std::vector<std::uint16_t> row(width);
    // Work buffers kept per worker thread: fresh ones for every band would be cleared and
    // faulted in page by page, which costs about as much as filling them.
    thread_local std::vector<std::uint8_t> raw, deflated;
    const std::size_t raw_size = static_cast<std::size_t>((y1 - y0) * width * 2);
    if (raw.size() < raw_size) raw.resize(raw_size);
    std::uint8_t* at = raw.data();
    for (std::uint64_t y = y0; y < y1; ++y) {
      rows(y, row);
      // Prediction starts over in each row, so its first sample is stored as it is. 1000, 1003,
      // 1001 become 1000, 3 and 65534, the last wrapping around 16 bits.
      std::uint16_t prev = 0;
      for (const std::uint16_t v : row) {
        const auto d = static_cast<std::uint16_t>(v - prev);
        prev = v;
        *at++ = static_cast<std::uint8_t>(d >> 8);
        *at++ = static_cast<std::uint8_t>(d);
      }
    }
    b.length = raw_size;
    // Taken over the bytes before compression, as the checksum at the end of a zlib stream asks
    // for.
    b.adler = adler32_z(1, raw.data(), raw_size);
    z_stream z{};
    // Level 1 with runs only: predicted samples hold few repeats longer than a run of one byte,
    // so searching for them costs time for nothing; on photos and on the noisy benchmark
    // document the runs-only stream is both smaller and more than twice as fast to make.
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE);
    // deflateBound speaks of a single finishing call; the spare bytes leave room for the empty
    // block that a sync flush appends.
    const std::size_t bound = deflateBound(&z, raw_size) + 16;
    if (deflated.size() < bound) deflated.resize(bound);
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw_size);
    z.next_out = deflated.data();
    z.avail_out = static_cast<uInt>(bound);
    // One call is enough because the output buffer holds the worst case. Finishing any band but
    // the last would mark the end of the stream there, and a decoder would ignore the bands behind
    // it.
    deflate(&z, y0 == last_y0 ? Z_FINISH : Z_SYNC_FLUSH);
    b.deflated.assign(deflated.begin(),
                      deflated.begin() + static_cast<std::ptrdiff_t>(bound - z.avail_out));
    deflateEnd(&z);
    return b;
  });
  // Around the bands stand the compression code, the two zlib header bytes and the 4-byte
  // checksum.
  std::size_t total = 2 + 2 + 4;
  for (const Band& b : bands) total += b.deflated.size();
  out.bytes().reserve(total);
  out.u16(3);
  // The bands are raw deflate data, so the zlib header is written by hand: a 32 KB window, the
  // fastest level, and 0x7801 divisible by 31 as the format demands.
  out.u8(0x78);
  out.u8(0x01);
  // 1 is the checksum of no data. Combining has to follow the order of the bands and needs each
  // band's uncompressed length.
  uLong adler = 1;
  for (const Band& b : bands) {
    out.put(b.deflated);
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
  }
  out.u32(static_cast<std::uint32_t>(adler));
  return std::move(out.bytes());
}

// Plans one record without touching any sample. Channels start out empty and get a rectangle only
// when the layer has a painted area; groups, adjustments and empty layers keep the empty ones.
LayerEntry layer_entry(const DocumentContent& doc, std::size_t index) {
  const Layer& l = doc.layers[index];
  LayerEntry e;
  e.blend = std::string(psd::blend_key(l.blend));
  // A NaN opacity is written as 0, since clamping would let it through; 0.5 comes to 127.5 and is
  // written as 128.
  e.opacity = static_cast<std::uint8_t>(
      std::round(std::clamp(std::isnan(l.opacity) ? 0.0f : l.opacity, 0.0f, 1.0f) * 255.0f));
  e.hidden = !l.visible;
  e.clipping = l.clipped;
  e.name = l.name;
  e.channels = empty_channels(doc.mode, index);
  if (const raster::Rgba16Raster* px = l.pixels()) {
    // Just the painted part of the raster is written, and the record's edges tell a reader where
    // on the canvas it belongs.
    const raster::Rect r = raster::alpha_bounds(*px);
    if (!r.empty()) {
      e.top = static_cast<std::int32_t>(r.y0);
      e.left = static_cast<std::int32_t>(r.x0);
      e.bottom = static_cast<std::int32_t>(r.y1);
      e.right = static_cast<std::int32_t>(r.x1);
      for (ChannelPlan& c : e.channels) {
        c.kind = ChannelKind::Component;
        c.top = e.top, c.left = e.left, c.bottom = e.bottom, c.right = e.right;
      }
    }
  } else if (const auto* g = std::get_if<document::Group>(&l.content)) {
    // Has to come before the section is made, which takes its copy of the key from e.blend.
    if (g->pass_through) e.blend = std::string(PASS_THROUGH_KEY);
    // Type 2 is a closed folder and type 1 an open one; the matching divider has type 3.
    e.section = Section{g->collapsed ? 2u : 1u, e.blend};
  }
  auto text_block = [&](std::string_view key, const std::string& text) {
    e.private_blocks.emplace_back(std::string(key),
                                  std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  if (const auto* a = std::get_if<adjust::Adjustments>(&l.content))
    text_block(ADJUST_KEY, adjust_block(*a));
  if (const raster::Rgba16Raster* px = l.pixels()) {
    if (l.scan) text_block(SCAN_KEY, scan_block(*l.scan, l.scan_shown));
    if (l.raw) {
      text_block(RAW_KEY, raw_block(*l.raw, doc.mode, doc.space, px->width(), px->height()));
      if (const std::vector<std::uint8_t>* file = raw_file_bytes(*l.raw))
        e.private_blocks.emplace_back(std::string(RAW_FILE_KEY), *file);
    }
  }
  if (!l.windows.empty() && l.mask) text_block(MASK_PARTS_KEY, mask_parts_block(l.windows));
  if (l.mask) {
    // Channel id -2 is the layer mask. It is appended last, and the data follows in the same place
    // because records and channel data both walk e.channels.
    ChannelPlan m{-2, ChannelKind::Mask, index, 0};
    m.bottom = static_cast<std::int32_t>(l.mask->height());
    m.right = static_cast<std::int32_t>(l.mask->width());
    e.channels.push_back(m);
    // The mask is written whole, from 0, 0 to its own size and not cropped to the layer's pixels.
    // Outside of it the default colour 255 applies, which lets the layer show.
    e.mask = LayerMaskInfo{0, 0, m.bottom, m.right, 255, !l.mask_enabled};
  }
  return e;
}

// A group needs two records: its own above its content and a divider below. With A and B inside G,
// stored as A, B, G, the result is divider, A, B, G. This relies on a group's subtree lying
// directly below it in the document's list.
std::vector<LayerEntry> layer_entries(const DocumentContent& doc) {
  const std::size_t n = doc.layers.size();
  // Each layer's subtree starts `descendants` places below it.
  std::map<std::uint64_t, std::size_t> index_of;
  // With a repeated id the first layer keeps it, for emplace does not replace an entry.
  for (std::size_t i = 0; i < n; ++i) index_of.emplace(doc.layers[i].id, i);
  std::vector<std::size_t> descendants(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<std::uint64_t> p = doc.layers[i].parent;
    // The depth limit ends the walk if parents form a cycle; an unknown parent id ends it too.
    for (std::size_t depth = 0; p && depth < n; ++depth) {
      const auto it = index_of.find(*p);
      if (it == index_of.end()) break;
      // Counts for each ancestor, not just the direct parent, so an outer group's number covers
      // the content of the groups inside it.
      ++descendants[it->second];
      p = doc.layers[it->second].parent;
    }
  }
  std::vector<LayerEntry> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The dividers of the groups whose subtrees start here, outermost (highest) first.
    for (std::size_t g = n; g-- > i;)
      if (doc.layers[g].is_group() && descendants[g] <= g && g - descendants[g] == i) {
        // A divider is a layer record with empty channels. The index g is carried in the plan, but
        // an Empty channel never reads its layer.
        LayerEntry d;
        d.channels = empty_channels(doc.mode, g);
        d.name = "</Layer group>";
        d.section = Section{3, "norm"};
        out.push_back(std::move(d));
      }
    out.push_back(layer_entry(doc, i));
  }
  return out;
}

namespace {

// What a planned channel's samples are made from; nothing for a channel without samples taken
// from a plane (those are cheap to write again).
std::optional<ChannelExtent> source_of(const DocumentContent& doc, const ChannelPlan& c) {
  if (c.kind == ChannelKind::Empty) return std::nullopt;
  const Layer& layer = doc.layers[c.layer];
  ChannelExtent e;
  e.kind = c.kind;
  e.component = c.component;
  e.top = c.top, e.left = c.left, e.bottom = c.bottom, e.right = c.right;
  if (c.kind == ChannelKind::Mask) {
    if (!layer.mask) return std::nullopt;
    e.width = layer.mask->width(), e.height = layer.mask->height();
    // The tile handles stand for the content: same_source compares them instead of samples.
    e.mask_tiles = layer.mask->tile_handles();
    return e;
  }
  const raster::Rgba16Raster* px = layer.pixels();
  if (!px || c.right <= c.left || c.bottom <= c.top) return std::nullopt;
  const raster::Rgba16Raster* src =
      c.component == 4 ? (layer.k_plane ? &*layer.k_plane : nullptr) : px;
  // A missing K plane is a constant row of 65535, with no tiles to compare, so it is compressed
  // again at each save.
  if (!src) return std::nullopt;
  e.width = src->width(), e.height = src->height();
  e.pixel_tiles = src->tile_handles();
  return e;
}

// Same source plane (by tile identity, slot by slot), same part of it.
bool same_source(const ChannelExtent& a, const ChannelExtent& b) {
  // The rectangle counts as well: painting one pixel outside the old bounds moves the edges, and
  // then the layer's channels are compressed anew even where their tiles are the same.
  return a.kind == b.kind && a.width == b.width && a.height == b.height &&
         a.component == b.component && a.top == b.top && a.left == b.left && a.bottom == b.bottom &&
         a.right == b.right && a.pixel_tiles == b.pixel_tiles && a.mask_tiles == b.mask_tiles;
}

// Appends `length` bytes at `offset` of the previous file to out.
std::expected<void, FileError> copy_previous(int fd, std::uint64_t offset, std::uint32_t length,
                                             Out& out) {
  // Reached when an extent matched but the previous file is not open; the save fails here instead
  // of leaving a hole.
  if (fd < 0) return std::unexpected(FileError{"no file to copy from", io::FileErrorKind::Write});
  auto whole = out.copy_from(fd, offset, length);
  if (!whole) return std::unexpected(whole.error());
  if (!*whole)
    return std::unexpected(FileError{"the copy before was cut short", io::FileErrorKind::Corrupt});
  return {};
}

// One channel ready to be written: its bytes, or the previous file's extent to copy.
struct Prepared {
  std::vector<std::uint8_t> bytes;
  // Points into previous->saved->extents, so that list must stay unchanged until the layers are
  // written. `saved` must therefore be another object, as its own list grows meanwhile.
  const ChannelExtent* copy = nullptr;
  std::optional<ChannelExtent> source;
};

}  // namespace

// Writes the layer count, all records, and then the channel data of all layers in the same order.
// The returned length includes the padding at the end but not the length field before it, which is
// the caller's to patch.
std::expected<std::uint64_t, FileError> write_layer_info(const DocumentContent& doc,
                                                         bool sixteen_bit, bool merged_alpha,
                                                         Out& out, const PreviousFile* previous,
                                                         SavedChannels* saved) {
  const std::vector<LayerEntry> entries = layer_entries(doc);
  // Counts records, not layers: each divider takes one too.
  if (entries.size() > MAX_LAYER_RECORDS)
    return std::unexpected(too_large(fmt::format("{} layer records", entries.size())));
  const std::uint64_t start = out.pos();
  const auto count = static_cast<std::int16_t>(entries.size());
  // The records are small: built in memory and written at once; their channel length fields
  // are filled in in the file once the channels are written.
  Out records;
  // A negative count says that the merged image's first extra channel is its transparency: five
  // records are written as -5.
  records.i16(merged_alpha ? static_cast<std::int16_t>(-count) : count);
  std::vector<std::uint64_t> length_fields;
  for (const LayerEntry& e : entries) write_record(e, records, length_fields);
  out.put(records.bytes());
  // The fields were noted relative to the records buffer, which has just been placed at `start`.
  for (std::uint64_t& f : length_fields) f += start;

  auto prepare = [&](const LayerEntry& e) {
    return job::parallel_map(e.channels.size(), [&](std::size_t c) {
      Prepared p;
      // The source is worked out when there is a save to compare with or one to record for; a
      // plain export skips it.
      if (saved || previous) p.source = source_of(doc, e.channels[c]);
      // An unchanged channel keeps the bytes it was given at the previous save.
      if (p.source && previous && previous->saved)
        for (const ChannelExtent& x : previous->saved->extents)
          if (same_source(x, *p.source)) {
            p.copy = &x;
            return p;
          }
      p.bytes = channel_bytes(doc, e.channels[c], sixteen_bit);
      return p;
    });
  };
  std::size_t field = 0;
  auto write = [&](std::vector<Prepared>& prepared) -> std::expected<void, FileError> {
    for (Prepared& p : prepared) {
      const std::uint64_t at = out.pos();
      if (p.copy) {
        if (auto r = copy_previous(previous->fd, p.copy->offset, p.copy->length, out); !r)
          return std::unexpected(r.error());
        if (saved) ++saved->reused;
      } else {
        // The length field has 32 bits, so a larger channel is refused before a byte of it is
        // written.
        if (p.bytes.size() > 0xFFFFFFFFull)
          return std::unexpected(too_large("a layer channel over 4 GB"));
        out.put(p.bytes);
      }
      // Includes the two bytes of the compression code, since `at` was taken ahead of them.
      const auto length = static_cast<std::uint32_t>(out.pos() - at);
      // `field` runs on across layers and relies on the channels being written in the order in
      // which write_record listed them.
      out.patch_u32(length_fields[field++], length);
      if (auto st = out.status(); !st) return std::unexpected(st.error());
      // Copied channels are recorded as well, with their place in the new file, so that the next
      // save can reuse them from there.
      if (saved && p.source) {
        p.source->offset = at;
        p.source->length = length;
        saved->extents.push_back(std::move(*p.source));
      }
      std::vector<std::uint8_t>().swap(p.bytes);  // written: no need to hold it longer
    }
    return {};
  };
  // The next layer's channels are compressed while this layer's are written, so that the
  // file's writes overlap the compression instead of waiting for it.
  std::vector<Prepared> current;
  if (!entries.empty()) {
    // check_cancelled gives false once the job has been cancelled.
    if (!job::check_cancelled()) return std::unexpected(cancelled());
    current = prepare(entries[0]);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<Prepared> next;
    std::expected<void, FileError> written;
    const bool more = i + 1 < entries.size() && job::check_cancelled();
    if (i + 1 < entries.size() && !more) return std::unexpected(cancelled());
    // The two sides share no changing state: writing touches the output, `field`, `saved` and
    // `current`, while preparing fills `next`. At most two layers' compressed channels are in
    // memory at a time.
    job::parallel_pair([&] { written = write(current); },
                       [&] {
                         if (more) next = prepare(entries[i + 1]);
                       });
    if (!written) return std::unexpected(written.error());
    current = std::move(next);
  }
  pad_to(out, start, 4);
  const std::uint64_t length = out.pos() - start;
  // This limit is 1,024 bytes below 2^32, more than the 20 bytes at most that the section's own
  // fields add around the layer info.
  if (length >= 4294966272ull) return std::unexpected(too_large("layer data over 4 GB"));
  return length;
}

// Without a composite the merged image is a one-colour matte next to the document's own channels;
// with one it is the real picture over the matte. An error can leave `out` partly written, so the
// caller must not use the result then.
std::expected<void, FileError> write_document(const DocumentContent& doc,
                                              const raster::RgbaRaster* composite,
                                              const raster::RgbaRaster* k_plane, bool sixteen_bit,
                                              Out& out, const PreviousFile* previous,
                                              SavedChannels* saved) {
  // The recorded extents are bytes of this depth, and same_source does not compare depths, so the
  // depth has to be kept with them.
  if (saved) saved->sixteen_bit = sixteen_bit;
  if (doc.width > MAX_SIDE || doc.height > MAX_SIDE)
    return std::unexpected(
        too_large(fmt::format("{}\u00d7{} px (PSD allows {})", doc.width, doc.height, MAX_SIDE)));
  // Three places must agree on this: the header's channel count, the sign of the layer count and
  // the extra plane in the merged image.
  const bool merged_alpha = composite && raster::has_transparency(*composite);
  const std::size_t colours = colour_channels(doc.mode);
  // CMYK with merged transparency and two channels of its own comes to 4 + 2 + 1 = 7.
  const std::size_t channels = colours + doc.channels.size() + (merged_alpha ? 1 : 0);
  if (channels > MAX_CHANNELS)
    return std::unexpected(too_large(fmt::format("{} channels (PSD allows 56)", channels)));

  // The header and the resources are small: built in memory, then written at once.
  Out head;
  head.put("8BPS");
  head.u16(1);
  head.zeros(6);
  head.u16(static_cast<std::uint16_t>(channels));
  head.u32(static_cast<std::uint32_t>(doc.height));
  head.u32(static_cast<std::uint32_t>(doc.width));
  head.u16(sixteen_bit ? 16 : 8);
  head.u16(mode_info(doc.mode).header_mode);
  head.u32(0);  // colour mode data

  const std::uint64_t resources_at = head.pos();
  head.u32(0);
  write_resources(doc, composite, k_plane, head);
  head.patch_u32(resources_at, static_cast<std::uint32_t>(head.pos() - resources_at - 4));
  out.put(head.bytes());

  const std::uint64_t section_at = out.pos();
  out.u32(0);
  if (!sixteen_bit) {
    const std::uint64_t info_at = out.pos();
    out.u32(0);
    const auto len = write_layer_info(doc, false, merged_alpha, out, previous, saved);
    if (!len) return std::unexpected(len.error());
    out.patch_u32(info_at, static_cast<std::uint32_t>(*len));
    out.u32(0);  // global layer mask info
  } else {
    // In a 16-bit file the usual place of the layer info stays empty: these are its length and
    // that of the global mask. The same data follows in an Lr16 block.
    out.u32(0);
    out.u32(0);
    out.put("8BIMLr16");
    const std::uint64_t info_at = out.pos();
    out.u32(0);
    const auto len = write_layer_info(doc, true, merged_alpha, out, previous, saved);
    if (!len) return std::unexpected(len.error());
    out.patch_u32(info_at, static_cast<std::uint32_t>(*len));
  }
  const std::uint64_t section_len = out.pos() - section_at - 4;
  if (section_len > 0xFFFFFFFFull) return std::unexpected(too_large("layer data over 4 GB"));
  out.patch_u32(section_at, static_cast<std::uint32_t>(section_len));

  // Merged image: the colour channels, the merged transparency, the extra channels.
  const std::uint64_t w = doc.width, h = doc.height;
  // A 16-bit picture is written without compression; the 8-bit one and the matte use PackBits.
  const bool raw = sixteen_bit && composite;
  out.u16(raw ? 0 : 1);
  const std::uint64_t table_at = out.pos();
  // Holds the place of the row table, two bytes for each row of each channel, as the packed sizes
  // are known only after packing.
  if (!raw) out.zeros(static_cast<std::size_t>(h * channels * 2));

  // Row values of merged channel `c` as 16-bit samples.
  auto merged_row = [&](std::size_t c, std::uint64_t y, std::span<std::uint16_t> row) {
    // In RGB with transparency, c = 3 is the transparency and c = 4 is doc.channels[0]. Without it
    // c = 3 is already doc.channels[0].
    if (c >= colours + (merged_alpha ? 1 : 0)) {
      raster::read_row(doc.channels[c - colours - (merged_alpha ? 1 : 0)].coverage, y, row);
      return;
    }
    const bool lab_ab = doc.mode == document::MODE_LAB && (c == 1 || c == 2);
    // White in most modes. In Lab the two colour axes are neutral in the middle, at 128 of 255; at
    // 1.0 the matte would be tinted.
    const float matte = lab_ab ? 128.0f / 255.0f : 1.0f;
    if (!composite) {
      std::fill(row.begin(), row.end(), from_float(matte));
      return;
    }
    std::vector<raster::Rgba> line(row.size()), k(row.size());
    raster::read_row(*composite, y, std::span<raster::Rgba>(line));
    const bool is_k = doc.mode == document::MODE_CMYK && c == 3;
    if (is_k && k_plane) raster::read_row(*k_plane, y, std::span<raster::Rgba>(k));
    for (std::size_t x = 0; x < row.size(); ++x) {
      const float a = line[x][3];
      if (c == colours) {
        row[x] = from_float(a);
      } else if (is_k) {
        row[x] = from_float(k_plane ? (1 - a) + k[x][0] * a : 1.0f);
      } else {
        // Mixed with the matte by alpha: a 0 at alpha 0.25 over a matte of 1.0 gives 0.75.
        row[x] = from_float((1 - a) * matte + line[x][c] * a);
      }
    }
  };

  std::vector<std::uint16_t> row(w);
  for (std::size_t c = 0; c < channels; ++c) {
    if (!job::check_cancelled()) return std::unexpected(cancelled());
    auto bytes_of = [&](std::span<const std::uint16_t> r) {
      std::vector<std::uint8_t> b;
      if (sixteen_bit) {
        for (const auto v : r)
          b.push_back(static_cast<std::uint8_t>(v >> 8)), b.push_back(static_cast<std::uint8_t>(v));
      } else {
        std::transform(r.begin(), r.end(), std::back_inserter(b), to8);
      }
      return b;
    };
    if (raw) {
      auto bands = per_band(h, [&](std::uint64_t y0, std::uint64_t y1) {
        std::vector<std::uint8_t> b;
        std::vector<std::uint16_t> r(w);
        for (std::uint64_t y = y0; y < y1; ++y) {
          merged_row(c, y, r);
          const auto one = bytes_of(r);
          b.insert(b.end(), one.begin(), one.end());
        }
        return b;
      });
      for (const auto& b : bands) out.put(b);
      continue;
    }
    std::vector<std::vector<std::uint8_t>> packed;
    // The document's own channels differ from row to row even without a composite, so they take
    // the other branch.
    if (!composite && c < colours) {
      // A save's merged image is one colour: pack one row and repeat it.
      if (h > 0) merged_row(c, 0, row);
      packed.assign(static_cast<std::size_t>(h), pack_bits(bytes_of(row)));
    } else {
      for (auto& band : per_band(h, [&](std::uint64_t y0, std::uint64_t y1) {
             std::vector<std::vector<std::uint8_t>> rows;
             std::vector<std::uint16_t> r(w);
             for (std::uint64_t y = y0; y < y1; ++y) {
               merged_row(c, y, r);
               rows.push_back(pack_bits(bytes_of(r)));
             }
             return rows;
           }))
        for (auto& r : band) packed.push_back(std::move(r));
    }
    // This channel's part of the row table, filled in at once.
    Out counts;
    for (std::uint64_t y = 0; y < h; ++y) {
      counts.u16(static_cast<std::uint16_t>(packed[y].size()));
      out.put(packed[y]);
    }
    // Channel c starts c x h entries into the table: with 100 rows, channel 2 is 400 bytes in.
    out.patch(table_at + c * h * 2, counts.bytes());
    if (auto st = out.status(); !st) return st;
  }
  // The uncompressed path does not look at the status in its loop, so a failed write there is
  // reported here.
  return out.status();
}

}  // namespace psd
