/*
 * Works out what the layers block shows and carries out the edits made in it. Edits change the
 * active document's content, after which refresh_reduced and the dirty flags let the reduced copy,
 * the view and the thumbnails follow. Thumbnails go round in a loop: ThumbJobs::frame gives a
 * worker a copy of the reduced content, make_thumbs renders what is stale there, and a later frame
 * puts the answer into the texture store through apply_thumbs. LayerTree turns the flat,
 * bottom-first layer list into rows from the top down, and shift-clicks select along those same
 * rows.
 */
#include "panels/layers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "app/mod.hpp"
#include "cmyk/mod.hpp"
#include "hash.hpp"
#include "notation.hpp"
#include "raster/pack.hpp"
#include "raster/resample.hpp"
#include "shell/shell.hpp"
#include "ui/formats.hpp"

namespace panels {

using document::Document;
using document::Layer;
using document::ReorderMode;

namespace {

document::Document* active_doc(app::App& app) {
  return app.active ? &app.active->doc : nullptr;
}

// Float to integer, saturating at 0 and at the largest value (NaN gives 0).
std::uint64_t saturate_u64(float v) {
  // Converting a float outside the integer's range is undefined, so both ends are tested first;
  // the constant below is 2^64, the first value that no longer fits.
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A parent id that no layer carries gives none, the same answer as for a top-level layer.
std::optional<std::size_t> parent_index(std::span<const Layer> layers, const Layer& l) {
  if (!l.parent) return std::nullopt;
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (layers[i].id == *l.parent) return i;
  return std::nullopt;
}

}  // namespace

// ---- block height ----

float layers_max_height(float available) {
  // Keeps 220 px back for the rest of the column: 700 available gives 480, if that is above the
  // minimum. In a very short column LAYERS_MIN_H wins, even over the space there is.
  return std::max(available - 220.0f, LAYERS_MIN_H);
}

float layers_block_height(bool folded, float layers_h, std::size_t rows, float max_h) {
  if (folded) return LAYERS_FOLDED_H;
  // A layers_h of 0 or less means that no height is set, and the row count decides: 3 rows give
  // 346, and from 5 rows on it stays at 450. max_h is applied last, so it wins over the minimum
  // too.
  const float automatic = 190.0f + 52.0f * static_cast<float>(std::min<std::size_t>(rows, 5));
  return std::min(max_h, std::max(LAYERS_MIN_H, layers_h > 0.0f ? layers_h : automatic));
}

std::size_t layers_row_count(std::uint8_t tab, const document::Document* doc) {
  if (!doc) return 0;
  if (tab == 0) return doc->content.layers.size();
  const Layer* a = doc->content.active_layer();
  // Any tab but 0 counts four fixed rows, one more when the active layer has a mask, and one for
  // each entry in channels.
  return 4 + (a && a->mask ? 1 : 0) + doc->content.channels.size();
}

float grip_height(float block_h, float dy, float max_h) {
  // A positive dy makes the block lower. The upper limit is raised to the minimum because
  // std::clamp requires its limits to be in order.
  return std::clamp(block_h - dy, LAYERS_MIN_H, std::max(max_h, LAYERS_MIN_H));
}

// ---- histogram ----

std::uint32_t histogram_peak(const Histogram& h) {
  // Starting at 1 keeps the peak usable as a divisor. Bins 0 and 255 are left out, so that a pile
  // of clipped pixels does not flatten all the other bars.
  std::uint32_t p = 1;
  for (const auto& ch : h)
    for (std::size_t i = 1; i <= 254; ++i) p = std::max(p, ch[i]);
  return p;
}

float histogram_bar(std::uint32_t count, std::uint32_t peak, float height) {
  // Bins 0 and 255 may exceed the peak, hence the limit at 1. The square root lifts low counts: a
  // quarter of the peak is drawn at half the height.
  const float r =
      std::min(static_cast<float>(count) / static_cast<float>(std::max(peak, 1u)), 1.0f);
  return std::sqrt(r) * height;
}

Clipping histogram_clipping(const Histogram& h) {
  std::uint64_t total = 0;
  // Channel 3 alone supplies the total. A channel is flagged when an end bin holds more than one
  // part in 2000: with a total of 1,000,000, a count of 500 is not flagged and 501 is. The
  // products are 64-bit because a large 32-bit count times 2000 would overflow.
  for (std::uint32_t c : h[3]) total += c;
  total = std::max<std::uint64_t>(total, 1);
  Clipping out;
  for (std::size_t c = 0; c < 3; ++c) {
    out.dark[c] = std::uint64_t{h[c][0]} * 2000 > total;
    out.light[c] = std::uint64_t{h[c][255]} * 2000 > total;
  }
  return out;
}

std::array<std::uint8_t, 3> clip_triangle_color(const std::array<bool, 3>& clips) {
  // Grey when nothing clips; otherwise the clipping channels are bright, so red and green together
  // give {235, 235, 60}, a yellow.
  if (!clips[0] && !clips[1] && !clips[2]) return {85, 85, 85};
  std::array<std::uint8_t, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) out[c] = clips[c] ? 235 : 60;
  return out;
}

StripValues strip_values(const app::App& app) {
  StripValues v;
  if (!app.active) return v;
  const Layer* a = app.active->doc.content.active_layer();
  if (!a) return v;
  v.opacity = a->opacity * 100.0f;
  v.blend = static_cast<std::uint8_t>(a->blend);
  // Only a group sets the group value. A pass-through group shows PASS_THROUGH in place of its
  // stored blend mode, which the layer still holds.
  if (const auto* g = std::get_if<document::Group>(&a->content)) {
    v.group = g->pass_through ? 1 : 0;
    if (g->pass_through) v.blend = app::PASS_THROUGH;
  }
  return v;
}

bool blend_changed(std::uint8_t shown, std::uint8_t chosen) {
  return chosen != shown;
}

void apply_blend(app::App& app, std::uint8_t chosen) {
  // The step comes before the change, and the document pointer is taken only after it, since
  // recording a step can alter the document.
  app.push_history("h.blend");
  Document* doc = active_doc(app);
  if (!doc) return;
  if (Layer* a = doc->content.active_layer()) {
    if (auto* g = std::get_if<document::Group>(&a->content))
      g->pass_through = chosen == app::PASS_THROUGH;
    // Pass-through leaves the stored blend mode alone, so it is still there when the group is
    // isolated again. A number without a blend mode changes nothing.
    if (chosen != app::PASS_THROUGH)
      if (const auto m = document::blend_from_number(chosen)) a->blend = *m;
  }
  document::refresh_reduced(*doc);
  doc->view_dirty = true;
  doc->thumbnails_dirty = true;
}

void apply_opacity(app::App& app, float before, float value) {
  // Exact comparison on purpose: any change, a NaN included, is an edit. The layer holds a
  // fraction whose percentage may not read back exactly (0.3 reads 30.0000019): a value that
  // stores as the fraction already held is no edit either, or a slider's release frame, after
  // the gesture, would make a second step.
  Document* doc = active_doc(app);
  const Layer* a = doc ? doc->content.active_layer() : nullptr;
  if (value == before || (a && value / 100.0f == a->opacity)) return;
  app.push_history_once("h.opacity");
  // The step may have applied a laid gradient, which can put the layers back: take it again.
  doc = active_doc(app);
  if (!doc) return;
  if (Layer* now = doc->content.active_layer()) now->opacity = value / 100.0f;
  document::refresh_reduced(*doc);
  // The thumbnails are not marked: they are rendered from pixels and masks, and opacity plays no
  // part in them.
  doc->view_dirty = true;
}

// ---- thumbnails ----

ThumbSize thumb_size(std::uint64_t width, std::uint64_t height) {
  // The longer side becomes THUMB_SIDE, and the shorter is rounded down but never below 1. For a 0
  // x 0 document the product is 0 times infinity, a NaN, which saturate_u64 turns into 0 and the
  // max into 1.
  const float s = THUMB_SIDE / static_cast<float>(std::max(width, height));
  return {std::max<std::uint64_t>(saturate_u64(std::floor(static_cast<float>(width) * s)), 1),
          std::max<std::uint64_t>(saturate_u64(std::floor(static_cast<float>(height) * s)), 1)};
}

std::uint64_t thumb_key(std::uint8_t mode, std::uint8_t space, ThumbSize size) {
  // Layout: mode, space, a fixed 255, then the two 8-byte sizes at offsets 3 and 11. Those offsets
  // are not aligned for 64-bit values, hence memcpy.
  std::array<std::byte, 19> b{};
  b[0] = std::byte{mode};
  b[1] = std::byte{space};
  b[2] = std::byte{255};
  std::memcpy(&b[3], &size.width, 8);
  std::memcpy(&b[11], &size.height, 8);
  return hash::siphash13(b);
}

std::string thumb_name(std::uint64_t id, std::uint8_t part) {
  return part == 0 ? fmt::format("thumb-{}", id) : fmt::format("mask-{}", id);
}

namespace {

// 8-bit display bytes of a layer's pixels at the thumbnail size; a CMYK document's colour goes
// through its black plane.
std::optional<raster::ByteImage> pixel_thumb(const Layer& l, const document::DocumentContent& red,
                                             ThumbSize size) {
  // The caller must have checked that pixels() is not null. Resizing comes before the conversion
  // to float, so only thumbnail-sized data is converted, and the black plane is brought to the
  // same size to match it pixel for pixel.
  const raster::Rgba16Raster small = raster::resized(*l.pixels(), size.width, size.height);
  const raster::RgbaRaster f = raster::rgba16_to_rgba(small);
  std::optional<raster::RgbaRaster> k;
  if (l.k_plane) k = raster::rgba16_to_rgba(raster::resized(*l.k_plane, size.width, size.height));
  auto img =
      color::display_rgba8_with(f, k ? &*k : nullptr, static_cast<color::ColorMode>(red.mode),
                                static_cast<color::WorkingSpace>(red.space), false);
  if (!img) return std::nullopt;
  return std::move(*img);
}

raster::ByteImage mask_thumb(const raster::MaskRaster& m, ThumbSize size) {
  const raster::MaskRaster small = raster::box_downscale_mask(m, size.width, size.height);
  raster::ByteImage img;
  img.width = size.width;
  img.height = size.height;
  img.bytes.resize(size.width * size.height * 4);
  for (std::uint64_t y = 0; y < size.height; ++y)
    for (std::uint64_t x = 0; x < size.width; ++x) {
      const float v = std::min(static_cast<float>(small.get(x, y)) / 65535.0f, 1.0f);
      // Adding 0.5 before the floor rounds to nearest: 32768 of 65535 becomes 128.
      const auto g = static_cast<std::uint8_t>(std::floor(v * 255.0f + 0.5f));
      std::uint8_t* p = &img.bytes[(y * size.width + x) * 4];
      p[0] = p[1] = p[2] = g;
      p[3] = 255;
    }
  return img;
}

void put_thumb(LayerThumbs& t, ui::TextureStore& store, ThumbKey key, std::uint64_t stamp,
               const raster::ByteImage& img) {
  const ui::TextureOptions opts{ui::Filter::Linear, ui::Wrap::Clamp};
  // The store replaces a texture of the same name in place, so a known key keeps its handle.
  const ui::TextureId id = store.put(t.prefix + thumb_name(key.first, key.second), img.width,
                                     img.height, img.bytes.data(), opts);
  t.textures[key] = Thumb{id, img.width, img.height, stamp};
}

}  // namespace

std::map<ThumbKey, std::uint64_t> thumb_stamps(const LayerThumbs& thumbs) {
  // Only the stamps are copied, so the worker can compare them without touching the textures or
  // the map of the UI thread.
  std::map<ThumbKey, std::uint64_t> out;
  for (const auto& [key, thumb] : thumbs.textures) out.emplace(key, thumb.stamp);
  return out;
}

ThumbBatch make_thumbs(const document::DocumentContent& reduced,
                       const std::map<ThumbKey, std::uint64_t>& known) {
  const ThumbSize size = thumb_size(reduced.width, reduced.height);
  const std::uint64_t key = thumb_key(reduced.mode, reduced.space, size);
  // A thumbnail is stale when it has never been made or when its stamp differs.
  const auto stale = [&](ThumbKey tk, std::uint64_t stamp) {
    const auto it = known.find(tk);
    return it == known.end() || it->second != stamp;
  };
  ThumbBatch out;
  for (const Layer& l : reduced.layers) {
    if (const raster::Rgba16Raster* px = l.pixels()) {
      // The rotation keeps the two keys from cancelling out in the XOR when pixels and black plane
      // have the same content key.
      const std::uint64_t k_part = l.k_plane ? std::rotl(l.k_plane->content_key(), 1) : 0;
      // The size, mode and space are mixed into the stamp, so changing any of them renews the
      // thumbnails although no pixel was edited.
      const std::uint64_t stamp = px->content_key() ^ k_part ^ key;
      const ThumbKey tk{l.id, 0};
      // Entered before the stale test: apply_thumbs deletes whatever is not listed here, so
      // unchanged thumbnails must be listed too. If the conversion fails, the old texture stays
      // and its stamp remains stale, so the next job tries again.
      out.present.insert(tk);
      if (stale(tk, stamp))
        if (auto img = pixel_thumb(l, reduced, size))
          out.images.push_back(ThumbImage{tk, stamp, std::move(*img)});
    }
    if (l.mask) {
      const std::uint64_t stamp = l.mask->content_key() ^ key;
      const ThumbKey tk{l.id, 1};
      out.present.insert(tk);
      if (stale(tk, stamp)) out.images.push_back(ThumbImage{tk, stamp, mask_thumb(*l.mask, size)});
    }
  }
  return out;
}

std::size_t apply_thumbs(LayerThumbs& thumbs, ThumbBatch batch, ui::TextureStore& store) {
  for (const ThumbImage& t : batch.images) put_thumb(thumbs, store, t.key, t.stamp, t.image);
  for (auto it = thumbs.textures.begin(); it != thumbs.textures.end();) {
    if (batch.present.contains(it->first)) {
      ++it;
      continue;
    }
    // The name is built from the same prefix and key as in put_thumb, and the texture leaves the
    // store before the entry that names it is erased.
    store.remove(thumbs.prefix + thumb_name(it->first.first, it->first.second));
    it = thumbs.textures.erase(it);
  }
  return batch.images.size();
}

// The plain constructor uses a named thread and a repaint request; the other one takes
// replacements for both.
ThumbJobs::ThumbJobs()
    : ThumbJobs(
          [](std::string name, std::function<void()> body) { return app::spawn_named(name, body); },
          [] { shell::request_repaint(); }) {}

ThumbJobs::ThumbJobs(Spawner spawn, std::function<void()> answered)
    : spawn_(std::move(spawn)), answered_(std::move(answered)) {}

bool ThumbJobs::frame(document::Document& doc, std::map<std::uint64_t, LayerThumbs>& thumbs,
                      ui::TextureStore& store, bool may_start) {
  std::optional<Answer> answer;
  {
    // The answer is only moved out under the lock; uploading the textures happens after it is
    // released.
    std::lock_guard lock(shared_->m);
    answer = std::exchange(shared_->answer, std::nullopt);
  }
  if (answer) {
    // Cleared for any answer, even one that is then discarded, because only one job runs at a time
    // and the next may start now.
    running_ = false;
    if (answer->document != doc.id) {
      // Whether that document changed meanwhile is not known here; it asks again once shown.
      owed_.insert(answer->document);
    } else if (!doc.thumbnails_dirty) {
      apply_thumbs(thumbs[doc.id], std::move(answer->batch), store);
    }
    // Otherwise the document was edited after it asked: the answer shows older content.
  }
  if (owed_.erase(doc.id)) doc.thumbnails_dirty = true;
  // While a job runs or may_start is false, the dirty flag stays set and a later frame takes it
  // up. The result tells whether a job is under way.
  if (running_ || !doc.thumbnails_dirty || !may_start) return running_;
  LayerThumbs& t = thumbs[doc.id];
  t.prefix = fmt::format("doc-{}/", doc.id);
  // The copy shares every tile; the worker only reads it.
  auto work = [shared = shared_, answered = answered_, id = doc.id, content = doc.reduced,
               known = thumb_stamps(t)] {
    // Rendering happens outside the lock, so the UI thread waits at most for the move of a
    // finished answer.
    Answer a{id, make_thumbs(content, known)};
    {
      std::lock_guard lock(shared->m);
      shared->answer = std::move(a);
    }
    // Called after the answer is stored, so the frame it asks for finds it there.
    if (answered) answered();
  };
  // When no thread could be started, the flag is still set and the next frame tries again.
  if (!spawn_("thumbnails", std::move(work))) return false;
  // An edit made while the worker runs sets this flag again, which is how the answer is later
  // recognised as out of date.
  doc.thumbnails_dirty = false;
  running_ = true;
  return true;
}

// ---- rows ----

LayerTree::LayerTree(std::span<const Layer> layers) {
  // Computes depth, visibility and rows in one pass over all the layers, without following the
  // same chain of parents twice.
  const std::size_t n = layers.size();
  constexpr std::size_t ROOT = std::numeric_limits<std::size_t>::max();
  // The first layer of an id is its parent, as a scan of the list finds it.
  std::unordered_map<std::uint64_t, std::size_t> index_of;
  index_of.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index_of.emplace(layers[i].id, i);
  std::vector<std::size_t> parent(n, ROOT);
  for (std::size_t i = 0; i < n; ++i)
    if (layers[i].parent)
      if (const auto it = index_of.find(*layers[i].parent); it != index_of.end())
        parent[i] = it->second;
  depth.assign(n, 0);
  shown.assign(n, 0);
  std::vector<std::uint8_t> folded(n, 0);  // under a collapsed group
  enum : std::uint8_t { UNSEEN, ON_CHAIN, DONE };
  std::vector<std::uint8_t> state(n, UNSEEN);
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i < n; ++i) {
    chain.clear();
    // Climbs from layer i until it meets the top level or a layer already seen. With A inside
    // group G, starting at A gives the chain A, G; G is then settled first at depth 0 and A at
    // depth 1, and the later turn of G finds nothing to do.
    for (std::size_t j = i; j != ROOT && state[j] == UNSEEN; j = parent[j]) {
      state[j] = ON_CHAIN;
      chain.push_back(j);
    }
    // From the outermost down; a parent met on the chain again (a damaged loop) counts as none.
    for (std::size_t k = chain.size(); k-- > 0;) {
      const std::size_t c = chain[k], p = parent[c];
      // If A and B name each other as parent, the chain is A, B. B is settled first, finds A not
      // done and becomes a top-level layer; A then nests under it at depth 1.
      const bool nested = p != ROOT && state[p] == DONE;
      const auto* g = nested ? std::get_if<document::Group>(&layers[p].content) : nullptr;
      depth[c] = nested ? depth[p] + 1 : 0;
      // Folding is inherited through all levels. The collapsed group itself keeps its row, since
      // only its parents count here.
      folded[c] = nested && (folded[p] || (g && g->collapsed));
      // A layer counts as shown only if it and all the groups around it are visible.
      shown[c] = layers[c].visible && (!nested || shown[p]);
      state[c] = DONE;
    }
  }
  // The list runs from the bottom of the stack up, so walking it backwards puts the top layer in
  // the first row.
  for (std::size_t i = n; i-- > 0;)
    if (!folded[i]) rows.push_back(i);
}

