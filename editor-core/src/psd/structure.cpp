#include "psd/structure.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "document/convert.hpp"
#include "num.hpp"
#include "psd/channels.hpp"
#include "psd/write.hpp"
#include "raster/inplace.hpp"

namespace psd {

namespace {

using document::DocumentContent;
using io::FileError;

template <class T>
using Result = std::expected<T, FileError>;

// Spot colour channels named by resource 1007 (14-byte entries) or 1077 (a version, then 13-byte
// entries): the entries whose kind byte (offset 12) is 2.
std::uint64_t spot_channel_count(std::uint16_t id, std::span<const std::uint8_t> d) {
  std::uint64_t n = 0;
  if (id == 1007) {
    for (std::size_t at = 0; at + 14 <= d.size(); at += 14) n += d[at + 12] == 2 ? 1 : 0;
  } else if (id == 1077 && d.size() >= 4) {
    for (std::size_t at = 4; at + 13 <= d.size(); at += 13) n += d[at + 12] == 2 ? 1 : 0;
  }
  return n;
}

bool dropped_resource(std::uint16_t id) {
  static constexpr std::uint16_t IDS[] = {1006, 1007, 1024, 1025, 1026, 1033, 1036, 1041,
                                          1043, 1044, 1045, 1053, 1057, 1067, 1068, 1069,
                                          1072, 1073, 1076, 1077, 1078, 1088, 2999, 3000};
  return std::find(std::begin(IDS), std::end(IDS), id) != std::end(IDS);
}

}  // namespace

Result<Header> read_header(PsdReader& r) {
  std::uint8_t head[26];
  if (auto ok = r.read_exact(head); !ok) return std::unexpected(ok.error());
  if (std::memcmp(head, "8BPS", 4) != 0)
    return std::unexpected(unsupported(std::string(NOT_A_PSD)));
  auto be16 = [&](int at) { return static_cast<std::uint16_t>(head[at] << 8 | head[at + 1]); };
  auto be32 = [&](int at) { return std::uint32_t{be16(at)} << 16 | be16(at + 2); };
  if (be16(4) != 1) return std::unexpected(unsupported("PSB (large document)"));
  // Depth and colour mode come first: a file this reader can't take is told so, whatever else
  // its header holds.
  const std::uint16_t channels = be16(12);
  Frame f;
  f.height = be32(14);
  f.width = be32(18);
  const std::uint16_t depth = be16(22);
  if (depth != 8 && depth != 16) return std::unexpected(unsupported(fmt::format("{} bits", depth)));
  f.sixteen = depth == 16;
  switch (be16(24)) {
    case 1:
      f.mode = document::MODE_GRAY;
      break;
    case 3:
      f.mode = document::MODE_RGB;
      break;
    case 4:
      f.mode = document::MODE_CMYK;
      break;
    case 9:
      f.mode = document::MODE_LAB;
      break;
    default:
      return std::unexpected(unsupported(fmt::format("color mode {}", be16(24))));
  }
  if (f.width < 1 || f.width > MAX_SIDE || f.height < 1 || f.height > MAX_SIDE)
    return std::unexpected(corrupt("size"));
  if (channels < 1 || channels > MAX_CHANNELS) return std::unexpected(corrupt("channels"));
  if (r.length() < f.width * f.height * channels * (depth / 8) / MAX_EXPANSION)
    return std::unexpected(corrupt("file too short for its size"));
  return Header{f, channels};
}

Result<void> skip_mode_data(PsdReader& r) {
  auto mode_data = r.read_u32();
  if (!mode_data) return std::unexpected(mode_data.error());
  if (auto ok = r.skip(*mode_data); !ok) return std::unexpected(ok.error());
  return {};
}

Result<Resources> read_resources(PsdReader& r, PsdWarnings& warnings) {
  auto len = r.read_u32();
  if (!len) return std::unexpected(len.error());
  if (auto ok = r.require(*len); !ok) return std::unexpected(ok.error());
  const std::uint64_t end = r.pos() + *len;
  Resources out;
  while (r.pos() <= end && end - r.pos() >= 12) {
    auto sig = read_key(r);
    if (!sig) return std::unexpected(sig.error());
    if (*sig != "8BIM") break;
    auto id = r.read_u16();
    if (!id) return std::unexpected(id.error());
    auto name_len = r.read_u8();
    if (!name_len) return std::unexpected(name_len.error());
    std::vector<std::uint8_t> name(*name_len);
    if (auto ok = r.read_exact(name); !ok) return std::unexpected(ok.error());
    if ((1u + *name_len) % 2 != 0)
      if (auto ok = r.skip(1); !ok) return std::unexpected(ok.error());
    auto size = r.read_u32();
    if (!size) return std::unexpected(size.error());
    // Data said to run past the section is read as far as the file holds it; the section's own
    // length still says where the next part starts.
    if (auto ok = r.require(*size); !ok) return std::unexpected(ok.error());
    std::vector<std::uint8_t> data(*size);
    if (auto ok = r.read_exact(data); !ok) return std::unexpected(ok.error());
    if (*size % 2 != 0 && r.pos() < end)
      if (auto ok = r.skip(1); !ok) return std::unexpected(ok.error());
    if (dropped_resource(*id))
      warnings.counts[W_SPOT] = std::max(warnings.counts[W_SPOT], spot_channel_count(*id, data));
    if (*id == 1065 || *id == 1075) {
      ++warnings.counts[W_RESOURCES];
      continue;
    }
    if (*id >= 2000 && *id <= 2997) {
      ++warnings.counts[W_PATHS];
      continue;
    }
    switch (*id) {
      case document::ICC_RESOURCE:
        out.icc = std::move(data);
        break;
      case 1006:
        for (std::size_t i = 0; i < data.size();) {
          const std::size_t n = std::min<std::size_t>(data[i], data.size() - i - 1);
          out.pascal_names.push_back(latin1_to_utf8(std::span(data).subspan(i + 1, n)));
          i += 1 + n;
        }
        break;
      case 1045:
        for (std::size_t i = 0; i + 4 <= data.size();) {
          const std::uint64_t c = std::uint64_t{data[i]} << 24 | std::uint64_t{data[i + 1]} << 16 |
                                  std::uint64_t{data[i + 2]} << 8 | data[i + 3];
          const auto rest = std::span(data).subspan(i + 4);
          out.unicode_names.push_back(trim_nuls(utf16_to_utf8(utf16_units(rest, c))));
          if (c > (data.size() - i - 4) / 2) break;
          i += 4 + 2 * static_cast<std::size_t>(c);
        }
        break;
      default:
        if (!dropped_resource(*id))
          out.kept.push_back({*id, latin1_to_utf8(name), std::move(data)});
    }
  }
  if (auto ok = r.seek(end); !ok) return std::unexpected(ok.error());
  return out;
}

std::uint64_t import_estimate(const Header& h, bool merged_alpha, bool layered) {
  const Frame& f = h.frame;
  const std::uint64_t pixels = f.width * f.height;
  const std::uint64_t colours = colour_planes(f.mode);
  const std::uint64_t channels = h.channels;
  if (!layered) {
    const std::uint64_t extra = channels > colours ? channels - colours : 0;
    const std::uint64_t per_pixel =
        channels * (f.sixteen ? 2 : 1) + (f.mode == document::MODE_CMYK ? 16 : 0) + extra * 4 + 16;
    return per_pixel * pixels;
  }
  // Of a layered file only the document's channels come from the merged image.
  const std::uint64_t used = colours + (merged_alpha && channels > colours ? 1 : 0);
  return (f.sixteen ? 6 : 5) * pixels * (channels > used ? channels - used : 0);
}

std::size_t colour_planes(std::uint8_t mode) {
  switch (mode) {
    case document::MODE_GRAY:
      return 1;
    case document::MODE_CMYK:
      return 4;
    default:
      return 3;
  }
}

Result<bool> read_layer_section(PsdReader& r, const std::vector<document::Layer>& layers,
                                const LayerInfoReader& read_info) {
  // Layer and mask information: the 8-bit layer info, the global mask, then tagged blocks (the
  // 16-bit layer info lives in "Lr16").
  auto section = r.read_u32();
  if (!section) return std::unexpected(section.error());
  if (auto ok = r.require(*section); !ok) return std::unexpected(ok.error());
  const std::uint64_t section_end = r.pos() + *section;
  bool merged_alpha = false;
  if (*section >= 4) {
    auto info = r.read_u32();
    if (!info) return std::unexpected(info.error());
    const std::uint64_t info_end = r.pos() + *info;
    if (*info >= 2) {
      auto a = read_info(r);
      if (!a) return std::unexpected(a.error());
      merged_alpha = *a;
    }
    // Where the layer info's length says, whatever its records and channel data took; a length
    // said to run past the section (another writer's slip) leaves nothing else in it to read.
    if (auto ok = r.seek(std::min(info_end, section_end)); !ok) return std::unexpected(ok.error());
    if (r.pos() <= section_end && section_end - r.pos() >= 4) {
      auto global = r.read_u32();
      if (!global) return std::unexpected(global.error());
      // A global mask said to run past its section is cut to the section, as other programs'
      // files sometimes need.
      if (auto ok = r.skip(std::min<std::uint64_t>(*global, section_end - r.pos())); !ok)
        return std::unexpected(ok.error());
    }
    // The blocks are only looked into for the layers a 16-bit file keeps there: once layers are
    // found, whatever follows (other programs' blocks, a damaged one) is passed over unread.
    while (layers.empty() && r.pos() <= section_end && section_end - r.pos() >= 12) {
      auto sig = read_key(r);
      if (!sig) return std::unexpected(sig.error());
      if (*sig != "8BIM" && *sig != "8B64") break;
      auto key = read_key(r);
      if (!key) return std::unexpected(key.error());
      auto len = r.read_u32();
      if (!len) return std::unexpected(len.error());
      // A block said to run past the section ends the scan, as the section's end is where the
      // merged image starts whatever the block claims; its layers are read all the same, or a
      // file opened and saved again would lose them without a word.
      const std::uint64_t block_end = r.pos() + *len;
      if ((*key == "Lr16" || *key == "Layr") && *len >= 2) {
        auto a = read_info(r);
        if (!a) return std::unexpected(a.error());
        merged_alpha = *a;
      }
      if (block_end > section_end) break;
      if (auto ok = r.seek(block_end); !ok) return std::unexpected(ok.error());
      // Some writers pad these blocks to 4 bytes without counting the padding.
      while (r.pos() % 4 != 0 && r.pos() < section_end) {
        auto b = r.peek_u8();
        if (!b) return std::unexpected(b.error());
        if (*b != 0) break;
        if (auto ok = r.skip(1); !ok) return std::unexpected(ok.error());
      }
    }
  }
  if (auto ok = r.seek(section_end); !ok) return std::unexpected(ok.error());
  return merged_alpha;
}

namespace {

// The merged image of a file without layers is stored matted against white (the Lab midpoint
// for a and b): where a pixel is partly transparent its colour, and the K ink in CMYK, is brought
// back to what lies under the matte, and the K plane takes the pixels' transparency.
void remove_matte(raster::Rgba16Raster& pixels, std::optional<raster::Rgba16Raster>& k_plane,
                  bool lab) {
  const float n = lab ? 128.0f / 255.0f : 1.0f;
  const std::array<float, 3> matte{1.0f, n, n};
  const auto unmatte = [](std::uint16_t v, float alpha, float m) {
    const float c = static_cast<float>(v) / 65535.0f;
    return num::quant16(std::clamp((c - (1.0f - alpha) * m) / alpha, 0.0f, 1.0f));
  };
  const raster::Rect whole{0, 0, pixels.width(), pixels.height()};
  if (k_plane)
    raster::composite_rect(*k_plane, whole,
                           [&](std::uint64_t x, std::uint64_t y, raster::Rgba16& k) {
                             const std::uint16_t a = pixels.get(x, y)[3];
                             const float alpha = static_cast<float>(a) / 65535.0f;
                             if (alpha > 0.0001f && alpha < 1.0f)
                               k[0] = k[1] = k[2] = unmatte(k[0], alpha, 1.0f);
                             k[3] = a;
                           });
  raster::composite_rect(pixels, whole, [&](std::uint64_t, std::uint64_t, raster::Rgba16& p) {
    const float alpha = static_cast<float>(p[3]) / 65535.0f;
    if (!(alpha > 0.0001f && alpha < 1.0f)) return;
    for (std::size_t c = 0; c < 3; ++c) p[c] = unmatte(p[c], alpha, matte[c]);
  });
}

}  // namespace

Result<MergedImage> read_merged_image(PsdReader& r, const Header& h, bool merged_alpha,
                                      const Resources& resources, DocumentContent& doc,
                                      ImportBudget& budget) {
  const Frame& f = h.frame;
  const std::uint16_t channels = h.channels;
  // The merged image: the colour planes (the picture itself when there are no layers), the
  // merged transparency, then the document's channels.
  auto compression = r.read_u16();
  if (!compression) return std::unexpected(compression.error());
  if (*compression > 3)
    return std::unexpected(unsupported(fmt::format("image compression {}", *compression)));
  const std::size_t colours = colour_planes(f.mode);
  if (channels < colours) return std::unexpected(corrupt("missing channels"));
  std::vector<std::uint16_t> counts;
  if (*compression == 1) {
    if (auto ok = r.require(2ull * channels * f.height); !ok) return std::unexpected(ok.error());
    counts.resize(static_cast<std::size_t>(channels * f.height));
    for (auto& c : counts) {
      auto v = r.read_u16();
      if (!v) return std::unexpected(v.error());
      c = *v;
    }
    // A PackBits row takes at least 2 bytes for every 128 of its bytes: counts that add up to
    // less cannot hold the canvas the header claims.
    const std::uint64_t row_bytes = f.width * (f.sixteen ? 2 : 1);
    const std::uint64_t least = 2ull * channels * f.height * ((row_bytes + 127) / 128);
    std::uint64_t sum = 0;
    for (const auto c : counts) sum += c;
    if (sum < least) return std::unexpected(corrupt("merged image too short for its size"));
    if (auto ok = r.require(sum); !ok) return std::unexpected(ok.error());
  } else if (*compression >= 2) {
    // The same for deflate, which expands at most about 1032 times.
    const std::uint64_t whole = std::uint64_t{channels} * f.width * f.height * (f.sixteen ? 2 : 1);
    const std::uint64_t rest = r.remaining();
    if (rest <= UINT64_MAX / MAX_EXPANSION && rest * MAX_EXPANSION < whole)
      return std::unexpected(corrupt("merged image too short for its size"));
  }
  const std::uint64_t plane_bytes = f.width * f.height * (f.sixteen ? 2 : 1);
  // Raw planes cut short are refused where they end, although a layered file's colour planes
  // would not be used.
  if (*compression == 0)
    if (auto ok = r.require(plane_bytes * channels); !ok) return std::unexpected(ok.error());
  const bool single = doc.layers.empty();
  std::optional<raster::Rgba16Raster> pixels, k_plane;
  if (single) {
    auto px = new_raster(f.width, f.height, raster::Rgba16{0, 0, 0, 65535}, budget);
    if (!px) return std::unexpected(px.error());
    pixels = std::move(*px);
    // The tiles these planes write are in the import's estimate, charged before this.
    if (f.mode == document::MODE_CMYK) {
      auto k = new_raster(f.width, f.height, raster::Rgba16{65535, 65535, 65535, 65535}, budget);
      if (!k) return std::unexpected(k.error());
      k_plane = std::move(*k);
    }
  }
  const std::size_t first_extra = colours + (merged_alpha ? 1 : 0);
  const bool transparent = single && merged_alpha && channels > colours;
  // Each plane's rows go to what takes them; a plane nothing takes (the merged colour of a
  // layered file) gets none.
  std::vector<RowSink> sinks(channels);
  std::vector<bool> needed_planes(channels, true);
  for (std::size_t c = 0; c < channels; ++c) {
    RowSink& sink = sinks[c];
    sink = [](std::uint64_t, std::span<const std::uint16_t>) {};
    bool needed = true;
    if (c >= first_extra) {
      const std::size_t i = c - first_extra;
      std::string cname = i < resources.unicode_names.size()  ? resources.unicode_names[i]
                          : i < resources.pascal_names.size() ? resources.pascal_names[i]
                                                              : fmt::format("Alpha {}", i + 1);
      auto m = new_raster(f.width, f.height, std::uint16_t{0}, budget);
      if (!m) return std::unexpected(m.error());
      doc.channels.push_back({std::move(cname), std::move(*m)});
      sink = [&doc, at = doc.channels.size() - 1](std::uint64_t y,
                                                  std::span<const std::uint16_t> row) {
        put_row(doc.channels[at].coverage, 0, static_cast<std::int64_t>(y), row,
                [](std::uint16_t& d, std::uint16_t v) { d = v; });
      };
    } else if (single && c < colours) {
      const bool gray = f.mode == document::MODE_GRAY;
      if (f.mode == document::MODE_CMYK && c == 3) {
        sink = [&](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*k_plane, 0, static_cast<std::int64_t>(y), row,
                  [](raster::Rgba16& d, std::uint16_t v) { d[0] = d[1] = d[2] = v; });
        };
      } else {
        sink = [&, c, gray](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*pixels, 0, static_cast<std::int64_t>(y), row,
                  [c, gray](raster::Rgba16& d, std::uint16_t v) {
                    d[c] = v;
                    if (gray) d[1] = d[2] = v;
                  });
        };
      }
    } else if (single && merged_alpha && c == colours) {
      sink = [&](std::uint64_t y, std::span<const std::uint16_t> row) {
        put_row(*pixels, 0, static_cast<std::int64_t>(y), row,
                [](raster::Rgba16& d, std::uint16_t v) { d[3] = v; });
      };
    } else {
      needed = false;
    }
    needed_planes[c] = needed;
  }
  if (*compression >= 2) {
    // One deflate stream over the rest of the file holds the planes one after another.
    const RowSink all = [&sinks, rows = f.height](std::uint64_t y,
                                                  std::span<const std::uint16_t> row) {
      sinks[static_cast<std::size_t>(y / rows)](y % rows, row);
    };
    if (auto ok = decode_rows(r, *compression, f.width, f.height * channels, f.sixteen,
                              r.remaining(), {}, all);
        !ok)
      return std::unexpected(ok.error());
    if (transparent) remove_matte(*pixels, k_plane, f.mode == document::MODE_LAB);
    return MergedImage{std::move(pixels), std::move(k_plane)};
  }
  for (std::size_t c = 0; c < channels; ++c) {
    std::uint64_t stored = plane_bytes;
    std::span<const std::uint16_t> plane_counts;
    if (*compression == 1) {
      plane_counts = std::span(counts).subspan(static_cast<std::size_t>(c * f.height),
                                               static_cast<std::size_t>(f.height));
      stored = 0;
      for (const auto n : plane_counts) stored += n;
      if (auto ok = r.require(stored); !ok) return std::unexpected(ok.error());
    }
    stored = std::min(stored, r.remaining());
    // A plane nothing takes is passed over.
    if (!needed_planes[c]) {
      if (auto ok = r.skip(stored); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (auto ok = decode_rows(r, *compression, f.width, f.height, f.sixteen, stored, plane_counts,
                              sinks[c]);
        !ok)
      return std::unexpected(ok.error());
  }
  if (transparent) remove_matte(*pixels, k_plane, f.mode == document::MODE_LAB);
  return MergedImage{std::move(pixels), std::move(k_plane)};
}

}  // namespace psd
