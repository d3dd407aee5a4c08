/*
 * Builds and rewrites DocumentContent values: a one-layer document from a raster, the merge of all
 * layers into one, resized copies, a cache of composed blocks, and the edits that an import or the
 * print resolution needs. Compositing is passed in as a function, so the code here only picks the
 * region to compose and stores the result. Where a composite can fail, it runs before the argument
 * is written to. The resource list may be shared between copies, so a change to it goes into a new
 * list. A SamplingComposite comes from sampling_composite, which sizes its block flags, and
 * composite_rect then fills it before colours are read.
 */
#include "document/build.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "num.hpp"
#include "raster/flatten.hpp"
#include "reduced.hpp"

namespace document {

DocumentContent from_single_layer(raster::Rgba16Raster pixels, std::string name) {
  DocumentContent c;
  // The size is read before the raster is moved into the layer; after the move it could not be
  // relied on.
  c.width = pixels.width();
  c.height = pixels.height();
  Layer l;
  l.id = 1;
  l.name = std::move(name);
  l.content = Pixels{std::move(pixels)};
  c.layers.push_back(std::move(l));
  c.resources = std::make_shared<const std::vector<ImageResource>>();
  c.active = 0;
  c.next_layer_id = 2;
  c.space = 0;
  c.mode = MODE_RGB;
  return c;
}

std::expected<void, CompositeError> flatten(DocumentContent& c, std::string name,
                                            const Compositor& composite) {
  auto comp = composite(c);
  if (!comp) return std::unexpected(comp.error());
  const raster::RgbaRaster& colour = comp->colour;
  raster::Rgba16Raster flat =
      raster::flatten_rgba16(colour, raster::flatten_background(color::mode_or_rgb(c.mode)));
  std::optional<raster::Rgba16Raster> k_plane;
  // A K composite of another size cannot be laid over the colour: the layer gets no black ink.
  if (comp->k && comp->k->width() == colour.width() && comp->k->height() == colour.height())
    k_plane = raster::flatten_k_plane(colour, *comp->k);
  DocumentContent out = from_single_layer(std::move(flat), std::move(name));
  out.layers[0].k_plane = std::move(k_plane);
  // The flattened layer never reuses an id of the layers it replaces.
  out.layers[0].id = std::max<std::uint64_t>(c.next_layer_id, 2);
  // With next_layer_id 7 the flattened layer gets id 7 and the next one 8; with 0 or 1 the floor
  // of 2 applies and the next is 3.
  out.next_layer_id = out.layers[0].id + 1;
  // Members are moved out of c only now that the composite has succeeded; c is overwritten just
  // below, so nobody sees them emptied.
  out.channels = std::move(c.channels);
  // A null list in c leaves the empty one that from_single_layer made.
  if (c.resources) out.resources = std::move(c.resources);
  out.space = c.space;
  out.mode = c.mode;
  c = std::move(out);
  return {};
}

DocumentContent scaled_to_fit(const DocumentContent& c, std::uint64_t limit) {
  const reduced::Size size = reduced::fit(c.width, c.height, limit);
  if (size.scale >= 1.0f) {
    DocumentContent copy = c;
    // The factor is relative to c, so a c that is itself a reduced copy does not pass its own
    // factor on.
    copy.scale = 1.0f;
    return copy;
  }
  const std::uint64_t w = size.width, h = size.height;
  const reduced::Downscalers down = reduced::downscalers();
  DocumentContent out;
  // Each job changes only its own copy of a layer. The result must keep the layer order, because
  // active is copied below as an index.
  out.layers = job::parallel_map(c.layers.size(), [&](std::size_t i) {
    Layer l = c.layers[i];
    if (auto* px = l.pixels()) {
      *px = down.resized(*px, w, h);
      if (l.k_plane) l.k_plane = down.resized(*l.k_plane, w, h);
    }
    // Outside the pixel test, so a mask is resized on whatever kind of layer holds it.
    if (l.mask) l.mask = down.resized_mask(*l.mask, w, h);
    if (l.raw) {
      // A key current at full size stays current at the reduced size.
      const auto full = develop_key(*l.raw, c.mode, c.space, c.width, c.height);
      // A key already out of date at full size is left alone and so does not come to look current.
      // NO_DEVELOP_KEY is replaced too, and value_or keeps the old key when none can be computed
      // for the new size.
      if (l.raw->key == NO_DEVELOP_KEY || (full && l.raw->key == *full))
        l.raw->key = develop_key(*l.raw, c.mode, c.space, w, h).value_or(l.raw->key);
    }
    return l;
  });
  if (out.layers.size() != c.layers.size()) raster::fatal("layer count changed while scaling");
  out.channels.reserve(c.channels.size());
  for (const Channel& ch : c.channels)
    out.channels.push_back(Channel{ch.name, down.resized_mask(ch.coverage, w, h)});
  out.resources = c.resources;
  out.perspective = c.perspective;
  out.width = w;
  out.height = h;
  out.active = c.active;
  out.next_layer_id = c.next_layer_id;
  out.space = c.space;
  out.mode = c.mode;
  out.scale = size.scale;
  return out;
}

SamplingComposite sampling_composite(const DocumentContent& c) {
  SamplingComposite s;
  s.image = c;
  s.colour = raster::new_rgba16(c.width, c.height, {0, 0, 0, 0});
  if (c.mode == MODE_CMYK) s.k = raster::new_rgba16(c.width, c.height, {0, 0, 0, 0});
  // Rounds up, so a partial block at the right or bottom edge has its own flag: 1024 pixels need 1
  // block, 1025 need 2. An empty side still counts as 1.
  const auto blocks = [](std::uint64_t n) {
    return std::max<std::uint64_t>(1, (n + SAMPLING_BLOCK - 1) / SAMPLING_BLOCK);
  };
  s.blocks_x = blocks(c.width);
  // Flags lie row by row: block (bx, by) is at by * blocks_x + bx, the index composite_rect uses.
  s.valid.assign(s.blocks_x * blocks(c.height), 0);
  return s;
}

std::expected<void, CompositeError> composite_rect(SamplingComposite& s, const raster::Rect& r,
                                                   const RegionCompositor& composite) {
  const std::uint64_t W = s.image.width, H = s.image.height;
  const std::uint64_t x1 = std::min(W, r.x1), y1 = std::min(H, r.y1);
  if (r.x0 >= x1 || r.y0 >= y1) return {};
  const auto up = [](std::uint64_t v) { return (v + SAMPLING_BLOCK - 1) / SAMPLING_BLOCK; };
  // Each missing block raises bx1 to at least 1, so a bx1 still 0 after the loops means the whole
  // rect is cached.
  std::uint64_t bx0 = UINT64_MAX, by0 = UINT64_MAX, bx1 = 0, by1 = 0;
  for (std::uint64_t by = r.y0 / SAMPLING_BLOCK; by < up(y1); ++by)
    for (std::uint64_t bx = r.x0 / SAMPLING_BLOCK; bx < up(x1); ++bx) {
      if (s.valid[by * s.blocks_x + bx]) continue;
      bx0 = std::min(bx0, bx);
      by0 = std::min(by0, by);
      bx1 = std::max(bx1, bx + 1);
      by1 = std::max(by1, by + 1);
    }
  if (bx1 == 0) return {};
  // The box may take in blocks that are already valid; they are composed again. In an image 3000
  // wide with blocks 1 and 2 missing, it runs from 1024 to min(3000, 3072) = 3000.
  const raster::Rect region{bx0 * SAMPLING_BLOCK, by0 * SAMPLING_BLOCK,
                            std::min(W, bx1 * SAMPLING_BLOCK), std::min(H, by1 * SAMPLING_BLOCK)};
  auto comp = composite(s.image, region);
  if (!comp) return std::unexpected(comp.error());
  const raster::Rgba16Raster colour = raster::to_rgba16(comp->colour);
  std::optional<raster::Rgba16Raster> k;
  if (comp->k) k = raster::to_rgba16(*comp->k);
  // The composed tiles go into the cache shared, not copied.
  for (std::size_t slot : s.colour.tiles_in_rect(region)) {
    if (colour.width() == s.colour.width() && colour.height() == s.colour.height())
      s.colour.set_tile_handle(slot, colour.tile_handle(slot));
    if (s.k && k && k->width() == s.k->width() && k->height() == s.k->height())
      s.k->set_tile_handle(slot, k->tile_handle(slot));
  }
  // The flags are set last: the error return above leaves them at 0, so a failed region is tried
  // again on the next call.
  for (std::uint64_t by = by0; by < by1; ++by)
    for (std::uint64_t bx = bx0; bx < bx1; ++bx) s.valid[by * s.blocks_x + bx] = 1;
  return {};
}

void fold_scan_adjustments(DocumentContent& c) {
  std::size_t j = 0;
  while (j < c.layers.size()) {
    Layer& adj = c.layers[j];
    auto* a = std::get_if<adjust::Adjustments>(&adj.content);
    if (!a || !a->scan) {
      ++j;
      continue;
    }
    const std::size_t k = group_start(c.layers, j);
    if (k > 0) {
      Layer& below = c.layers[k - 1];
      if (below.parent == adj.parent && below.is_pixels() && !below.scan && !adj.clipped) {
        below.scan = a->scan;
        // A hidden adjustment layer becomes a hidden conversion, so the picture looks the same
        // after the move.
        below.scan_shown = adj.visible;
        a->scan.reset();
        // Tested after the reset, so only the remaining settings decide whether the layer goes.
        if (a->is_default()) {
          c.layers.erase(c.layers.begin() + static_cast<std::ptrdiff_t>(j));
          // Layers above j move down by one and active follows: with j 1, an active of 3 becomes
          // 2, and an active of 1 goes to the layer below.
          if (c.active >= j && c.active > 0) --c.active;
          // j stays, since the next layer now stands in this slot; adj and a must not be used
          // after the erase.
          continue;
        }
      }
    }
    ++j;
  }
}

bool raw_layers_stale(const DocumentContent& c, const OutstandingFn& is_outstanding) {
  for (std::size_t i = 0; i < c.layers.size(); ++i) {
    const Layer& l = c.layers[i];
    const auto* px = l.pixels();
    if (!px || !l.raw) continue;
    const auto key = develop_key(*l.raw, c.mode, c.space, px->width(), px->height());
    // A differing key is not enough: is_outstanding must also say that the develop is still to
    // come. Without that function no layer counts as stale.
    if (key && *key != l.raw->key && is_outstanding && is_outstanding(c.layers, i, *key))
      return true;
  }
  return false;
}

std::vector<std::uint8_t> resolution_bytes(float ppi) {
  // The clamp keeps the product inside 32 bits: at most 30000 * 65536 = 1966080000. 300 ppi gives
  // 19660800, the bytes 01 2C 00 00.
  const double fixed =
      num::round_half_away(static_cast<double>(std::clamp(ppi, 1.0f, 30000.0f)) * 65536.0);
  const std::uint32_t v = num::sat_cast<std::uint32_t>(fixed);
  std::vector<std::uint8_t> b;
  const auto put32 = [&](std::uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(x >> s));
  };
  const auto put16 = [&](std::uint16_t x) {
    b.push_back(static_cast<std::uint8_t>(x >> 8));
    b.push_back(static_cast<std::uint8_t>(x));
  };
  // Resolution, unit pixels per inch, size unit inches; horizontal then vertical.
  for (int axis = 0; axis < 2; ++axis) {
    put32(v);
    put16(1);
    put16(1);
  }
  return b;
}

