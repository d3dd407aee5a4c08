// The commits of the pending edits and the full-size previews of the transform and liquify
// sessions (the logic pass's "sessions" phase).
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/bgop.hpp"
#include "app/liquify.hpp"
#include "app/state.hpp"
#include "document/geom.hpp"
#include "document/install.hpp"
#include "raster/filtered.hpp"
#include "shell/prof.hpp"

namespace app {

namespace {

// Linear search by id, null when the layer is gone. The pointer leads into the vector, so it must
// not be kept across adding or removing layers.
document::Layer* find_layer(std::vector<document::Layer>& layers, std::uint64_t id) {
  for (auto& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

// For finished edits. The session previews below raise the view and thumbnail flags themselves and
// leave `changed` alone.
void mark_changed(document::Document& d) {
  d.view_dirty = true;
  d.thumbnails_dirty = true;
  d.changed = true;
}

}  // namespace

// A viewed channel 2 gives {false, false, true, false}. No open document, no viewed channel or a
// value above 3 gives all four true.
std::array<bool, 4> App::channel_flags() const {
  if (active && active->viewed_channel && *active->viewed_channel <= 3) {
    std::array<bool, 4> f{};
    f[*active->viewed_channel] = true;
    return f;
  }
  return {true, true, true, true};
}

// Does nothing without a pending move. A drag that ends where it began, with dx and dy both 0,
// adds no undo step.
void App::commit_move() {
  std::string label = tr("h.move");
  if (!active || !active->move) return;
  MoveSession m = std::move(*active->move);
  active->move.reset();
  if (m.dx == 0 && m.dy == 0) return;
  document::Document& d = active->doc;
  // The undo step takes the session's snapshot, not the current content, so the layers can be
  // offset before the push.
  document::offset_layers(d.content, m.layer_ids, m.dx, m.dy, m.move_window);
  d.history.push(std::move(label), std::move(m.snapshot));
  // The drag showed the reduced copy moved by its own rounded offset; it now follows the
  // moved layers themselves.
  document::refresh_reduced(d);
  mark_changed(d);
}

// Ends the transform session in one of two ways: the starting state comes back without an undo
// step, or the full-size pixels are in the layer and the snapshot becomes the step. The session
// leaves `active` first, so a second call finds nothing to commit.
void App::commit_transform() {
  std::string label = tr("h.transform");
  if (!active || !active->transform) return;
  TransformSession s = std::move(*active->transform);
  active->transform.reset();
  document::Document& d = active->doc;
  const TransformParams p = s.params;
  if (p.identity() || d.content.layers.empty() || !find_layer(d.content.layers, s.layer_id)) {
    // A full-size result may have replaced the layer meanwhile: the session's start comes back,
    // and the reduced copy's preview goes with it.
    put_back_reduced(d, s);
    document::restore(d, std::move(s.snapshot));
    d.view_dirty = true;
    return;
  }
  // If the preview already installed a result for exactly these parameters, the layer is finished.
  // Otherwise a worker's result for them is taken over and waited for, and without one the
  // transform is rendered here, holding up the caller.
  if (!s.full.holds(s.full.installed, p)) {
    std::optional<TransformResult> result;
    if (auto taken = fullprev::take_over(s.full, p)) result = fullprev::wait(*taken);
    if (!result)
      result = prof::step("transform at full size", [&] { return render_transform(s.request(p)); });
    if (result) install_transform_result(d.content.layers, s.layer_id, std::move(*result));
  }
  d.history.push(std::move(label), std::move(s.snapshot));
  // The selection's points go through the same mapping as the layer, so the outline stays on the
  // moved pixels. An inverted selection keeps its shape.
  if (d.selection) {
    document::SelectionPart sel = *d.selection;
    if (!sel.inverted)
      sel = document::SelectionPart{
          selection::map_points(sel.shape, [&p](selection::Point q) { return p.map(q); }), false};
    document::set_selection(d, std::move(sel));
  }
  mark_changed(d);
  // The rest of the session goes here: its cancel flag is raised, its receiver dropped.
}

// With `on_thread` false the pixels are in the layer on return. With true the call returns early
// and the pixels arrive later through the applier handed to `bgop::start_on`.
void App::commit_liquify(bool on_thread) {
  std::string label = tr("h.liquify");
  if (!active) return;
  if (!active->liquify) return;
  // Runs on the session while it is still in place, so the checks below see the state it leaves.
  push_undo(*active->liquify);
  LiquifySession s = std::move(*active->liquify);
  active->liquify.reset();
  document::Document& d = active->doc;
  // `put_back_reduced` gets the session while it still holds its snapshot. `restore` then moves
  // the snapshot out, so this may run once only, and each caller returns straight after it.
  const auto put_back = [&] {
    put_back_reduced(d, s);
    document::restore(d, std::move(s.snapshot));
    d.view_dirty = true;
  };
  if (s.revision == 0 || d.content.layers.empty() || !find_layer(d.content.layers, s.layer_id))
    return put_back();
  // A revision above 0 does not prove a visible change: a field that moves nothing by this measure
  // also ends without an undo step.
  if (!s.field.moves(0.01f)) return put_back();
  if (s.full.holds(s.full.installed, s.revision)) {
    d.history.push(std::move(label), std::move(s.snapshot));
    mark_changed(d);
    return;
  }
  auto taken = fullprev::take_over(s.full, s.revision);
  // Copied, so that the request owns its mask and a worker does not read the document's.
  std::optional<raster::MaskRaster> sel;
  if (d.selection_mask) sel = *d.selection_mask;
  // The request is built from the whole session, so it has to come before the next line moves the
  // snapshot out.
  liquify::CommitRequest request = liquify_request(s, std::move(sel), liquify_channels(*active));
  LayerEdit edit{std::move(s.snapshot), std::move(label), s.layer_id};
  if (!on_thread) {
    auto result = prof::step("liquify at full size", [&] {
      return job::liquify_commit(std::move(taken), std::move(request));
    });
    edit.apply_pixels(d, std::move(result));
    return;
  }
  mark_changed(d);
  // The work keeps the document's id, not a pointer: the tab may be closed or moved before the
  // result arrives. Both callbacks look the document up again and do nothing if it is gone.
  const std::uint64_t id = d.id;
  // A failed operation puts the document back as the session found it.
  auto failure = std::make_shared<document::DocumentSnapshot>(edit.snapshot);
  // `std::function` needs a copyable callable, so the snapshot sits behind a shared pointer. It is
  // a copy of its own because `edit` is moved into the work below.
  auto restore = [id, failure](App& app) {
    const auto [found, index] = app.find_tab_by_document_id(id);
    if (OpenDocument* od = found ? app.document_at(index) : nullptr) {
      document::restore(od->doc, std::move(*failure));
      od->doc.view_dirty = true;
    }
  };
  // Holds the move-only receiver, so that the lambdas can share it by pointer. The body uses up
  // `taken` and `request`; `edit` stays untouched until the applier runs.
  struct Work {
    LayerEdit edit;
    std::unique_ptr<job::LiquifyReceiver> taken;
    liquify::CommitRequest request;
  };
  auto work = std::make_shared<Work>(Work{std::move(edit), std::move(taken), std::move(request)});
  auto body = [work, id]() -> bgop::Applier<App> {
    auto result = job::liquify_commit(std::move(work->taken), std::move(work->request));
    auto done = std::make_shared<std::optional<liquify::CommitResult>>(std::move(result));
    return [work, done, id](App& app) {
      const auto [found, index] = app.find_tab_by_document_id(id);
      if (OpenDocument* od = found ? app.document_at(index) : nullptr)
        work->edit.apply_pixels(od->doc, std::move(*done));
    };
  };
  bgop::start_on(*this, tr("op.liquify"), std::move(body), std::function<void(App&)>(restore),
                 hooks.spawn);
}

// Liquify runs with `on_thread` false here, so its pixels are in the document when this returns.
void App::commit_pending_edits() {
  commit_move();
  commit_transform();
  commit_liquify(false);
  commit_gradient();
}

// For each session: collect a worker's result, install it, then start a new worker if the layer's
// pixels are out of date. Without an active document the handlers at the end are skipped too.
void App::sessions(Ui& ui) {
  if (!active) return;
  OpenDocument& od = *active;
  document::Document& d = od.doc;
  if (od.transform) {
    TransformSession& s = *od.transform;
    const TransformParams p = s.params;
    auto got = fullprev::poll(s.full, p, ui);
    if (got.kind == fullprev::Polled::Result) {
      if (p.identity()) {
        s.full.installed.reset();
      } else {
        install_transform_result(d.content.layers, s.layer_id, std::move(*got.result));
        d.view_dirty = true;
        d.thumbnails_dirty = true;
      }
    }
    if (got.kind != fullprev::Polled::Pending) {
      // Unchanged parameters count as current when no result is installed; others need an
      // installed result for exactly `p`.
      const bool current = p.identity() ? !s.full.installed : s.full.holds(s.full.installed, p);
      // Waits until handle and pointer are released, or a drag would start full-size renders for
      // positions it is about to leave.
      if (!current && !s.started_by_canvas && s.grabbed == TransformSession::NO_HANDLE &&
          !ui.pointer_held) {
        if (p.identity()) {
          // Back to where it started: the saved layer, without a worker.
          const document::Layer* saved = find_layer(s.snapshot.image.layers, s.layer_id);
          document::Layer* now = find_layer(d.content.layers, s.layer_id);
          if (saved && now) *now = *saved;
          s.full.installed.reset();
          d.view_dirty = true;
          d.thumbnails_dirty = true;
        } else if (!s.full.running() && !s.full.holds(s.full.failed, p)) {
          // Parameters that already failed are not tried again here, which would otherwise repeat
          // on each pass. The commit still makes its own attempt.
          fullprev::spawn(s.full, p, s.request(p), render_transform, hooks.spawn, ui);
        }
      }
    }
  }
  if (od.liquify) {
    LiquifySession& s = *od.liquify;
    // The revision plays the part the parameters play above: a result installed for revision 5 is
    // out of date at revision 6.
    const std::uint64_t r = s.revision;
    auto got = fullprev::poll(s.full, r, ui);
    if (got.kind == fullprev::Polled::Result) {
      if (r == 0) {
        s.full.installed.reset();
      } else {
        document::set_layer_pixels(d.content.layers, s.layer_id, std::move(got.result->pixels),
                                   std::move(got.result->k_plane));
        d.view_dirty = true;
        d.thumbnails_dirty = true;
      }
    }
    if (got.kind != fullprev::Polled::Pending) {
      const bool current = r == 0 ? !s.full.installed : s.full.holds(s.full.installed, r);
      if (!current && !s.stroking && !ui.pointer_held && r != 0 && !s.full.running() &&
          !s.full.holds(s.full.failed, r)) {
        std::optional<raster::MaskRaster> sel;
        if (d.selection_mask) sel = *d.selection_mask;
        fullprev::spawn(s.full, r, liquify_request(s, std::move(sel), liquify_channels(*active)),
                        liquify::render_full, hooks.spawn, ui);
      }
    }
  }
  for (const auto& h : handlers.sessions) h(*this, ui);
}

// Ends a fill whose undo step was pushed beforehand. A failure removes that step by its serial and
// shows the error even if the document is closed; a success for a closed document is dropped
// silently.
void App::apply_fill_result(const FillTarget& target,
                            std::expected<raster::Rgba16Raster, inpaint::FillError> result,
                            std::optional<std::string> new_layer, std::array<bool, 3> channels) {
  const auto [found, index] = find_tab_by_document_id(target.doc_id);
  OpenDocument* od = found ? document_at(index) : nullptr;
  if (!result) {
    if (od) od->doc.history.drop_last(target.serial);
    result_toasts.emplace_back(tr(inpaint::fill_error_key(result.error())), true);
    return;
  }
  if (!od) return;
  document::Document& d = od->doc;
  if (new_layer) {
    document::add_layer(d.content, std::move(*new_layer), document::Pixels{std::move(*result)});
    // The result is pixels in a new layer, so editing must not stay on a mask.
    d.editing_mask = false;
  } else {
    // The layer the fill was made for, wherever it is now; gone or no longer pixels, the
    // result goes and the step stays.
    const auto at = d.content.index_of(target.layer_id);
    document::Layer* layer = at ? &d.content.layers[*at] : nullptr;
    // The sizes must match because the channel restore below reads both rasters over the full
    // rectangle of the result.
    if (!layer || !layer->is_pixels() || layer->pixels()->width() != result->width() ||
        layer->pixels()->height() != result->height())
      return;
    raster::Rgba16Raster filled = std::move(*result);
    // Must run before the layer is overwritten, as it reads the layer's old pixels.
    raster::restore_channels(filled, *layer->pixels(), channels,
                             raster::Rect{0, 0, filled.width(), filled.height()});
    *layer->pixels() = std::move(filled);
  }
  document::force_edit_target(d);
  document::refresh_reduced(d);
  mark_changed(d);
  d.view_dirty = true;
  d.thumbnails_dirty = true;
}

}  // namespace app
