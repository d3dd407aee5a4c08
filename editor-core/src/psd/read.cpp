#include "psd/read.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "adjust/text.hpp"
#include "catalog/statements.hpp"
#include "document/build.hpp"
#include "document/convert.hpp"
#include "filters/mod.hpp"
#include "icc.hpp"
#include "io/decode.hpp"
#include "job.hpp"
#include "num.hpp"
#include "psd/channels.hpp"
#include "psd/private.hpp"
#include "psd/records.hpp"
#include "psd/structure.hpp"
#include "psd/write.hpp"
#include "raster/map.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"
#include "select/selection.hpp"

namespace psd {

namespace {

using document::DocumentContent;
using document::Layer;
using io::FileError;
using io::FileErrorKind;

template <class T>
using Result = std::expected<T, FileError>;

// Every mask value v becomes k v + (1 - k): density k lets the layer show through the mask.
// Each distinct tile is mapped once, so the fill tile shared by the untouched parts of a large
// canvas stays one shared tile instead of becoming a full-size plane per layer.
void apply_density(raster::MaskRaster& m, std::optional<std::uint8_t> density) {
  if (!density || *density == 255) return;
  const double k = *density / 255.0;
  m = raster::map_tiles_memo(
      m, static_cast<const raster::MaskRaster*>(nullptr),
      [k](const raster::TileBuf<std::uint16_t>& t, const raster::TileBuf<std::uint16_t>*) {
        auto out = raster::TileWriter<std::uint16_t>::for_overwrite();
        const auto in = t.elems();
        auto dst = out.elems();
        for (std::size_t i = 0; i < raster::TILE_LEN; ++i)
          dst[i] = static_cast<std::uint16_t>(k * in[i] + (1.0 - k) * 65535.0 + 0.5);
        return out;
      });
}

// Blurs a mask over `rect` grown by the blur's reach (4 sigma and 2 pixels), so that the soft
// edge stays inside what is rewritten; outside it the mask keeps its uniform outside value. The
// working plane is charged to the budget first, and the copy and the rebuild poll the current
// job: a feather of 1000 pixels over a large canvas takes a while.
Result<void> feather_mask(raster::MaskRaster& m, const Rect& rect, float feather,
                          ImportBudget& budget) {
  if (!(feather > 0.0f) || rect.width() == 0 || rect.height() == 0) return {};
  const auto grow = static_cast<std::int64_t>(std::ceil(4.0 * feather)) + 2;
  const auto W = static_cast<std::int64_t>(m.width()), H = static_cast<std::int64_t>(m.height());
  const std::int64_t x0 = std::clamp<std::int64_t>(rect.left - grow, 0, W),
                     y0 = std::clamp<std::int64_t>(rect.top - grow, 0, H),
                     x1 = std::clamp<std::int64_t>(std::int64_t{rect.right} + grow, 0, W),
                     y1 = std::clamp<std::int64_t>(std::int64_t{rect.bottom} + grow, 0, H);
  if (x1 <= x0 || y1 <= y0) return {};
  const auto w = static_cast<std::size_t>(x1 - x0), h = static_cast<std::size_t>(y1 - y0);
  const std::uint64_t bytes = std::uint64_t{w} * h * sizeof(float);
  if (auto ok = budget.add(bytes); !ok) return ok;
  std::vector<float> plane(w * h);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(W));
  for (std::size_t y = 0; y < h; ++y) {
    if (job::cancelled()) return {};
    raster::read_row(m, static_cast<std::uint64_t>(y0) + y, std::span(row));
    for (std::size_t x = 0; x < w; ++x)
      plane[y * w + x] = row[static_cast<std::size_t>(x0) + x] / 65535.0f;
  }
  filters::gaussian(plane, w, h, feather);
  std::vector<std::uint16_t> out(w);
  for (std::size_t y = 0; y < h; ++y) {
    if (job::cancelled()) return {};
    for (std::size_t x = 0; x < w; ++x) out[x] = num::quant16(plane[y * w + x]);
    put_row(m, x0, y0 + static_cast<std::int64_t>(y), out,
            [](std::uint16_t& d, std::uint16_t v) { d = v; });
  }
  budget.give_back(bytes);
  return {};
}

// The bounds (x0, y0, x1, y1) of a path's finite points; none when it has none.
std::optional<std::array<float, 4>> finite_bounds(const std::vector<selection::Path>& paths) {
  std::optional<std::array<float, 4>> out;
  for (const auto& p : paths)
    for (const auto& q : p)
      if (std::isfinite(q.x) && std::isfinite(q.y))
        out = out ? std::array{std::min((*out)[0], q.x), std::min((*out)[1], q.y),
                               std::max((*out)[2], q.x), std::max((*out)[3], q.y)}
                  : std::array{q.x, q.y, q.x, q.y};
  return out;
}

// Draws the vector mask into the layer's mask: its coverage times the pixel mask, over the box
// of its finite points; outside the box the mask keeps the vector mask's outside value. A feather
// of its own blurs the coverage alone, over the box grown by the blur's reach, before the product,
// so that the pixel mask keeps its own edges.
Result<void> draw_vector_mask(const LayerRecord& rec, const Frame& f, Layer& layer,
                              ImportBudget& budget) {
  const auto clamp_to = [](double v, std::uint64_t hi) {
    return static_cast<std::uint64_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
  };
  std::uint64_t bl = 0, bt = 0, br = 0, bb = 0;
  if (const auto b = finite_bounds(*rec.vector_mask)) {
    bl = clamp_to(std::floor((*b)[0]) - 1, f.width),
    bt = clamp_to(std::floor((*b)[1]) - 1, f.height);
    br = clamp_to(std::ceil((*b)[2]) + 1, f.width), bb = clamp_to(std::ceil((*b)[3]) + 1, f.height);
  }
  // Outside the box the product is the pixel mask when the vector mask is inverted (it is
  // rewritten in place there) and 0 otherwise: then an empty mask takes the pixel mask's place
  // and only the box is read from the latter. No pixel mask reads as fully shown.
  std::optional<raster::MaskRaster> pixel;
  if (!rec.vector_invert) {
    auto z = new_raster(f.width, f.height, std::uint16_t{0}, budget);
    if (!z) return std::unexpected(z.error());
    if (layer.mask) pixel = std::move(*layer.mask);
    layer.mask = std::move(*z);
  } else if (!layer.mask) {
    auto m = new_raster(f.width, f.height, std::uint16_t{65535}, budget);
    if (!m) return std::unexpected(m.error());
    layer.mask = std::move(*m);
  }
  raster::MaskRaster& mask = *layer.mask;
  const raster::MaskRaster* under = pixel ? &*pixel : rec.vector_invert ? &mask : nullptr;
  if (br <= bl || bb <= bt) return {};
  std::vector<selection::Path> shifted = *rec.vector_mask;
  for (auto& p : shifted)
    for (auto& q : p) q.x -= static_cast<float>(bl), q.y -= static_cast<float>(bt);
  const std::size_t bw = static_cast<std::size_t>(br - bl), bh = static_cast<std::size_t>(bb - bt);
  std::vector<float> cov = selection::polygon_coverage(shifted, bw, bh);
  for (float& c : cov) c = rec.vector_invert ? 1.0f - std::clamp(c, 0.0f, 1.0f) : c;
  // The vector mask's values over the part written: the box, or with a feather the box grown by
  // its reach, the outside value around the coverage.
  const float feather = rec.vector_feather ? *rec.vector_feather : 0.0f;
  std::uint64_t x0 = bl, y0 = bt, x1 = br, y1 = bb;
  if (feather > 0.0f) {
    const auto grow = static_cast<std::uint64_t>(std::ceil(4.0 * feather)) + 2;
    x0 = bl - std::min(bl, grow), y0 = bt - std::min(bt, grow);
    x1 = std::min<std::uint64_t>(br + grow, f.width);
    y1 = std::min<std::uint64_t>(bb + grow, f.height);
  }
  const std::size_t w = static_cast<std::size_t>(x1 - x0), h = static_cast<std::size_t>(y1 - y0);
  const std::uint64_t bytes = feather > 0.0f ? std::uint64_t{w} * h * sizeof(float) : 0;
  if (auto ok = budget.add(bytes); !ok) return ok;
  std::vector<float> vec;
  if (feather > 0.0f) {
    vec.assign(w * h, rec.vector_invert ? 1.0f : 0.0f);
    for (std::size_t y = 0; y < bh; ++y)
      std::copy_n(cov.begin() + static_cast<std::ptrdiff_t>(y * bw), bw,
                  vec.begin() + static_cast<std::ptrdiff_t>((y + bt - y0) * w + (bl - x0)));
    cov = {};
    filters::gaussian(vec, w, h, feather);
  } else {
    vec = std::move(cov);
  }
  const Rect part{static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x0),
                  static_cast<std::int32_t>(y1), static_cast<std::int32_t>(x1)};
  if (auto ok = charge_tiles<std::uint16_t>(part, f.width, f.height, budget); !ok) return ok;
  std::vector<std::uint16_t> in(w, 65535), out(w);
  for (std::size_t y = 0; y < h; ++y) {
    if (job::cancelled()) break;
    if (under) raster::read_row_part(*under, y0 + y, x0, std::span(in));
    for (std::size_t x = 0; x < w; ++x)
      out[x] = static_cast<std::uint16_t>(in[x] * std::clamp(vec[y * w + x], 0.0f, 1.0f) + 0.5f);
    put_row(mask, static_cast<std::int64_t>(x0), static_cast<std::int64_t>(y0 + y), out,
            [](std::uint16_t& d, std::uint16_t v) { d = v; });
  }
  budget.give_back(bytes);
  return {};
}

