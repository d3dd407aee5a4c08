/*
 * Carries pending transform and liquify edits from session to result. A session hands out requests
 * built from its saved planes, a render turns a request into new rasters, and these are then
 * installed in the layer or, for a layer job, applied through LayerEdit, which also records the
 * history step. Because renders start from saved data and not from earlier output, repeated
 * previews do not add up. The put_back_reduced overloads take a preview out of the reduced copy
 * again.
 */
#include "app/pending.hpp"

#include <utility>

#include "raster/filtered.hpp"
#include "transform/free.hpp"

namespace app {

// The initializers follow the field order of TransformRequest. The numbers come from p, not from
// the session's own params, so a caller can ask for any set of them.
TransformRequest TransformSession::request(const TransformParams& p) const {
  return TransformRequest{pixels, base, second, mask, restore, source, p, render};
}

std::optional<TransformResult> render_transform(TransformRequest request) {
  // Both checks are needed: the pointer may be null, or it may hold an empty std::function, whose
  // call would throw.
  if (!request.render || !*request.render) return std::nullopt;
  // This copy keeps the callable alive during the call, since the request that also owns it is
  // moved into that call.
  const auto render = request.render;
  return (*render)(std::move(request));
}

TransformResult commit_layer(TransformRequest r) {
  const TransformParams& p = r.params;
  const transform::FreeTransform t{p.pivot_x, p.pivot_y, p.offset_x, p.offset_y,
                                   p.scale_x, p.scale_y, p.angle};
  const transform::ContentRect rect{r.source[0], r.source[1], r.source[2], r.source[3]};
  // Pixels and second plane go through the same rectangle and transform, which keeps them aligned.
  TransformResult out{transform::apply_free_transform(r.pixels, rect, r.base, t), std::nullopt,
                      std::nullopt};
  if (r.second)
    out.second = transform::apply_free_transform(r.second->plane, rect, r.second->base, t);
  if (r.mask) out.mask = transform::apply_to_raster(*r.mask, t);
  if (r.restore) {
    const raster::Rect all{0, 0, out.pixels.width(), out.pixels.height()};
    // The channels go back before match_alpha below, which reads the alpha of out.pixels.
    raster::restore_channels(out.pixels, r.restore->untransformed, r.restore->channels, all);
    // Black alone moved: the layer's alpha stayed, and the black plane's follows it.
    if (out.second) raster::match_alpha(*out.second, out.pixels, all);
  }
  return out;
}

void put_back_reduced(document::Document& d, const TransformSession& s) {
  if (!s.reduced_start) return;
  for (document::Layer& l : d.reduced.layers)
    if (l.id == s.layer_id) {
      // Copied, not moved, so the session keeps its start state and a second call gives the same
      // layer.
      l.content = s.reduced_start->content;
      l.k_plane = s.reduced_start->k_plane;
      l.mask = s.reduced_start->mask;
      d.view_dirty = true;
      return;
    }
}

void install_transform_result(std::vector<document::Layer>& layers, std::uint64_t id,
                              TransformResult result) {
  for (document::Layer& l : layers) {
    if (l.id != id) continue;
    l.content = document::Pixels{std::move(result.pixels)};
    if (result.second) l.k_plane = std::move(result.second);
    if (result.mask) l.mask = std::move(result.mask);
    // The result has been moved from by now, so the loop must not reach another layer with this
    // id.
    return;
  }
}

void push_undo(LiquifySession& s, std::size_t max_bytes) {
  s.stroking = false;
  // The exchange leaves the optional empty. A plain move would leave it engaged with a moved-from
  // record, which the next call would push as a stroke.
  if (s.stroke) s.undo.push_back(std::move(*std::exchange(s.stroke, std::nullopt)));
  liquify::trim_undo(s.undo, max_bytes);
}

std::optional<raster::Rect> undo_stroke(LiquifySession& s) {
  if (s.undo.empty()) return std::nullopt;
  // Copied out first, because pop_back destroys the record that holds it.
  const raster::Rect r = s.undo.back().rect;
  liquify::restore_rows(s.field, s.undo.back());
  s.undo.pop_back();
  // Undo counts up as well: undoing at revision 7 gives 8, never 6 again, so a result made for an
  // earlier revision does not pass for the current field.
  ++s.revision;
  return r;
}

void put_back_reduced(document::Document& d, const LiquifySession& s) {
  for (document::Layer& l : d.reduced.layers)
    if (l.id == s.layer_id) {
      // The saved pixels go back only while the layer still has their size, so a working copy of
      // another size keeps its own.
      if (auto* px = l.pixels();
          px && s.source.width() == px->width() && s.source.height() == px->height())
        *px = s.source;
      if (l.k_plane && s.k_source) l.k_plane = s.k_source;
      d.view_dirty = true;
      return;
    }
}

// Reads the layer from the session's snapshot, so what previews drew since does not enter the
// commit. The field is copied and the session stays usable.
liquify::CommitRequest liquify_request(const LiquifySession& s,
                                       std::optional<raster::MaskRaster> selection,
                                       const std::array<bool, 4>& channels) {
  liquify::CommitRequest r;
  for (const document::Layer& l : s.snapshot.image.layers) {
    if (l.id != s.layer_id) continue;
    if (const auto* px = l.pixels()) r.pixels = *px;
    if (l.k_plane && channels[3]) r.k_plane = *l.k_plane;
    break;
  }
  r.field = s.field;
  r.selection = std::move(selection);
  r.channels = {channels[0], channels[1], channels[2]};
  return r;
}

// Usable once, since it moves the snapshot and label away. A cancelled result restores the
// snapshot and returns early, so no history step appears.
void LayerEdit::apply(document::Document& doc, LayerResult result) {
  if (result.cancelled) {
    document::restore(doc, std::move(snapshot));
    return;
  }
  if (result.mask_only)
    for (document::Layer& l : doc.content.layers)
      if (l.id == layer_id) {
        l.windows.clear();
        break;
      }
  if (result.pixels)
    document::replace_layer_content(doc.content.layers, layer_id, std::move(*result.pixels));
  if (result.mask)
    document::replace_layer_content(doc.content.layers, layer_id, std::move(*result.mask));
  // Runs after the new content is in place, so that the reduced copy is made from it.
  document::refresh_reduced(doc);
  doc.history.push(std::move(label), std::move(snapshot));
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
  doc.changed = true;
}

// No result is treated like a cancel: the snapshot goes back and history stays as it was.
void LayerEdit::apply_pixels(document::Document& doc, std::optional<liquify::CommitResult> result) {
  if (!result) {
    document::restore(doc, std::move(snapshot));
    return;
  }
  document::set_layer_pixels(doc.content.layers, layer_id, std::move(result->pixels),
                             std::move(result->k_plane));
  doc.history.push(std::move(label), std::move(snapshot));
  document::refresh_reduced(doc);
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
  doc.changed = true;
}

}  // namespace app

namespace job {

std::optional<liquify::CommitResult> liquify_commit(std::unique_ptr<LiquifyReceiver> taken,
                                                    liquify::CommitRequest request) {
  if (taken) {
    auto answer = fullprev::wait(*taken);
    // The receiver is released before the fallback render starts. The request is still whole at
    // that point, as only the last line consumes it.
    taken.reset();
    if (answer) return answer;
  }
  return liquify::render_full(std::move(request));
}

}  // namespace job
