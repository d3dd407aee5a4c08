/*
 * Builds a small one-layer document from the flattened image stored at the end of a PSD.
 * read_preview walks the file's sections strictly in order, since the start of each is known only
 * once the one before it is passed, and keeps a few image resources on the way. The decoded rows
 * then go through a sink into PreviewSums, which holds running sums per preview cell instead of
 * the full image. Only after the last row do preview_rgba and preview_k_plane turn the sums into
 * pixels. Those two skip tiles once the job is cancelled, yet a document is still returned.
 */
#include "psd/preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "document/build.hpp"
#include "document/convert.hpp"
#include "job.hpp"
#include "psd/channels.hpp"
#include "psd/reader.hpp"
#include "raster/flatten.hpp"

namespace psd {

namespace {

template <class T>
using PreviewResult = std::expected<T, io::FileError>;

// Rounds halves away from zero. The negated test also sends NaN to 0, and values from 2^64 up
// saturate, because converting a float that does not fit the integer type is undefined.
std::uint64_t preview_side(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  if (r >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// The resources a preview keeps for its document: print resolution and ICC profile.
constexpr std::uint16_t PREVIEW_RES_RESOLUTION = 1005, PREVIEW_RES_ICC = 1039,
                        PREVIEW_RES_VERSION = 1057;

// What the resource section yields: the blocks to carry over, in file order, and whether the
// merged image is genuine. The flag stays true when the file has no version block or one too short
// to hold it.
struct PreviewResources {
  std::vector<document::ImageResource> kept;
  bool merged_real = true;
};

// Expects the reader at the section's length word and leaves it at the section's end, where the
// layer section begins.
PreviewResult<PreviewResources> read_preview_resources(PsdReader& r) {
  auto len = r.read_u32();
  if (!len) return std::unexpected(len.error());
  if (auto ok = r.require(*len); !ok) return std::unexpected(ok.error());
  const std::uint64_t end = r.pos() + *len;
  PreviewResources out;
  // Twelve bytes is the smallest block: signature 4, id 2, empty padded name 2, size 4. The first
  // test comes before the subtraction because a block may claim more than the section holds, and
  // the unsigned difference would then wrap.
  while (r.pos() <= end && end - r.pos() >= 12) {
    std::array<std::uint8_t, 4> sig{};
    if (auto ok = r.read_exact(sig); !ok) return std::unexpected(ok.error());
    // A foreign signature ends the walk without an error; what was collected so far is kept and
    // the seek below passes the rest.
    if (sig != std::array<std::uint8_t, 4>{'8', 'B', 'I', 'M'}) break;
    auto id = r.read_u16();
    if (!id) return std::unexpected(id.error());
    auto n = r.read_u8();
    if (!n) return std::unexpected(n.error());
    // The name is a length byte plus text, padded to an even total. With n = 4, 5 bytes follow the
    // length byte (6 in all); with n = 3, 3 follow (4 in all); an empty name still has 1 pad byte.
    if (auto ok = r.skip(*n | 1u); !ok) return std::unexpected(ok.error());
    auto size = r.read_u32();
    if (!size) return std::unexpected(size.error());
    if (*id == PREVIEW_RES_RESOLUTION || *id == PREVIEW_RES_ICC || *id == PREVIEW_RES_VERSION) {
      // Asked before the vector is sized, so that a size the reader cannot supply fails here
      // rather than in a huge allocation.
      if (auto ok = r.require(*size); !ok) return std::unexpected(ok.error());
      std::vector<std::uint8_t> data(*size);
      if (auto ok = r.read_exact(data); !ok) return std::unexpected(ok.error());
      if (*id == PREVIEW_RES_VERSION) {
        // The flag byte follows a 4-byte version number.
        if (data.size() > 4) out.merged_real = data[4] != 0;
      } else {
        out.kept.push_back({*id, std::string(), std::move(data)});
      }
    } else if (auto ok = r.skip(*size); !ok) {
      return std::unexpected(ok.error());
    }
    // Block data is padded to an even length, and the size does not count the pad byte.
    if (*size % 2 == 1)
      if (auto ok = r.skip(1); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = r.seek(end); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace

std::array<std::uint64_t, 2> preview_size(std::uint64_t w, std::uint64_t h) {
  const float s =
      std::min(static_cast<float>(PREVIEW_SIDE) / static_cast<float>(std::max(w, h)), 1.0f);
  // The floor of 1 matters for very long, thin images: 10000 x 3 scales by 0.0768, so the short
  // side is 0.23 and rounds to 0.
  return {std::max<std::uint64_t>(1, preview_side(static_cast<float>(w) * s)),
          std::max<std::uint64_t>(1, preview_side(static_cast<float>(h) * s))};
}

// Needs w and h of at least 1. The column map is worked out once so that add_row does no division
// per sample: with w = 1000 and pw = 768, columns 0 and 1 go to cell 0, column 2 to cell 1 and
// column 999 to cell 767.
PreviewSums::PreviewSums(std::uint64_t w_, std::uint64_t h_, std::uint64_t pw_, std::uint64_t ph_,
                         std::size_t channels)
    : w(w_), h(h_), pw(pw_), ph(ph_) {
  const std::size_t cells = static_cast<std::size_t>(pw * ph);
  sums.assign(channels, std::vector<double>(cells, 0.0));
  counts.assign(cells, 0);
  columns.resize(static_cast<std::size_t>(w));
  for (std::uint64_t x = 0; x < w; ++x)
    columns[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(std::min(pw - 1, x * pw / w));
}

// Several source rows can add to the same cells, so calls must not overlap, though their order is
// free. Rows or channels outside the image are ignored, and so are samples past the width.
void PreviewSums::add_row(std::size_t c, std::uint64_t y, std::span<const std::uint16_t> row) {
  if (c >= sums.size() || y >= h) return;
  const std::size_t base = static_cast<std::size_t>(std::min(ph - 1, y * ph / h) * pw);
  auto& s = sums[c];
  const std::size_t n = std::min<std::size_t>(row.size(), columns.size());
  for (std::size_t x = 0; x < n; ++x) s[base + columns[x]] += row[x] / 65535.0;
  // The channels cover the same pixels, so one count per cell serves them all. Channel 0 must
  // therefore be fed, or the means of the others are left undivided.
  if (c == 0)
    for (std::size_t x = 0; x < n; ++x) ++counts[base + columns[x]];
}

raster::RgbaRaster preview_rgba(const PreviewSums& s, bool gray) {
  raster::RgbaRaster out = raster::new_rgba(s.pw, s.ph, {0, 0, 0, 1});
  const std::size_t read = s.sums.size();
  // Each slot builds and stores a tile of its own while the sums are only read, so the slots need
  // no locking.
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    raster::TileWriter<raster::Rgba> tile(raster::Rgba{0, 0, 0, 1});
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    for (std::uint64_t y = y0; y < std::min(y0 + raster::TILE, s.ph); ++y)
      for (std::uint64_t x = x0; x < std::min(x0 + raster::TILE, s.pw); ++x) {
        const std::size_t i = static_cast<std::size_t>(y * s.pw + x);
        const double c = std::max<std::uint32_t>(s.counts[i], 1);
        const auto mean = [&](std::size_t ch) { return static_cast<float>(s.sums[ch][i] / c); };
        raster::Rgba p{0, 0, 0, 1};
        // CMYK arrives here with up to four channels, of which the first three become the colour;
        // the fourth is left to preview_k_plane.
        if (gray || read == 1) {
          p[0] = p[1] = p[2] = mean(0);
        } else if (read == 2) {
          p[0] = mean(0);
          p[1] = p[2] = mean(1);
        } else if (read >= 3) {
          p = {mean(0), mean(1), mean(2), 1};
        }
        tile[raster::RgbaRaster::index_in_tile(x - x0, y - y0)] = p;
      }
    out.set_tile(slot, std::move(tile));
  });
  return out;
}

raster::Rgba16Raster preview_k_plane(const PreviewSums& s) {
  raster::Rgba16Raster out = raster::new_rgba16(s.pw, s.ph, {65535, 65535, 65535, 65535});
  // Without this the size() - 1 below would wrap round.
  if (s.sums.empty()) return out;
  const std::size_t m = std::min<std::size_t>(s.sums.size() - 1, 3);
  job::parallel_for(out.slot_count(), [&](std::size_t slot) {
    if (job::cancelled()) return;
    raster::TileWriter<raster::Rgba16> tile(raster::Rgba16{65535, 65535, 65535, 65535});
    const std::uint64_t x0 = out.slot_x0(slot), y0 = out.slot_y0(slot);
    for (std::uint64_t y = y0; y < std::min(y0 + raster::TILE, s.ph); ++y)
      for (std::uint64_t x = x0; x < std::min(x0 + raster::TILE, s.pw); ++x) {
        const std::size_t i = static_cast<std::size_t>(y * s.pw + x);
        const double mean = s.sums[m][i] / std::max<std::uint32_t>(s.counts[i], 1);
        // Clamped before the cast so that the value fits 16 bits; a mean of 0.5 gives 32767.5 +
        // 0.5 = 32768.
        const auto k = static_cast<std::uint16_t>(std::clamp(mean, 0.0, 1.0) * 65535.0 + 0.5);
        tile[raster::Rgba16Raster::index_in_tile(x - x0, y - y0)] = {k, k, k, 65535};
      }
    out.set_tile(slot, std::move(tile));
  });
  return out;
}

std::expected<document::DocumentContent, io::FileError> read_preview(
    const std::filesystem::path& path) {
  auto opened = open_reader(path);
  if (!opened) return std::unexpected(opened.error());
  PsdReader& r = *opened;
  std::array<std::uint8_t, 4> sig{};
  if (auto ok = r.read_exact(sig); !ok) return std::unexpected(ok.error());
  if (sig != std::array<std::uint8_t, 4>{'8', 'B', 'P', 'S'})
    return std::unexpected(corrupt("not a PSD"));
  auto version = r.read_u16();
  if (!version) return std::unexpected(version.error());
  if (*version != 1) return std::unexpected(unsupported("PSB (large document)"));
  if (auto ok = r.skip(6); !ok) return std::unexpected(ok.error());
  auto channels = r.read_u16();
  auto height = channels ? r.read_u32() : std::expected<std::uint32_t, io::FileError>(0);
  auto width = height ? r.read_u32() : std::expected<std::uint32_t, io::FileError>(0);
  auto depth = width ? r.read_u16() : std::expected<std::uint16_t, io::FileError>(0);
  auto mode = depth ? r.read_u16() : std::expected<std::uint16_t, io::FileError>(0);
  if (!channels) return std::unexpected(channels.error());
  if (!height) return std::unexpected(height.error());
  if (!width) return std::unexpected(width.error());
  if (!depth) return std::unexpected(depth.error());
  if (!mode) return std::unexpected(mode.error());
  std::uint8_t doc_mode = document::MODE_RGB;
  std::size_t colours = 3;
  // Sets how many leading channels carry colour; RGB and Lab keep the default of 3.
  switch (*mode) {
    case 1:
      doc_mode = document::MODE_GRAY;
      colours = 1;
      break;
    case 3:
      break;
    case 4:
      doc_mode = document::MODE_CMYK;
      colours = 4;
      break;
    case 9:
      doc_mode = document::MODE_LAB;
      break;
    default:
      return std::unexpected(unsupported(fmt::format("color mode {}", *mode)));
  }
  const std::uint64_t w = *width, h = *height;
  // Sides of at least 1 keep the cell divisions valid, and the upper limits keep the byte count at
  // 30000 * 30000 * 56 * 2, about 1.0e11, which needs the 64-bit arithmetic used below.
  if ((*depth != 8 && *depth != 16) || *channels < 1 || *channels > 56 || w < 1 || w > 30000 ||
      h < 1 || h > 30000)
    return std::unexpected(unsupported("depth or size"));
  const bool sixteen = *depth == 16;

  auto mode_data = r.read_u32();
  if (!mode_data) return std::unexpected(mode_data.error());
  if (auto ok = r.skip(*mode_data); !ok) return std::unexpected(ok.error());
  auto resources = read_preview_resources(r);
  if (!resources) return std::unexpected(resources.error());
  if (!resources->merged_real) return std::unexpected(unsupported("merged image not real"));
  auto layers = r.read_u32();
  if (!layers) return std::unexpected(layers.error());
  if (auto ok = r.skip(*layers); !ok) return std::unexpected(ok.error());

  const auto [pw, ph] = preview_size(w, h);
  // An RGB file with 5 channels has 3 read; one with a single channel has 1, which preview_rgba
  // then shows as gray.
  const std::size_t read = std::min<std::size_t>(*channels, colours);
  PreviewSums sums(w, h, pw, ph, read);
  auto compression = r.read_u16();
  if (!compression) return std::unexpected(compression.error());
  const std::uint64_t row_bytes = w * (sixteen ? 2 : 1);
  // Counts the channels that are not read too, because the file has to hold them as well.
  const std::uint64_t all = std::uint64_t{*channels} * row_bytes * h;
  const auto sink_of = [&](std::size_t c) -> RowSink {
    return [&sums, c](std::uint64_t y, std::span<const std::uint16_t> row) {
      sums.add_row(c, y, row);
    };
  };
  switch (*compression) {
    // Raw planes lie one after another, so decoding stops after the last colour plane and the rest
    // stays unread.
    case 0:
      if (auto ok = r.require(all); !ok) return std::unexpected(ok.error());
      for (std::size_t c = 0; c < read; ++c)
        if (auto ok = decode_rows(r, 0, w, h, sixteen, row_bytes * h, {}, sink_of(c)); !ok)
          return std::unexpected(ok.error());
      break;
    case 1: {
      // The table has one count per row for every channel and stands before all the plane data, so
      // it is read whole even when few planes are wanted.
      if (auto ok = r.require(2ull * *channels * h); !ok) return std::unexpected(ok.error());
      std::vector<std::uint16_t> counts(static_cast<std::size_t>(*channels * h));
      std::uint64_t total = 0;
      for (auto& n : counts) {
        auto v = r.read_u16();
        if (!v) return std::unexpected(v.error());
        n = *v;
        total += n;
      }
      // Two PackBits bytes yield at most 128, so a row of 1000 bytes needs at least 8 pairs, 16
      // bytes.
      if (total < 2ull * *channels * h * ((row_bytes + 127) / 128))
        return std::unexpected(corrupt("merged image too short for its size"));
      if (auto ok = r.require(total); !ok) return std::unexpected(ok.error());
      for (std::size_t c = 0; c < read; ++c) {
        const auto plane =
            std::span(counts).subspan(static_cast<std::size_t>(c * h), static_cast<std::size_t>(h));
        std::uint64_t stored = 0;
        for (const auto n : plane) stored += n;
        if (auto ok = decode_rows(r, 1, w, h, sixteen, stored, plane, sink_of(c)); !ok)
          return std::unexpected(ok.error());
      }
      break;
    }
    case 2:
    case 3: {
      const std::uint64_t rest = r.remaining();
      // The division guards the product against overflow. 6000 x 4000 in three 8-bit channels is
      // 72000000 bytes, so fewer than 69768 stored bytes are refused.
      if (rest <= UINT64_MAX / MAX_EXPANSION && rest * MAX_EXPANSION < all)
        return std::unexpected(corrupt("merged image too short for its size"));
      // One deflate stream over the rest of the file holds the planes one after another.
      const RowSink sink = [&sums, h](std::uint64_t y, std::span<const std::uint16_t> row) {
        // The planes are decoded as one image of h * read rows: with h = 100, row 250 is row 50 of
        // channel 2.
        sums.add_row(static_cast<std::size_t>(y / h), y % h, row);
      };
      if (auto ok = decode_rows(r, *compression, w, h * read, sixteen, rest, {}, sink); !ok)
        return std::unexpected(ok.error());
      break;
    }
    default:
      return std::unexpected(unsupported(fmt::format("image compression {}", *compression)));
  }

  document::DocumentContent doc = document::from_single_layer(
      raster::to_rgba16(preview_rgba(sums, doc_mode == document::MODE_GRAY)), "Background");
  // Only when the black channel was really read; with fewer channels the layer gets no K plane.
  if (doc_mode == document::MODE_CMYK && read > 3)
    doc.layers.front().k_plane = preview_k_plane(sums);
  doc.resources =
      std::make_shared<const std::vector<document::ImageResource>>(std::move(resources->kept));
  // The profile calls below are given nothing but the document, so its resources and mode are set
  // first. CMYK and Lab adopt no profile here, but a stored one stays among the resources.
  doc.mode = doc_mode;
  if (doc_mode == document::MODE_RGB)
    (void)document::adopt_embedded_rgb_profile(doc);  // an unusable profile is only dropped
  else if (doc_mode == document::MODE_GRAY)
    document::adopt_embedded_gray_profile(doc);
  return doc;
}

}  // namespace psd