// The mask's parameters and vector mask, for every layer a record makes, groups included.
Result<void> finish_mask(const LayerRecord& rec, const Frame& f, Layer& layer, bool real_mask_used,
                         ImportBudget& budget, PsdWarnings& warnings) {
  const bool rect_empty = rec.rect.width() == 0 || rec.rect.height() == 0;
  if (layer.mask && rec.mask_feather) {
    const Rect source = real_mask_used ? rec.real_mask->rect : rec.mask ? rec.mask->rect : Rect{};
    if (auto ok = feather_mask(*layer.mask, source, *rec.mask_feather, budget); !ok) return ok;
  }
  if (layer.mask)
    apply_density(*layer.mask, rec.mask_density ? rec.mask_density : rec.vector_density);
  const bool draw_vector = rec.vector_mask && !rec.vector_mask->empty() &&
                           (rect_empty || (!real_mask_used && !rec.fill_layer && rec.mask));
  if (draw_vector) {
    if (auto ok = draw_vector_mask(rec, f, layer, budget); !ok) return ok;
    apply_density(*layer.mask, rec.vector_density);
  }
  if (layer.mask && ((rec.mask_density && *rec.mask_density != 255) ||
                     (rec.vector_density && *rec.vector_density != 255) ||
                     (rec.mask_feather && *rec.mask_feather > 0) ||
                     (rec.vector_feather && *rec.vector_feather > 0)))
    ++warnings.counts[W_MASK_PARAMS];
  return {};
}