std::vector<std::size_t> visible_layer_rows(std::span<const Layer> layers) {
  return LayerTree(layers).rows;
}

bool clipped_with_base(std::span<const Layer> layers, std::size_t index) {
  return index < layers.size() && layers[index].clipped &&
         document::group_start(layers, index) != 0;
}

bool open_group(std::span<const Layer> layers, std::size_t index) {
  if (index >= layers.size()) return false;
  const auto* g = std::get_if<document::Group>(&layers[index].content);
  return g && !g->collapsed && document::group_start(layers, index) < index;
}

std::string layer_subtitle(const Layer& l, text::Lang lang) {
  // An adjustment layer shows its kind alone, without blend mode or opacity.
  if (l.is_adjustment()) return std::string(text::tr(lang, "layer.kind.adjust"));
  std::vector<std::string> parts;
  if (l.raw) parts.emplace_back(text::tr(lang, "layer.kind.raw"));
  const auto* g = std::get_if<document::Group>(&l.content);
  // A plain layer names its blend mode unless it is Normal, while an isolated group names it even
  // then. A pass-through group adds nothing here and is called a group only if its opacity is full
  // and no other part was added.
  if ((!g && l.blend != document::BlendMode::Normal) || (g && !g->pass_through))
    parts.emplace_back(text::tr(lang, document::blend_key(l.blend)));
  if (l.opacity < 1.0f) parts.push_back(ui::fmt_percent_plain(l.opacity * 100.0f));
  if (g && parts.empty()) parts.emplace_back(text::tr(lang, "layer.kind.group"));
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// The content and its reduced copy each hold an active index; they must change together, or the
// two would disagree on the active layer.
void set_active(Document& doc, std::size_t index) {
  doc.content.active = index;
  doc.reduced.active = index;
}

void click_layer(app::App& app, SideState& st, std::uint64_t id, std::size_t index,
                 std::uint8_t target, ClickMods mods) {
  Document* doc = active_doc(app);
  if (!doc) return;
  std::vector<std::uint64_t> sel;
  // Shift selects the rows between the active layer and the clicked one: with rows 9, 7, 5, 3,
  // active 7 and a click on 3, that is 7, 5, 3. Layers inside collapsed groups have no row and are
  // left out. An id without a row counts as the first row.
  if (mods.shift) {
    std::vector<std::uint64_t> rows;
    for (std::size_t i : visible_layer_rows(doc->content.layers))
      rows.push_back(doc->content.layers[i].id);
    const auto pos = [&](std::optional<std::uint64_t> v) -> std::size_t {
      if (!v) return 0;
      const auto it = std::find(rows.begin(), rows.end(), *v);
      return it == rows.end() ? 0 : static_cast<std::size_t>(it - rows.begin());
    };
    const Layer* a = doc->content.active_layer();
    const std::size_t pa = pos(a ? std::optional(a->id) : std::nullopt), pb = pos(id);
    for (std::size_t i = std::min(pa, pb); i <= std::max(pa, pb) && i < rows.size(); ++i)
      sel.push_back(rows[i]);
  } else if (mods.ctrl) {
    sel = document::selected_layer_ids(*doc);
    const auto it = std::find(sel.begin(), sel.end(), id);
    if (it == sel.end()) {
      sel.push_back(id);
    } else if (sel.size() > 1) {
      // Takes the layer out of the selection; if it was the active one, the last of those
      // remaining becomes active. The early return matters, since the code below would make the
      // removed layer active again. A Ctrl-click on the only selected layer does not come here and
      // leaves it selected.
      sel.erase(it);
      const Layer* a = doc->content.active_layer();
      if (a && a->id == id)
        if (const auto last = doc->content.index_of(sel.back())) set_active(*doc, *last);
      doc->selected_ids = sel;
      document::force_edit_target(*doc);
      return;
    }
  } else {
    sel = {id};
  }
  doc->selected_ids = sel;
  // A click on the layer's own row ends the film row's turn as the current one.
  st.scan_panel.erase(doc->id);
  // Compared before set_active changes the index: a viewed mask belongs to the active layer, so
  // the view must be redrawn when another one takes over.
  if (index != doc->content.active && app.active->layer_mask_viewed) doc->view_dirty = true;
  set_active(*doc, index);
  doc->editing_mask = target == 1;
  document::force_edit_target(*doc);
}

void make_row_current(app::App& app, std::uint64_t id, std::size_t index) {
  Document* doc = active_doc(app);
  // A layer that is already selected is left alone, so a selection of several layers survives.
  if (!doc || document::is_layer_selected(*doc, id)) return;
  doc->selected_ids = {id};
  set_active(*doc, index);
  if (index < doc->content.layers.size()) document::force_edit_target(*doc);
}

bool has_film_row(std::span<const Layer> layers, std::size_t index) {
  return index < layers.size() && layers[index].scan.has_value() && layers[index].is_pixels();
}

bool film_row_current(const Document& doc, const SideState& st, std::size_t index) {
  // The film row is current while the document's id is in scan_panel; click_film_row puts it in
  // and click_layer takes it out. The scan is tested as well, because the active layer may have
  // changed or lost it since.
  return index == doc.content.active && st.scan_panel.contains(doc.id) &&
         index < doc.content.layers.size() && doc.content.layers[index].scan.has_value();
}

void click_film_row(app::App& app, SideState& st, std::uint64_t id, std::size_t index) {
  Document* doc = active_doc(app);
  if (!doc || index >= doc->content.layers.size()) return;
  doc->selected_ids = {id};
  set_active(*doc, index);
  doc->editing_mask = false;
  st.scan_panel.insert(doc->id);
}

void toggle_film_shown(app::App& app, std::uint64_t id) {
  Document* doc = active_doc(app);
  if (!doc) return;
  app.push_history("scan.h.visibility");
  // By id: an index taken while drawing may be stale after an earlier edit of the same frame.
  if (const auto i = doc->content.index_of(id))
    doc->content.layers[*i].scan_shown = !doc->content.layers[*i].scan_shown;
  document::refresh_reduced(*doc);
  doc->view_dirty = true;
  doc->thumbnails_dirty = true;
}

void run_film_row_command(app::App& app, app::Ui& ui, SideState& st, std::uint64_t id,
                          std::size_t index, command::Command cmd) {
  // The row is made current first, so that the command finds its layer active and selected.
  // Without a document or with an index out of range, the selection stays as it is and the command
  // still runs.
  if (Document* doc = active_doc(app); doc && index < doc->content.layers.size()) {
    doc->selected_ids = {id};
    set_active(*doc, index);
    doc->editing_mask = !doc->content.layers[index].is_pixels();
    st.scan_panel.insert(doc->id);
  }
  app.run_command(ui, cmd);
}

// Records no history step; rename_step does that before calling it. An unknown id returns false
// and changes nothing.
bool set_layer_name(app::App& app, std::uint64_t id, std::string name) {
  Document* doc = active_doc(app);
  if (!doc) return false;
  const auto i = doc->content.index_of(id);
  if (!i) return false;
  doc->content.layers[*i].name = std::move(name);
  document::refresh_reduced(*doc);
  doc->changed = true;
  return true;
}

void rename_step(app::App& app, SideState& st, const RenameFrame& f) {
  if (!st.renaming) return;
  // In the frame that gives the field its focus, neither Escape nor a lost focus is acted on.
  if (f.focus_frame) {
    st.rename_focus = false;
    return;
  }
  st.rename_focus = false;
  // Tested before the lost focus: when both come in one frame, the typed name is dropped.
  if (f.escape) {
    st.renaming.reset();
    return;
  }
  if (!f.lost_focus) return;
  // Moved out before the reset, which destroys the text being edited.
  const Rename r = std::move(*st.renaming);
  st.renaming.reset();
  // Unicode spaces count as well: a name of no-break or ideographic spaces is an empty one.
  std::string name(notation::trim_space(r.text));
  if (name.empty() || !app.active) return;
  const auto i = app.active->doc.content.index_of(r.id);
  // A layer deleted meanwhile or an unchanged name ends the renaming without a history step.
  if (!i || app.active->doc.content.layers[*i].name == name) return;
  app.push_history("h.rename");
  set_layer_name(app, r.id, std::move(name));
}

// ---- drag and drop ----

std::optional<DropTarget> drop_target(std::span<const LayerRowHit> hits, float y, bool in_list,
                                      float rows_end, const Document* doc) {
  if (hits.empty() || !in_list) return std::nullopt;
  for (const LayerRowHit& h : hits) {
    // Both edges belong to the row, so on a shared edge the first hit in the list wins.
    if (y < h.y0 || y > h.y1) continue;
    // On a 40 px group row, the first 10 px mean above, up to 30 px into, and the rest below. An
    // open group gives into for that last part too, because the place right under its row is
    // inside the group.
    const float t = (y - h.y0) / (h.y1 - h.y0);
    ReorderMode p;
    if (h.is_group)
      p = t < 0.25f ? ReorderMode::Above
                    : (t <= 0.75f || h.open_group ? ReorderMode::Into : ReorderMode::Below);
    else
      p = t < 0.5f ? ReorderMode::Above : ReorderMode::Below;
    return DropTarget{p, h.id, h};
  }
  if (y >= rows_end && doc && !doc->content.layers.empty()) {
    // Below the rows: the bottom of the stack, at the top level.
    const auto& layers = doc->content.layers;
    // Starts at the lowest layer and climbs to its outermost group, so that the drop lands below
    // the whole group and not inside it. The guard ends the climb if damaged parents form a loop.
    std::size_t root = 0;
    std::size_t guard = 0;
    for (auto p = parent_index(layers, layers[0]); p && guard <= layers.size();
         p = parent_index(layers, layers[*p]), ++guard)
      root = *p;
    return DropTarget{ReorderMode::Below, layers[root].id, hits.back()};
  }
  return std::nullopt;
}

bool drop_layers(app::App& app, std::span<const std::uint64_t> ids, const DropTarget& t) {
  Document* doc = active_doc(app);
  // The move is checked before the history step, so a refused drop leaves no empty step behind.
  if (!doc || !document::can_move_layers(doc->content.layers, ids, t.position, t.target))
    return false;
  app.push_history("h.layer.move");
  document::reorder_layers(doc->content, ids, t.position, t.target);
  document::finish_command(*doc);
  return true;
}

}  // namespace panels
