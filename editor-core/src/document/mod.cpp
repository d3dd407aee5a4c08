/*
 * Builds documents and carries out the layer-tree commands on them. Layers lie in one flat vector
 * from bottom to top, with a group's record directly above its members, so a subtree is one
 * contiguous range whose last entry is its root. Commands turn ids into such ranges with
 * selected_roots, then move, copy or re-parent them in doc.content. Most end in finish_command,
 * which brings the reduced copy, the edit target and the dirty flags into line; add_layer,
 * copy_layers, insert_layers and reorder_layers leave that to their caller. Snapshots for the
 * history are made, measured and shrunk here too.
 */
#include "document/mod.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "document/convert.hpp"
#include "job.hpp"
#include "raster/fit.hpp"
#include "reduced.hpp"
#include "select/gradmask.hpp"

namespace document {

namespace {

// Indexed by the number of the BlendMode, so the order here must follow the enum.
constexpr std::array<std::string_view, BLEND_MODE_COUNT> BLEND_KEYS = {
    "blend.normal",      "blend.darken",       "blend.multiply",      "blend.color_burn",
    "blend.linear_burn", "blend.darker_color", "blend.lighten",       "blend.screen",
    "blend.color_dodge", "blend.linear_dodge", "blend.lighter_color", "blend.overlay",
    "blend.soft_light",  "blend.hard_light",   "blend.vivid_light",   "blend.linear_light",
    "blend.pin_light",   "blend.hard_mix",     "blend.difference",    "blend.exclusion",
    "blend.subtract",    "blend.divide",       "blend.hue",           "blend.saturation",
    "blend.color",       "blend.luminosity",
};

constexpr std::uint64_t PIXEL_TILE_BYTES = raster::TILE_LEN * sizeof(raster::Rgba16);
constexpr std::uint64_t MASK_TILE_BYTES = raster::TILE_LEN * sizeof(std::uint16_t);

// A fresh layer with the flags every new layer starts with.
Layer fresh_layer(std::uint64_t id, std::optional<std::uint64_t> parent, std::string name,
                  LayerContent kind) {
  Layer l;
  l.id = id;
  l.parent = parent;
  l.name = std::move(name);
  l.content = std::move(kind);
  return l;
}

// New layers take the active layer's parent and so land in the same group; without an active layer
// they go to the top level.
std::optional<std::uint64_t> active_parent(const DocumentContent& c) {
  const Layer* a = c.active_layer();
  return a ? a->parent : std::nullopt;
}

// Takes the ranges (ascending, disjoint) out of the list; the removed layers keep their
// bottom-to-top order.
std::vector<Layer> take_ranges(std::vector<Layer>& layers, std::span<const Range> ranges) {
  std::vector<Layer> moved;
  for (const Range& r : ranges)
    std::move(layers.begin() + static_cast<std::ptrdiff_t>(r.start),
              layers.begin() + static_cast<std::ptrdiff_t>(r.end), std::back_inserter(moved));
  // Erased from the last range to the first, so the indices of the ranges still to go stay valid.
  // With [1,3) and [5,6), slot 5 goes first and 1 to 2 afterwards.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(r->start),
                 layers.begin() + static_cast<std::ptrdiff_t>(r->end));
  return moved;
}

// `at` may equal the size, which appends. The block's layers are moved from and must not be used
// afterwards.
void insert_block(std::vector<Layer>& layers, std::size_t at, std::vector<Layer>&& block) {
  layers.insert(layers.begin() + static_cast<std::ptrdiff_t>(at),
                std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
}

template <class T>
void visit_raster(const raster::Raster<T>& r, std::uint64_t bytes,
                  const history::TileVisitor& visit) {
  // A tile shared by several slots is reported once per slot, under the same id.
  for (std::size_t s = 0; s < r.slot_count(); ++s) visit(r.tile_id(s), bytes);
}

}  // namespace

std::string_view blend_key(BlendMode mode) {
  const auto n = static_cast<std::size_t>(mode);
  return n < BLEND_KEYS.size() ? BLEND_KEYS[n] : BLEND_KEYS[0];
}

std::optional<BlendMode> blend_from_number(std::uint8_t n) {
  if (n >= BLEND_MODE_COUNT) return std::nullopt;
  return static_cast<BlendMode>(n);
}

std::optional<std::size_t> DocumentContent::index_of(std::uint64_t id) const {
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (layers[i].id == id) return i;
  return std::nullopt;
}

Document make_document(std::uint64_t id, std::string title, DocumentContent content,
                       std::optional<DocumentContent> given) {
  Document doc;
  doc.id = id;
  doc.title = std::move(title);
  // Has to be read before content is moved into the document on the next line.
  doc.large = content.width * content.height > LARGE_PIXELS;
  doc.content = std::move(content);
  // A document opened on an adjustment layer (or a group) edits that layer's mask, as after any
  // change of the active layer: its content is no pixels to paint on.
  force_edit_target(doc);
  doc.saved_serial = 0;
  doc.history.budget = history::current_budget();
  // The history weighs a snapshot by its tiles through measure, and shrink_snapshot drops
  // developed pixels that can be made again.
  doc.history.measure = visit_snapshot_tiles;
  doc.history.push_hook = shrink_snapshot;
  if (given) {
    // The limit the copy was made with: its longer side when it is smaller than the content;
    // a copy at full size says only that the limit was at least the content's longer side.
    const std::uint64_t longer = std::max(given->width, given->height);
    // A 2000x1500 copy at scale 0.25 gives a limit of 2000. A full-size copy with a longer side of
    // 1000 gives the larger of 1000 and the current limit.
    doc.reduced_limit = given->scale < 1.0f ? longer : std::max(reduced::limit(), longer);
    doc.reduced = std::move(*given);
    doc.reduced.active = doc.content.active;
    // Recorded as made from the current tiles, so the refresh below keeps every layer that fits.
    layer_tile_changes(doc);
  } else {
    doc.reduced_limit = reduced::limit();
  }
  refresh_reduced(doc);
  return doc;
}

// ---- raw develop keys ----------------------------------------------------------------------

namespace {
DevelopKeyFn& key_hook() {
  // A local static is built at first use, so the hook can be set from other static initialisers;
  // it is empty until set_develop_key runs.
  static DevelopKeyFn fn;
  return fn;
}
}  // namespace

void set_develop_key(DevelopKeyFn fn) {
  key_hook() = std::move(fn);
}

std::optional<std::uint64_t> develop_key(const RawSource& raw, std::uint8_t mode,
                                         std::uint8_t space, std::uint64_t width,
                                         std::uint64_t height) {
  // Without an installed hook there is no key, and callers have to handle the empty result.
  if (!key_hook()) return std::nullopt;
  return key_hook()(raw, mode, space, width, height);
}

// ---- layer records -------------------------------------------------------------------------

std::size_t add_layer(DocumentContent& content, std::string name, LayerContent kind) {
  Layer l = fresh_layer(content.next_layer_id++, active_parent(content), std::move(name),
                        std::move(kind));
  // The new layer goes directly above the active one: with four layers and active 1 it lands at 2.
  // For an active group that is above the group's record and thus outside it. The minimum covers
  // an empty list or an active index past the end.
  const std::size_t at = std::min<std::size_t>(content.layers.size(), content.active + 1);
  content.layers.insert(content.layers.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
  content.active = at;
  return at;
}

// Finds the lowest index of a group's subtree by walking down from its record with a stack of open
// groups; a layer that is no group is its own start. For X, C (in H), H (in G), B (in G), G at 0
// to 4, the walk from 4 passes B, H and C, stops at X, which has no parent, and returns 1.
std::size_t group_start(std::span<const Layer> layers, std::size_t index) {
  if (index >= layers.size() || !layers[index].is_group()) return index;
  std::vector<std::uint64_t> groups{layers[index].id};
  std::size_t low = index;
  for (std::size_t j = index; j-- > 0;) {
    const Layer& l = layers[j];
    if (!l.parent) return low;
    while (!groups.empty() && groups.back() != *l.parent) groups.pop_back();
    // An empty stack means this layer's parent is none of the open groups, so it lies outside the
    // subtree.
    if (groups.empty()) return low;
    if (l.is_group()) groups.push_back(l.id);
    low = j;
  }
  return low;
}

// Turns [first, end) into a tree of runs. It walks from the top because a group's record comes
// above its members, recurses into the members, then jumps below them; the final reverse restores
// bottom-to-top order. The maximum with first keeps a group's run inside the range asked for.
std::vector<LayerRun> layer_ranges(const DocumentContent& doc, std::size_t first, std::size_t end) {
  std::vector<LayerRun> out;
  std::size_t i = end;
  while (i > first) {
    --i;
    if (doc.layers[i].is_group()) {
      const std::size_t start = std::max(group_start(doc.layers, i), first);
      out.push_back({i, true, layer_ranges(doc, start, i)});
      i = start;
    } else {
      out.push_back({i, false, {}});
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Reduces ids to the subtrees they stand for, ascending and disjoint. Unknown ids are ignored,
// duplicates merged, and a layer inside a selected group is dropped because its group already
// carries it. With X at 0 and group G at 4 holding 1 to 3, the ids of X, G and layer 3 give [0,1)
// and [1,5).
std::vector<Range> selected_roots(std::span<const Layer> layers,
                                  std::span<const std::uint64_t> ids) {
  std::unordered_map<std::uint64_t, std::size_t> index_of;
  for (std::size_t i = layers.size(); i-- > 0;) index_of[layers[i].id] = i;  // first index wins
  std::vector<std::size_t> picked;
  for (std::uint64_t id : ids)
    if (auto it = index_of.find(id); it != index_of.end()) picked.push_back(it->second);
  const std::unordered_set<std::size_t> selected(picked.begin(), picked.end());

  // Drops layers lying inside a selected group; the walk is bounded so that a broken parent
  // cycle cannot hang it.
  const auto inside_selected_group = [&](std::size_t i) {
    std::optional<std::uint64_t> p = layers[i].parent;
    for (std::size_t steps = 0; p && steps < layers.size(); ++steps) {
      const auto it = index_of.find(*p);
      if (it == index_of.end()) return false;
      if (layers[it->second].is_group() && selected.contains(it->second)) return true;
      p = layers[it->second].parent;
    }
    return false;
  };
  std::erase_if(picked, inside_selected_group);
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());

  std::vector<Range> out;
  out.reserve(picked.size());
  // The root is the last layer of its range; callers rely on this when they read layers[end - 1].
  for (std::size_t i : picked) out.push_back(Range{group_start(layers, i), i + 1});
  return out;
}

// Pixels, K plane and mask are cut to the same rectangle, so they stay aligned with one another in
// the result.
Layer composite_input(const Layer& layer, const raster::Rect& r) {
  Layer out = layer;
  if (auto* px = out.pixels()) {
    *px = raster::share_region(*px, r);
    if (out.k_plane) out.k_plane = raster::share_region(*out.k_plane, r);
  }
  if (out.mask) out.mask = raster::share_region(*out.mask, r);
  return out;
}

// ---- layer-tree commands ---------------------------------------------------------------------

void force_edit_target(Document& doc) {
  // A layer without pixels forces mask editing and a pixel layer without a mask forces pixel
  // editing. A pixel layer with a mask allows both, so the current choice stands.
  const Layer* a = doc.content.active_layer();
  if (!a) return;
  if (!a->is_pixels())
    doc.editing_mask = true;
  else if (!a->mask)
    doc.editing_mask = false;
}

// Both stacks are cleared, so the full and the reduced copy agree on whether the layer is RAW.
// Returns true if either one had a source.
bool drop_raw_source(Document& doc, std::uint64_t layer_id) {
  bool dropped = false;
  for (DocumentContent* stack : {&doc.content, &doc.reduced})
    if (const auto at = stack->index_of(layer_id))
      if (auto& raw = stack->layers[*at].raw) {
        raw.reset();
        dropped = true;
      }
  return dropped;
}

// Shared end of the tree commands. They call it even when they changed nothing, for instance when
// there is no active layer.
void finish_command(Document& doc) {
  refresh_reduced(doc);
  force_edit_target(doc);
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
}

void new_layer(Document& doc, std::string name) {
  auto& c = doc.content;
  add_layer(c, std::move(name), Pixels{raster::new_rgba16(c.width, c.height, {0, 0, 0, 0})});
  finish_command(doc);
}

void new_group(Document& doc, std::string name) {
  add_layer(doc.content, std::move(name), Group{});
  finish_command(doc);
}

// Only adds the layer and its mask; the caller must still run finish_command or its equivalent.
// The mask starts at 65535, full coverage, so the adjustment acts on the whole image.
std::size_t add_adjustment_layer(Document& doc, std::string name) {
  auto& c = doc.content;
  const std::size_t at = add_layer(c, std::move(name), adjust::Adjustments{});
  c.layers[at].mask = raster::new_mask(c.width, c.height, 65535);
  return at;
}

void new_adjustment_layer(Document& doc, std::string name) {
  add_adjustment_layer(doc, std::move(name));
  finish_command(doc);
}

void group_selected(Document& doc, std::span<const std::uint64_t> ids, std::string name) {
  auto& c = doc.content;
  const std::vector<Range> ranges = selected_roots(c.layers, ids);
  if (ranges.empty()) return finish_command(doc);
  // d is the slot just above the topmost root, where the group's record will end up, and the group
  // takes that root's parent. Both are read before any layer moves.
  const std::size_t d = ranges.back().end;
  const std::optional<std::uint64_t> parent = c.layers[d - 1].parent;
  std::size_t e = 0;
  std::unordered_set<std::uint64_t> roots;
  for (const Range& r : ranges) {
    e += r.end - r.start;
    roots.insert(c.layers[r.end - 1].id);
  }
  std::vector<Layer> moved = take_ranges(c.layers, ranges);
  const std::uint64_t group_id = c.next_layer_id++;
  // Only the roots go under the new group; deeper layers keep their parents and with them the
  // nesting.
  for (Layer& l : moved)
    if (roots.contains(l.id)) l.parent = group_id;
  // e layers were taken from below d, so the block goes in at d - e and fills up to d. For a, b,
  // c, d with a and c picked, d is 3 and e is 2: b, d remain, the block goes in at 1 and the group
  // at 3, giving b, a, c, group, d.
  insert_block(c.layers, d - e, std::move(moved));
  c.layers.insert(c.layers.begin() + static_cast<std::ptrdiff_t>(d),
                  fresh_layer(group_id, parent, std::move(name), Group{}));
  c.active = d;
  finish_command(doc);
}

void ungroup(Document& doc) {
  auto& c = doc.content;
  const Layer* a = c.active_layer();
  if (!a || !a->is_group()) return finish_command(doc);
  // Index, id and parent are copied out because erasing the record leaves `a` pointing at another
  // layer or past the end.
  const std::size_t index = c.active;
  const std::uint64_t gid = a->id;
  const std::optional<std::uint64_t> up = a->parent;
  for (Layer& l : c.layers)
    if (l.parent == gid) l.parent = up;
  c.layers.erase(c.layers.begin() + static_cast<std::ptrdiff_t>(index));
  // Ungrouping an empty group that was the sole layer would leave no layers, so a transparent one
  // is added.
  if (c.layers.empty())
    add_layer(c, "", Pixels{raster::new_rgba16(c.width, c.height, {0, 0, 0, 0})});
  // Selects the layer that lay directly below the group's record, which is its topmost member if
  // it had any: a record at 4 makes 3 active.
  c.active = std::min<std::uint64_t>(c.layers.size() - 1, index == 0 ? 0 : index - 1);
  finish_command(doc);
}

void toggle_clip(Document& doc) {
  if (Layer* a = doc.content.active_layer()) a->clipped = !a->clipped;
  finish_command(doc);
}

void toggle_mask(Document& doc) {
  if (Layer* a = doc.content.active_layer()) a->mask_enabled = !a->mask_enabled;
  finish_command(doc);
}

void add_mask(Document& doc) {
  auto& c = doc.content;
  // An existing mask is left as it is. A new one starts at full coverage, so adding it hides
  // nothing.
  if (Layer* a = c.active_layer(); a && !a->mask) {
    a->mask = raster::new_mask(c.width, c.height, 65535);
    a->mask_enabled = true;
  }
  finish_command(doc);
}

void move_layer(Document& doc, bool up) {
  // At the end of the stack step_target returns nothing and no layer moves.
  if (const auto t = step_target(doc.content, up)) {
    const std::uint64_t ids[] = {t->active_id};
    reorder_layers(doc.content, ids, t->below ? ReorderMode::Below : ReorderMode::Above,
                   t->target_id);
  }
  finish_command(doc);
}

// Copies each selected subtree directly above its original under fresh ids, and returns the ids of
// the copied roots, topmost first.
std::vector<std::uint64_t> copy_layers(Document& doc, std::span<const std::uint64_t> ids,
                                       std::string_view suffix) {
  auto& c = doc.content;
  const std::vector<Range> ranges = selected_roots(c.layers, ids);
  std::vector<std::uint64_t> out;
  // Topmost first, so that inserted copies never shift a range still to be copied.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    std::unordered_map<std::uint64_t, std::uint64_t> new_id;
    // The whole range gets its new ids before any layer is copied: members come before their
    // group, so a member needs the id of a parent that is copied later.
    for (std::size_t j = r->start; j < r->end; ++j) new_id[c.layers[j].id] = c.next_layer_id++;
    std::vector<Layer> copies;
    copies.reserve(r->end - r->start);
    for (std::size_t j = r->start; j < r->end; ++j) {
      Layer copy = c.layers[j];
      copy.id = new_id.at(copy.id);
      // The last layer is the root: it takes the suffix and keeps the original's parent. The
      // layers inside are pointed at the copied groups.
      if (j + 1 == r->end) {
        copy.name = fmt::format("{} {}", c.layers[j].name, suffix);
      } else {
        const auto it = copy.parent ? new_id.find(*copy.parent) : new_id.end();
        copy.parent = it != new_id.end() ? std::optional(it->second) : std::nullopt;
      }
      copies.push_back(std::move(copy));
    }
    out.push_back(copies.back().id);
    insert_block(c.layers, r->end, std::move(copies));
  }
  // Looked up by id after all insertions, since copies put in further down have shifted the
  // topmost one.
  if (!out.empty()) c.active = c.index_of(out.front()).value_or(c.active);
  return out;
}

std::optional<raster::MaskRaster> render_windows(std::span<const gradmask::MaskWindow> windows,
                                                 std::uint64_t width, std::uint64_t height,
                                                 float scale) {
  // No windows means no mask at all, not an empty one that would cover nothing.
  if (windows.empty()) return std::nullopt;
  return gradmask::render(windows, width, height, scale);
}

void set_windows(Document& doc, std::vector<gradmask::MaskWindow> windows, bool rebuild_full,
                 const WindowRenderer& render) {
  // Windows are kept in full-size pixels, so the reduced mask is drawn with the size ratio: 1000
  // over 4000 gives 0.25. A zero width would divide by zero and takes 1 instead.
  const float scale = doc.content.width == 0 ? 1.0f
                                             : static_cast<float>(doc.reduced.width) /
                                                   static_cast<float>(doc.content.width);
  if (Layer* r = doc.reduced.active_layer()) {
    // The reduced layer gets a copy here because the list is moved into the full layer below.
    r->windows = windows;
    r->mask = render(r->windows, doc.reduced.width, doc.reduced.height, scale);
  }
  if (Layer* a = doc.content.active_layer()) {
    a->windows = std::move(windows);
    // With rebuild_full false the full mask keeps its old coverage although the windows are
    // already new; a later call with true brings them together.
    if (rebuild_full) a->mask = render(a->windows, doc.content.width, doc.content.height, 1.0f);
  }
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
}

// ---- insertion and reordering -----------------------------------------------------------------

void insert_layers(Document& doc, std::span<const Layer> layers, std::uint8_t mode,
                   std::uint8_t space, const LayerConverter& convert) {
  if (layers.empty()) return;
  auto& c = doc.content;
  const std::optional<std::uint64_t> top_parent = active_parent(c);
  std::unordered_map<std::uint64_t, std::uint64_t> new_id;
  // Ids are handed out for the whole block first, as a member's group comes after it in the list.
  for (const Layer& l : layers) new_id[l.id] = c.next_layer_id++;

  std::vector<Layer> block;
  block.reserve(layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) {
    Layer l = layers[i];
    l.id = new_id.at(layers[i].id);
    // The last layer counts as the block's root and joins the active layer's group. The others
    // keep their parent if it is part of the block and go to the top level if not.
    if (i + 1 == layers.size()) {
      l.parent = top_parent;
    } else {
      const auto it = l.parent ? new_id.find(*l.parent) : new_id.end();
      l.parent = it != new_id.end() ? std::optional(it->second) : std::nullopt;
    }
    if (mode != c.mode || space != c.space) {
      if (convert) {
        convert(l, mode, space, c.mode, c.space);
      } else {
        convert_layer(l, mode, space, c.mode, c.space);
      }
    }
    if (auto* px = l.pixels()) {
      if (px->width() != c.width || px->height() != c.height) {
        // Developed pixels of another size no longer match the raw photo: keep plain pixels.
        l.raw.reset();
        *px = raster::centered(*px, c.width, c.height, raster::Rgba16{0, 0, 0, 0});
      }
      if (l.k_plane)
        l.k_plane = raster::centered(*l.k_plane, c.width, c.height, raster::Rgba16{0, 0, 0, 0});
    }
    if (l.mask && (l.mask->width() != c.width || l.mask->height() != c.height)) {
      // The area the old mask did not reach is filled with 65535, so it stays visible.
      l.mask = raster::centered(*l.mask, c.width, c.height, std::uint16_t{65535});
      // The shape windows are in the other document's pixels: drawn again there, they would
      // move the mask away from where it now shows. It stays, as a plain mask.
      l.windows.clear();
    }
    block.push_back(std::move(l));
  }
  const std::size_t at = std::min<std::size_t>(c.layers.size(), c.active + 1);
  const std::size_t n = block.size();
  insert_block(c.layers, at, std::move(block));
  // The block's root becomes active: three layers put in at 2 make 4 active.
  c.active = at + n - 1;
}

// Names the layer that one step up or down goes past, for move_layer to pass to reorder_layers.
// The active layer moves with its subtree and can leave its group at either end.
std::optional<StepTarget> step_target(const DocumentContent& c, bool up) {
  const Layer* a = c.active_layer();
  if (!a) return std::nullopt;
  const std::size_t ai = c.active;
  const std::optional<std::uint64_t> p = a->parent;
  StepTarget t{a->id, !up, 0};
  if (!up) {
    // A group steps down from below its lowest member, not from below its record.
    const std::size_t k = group_start(c.layers, ai);
    if (k == 0) {
      // Nothing lies below: a top-level layer is at the bottom, while a member leaves its group by
      // going below it.
      if (!p) return std::nullopt;
      t.target_id = *p;
      return t;
    }
    const Layer& below = c.layers[k - 1];
    if (below.parent) {
      if (!p) return std::nullopt;
      // A sibling below is stepped over. A different parent means that the active layer is the
      // lowest in its group, so it leaves the group downwards.
      t.target_id = below.parent == p ? below.id : *p;
    } else {
      t.target_id = p ? *p : below.id;
    }
    return t;
  }
  if (ai + 1 >= c.layers.size()) return std::nullopt;
  const Layer& above = c.layers[ai + 1];
  if (p && above.id == *p) {
    t.target_id = *p;  // leaves its group upwards
    return t;
  }
  t.target_id = above.id;
  // Looks upwards for the next sibling, passing over members of a group in between. For a, C (in
  // G), G, layer a steps over all of G and not between C and G.
  for (std::size_t j = ai + 1; j < c.layers.size(); ++j)
    if (c.layers[j].parent == p) {
      t.target_id = c.layers[j].id;
      break;
    }
  return t;
}

bool can_move_layers(std::span<const Layer> layers, std::span<const std::uint64_t> ids,
                     ReorderMode mode, std::uint64_t target_id) {
  const auto it =
      std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == target_id; });
  if (it == layers.end()) return false;
  const auto target = static_cast<std::size_t>(it - layers.begin());
  if (mode == ReorderMode::Into && !layers[target].is_group()) return false;
  const std::vector<Range> ranges = selected_roots(layers, ids);
  if (ranges.empty()) return false;
  // A target inside a moved range is refused, because it would be taken out together with the
  // layers to be placed around it.
  for (const Range& r : ranges)
    if (target >= r.start && target < r.end) return false;
  return true;
}

bool reorder_layers(DocumentContent& c, std::span<const std::uint64_t> ids, ReorderMode mode,
                    std::uint64_t target_id) {
  if (!can_move_layers(c.layers, ids, mode, target_id)) return false;
  const std::vector<Range> ranges = selected_roots(c.layers, ids);

  std::unordered_set<std::uint64_t> roots;
  // Ids are kept rather than indices, since taking the ranges out shifts the list.
  for (const Range& r : ranges) roots.insert(c.layers[r.end - 1].id);
  // The layer to keep active: the active one, or the last root without a valid active layer.
  const std::uint64_t keep_active =
      c.active_layer() ? c.active_layer()->id : c.layers[ranges.back().end - 1].id;

  std::vector<Layer> moved = take_ranges(c.layers, ranges);
  // The value is present: can_move_layers found the target and made sure that it lies outside the
  // ranges just removed. The index must be looked up again because layers below it may be gone.
  const std::size_t ti = c.index_of(target_id).value();
  std::size_t at = 0;
  std::optional<std::uint64_t> parent;
  switch (mode) {
    case ReorderMode::Above:
      at = ti + 1;
      parent = c.layers[ti].parent;
      break;
    case ReorderMode::Below:
      // Below a group means under its lowest member; directly under the record would be inside the
      // group.
      at = group_start(c.layers, ti);
      parent = c.layers[ti].parent;
      break;
    case ReorderMode::Into:
      // Puts the block directly under the group's record, which makes it the topmost content of
      // the group.
      at = ti;
      parent = target_id;
      break;
  }
  for (Layer& l : moved)
    if (roots.contains(l.id)) l.parent = parent;
  insert_block(c.layers, at, std::move(moved));
  c.active = c.index_of(keep_active).value_or(0);
  return true;
}

// ---- history snapshots ------------------------------------------------------------------------

DocumentSnapshot snapshot(const Document& doc) {
  // Holds the full content but not the reduced copy, so the latter must be refreshed after a
  // snapshot is restored.
  return DocumentSnapshot{doc.content, doc.pen_paths, doc.selection, doc.editing_mask,
                          doc.psd_depth};
}

void visit_tiles(const DocumentContent& image, const history::TileVisitor& visit) {
  // Pixels, K planes, layer masks and channels are counted; a mask value takes fewer bytes than a
  // pixel, hence the two tile sizes.
  for (const Layer& l : image.layers) {
    if (const auto* px = l.pixels()) visit_raster(*px, PIXEL_TILE_BYTES, visit);
    if (l.k_plane) visit_raster(*l.k_plane, PIXEL_TILE_BYTES, visit);
    if (l.mask) visit_raster(*l.mask, MASK_TILE_BYTES, visit);
  }
  for (const Channel& ch : image.channels) visit_raster(ch.coverage, MASK_TILE_BYTES, visit);
}

void visit_snapshot_tiles(const DocumentSnapshot& snap, const history::TileVisitor& visit) {
  visit_tiles(snap.image, visit);
}

namespace {

// The develop session decodes a layer's photo from its file or its kept bytes and holds the
// result itself, so a layer can be developed again while either can still be read.
bool can_develop_again(const RawSource& raw) {
  // An image or bytes already held are enough by themselves, whereas a path counts only while the
  // source is readable.
  const DecodeSlot* d = raw.decode.get();
  return d && !raw.missing && (d->image || d->bytes || (d->source_readable && d->path));
}

}  // namespace

// Replaces developed pixels by a flat grey raster of the same size. Layers that cannot be
// developed again keep theirs, as the snapshot may be the last place that holds them.
void shrink_snapshot(DocumentSnapshot& snap) {
  for (Layer& l : snap.image.layers) {
    auto* px = l.pixels();
    if (!px || !l.raw || !can_develop_again(*l.raw)) continue;
    // The old key would claim that the placeholder pixels are a finished develop result, so it is
    // replaced along with them.
    l.raw->key = PLACEHOLDER_KEY;
    *px = raster::new_rgba16(px->width(), px->height(), {32768, 32768, 32768, 65535});
    if (l.k_plane)
      l.k_plane = raster::new_rgba16(l.k_plane->width(), l.k_plane->height(), {0, 0, 0, 65535});
  }
}

bool sizes_match(const DocumentContent& doc) {
  // Adjustment layers are skipped altogether, and a switched-off mask may have any size.
  auto same = [&](const auto& r) { return r.width() == doc.width && r.height() == doc.height; };
  for (const auto& l : doc.layers) {
    if (l.is_adjustment()) continue;
    if (const auto* px = l.pixels(); px && !same(*px)) return false;
    if (l.mask_enabled && l.mask && !same(*l.mask)) return false;
    if (l.is_pixels() && l.k_plane && !same(*l.k_plane)) return false;
  }
  return true;
}

// The K plane of a pixel layer, made as no black ink with the layer's alpha when missing (each
// distinct pixel tile worked out once).
raster::Rgba16Raster* Layer::ensure_k_plane() {
  const raster::Rgba16Raster* px = pixels();
  if (!px) return nullptr;
  // A plane of the layer's size is kept as it is; one of another size is replaced by a new one.
  if (k_plane && k_plane->width() == px->width() && k_plane->height() == px->height())
    return &*k_plane;
  raster::Rgba16Raster k = raster::new_rgba16(px->width(), px->height(), {65535, 65535, 65535, 0});
  const std::size_t slots = px->slot_count();
  // first[i] is the lowest slot that holds the same tile as slot i. Tiles A, B, A give {0, 1, 0},
  // so slots 0 and 1 are makers and slot 2 takes its K tile from slot 0.
  std::vector<std::size_t> first(slots);
  std::unordered_map<std::uint64_t, std::size_t> seen;
  // Slots sharing one pixel tile share one K tile: the first slot of each tile makes it.
  for (std::size_t i = 0; i < slots; ++i)
    first[i] = seen.try_emplace(px->tile_id(i), i).first->second;
  std::vector<std::size_t> makers;
  for (std::size_t i = 0; i < slots; ++i)
    if (first[i] == i) makers.push_back(i);
  job::parallel_for(makers.size(), [&](std::size_t m) {
    const std::size_t slot = makers[m];
    // The writer starts without defined contents, which is fine because the loop below writes all
    // TILE_LEN elements.
    raster::TileWriter<raster::Rgba16> w = raster::TileWriter<raster::Rgba16>::for_overwrite();
    const auto in = px->tile(slot).elems();
    auto out = w.elems();
    for (std::size_t e = 0; e < raster::TILE_LEN; ++e) out[e] = {65535, 65535, 65535, in[e][3]};
    k.set_tile(slot, std::move(w));
  });
  // Must wait until the parallel loop is done, as it hands on the tiles made there.
  for (std::size_t i = 0; i < slots; ++i)
    if (first[i] != i) k.set_tile_handle(i, k.tile_handle(first[i]));
  k_plane = std::move(k);
  return &*k_plane;
}

}  // namespace document