// What follows the pixels of an ordinary layer: its mask's parameters, the program's own blocks,
// and the counts of what is shown differently.
Result<void> finish_layer(const LayerRecord& rec, const Frame& f, Layer& layer, bool real_mask_used,
                          ImportBudget& budget, PsdWarnings& warnings) {
  if (auto ok = finish_mask(rec, f, layer, real_mask_used, budget, warnings); !ok) return ok;
  const bool rect_empty = rec.rect.width() == 0 || rec.rect.height() == 0;
  if (layer.mask && rec.mask_parts_text) layer.windows = read_shape_parts(*rec.mask_parts_text);

  if (rec.adjust_text) {
    // Our own adjustment layer: neither pixels nor a K plane of its own.
    layer.content = adjust_text::parse(*rec.adjust_text);
    layer.k_plane.reset();
    return {};
  }
  if (rec.adjustment_layer) {
    ++warnings.counts[W_ADJUSTMENTS];
    layer.visible = false;
  } else if (rec.fill_layer) {
    ++warnings.counts[W_FILLS];
  }
  if (!rect_empty &&
      (rec.rect.top < 0 || rec.rect.left < 0 ||
       static_cast<std::int64_t>(rec.rect.right) > static_cast<std::int64_t>(f.width) ||
       static_cast<std::int64_t>(rec.rect.bottom) > static_cast<std::int64_t>(f.height)))
    ++warnings.counts[W_OUTSIDE];
  if (rec.scan_text) {
    const ScanSettings s = read_scan_block(*rec.scan_text);
    layer.scan = s.scan;
    layer.scan_shown = s.shown;
  }
  if (rec.raw_text) {
    std::optional<std::span<const std::uint8_t>> file;
    if (rec.raw_file) file = std::span<const std::uint8_t>(*rec.raw_file);
    layer.raw = read_raw_source(*rec.raw_text, file);
    // The film conversion travels with the layer, not with its raw source's record: a layer that
    // carries one is developed as a scanned negative again.
    if (layer.raw) layer.raw->scan_attached = layer.scan.has_value();
  }
  return {};
}

// A layer whose parent is not in the list loses it; nesting deeper than 32 groups is cut by
// moving the layer up to its 32nd enclosing group.
void repair_parents(std::vector<Layer>& layers) {
  std::map<std::uint64_t, std::size_t> index_of;
  for (std::size_t i = 0; i < layers.size(); ++i) index_of.emplace(layers[i].id, i);
  for (Layer& l : layers)
    if (l.parent && !index_of.contains(*l.parent)) l.parent.reset();
  for (Layer& l : layers) {
    std::vector<std::uint64_t> chain;
    std::optional<std::uint64_t> p = l.parent;
    while (p && chain.size() < layers.size()) {
      chain.push_back(*p);
      p = layers[index_of.at(*p)].parent;
    }
    if (chain.size() > 32) l.parent = chain[chain.size() - 32];
  }
}

