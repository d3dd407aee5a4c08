/*
 * Warps the active pixel layer through a displacement field and shows the result in the document's
 * reduced working copy. Beginning a session copies that layer's pixels and K plane as a fixed
 * source. Strokes, undo and restore all then change the field and hand the affected rectangle to
 * one render, which redraws it from the source. Without a session, frames, undo, restore all and
 * cancel do nothing.
 */
#include "app/liquify.hpp"

#include <utility>

#include "document/mod.hpp"

namespace app {

namespace {

// Searched by id at each render, so no pointer or index into the layer list is held between
// frames; null when the layer is gone.
document::Layer* reduced_layer(document::Document& d, std::uint64_t id) {
  for (document::Layer& l : d.reduced.layers)
    if (l.id == id) return &l;
  return nullptr;
}

}  // namespace

std::array<bool, 4> liquify_channels(const OpenDocument& od) {
  // As every edit: an alpha channel in view is no plane of the layer, which is warped whole.
  if (od.viewed_channel && *od.viewed_channel <= 3) {
    // Viewed channel 1 gives {false, true, false, false}, which also skips the K plane; 3 leaves
    // only K, and 4 or above falls through to all four.
    std::array<bool, 4> f{};
    f[*od.viewed_channel] = true;
    return f;
  }
  return {true, true, true, true};
}

std::expected<void, std::string_view> begin_liquify(OpenDocument& od) {
  document::Document& d = od.doc;
  // Must come first: the source pixels and the field's size are taken from the reduced layers
  // below.
  document::refresh_reduced(d);
  const std::size_t at = d.content.active;
  const document::Layer* layer = d.content.active_layer();
  if (!layer) return std::unexpected(std::string_view{});
  if (!layer->is_pixels()) return std::unexpected(std::string_view{"liquify.pixels.only"});
  // A raw layer's pixels are its development: a warp of them would be lost at the next one.
  if (layer->raw) return std::unexpected(std::string_view{"raw.locked"});
  // The active index of the full content is used on the reduced list too, so its range and layer
  // kind are checked again.
  if (at >= d.reduced.layers.size() || !d.reduced.layers[at].is_pixels())
    return std::unexpected(std::string_view{});
  const document::Layer& work = d.reduced.layers[at];
  LiquifySession s;
  s.snapshot = document::snapshot(d);
  // A copy, because renders overwrite the working layer: reading from it would warp pixels already
  // warped.
  s.source = *work.pixels();
  s.k_source = work.k_plane;
  s.field = liquify::new_field(s.source.width(), s.source.height());
  s.layer_id = layer->id;
  od.liquify = std::move(s);
  return {};
}

void begin_liquify_stroke(LiquifySession& s, std::array<float, 2> at) {
  s.stroking = true;
  s.last = at;
  s.stroke.reset();
}

void liquify_frame(OpenDocument& od, const liquify::StrokeFrame& frame) {
  // A frame arriving before a press, or after the stroke has ended, changes nothing.
  if (!od.liquify || !od.liquify->stroking) return;
  LiquifySession& s = *od.liquify;
  if (const auto changed = liquify::stroke_frame(s.field, s.stroke, s.last, frame))
    render_liquify(od, *changed);
}

void render_liquify(OpenDocument& od, raster::Rect r) {
  const std::array<bool, 4> flags = liquify_channels(od);
  if (!od.liquify) return;
  LiquifySession& s = *od.liquify;
  ++s.revision;
  document::Document& d = od.doc;
  document::Layer* layer = reduced_layer(d, s.layer_id);
  if (!layer) return;
  const raster::MaskRaster* sel = d.reduced_selection_mask ? &*d.reduced_selection_mask : nullptr;
  if (raster::Rgba16Raster* px = layer->pixels()) {
    liquify::render_rect(s.field, s.source, *px, r);
    liquify::mix_preview(s.source, *px, r, sel, {flags[0], flags[1], flags[2]});
  }
  if (layer->k_plane && flags[3] && s.k_source) {
    liquify::render_rect(s.field, *s.k_source, *layer->k_plane, r);
    // All three flags are true since flags[3] has already made the choice for K.
    liquify::mix_preview(*s.k_source, *layer->k_plane, r, sel, {true, true, true});
  }
  d.view_dirty = true;
}

void undo_liquify_stroke(OpenDocument& od) {
  if (!od.liquify) return;
  if (const auto r = undo_stroke(*od.liquify)) render_liquify(od, *r);
}

void restore_all_liquify(OpenDocument& od) {
  if (!od.liquify) return;
  LiquifySession& s = *od.liquify;
  liquify::SavedRows saved = liquify::restore_all(s.field);
  // Read before the record is moved into the undo list.
  const raster::Rect r = saved.rect;
  // Trimmed by the next stroke's end, like every record.
  s.undo.push_back(std::move(saved));
  render_liquify(od, r);
}

void cancel_liquify(OpenDocument& od) {
  if (!od.liquify) return;
  LiquifySession s = std::move(*od.liquify);
  od.liquify.reset();
  // Dropping the session raises its full-size render's cancel flag.
  put_back_reduced(od.doc, s);
  document::restore(od.doc, std::move(s.snapshot));
  od.doc.view_dirty = true;
}

}  // namespace app