void set_resolution(DocumentContent& c, float ppi) {
  // Other copies of the document may hold the same list, so the change is made in a new one.
  auto list = c.resources ? std::make_shared<std::vector<ImageResource>>(*c.resources)
                          : std::make_shared<std::vector<ImageResource>>();
  std::vector<std::uint8_t> bytes = resolution_bytes(ppi);
  const auto it = std::find_if(list->begin(), list->end(),
                               [](const ImageResource& r) { return r.id == RESOLUTION_RESOURCE; });
  if (it != list->end())
    it->data = std::move(bytes);
  else
    list->push_back(ImageResource{RESOLUTION_RESOURCE, {}, std::move(bytes)});
  c.resources = std::move(list);
}

std::optional<double> resolution(const DocumentContent& c) {
  if (!c.resources) return std::nullopt;
  // The first resolution record long enough to hold its number: a short one before it (another
  // program's damaged copy) does not hide it.
  const auto it = std::find_if(
      c.resources->begin(), c.resources->end(),
      [](const ImageResource& r) { return r.id == RESOLUTION_RESOURCE && r.data.size() >= 4; });
  if (it == c.resources->end()) return std::nullopt;
  const std::vector<std::uint8_t>& d = it->data;
  // Each byte is widened to unsigned 32 bits before its shift, so a high first byte cannot reach a
  // sign bit. The bytes 00 48 00 00 give 72.0.
  const std::uint32_t fixed = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                              (std::uint32_t{d[2]} << 8) | std::uint32_t{d[3]};
  const double ppi = static_cast<double>(fixed) / 65536.0;
  if (ppi < 1.0) return std::nullopt;
  return ppi;
}

}  // namespace document