// One layer channel read but not yet decoded: its stored bytes (compression word first), where
// they lay in the file, the rectangle they cover and where its rows go.
constexpr int TARGET_NONE = -1, TARGET_K = 10, TARGET_MASK = 11;
struct PendingChannel {
  std::vector<std::uint8_t> bytes;
  std::uint64_t at = 0;
  Rect rect;
  int target = TARGET_NONE;  // a lane 0..3 of the pixels, the K plane or the mask
  RowSink sink;
};

// Makes every tile of `dst` that rows over `rect` write to its raster's own, so that channels
// writing different lanes of the same tiles can then run at once without copying any tile.
template <class T>
void own_tiles(raster::Raster<T>& dst, const Rect& rect) {
  const Rect on = clip_rect(rect, dst.width(), dst.height());
  if (on.width() == 0 || on.height() == 0) return;
  const std::vector<std::size_t> slots = dst.tiles_in_rect(
      raster::Rect{static_cast<std::uint64_t>(on.left), static_cast<std::uint64_t>(on.top),
                   static_cast<std::uint64_t>(on.right), static_cast<std::uint64_t>(on.bottom)});
  job::parallel_for(slots.size(), [&](std::size_t i) { (void)dst.tile_mut(slots[i]); });
}

// Decodes the read channels of one layer into its rasters, in parallel when no two of them
// write the same lane (a forged record may list a channel twice: then in file order, so that
// the later one wins as it would one after another).
Result<void> decode_pending(std::vector<PendingChannel>& pending, const Frame& f, Layer& layer) {
  bool apart = true;
  for (std::size_t i = 0; i < pending.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      apart = apart && (pending[i].target == TARGET_NONE || pending[i].target != pending[j].target);
  // Once every tile a channel writes is owned, its rows can be written from several threads.
  const SinkRows order = apart ? SinkRows::Apart : SinkRows::InOrder;
  auto decode = [&](std::size_t i) {
    PendingChannel& p = pending[i];
    StoredBytes in(p.bytes, p.at);
    auto ok = decode_channel(in, p.bytes.size(), p.rect.width(), p.rect.height(), f.sixteen, p.sink,
                             order);
    std::vector<std::uint8_t>().swap(p.bytes);  // the stored bytes are done with
    return ok;
  };
  if (!apart) {
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (auto ok = decode(i); !ok) return ok;
    return {};
  }
  for (const PendingChannel& p : pending) {
    if (p.target == TARGET_MASK)
      own_tiles(*layer.mask, p.rect);
    else if (p.target == TARGET_K)
      own_tiles(*layer.k_plane, p.rect);
    else if (p.target != TARGET_NONE)
      own_tiles(*layer.pixels(), p.rect);
  }
  const auto results = job::parallel_map(pending.size(), decode);
  for (const auto& ok : results)
    if (!ok) return ok;
  return {};
}

// Reads a layer info block (count, records, channel data) into layers, bottom first.
Result<bool> read_layer_info(PsdReader& r, const Frame& f, std::vector<Layer>& layers,
                             ImportBudget& budget, PsdWarnings& warnings) {
  auto count_word = r.read_u16();
  if (!count_word) return std::unexpected(count_word.error());
  const auto signed_count = static_cast<std::int16_t>(*count_word);
  const bool merged_alpha = signed_count < 0;
  // -32768 counts 32,768 records: more than this writer makes, but a file's own to hold. A count
  // the file's bytes do not back ends at the truncation, as any record would.
  const std::uint64_t count = static_cast<std::uint64_t>(std::abs(static_cast<int>(signed_count)));
  std::vector<LayerRecord> records;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto rec = read_layer_record(r, f);
    if (!rec) return std::unexpected(rec.error());
    records.push_back(std::move(*rec));
  }

  // Ids: a group's id is taken at its divider, so that its children can name it as parent.
  std::uint64_t next_id = 1;
  std::vector<std::uint64_t> open_groups;
  for (const LayerRecord& rec : records) {
    const bool divider = rec.section == 3u;
    const bool group = rec.section == 1u || rec.section == 2u;
    Layer layer;
    if (divider) {
      open_groups.push_back(next_id++);
    } else if (group) {
      // A folder without its bounding divider is a group without children.
      if (open_groups.empty()) {
        layer.id = next_id++;
      } else {
        layer.id = open_groups.back();
        open_groups.pop_back();
      }
      const std::string key = rec.section_key.value_or(rec.blend);
      document::Group g;
      g.collapsed = rec.section == 2u;
      g.pass_through = key == PASS_THROUGH_KEY;
      layer.content = g;
    } else {
      layer.id = next_id++;
      auto px = new_raster(f.width, f.height, raster::Rgba16{0, 0, 0, 0}, budget);
      if (!px) return std::unexpected(px.error());
      layer.content = document::Pixels{std::move(*px)};
    }
    if (!open_groups.empty() && !divider) layer.parent = open_groups.back();
    layer.name = rec.name;
    layer.opacity = static_cast<float>(rec.opacity) / 255.0f;
    if (rec.fill_opacity) layer.opacity *= static_cast<float>(*rec.fill_opacity) / 255.0f;
    layer.visible = (rec.flags & 2) == 0;
    layer.clipped = rec.clipping;
    const std::string_view blend_key_used =
        group ? std::string_view(rec.section_key ? *rec.section_key : rec.blend)
              : std::string_view(rec.blend);
    layer.blend = blend_mode_from_key(blend_key_used);
    if (!divider) count_features(rec, warnings);
    // The mask comes from the real user mask when it has samples on the canvas, else from the
    // layer mask. A layer mask channel without samples (an empty rectangle, as "Hide All" and
    // "Reveal All" masks are stored) is still a mask: its default colour everywhere.
    const auto first_channel = [&](std::int16_t id) {
      return std::find_if(rec.channels.begin(), rec.channels.end(),
                          [id](const ChannelInfo& c) { return c.id == id; });
    };
    const auto on_canvas = [&](const Rect& m) {
      return m.width() > 0 && m.height() > 0 && m.right > 0 && m.bottom > 0 &&
             static_cast<std::int64_t>(m.left) < static_cast<std::int64_t>(f.width) &&
             static_cast<std::int64_t>(m.top) < static_cast<std::int64_t>(f.height);
    };
    const auto real_channel = first_channel(-3);
    const bool use_real = rec.real_mask && on_canvas(rec.real_mask->rect) &&
                          real_channel != rec.channels.end() && real_channel->length >= 3;
    const bool has_mask_source = use_real || (rec.mask && first_channel(-2) != rec.channels.end());
    const std::uint8_t mask_outside = use_real   ? rec.real_mask->default_colour
                                      : rec.mask ? rec.mask->default_colour
                                                 : 255;
    const std::int16_t mask_id = use_real ? -3 : -2;
    bool mask_taken = false;
    // Of the colour lanes 0..2, alpha and K: the first channel of each id fills it, as with the
    // mask; a repeated id is read past.
    std::array<bool, 5> lane_taken{};

    // A divider's record makes no layer: its default content must not be taken for pixels.
    raster::Rgba16Raster* px = divider ? nullptr : layer.pixels();
    const bool cmyk = f.mode == document::MODE_CMYK;
    if (px && cmyk) {
      auto k = new_raster(f.width, f.height, raster::Rgba16{65535, 65535, 65535, 0}, budget);
      if (!k) return std::unexpected(k.error());
      layer.k_plane = std::move(*k);
      if (auto ok =
              charge_tiles<raster::Rgba16>(rec.rect, f.width, f.height, budget, LAYER_TILE_CHARGE);
          !ok)
        return std::unexpected(ok.error());
    }
    if (px)
      if (auto ok =
              charge_tiles<raster::Rgba16>(rec.rect, f.width, f.height, budget, LAYER_TILE_CHARGE);
          !ok)
        return std::unexpected(ok.error());
    bool has_alpha = false;
    // The channels' stored bytes are read in file order, then decoded in parallel, each into its
    // own lane of the layer's rasters. An error is the one the first failing channel in file
    // order gives, as if they were decoded one after another.
    std::vector<PendingChannel> pending;
    std::optional<FileError> stop;  // a failure of reading after the pending channels
    for (const ChannelInfo& c : rec.channels) {
      const bool is_mask = c.id == -2 || c.id == -3;
      const Rect rect = c.id == -3   ? (rec.real_mask ? rec.real_mask->rect : Rect{})
                        : c.id == -2 ? (rec.mask ? rec.mask->rect : Rect{})
                                     : rec.rect;
      PendingChannel p;
      p.rect = rect;
      if (!divider && is_mask && c.id == mask_id && has_mask_source && !mask_taken) {
        mask_taken = true;  // the first channel of that id
        auto m =
            new_raster(f.width, f.height, static_cast<std::uint16_t>(mask_outside * 257u), budget);
        if (!m) return std::unexpected(m.error());
        if (auto ok =
                charge_tiles<std::uint16_t>(rect, f.width, f.height, budget, LAYER_TILE_CHARGE);
            !ok)
          return std::unexpected(ok.error());
        layer.mask = std::move(*m);
        layer.mask_enabled = !(rec.mask && rec.mask->disabled);
        p.target = TARGET_MASK;
        p.sink = [&, rect](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*layer.mask, rect.left, rect.top + static_cast<std::int64_t>(y), row,
                  [](std::uint16_t& d, std::uint16_t v) { d = v; });
        };
      } else if (px && c.id >= -1 && c.id <= 2 && !(f.mode == document::MODE_GRAY && c.id > 0) &&
                 !lane_taken[c.id == -1 ? 3 : static_cast<std::size_t>(c.id)]) {
        const std::size_t lane = c.id == -1 ? 3 : static_cast<std::size_t>(c.id);
        lane_taken[lane] = true;
        // A transparency channel without samples is an empty plane: the rectangle stays opaque.
        has_alpha = has_alpha || (c.id == -1 && c.length >= 3);
        p.target = static_cast<int>(lane);
        // A gray layer's one plane is its colour in all three lanes, as the layers this program
        // makes in gray documents hold it: the non-separable blend modes read all three.
        if (f.mode == document::MODE_GRAY && c.id == 0) {
          p.sink = [&, rect](std::uint64_t y, std::span<const std::uint16_t> row) {
            put_row(*px, rect.left, rect.top + static_cast<std::int64_t>(y), row,
                    [](raster::Rgba16& d, std::uint16_t v) { d[0] = d[1] = d[2] = v; });
          };
        } else {
          p.sink = [&, rect, lane](std::uint64_t y, std::span<const std::uint16_t> row) {
            put_row(*px, rect.left, rect.top + static_cast<std::int64_t>(y), row,
                    [lane](raster::Rgba16& d, std::uint16_t v) { d[lane] = v; });
          };
        }
      } else if (px && cmyk && c.id == 3 && !lane_taken[4]) {
        lane_taken[4] = true;
        p.target = TARGET_K;
        p.sink = [&, rect](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*layer.k_plane, rect.left, rect.top + static_cast<std::int64_t>(y), row,
                  [](raster::Rgba16& d, std::uint16_t v) { d[0] = d[1] = d[2] = v; });
        };
      } else {
        p.sink = [](std::uint64_t, std::span<const std::uint16_t>) {};
      }
      if (auto ok = r.require(c.length); !ok) {
        stop = ok.error();
        break;
      }
      p.at = r.pos();
      p.bytes.resize(static_cast<std::size_t>(c.length));
      if (auto ok = r.read_exact(p.bytes); !ok) {
        stop = ok.error();
        break;
      }
      // A channel shorter than 3 bytes holds no samples: it is not decoded.
      if (c.length >= 3) pending.push_back(std::move(p));
    }
    if (auto ok = decode_pending(pending, f, layer); !ok) return std::unexpected(ok.error());
    if (stop) return std::unexpected(*stop);
    // Without a transparency channel the layer's rectangle is opaque; the K plane's alpha
    // follows the pixels' alpha. Only the part on the pixels is visited, and its two row
    // buffers are charged while they live.
    const Rect on = px ? clip_rect(rec.rect, px->width(), px->height()) : Rect{};
    if (on.width() > 0 && on.height() > 0 && (!has_alpha || layer.k_plane)) {
      const std::uint64_t row_bytes = 2 * on.width() * sizeof(std::uint16_t);
      if (auto ok = budget.add(row_bytes); !ok) return std::unexpected(ok.error());
      std::vector<std::uint16_t> opaque(static_cast<std::size_t>(on.width()), 65535);
      std::vector<std::uint16_t> alpha(opaque.size());
      for (std::int64_t yy = on.top; yy < on.bottom; ++yy) {
        if (!has_alpha)
          put_row(*px, on.left, yy, opaque, [](raster::Rgba16& d, std::uint16_t v) { d[3] = v; });
        if (!layer.k_plane) continue;
        for (std::size_t x = 0; x < alpha.size(); ++x)
          alpha[x] =
              px->get(static_cast<std::uint64_t>(on.left) + x, static_cast<std::uint64_t>(yy))[3];
        put_row(*layer.k_plane, on.left, yy, alpha,
                [](raster::Rgba16& d, std::uint16_t v) { d[3] = v; });
      }
      budget.give_back(row_bytes);
    }
    if (!divider && !group) {
      if (auto ok = finish_layer(rec, f, layer, use_real, budget, warnings); !ok)
        return std::unexpected(ok.error());
    } else if (group) {
      // A group's mask is a layer mask like any other: a folder's record has no pixels, so a
      // vector mask on it is always drawn.
      if (auto ok = finish_mask(rec, f, layer, use_real, budget, warnings); !ok)
        return std::unexpected(ok.error());
    }
    if (!divider) layers.push_back(std::move(layer));
  }
  // Groups were added after their children; the document keeps a group's subtree directly below
  // it, which is the file's order already. Children of a divider whose folder never came lose
  // their parent.
  repair_parents(layers);
  return merged_alpha;
}

