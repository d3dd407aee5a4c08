// Putting snapshots back, undo and redo (declared in document.hpp).
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "document/mod.hpp"

namespace document {

namespace {

// Both built on one shared decode slot: the same photo, however its decode is held.
bool same_decode(const RawSource& a, const RawSource& b) {
  return a.decode && a.decode == b.decode;
}

// Both pixel layers of one size (or both not pixel layers), both with or both without K plane.
bool compatible(const Layer& a, const Layer& b) {
  if (a.is_pixels() != b.is_pixels() || a.k_plane.has_value() != b.k_plane.has_value())
    return false;
  if (!a.is_pixels()) return true;
  return a.pixels()->width() == b.pixels()->width() && a.pixels()->height() == b.pixels()->height();
}

// A layer the history stored without its developed pixels takes them back from its current
// twin when the twin shows a development of the same photo; otherwise it is developed again.
// Across a change of depth the twin's pixels were brought to the other depth's levels (8 bits
// keep 256 of 65536): they are not the development the step held. Gives the ids of the layers
// developed again for that reason.
std::vector<std::uint64_t> revive_placeholders(const DocumentContent& current,
                                               DocumentContent& image, bool same_depth) {
  std::vector<std::uint64_t> other_depth;
  for (Layer& l : image.layers) {
    if (!l.raw || l.raw->key != PLACEHOLDER_KEY) continue;
    const auto at = current.index_of(l.id);
    const Layer* twin = at ? &current.layers[*at] : nullptr;
    if (same_depth && twin && compatible(*twin, l) &&
        ((twin->raw && same_decode(*twin->raw, *l.raw) && twin->raw->key != PLACEHOLDER_KEY) ||
         (!twin->raw && twin->is_pixels()))) {
      *l.pixels() = *twin->pixels();
      l.k_plane = twin->k_plane;
      l.raw->key = twin->raw ? twin->raw->key : 0;
    } else {
      l.raw->key = 0;
      if (!same_depth) other_depth.push_back(l.id);
    }
  }
  return other_depth;
}

// Drops the baseline records of reduced layers changed behind the baseline's back, so that the
// next refresh rebuilds them.
void prune_baseline(Document& doc) {
  std::vector<std::uint64_t> stale;
  for (const Layer& r : doc.reduced.layers) {
    const auto it = doc.tile_baseline.find(r.id);
    if (doc.tile_baseline.empty() || it == doc.tile_baseline.end() ||
        it->second.reduced != tile_lists(r))
      stale.push_back(r.id);
  }
  for (std::uint64_t id : stale) doc.tile_baseline.erase(id);
}

}  // namespace

void restore(Document& doc, DocumentSnapshot snap) {
  const std::uint64_t W = doc.content.width, H = doc.content.height;
  const std::uint64_t w = doc.reduced.width, h = doc.reduced.height;
  const float s = doc.reduced.scale;
  const std::vector<std::uint64_t> other_depth =
      revive_placeholders(doc.content, snap.image, snap.psd_depth == doc.psd_depth);
  // Their reduced twins were scaled from the other depth's levels, yet keyed as developments of
  // the same settings: kept, they would show those levels until the settings change.
  for (Layer& r : doc.reduced.layers)
    if (r.raw && std::ranges::find(other_depth, r.id) != other_depth.end()) r.raw->key = 0;
  doc.content = std::move(snap.image);
  doc.editing_mask = snap.editing_mask;
  doc.pen_paths = std::move(snap.pen_paths);
  doc.psd_depth = snap.psd_depth;
  prune_baseline(doc);
  refresh_reduced(doc);
  const bool same_sizes = doc.content.width == W && doc.content.height == H &&
                          doc.reduced.width == w && doc.reduced.height == h &&
                          doc.reduced.scale == s;
  if (!(same_sizes && snap.selection == doc.selection))
    set_selection(doc, std::move(snap.selection));
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
  doc.changed = true;
}

void undo(Document& doc) {
  if (doc.history.entries.empty()) return;
  if (auto back = doc.history.undo(snapshot(doc))) restore(doc, std::move(*back));
}

void redo(Document& doc) {
  if (doc.history.redo.empty()) return;
  if (auto forward = doc.history.redo_step(snapshot(doc))) restore(doc, std::move(*forward));
}

}  // namespace document
