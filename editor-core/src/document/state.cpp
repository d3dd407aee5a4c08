// Per-frame and pre-command queries the App puts to a document (declared in document.hpp). All are
// read-only apart from mark_develop_stored.
#include <algorithm>

#include "document/mod.hpp"

namespace document {

namespace {

constexpr std::uint8_t SPACE_PROPHOTO = 2;

// The final file-name component of the document's path, converted lossily to text.
std::optional<std::string> file_name(const Document& doc) {
  if (!doc.file_path || !doc.file_path->has_filename()) return std::nullopt;
  return doc.file_path->filename().string();
}

// The first match in layer order wins when several layers carry the same raw name. The pointer
// points into doc.content.layers, so it is good only until that list changes.
const Layer* raw_layer_named(const Document& doc, const std::string& name) {
  for (const Layer& l : doc.content.layers)
    if (l.raw && l.raw->name == name) return &l;
  return nullptr;
}

// Whether the layers panel's multi-selection holds the id.
bool listed(const Document& doc, std::uint64_t id) {
  return std::ranges::find(doc.selected_ids, id) != doc.selected_ids.end();
}

bool is_active_selected(const Document& doc) {
  const Layer* a = doc.content.active_layer();
  return a && listed(doc, a->id);
}

}  // namespace

// A history position other than the saved one does not settle the matter. A document that is still
// just its own raw file, with nothing a plain raw layer lacks, counts as saved, because its
// develop settings are stored through develop_changed_since_stored. A failed sidecar write takes
// that exception away.
bool has_unsaved_changes(const Document& doc) {
  if (doc.history.current_serial == doc.saved_serial) return false;
  const auto name = file_name(doc);
  if (!name) return true;
  const DocumentContent& c = doc.content;
  if (doc.sidecar_failed || doc.save_path || !c.channels.empty() || c.layers.size() != 1 ||
      c.mode != MODE_RGB || c.space != SPACE_PROPHOTO)
    return true;
  const Layer& l = c.layers[0];
  // Each condition rules out something beyond the raw's own settings: the same layer at opacity
  // 0.5, hidden or with a mask makes the document unsaved.
  const bool plain_raw = l.raw && l.raw->name == *name && !l.raw->missing && !l.mask && l.visible &&
                         l.opacity >= 1.0f && l.blend == BlendMode::Normal && !l.scan;
  return !plain_raw;
}

// The size is that of the layer's developed pixels, not of the document. Callers get values only,
// so the result outlives later changes to the layers.
std::optional<RawDevelopState> own_raw_develop(const Document& doc) {
  const auto name = file_name(doc);
  if (!name) return std::nullopt;
  const Layer* l = raw_layer_named(doc, *name);
  if (!l || l->raw->missing || l->scan || !l->is_pixels()) return std::nullopt;
  return RawDevelopState{l->raw->develop, l->pixels()->width(), l->pixels()->height(),
                         l->raw->geometry};
}

DevelopEntry develop_record(const RawSource& raw, std::uint64_t width, std::uint64_t height) {
  return DevelopEntry{raw.name, {}, raw.develop, width, height, 0};
}

// False covers both an unknown id and a layer without a raw source; the layer keeps its pixels
// either way.
bool take_raw_source(std::vector<Layer>& layers, std::uint64_t id) {
  const auto it = std::ranges::find(layers, id, &Layer::id);
  if (it == layers.end() || !it->raw) return false;
  it->raw.reset();
  return true;
}

// Compares without recording, so the same entry comes back on each call until mark_develop_stored
// is told of it. With nothing stored yet, a usable raw layer counts as changed.
std::optional<std::pair<std::filesystem::path, DevelopEntry>> develop_changed_since_stored(
    const Document& doc) {
  if (!doc.file_path) return std::nullopt;
  const auto state = own_raw_develop(doc);
  if (!state) return std::nullopt;
  const auto& stored = doc.stored_develop;
  // The geometry steps go to the sidecar with the settings: a flip or a half turn, which keep
  // the size, must be stored too.
  if (stored && stored->develop == state->develop && stored->width == state->width &&
      stored->height == state->height && stored->geometry == state->geometry)
    return std::nullopt;
  const auto name = file_name(doc);
  const Layer* l = name ? raw_layer_named(doc, *name) : nullptr;
  if (!l) return std::nullopt;
  return std::pair{*doc.file_path, develop_record(*l->raw, state->width, state->height)};
}

// The settings and size come from the entry, but the geometry is read from the layer at the time
// of this call; it is empty if no layer has that raw name.
void mark_develop_stored(Document& doc, const DevelopEntry& entry) {
  const Layer* l = raw_layer_named(doc, entry.source);
  doc.stored_develop = StoredDevelop{entry.develop, entry.width, entry.height,
                                     l ? l->raw->geometry : std::vector<develop::GeomOp>{}};
}

// The multi-selection counts only while it holds the active layer: with 3 and 5 listed, active 5
// gives both, but active 7 gives 7 alone. The order is that of selected_ids.
std::vector<std::uint64_t> selected_layer_ids(const Document& doc) {
  const Layer* a = doc.content.active_layer();
  if (!a) return {};
  if (!listed(doc, a->id)) return {a->id};
  std::vector<std::uint64_t> out;
  for (std::uint64_t id : doc.selected_ids)
    if (doc.content.index_of(id)) out.push_back(id);  // removed layers are skipped
  return out;
}

// Follows the rule of selected_layer_ids without building the list; keep the two in step.
bool is_layer_selected(const Document& doc, std::uint64_t id) {
  const Layer* a = doc.content.active_layer();
  if (!a) return false;
  if (is_active_selected(doc)) return listed(doc, id) && doc.content.index_of(id).has_value();
  return id == a->id;
}

bool moves_whole_layers(const Document& doc) {
  if (selected_layer_ids(doc).size() > 1) return true;
  const Layer* a = doc.content.active_layer();
  return a && (a->is_group() || a->raw);
}

// A usable active layer comes first, then the first usable one in layer order.
std::optional<std::uint64_t> develop_target_layer(const Document& doc) {
  const auto usable = [](const Layer& l) { return l.raw && !l.raw->missing; };
  if (const Layer* a = doc.content.active_layer(); a && usable(*a)) return a->id;
  for (const Layer& l : doc.content.layers)
    if (usable(l)) return l.id;
  return std::nullopt;
}

// A tile is counted once, where its id is first met. Passing the same `seen` for several documents
// keeps tiles they share from being counted twice.
PixelMemory pixel_memory(const Document& doc, std::unordered_set<std::uint64_t>& seen) {
  const auto count = [&](const DocumentContent& image) {
    std::uint64_t bytes = 0;
    visit_tiles(image, [&](std::uint64_t id, std::uint64_t b) {
      if (seen.insert(id).second) bytes += b;
    });
    return bytes;
  };
  PixelMemory m;
  // The order decides who is charged: history gets only tiles that neither the live content nor
  // the reduced copy holds.
  m.documents = count(doc.content);
  m.reduced_copies = count(doc.reduced);
  for (const auto* list : {&doc.history.entries, &doc.history.redo, &doc.history.set_aside})
    for (const HistoryEntry& e : *list) m.history += count(e.snapshot.image);
  return m;
}

}  // namespace document