// A raw layer whose camera file is not where the document recorded it, or whose file travels in
// the document, takes the catalogue's copy of those very contents when there is one: a photo
// moved since the save is found again, and embedded bytes need not be held in memory.
void relink_raw_sources(DocumentContent& doc) {
  for (Layer& l : doc.layers) {
    if (!l.raw || !l.raw->decode) continue;
    const document::DecodeSlot& slot = *l.raw->decode;
    if (slot.source_readable && !slot.bytes) continue;
    const auto found = catalog::path_by_fingerprint(slot.fingerprint, slot.path);
    if (!found) continue;
    auto moved = std::make_shared<document::DecodeSlot>();
    moved->path = *found;
    moved->fingerprint = slot.fingerprint;
    // Checked again: the file may have changed since the catalogue looked.
    const auto now = file_fingerprint(*found);
    moved->source_readable = now && *now == slot.fingerprint;
    l.raw->missing = !moved->source_readable;
    l.raw->decode = std::move(moved);
  }
}

Result<PsdImport> read_from(PsdReader& r, const std::string& name, ImportBudget& budget) {
  auto header = read_header(r);
  if (!header) return std::unexpected(header.error());
  const Frame& f = header->frame;
  if (auto ok = skip_mode_data(r); !ok) return std::unexpected(ok.error());
  PsdImport out;
  auto resources = read_resources(r, out.warnings);
  if (!resources) return std::unexpected(resources.error());
  // A CMYK or Lab file's own profile stays among the document's resources until a change of
  // mode takes it out. A save does not write it back: the writer embeds the profile the document
  // is shown and edited through.
  if (resources->icc && (f.mode == document::MODE_CMYK || f.mode == document::MODE_LAB))
    resources->kept.push_back({document::ICC_RESOURCE, "", *resources->icc});
  out.sixteen_bit = f.sixteen;
  DocumentContent& doc = out.doc;
  doc.width = f.width;
  doc.height = f.height;
  doc.mode = f.mode;
  // Our own saves embed the working space's profile as we encode it: recognised by its bytes, it
  // needs no engine. Any other RGB or Gray profile is adopted once the layers are read.
  bool own_profile = false;
  if (f.mode == document::MODE_RGB && resources->icc) {
    // The writer embeds the working space's own profile; building the four takes a while, so
    // once per process.
    static const std::array<std::vector<std::uint8_t>, 4> spaces = [] {
      std::array<std::vector<std::uint8_t>, 4> out;
      for (std::uint8_t s = 0; s < 4; ++s) out[s] = icc::icc_profile(s);
      return out;
    }();
    // The profile's header carries the time it was encoded, and its ID is a digest over that
    // time: two encodings of one space differ there when made in different seconds.
    const auto same_profile = [](const std::vector<std::uint8_t>& a,
                                 const std::vector<std::uint8_t>& b) {
      constexpr std::size_t DATE = 24, DATE_END = 36, ID = 84, ID_END = 100;
      if (a.size() != b.size() || a.size() < ID_END) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(i >= DATE && i < DATE_END) && !(i >= ID && i < ID_END)) return false;
      return true;
    };
    for (std::uint8_t s = 0; s < 4; ++s)
      if (same_profile(spaces[s], *resources->icc)) {
        doc.space = s;
        own_profile = true;
      }
  }

  auto merged_alpha = read_layer_section(r, doc.layers, [&](PsdReader& reader) {
    return read_layer_info(reader, f, doc.layers, budget, out.warnings);
  });
  if (!merged_alpha) return std::unexpected(merged_alpha.error());
  if (auto ok = budget.add(import_estimate(*header, *merged_alpha, !doc.layers.empty())); !ok)
    return std::unexpected(ok.error());

  auto merged = read_merged_image(r, *header, *merged_alpha, *resources, doc, budget);
  if (!merged) return std::unexpected(merged.error());
  if (doc.layers.empty()) {
    Layer layer;
    layer.id = 1;
    layer.name = name;
    layer.content = document::Pixels{std::move(*merged->pixels)};
    if (merged->k_plane) layer.k_plane = std::move(*merged->k_plane);
    doc.layers.push_back(std::move(layer));
  }

  std::uint64_t max_id = 0;
  for (const Layer& l : doc.layers) max_id = std::max(max_id, l.id);
  doc.next_layer_id = max_id + 1;
  doc.active = doc.layers.empty() ? 0 : doc.layers.size() - 1;
  const bool adopt = resources->icc && !own_profile &&
                     (f.mode == document::MODE_RGB || f.mode == document::MODE_GRAY);
  if (adopt) resources->kept.push_back({document::ICC_RESOURCE, "", *resources->icc});
  doc.resources =
      std::make_shared<const std::vector<document::ImageResource>>(std::move(resources->kept));
  // Another program's profile: a working space it matches becomes the document's, otherwise the
  // pixel layers are converted into the smallest of sRGB, Adobe RGB and ProPhoto that holds it
  // (a Gray one maps the gray levels onto the Gray mode's curve). A profile that cannot be used
  // is only dropped, as an image file's is.
  if (adopt && f.mode == document::MODE_RGB)
    (void)document::adopt_embedded_rgb_profile(doc);
  else if (adopt)
    document::adopt_embedded_gray_profile(doc);
  document::fold_scan_adjustments(doc);
  relink_raw_sources(doc);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint16_t>, FileError> decode_channel_file(
    const std::filesystem::path& path, std::uint64_t w, std::uint64_t h, bool sixteen,
    std::uint64_t budget_bytes) {
  auto reader = open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  // Even an empty channel comes back as w x h samples: the rectangle alone says how much.
  ImportBudget budget{0, budget_bytes};
  const bool fits = h == 0 || w <= UINT64_MAX / sizeof(std::uint16_t) / h;
  if (auto ok = budget.add(fits ? w * h * sizeof(std::uint16_t) : UINT64_MAX); !ok)
    return std::unexpected(ok.error());
  std::vector<std::uint16_t> out;
  // Allocated at the first row only, once the stored bytes have been found able to hold it.
  const auto sink = [&](std::uint64_t y, std::span<const std::uint16_t> row) {
    if (out.empty()) out.assign(static_cast<std::size_t>(w * h), 0);
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(y * w));
  };
  if (auto ok = decode_channel(*reader, reader->length(), w, h, sixteen, sink); !ok)
    return std::unexpected(ok.error());
  if (out.empty()) out.assign(static_cast<std::size_t>(w * h), 0);
  return out;
}

std::expected<std::vector<Layer>, FileError> read_layer_info_file(
    const std::filesystem::path& path, std::uint64_t width, std::uint64_t height, std::uint8_t mode,
    bool sixteen, std::uint64_t budget_bytes, bool records_only) {
  auto reader = open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  const Frame f{width, height, mode, sixteen};
  std::vector<Layer> layers;
  try {
    if (records_only) {
      auto count_word = reader->read_u16();
      if (!count_word) return std::unexpected(count_word.error());
      const auto count = static_cast<std::uint64_t>(
          std::abs(static_cast<int>(static_cast<std::int16_t>(*count_word))));
      for (std::uint64_t i = 0; i < count; ++i) {
        auto rec = read_layer_record(*reader, f);
        if (!rec) return std::unexpected(rec.error());
        Layer& l = layers.emplace_back();
        l.id = i + 1;
        l.name = rec->name;
      }
      return layers;
    }
    ImportBudget budget{0, budget_bytes};
    PsdWarnings warnings;
    if (auto ok = read_layer_info(*reader, f, layers, budget, warnings); !ok)
      return std::unexpected(ok.error());
  } catch (const std::bad_alloc&) {
    return std::unexpected(FileError{"out of memory", FileErrorKind::TooLarge});
  }
  return layers;
}

std::expected<PsdImport, FileError> read_document(const std::filesystem::path& path,
                                                  const std::string& name) {
  // What the open documents leave of the memory limit, never less than a quarter of it.
  return read_document(path, name, io::decode_budget());
}

std::expected<PsdImport, FileError> read_document(const std::filesystem::path& path,
                                                  const std::string& name,
                                                  std::uint64_t budget_bytes) {
  auto reader = open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  ImportBudget budget{0, budget_bytes};
  try {
    return read_from(*reader, name, budget);
  } catch (const std::bad_alloc&) {
    return std::unexpected(FileError{"out of memory", FileErrorKind::TooLarge});
  }
}

}  // namespace psd
