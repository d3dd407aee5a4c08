/*
 * Carries out layer and selection edits on the active document, and copies layers into other tabs.
 * An edit usually checks that it has something to do, pushes a history step while the old state is
 * still intact, changes the content, and then brings the reduced copy and the views up to date,
 * directly or through document::finish_command. Methods that dereference the active document
 * without a test rely on their caller to have checked it. Selection changes go through
 * document::set_selection or document::install_selection.
 */
#include "app/state.hpp"

#include <algorithm>
#include <utility>

#include "app/state_helpers.hpp"
#include "cmyk/mod.hpp"

#include "fill/apply.hpp"
#include "raster/filtered.hpp"
#include "raster/mirror.hpp"
#include "raster/zip.hpp"

namespace app {

namespace {

// Image pixels per piece when a pen path becomes a selection polygon.
constexpr float PATH_SELECTION_TOLERANCE = 1.5f;

}  // namespace

// The selection's pixel rectangle: its bounds rounded outwards and clipped, the whole image
// when it is inverted; none without a selection.
std::optional<raster::Rect> selection_rect(const document::Document& d) {
  if (!d.selection) return std::nullopt;
  const auto w = d.content.width, h = d.content.height;
  if (d.selection->inverted) return raster::Rect{0, 0, w, h};
  // Bounds from 10.3 to 20.6 give the pixels 10 up to 21. A shape wholly off the canvas gives an
  // empty rectangle rather than none, so callers test for both.
  return selection::pixel_rect(selection::bounds(d.selection->shape), w, h);
}

// The number is the current layer count, not a unique counter: with three layers it is 3, and it
// comes up again after a layer is added and another deleted. Without a document it is 1.
std::string App::new_layer_name(std::string_view key) const {
  const std::size_t n = active ? active->doc.content.layers.size() : 1;
  return text::tr_fmt(lang(), key, n);
}

// Refusals come before the history push, so a call that removes nothing leaves no step behind.
void App::delete_layer(std::span<const std::uint64_t> ids) {
  if (!active || ids.empty()) return;
  document::Document& d = active->doc;
  const auto ranges = document::selected_roots(d.content.layers, ids);
  std::size_t removed = 0;
  for (const auto& r : ranges) removed += r.end - r.start;
  if (ranges.empty() || removed >= d.content.layers.size()) return;  // never every layer
  push_history("layer.delete");
  auto& layers = d.content.layers;
  // Erased from the back so that the earlier ranges keep their indices. With five layers and the
  // ranges 1 to 2 and 3 to 5 (end excluded), layers 3 and 4 go first, then layer 1, which leaves
  // two.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
    layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(it->start),
                 layers.begin() + static_cast<std::ptrdiff_t>(it->end));
  // The layer just under the lowest removed one becomes active, or the bottom one when the removal
  // began at index 0.
  const std::size_t below = ranges.front().start == 0 ? 0 : ranges.front().start - 1;
  d.content.active = std::min(below, layers.size() - 1);
  d.selected_ids.clear();
  document::finish_command(d);
}

void App::duplicate_layer(std::span<const std::uint64_t> ids) {
  if (!active || ids.empty()) return;
  push_history("layer.duplicate");
  document::Document& d = active->doc;
  const auto copies = document::copy_layers(d, ids, tr("layer.copy"));
  // The copies become the selected layers, so a following command acts on them and not on their
  // sources.
  d.selected_ids = copies;
  document::finish_command(d);
}

void App::duplicate_layer_to(Ui& ui, bool to_open, std::size_t target) {
  commit_gradient();
  if (raw_layers_pending(ui) || !active) return;
  const document::Document& src = active->doc;
  const document::DocumentContent& sc = src.content;
  if (sc.active >= sc.layers.size()) return;
  // A group's layers lie below its own entry in the list, so the copied run ends at the active
  // layer: with a group start of 2 and the active index 4, layers 2, 3 and 4 are taken.
  const std::size_t first = document::group_start(sc.layers, sc.active);
  const std::vector<document::Layer> copies(
      sc.layers.begin() + static_cast<std::ptrdiff_t>(first),
      sc.layers.begin() + static_cast<std::ptrdiff_t>(sc.active) + 1);
  // Name, mode and space are copied out now, because adding a tab below changes the active
  // document that the references point into.
  const std::string name = sc.layers[sc.active].name;
  const std::uint8_t mode = sc.mode, space = sc.space;
  if (!to_open) {
    document::DocumentContent c;
    c.resources = std::make_shared<const std::vector<document::ImageResource>>();
    c.width = sc.width;
    c.height = sc.height;
    c.mode = mode;
    c.space = space;
    document::Document fresh;
    fresh.content = std::move(c);
    document::insert_layers(fresh, copies, mode, space);
    // From here on the active document is the new tab, which is why the next line marks that one
    // as unsaved and not the source.
    add_document_tab(std::move(fresh.content), name);
    active->doc.saved_serial = document::NEVER_SAVED;  // a copy nobody has saved yet
    return;
  }
  if (target == active_tab) return;
  OpenDocument* dest = document_at(target);
  if (!dest) return;  // the tab went away meanwhile: the copies go with it
  document::Document& d = dest->doc;
  // The step belongs to the destination's history, since that document changes while the source
  // stays as it was.
  d.history.push(tr("h.layer.import"), document::snapshot(d));
  document::insert_layers(d, copies, mode, space);
  document::refresh_reduced(d);
  const document::Layer* top = d.content.active_layer();
  // When the layer that ends up active has no pixels, its mask is the part left to edit.
  d.editing_mask = top && !top->is_pixels();
  d.changed = true;
  mark_views(d);
  toast(ui, text::tr_fmt(lang(), "layer.dup.done", name, d.title), false);
}

// An empty shape deselects; without an existing selection that is no change and records no step.
void App::set_selection(std::optional<document::SelectionPart> shape) {
  if (!active) return;
  document::Document& d = active->doc;
  if (!shape && !d.selection) return;
  push_history(shape ? "h.select" : "h.deselect");
  // The masks and the outline follow from the shape and the sizes alone: a step that keeps both
  // (a stroke that added nothing) has nothing to make again.
  const bool masks_fit = d.selection_mask && d.reduced_selection_mask &&
                         d.selection_mask->width() == d.content.width &&
                         d.selection_mask->height() == d.content.height &&
                         d.reduced_selection_mask->width() == d.reduced.width &&
                         d.reduced_selection_mask->height() == d.reduced.height;
  // Tested after the history push, so an unchanged selection still gets its step and only the
  // rebuilding of the masks is skipped.
  if (shape && masks_fit && shape == d.selection) return;
  document::set_selection(d, std::move(shape));
}

// Takes a selection that has already been built and follows the same history rule as
// set_selection. The shape is tested before the build is moved away.
void App::install_selection(document::SelectionBuild built) {
  if (!active) return;
  if (!built.shape && !active->doc.selection) return;
  push_history(built.shape ? "h.select" : "h.deselect");
  document::install_selection(active->doc, std::move(built));
}

void App::remember_brush_tool() {
  static constexpr std::pair<Tool, std::string_view> BRUSH_TOOLS[] = {
      {Tool::QuickSelect, "QuickSelect"},
      {Tool::MagicWand, "MagicWand"},
      {Tool::Brush, "Brush"},
      {Tool::Mixer, "Mixer"},
      {Tool::Eraser, "Eraser"},
      {Tool::Dodge, "Dodge"},
      {Tool::Burn, "Burn"},
      {Tool::Heal, "Heal"},
      {Tool::Remove, "Remove"},
      {Tool::Clone, "Clone"},
  };
  const auto it = std::ranges::find(BRUSH_TOOLS, tool, &std::pair<Tool, std::string_view>::first);
  // A tool outside the table leaves the live brush alone, so going from Brush to such a tool and
  // back changes nothing.
  if (it == std::end(BRUSH_TOOLS) || it->second == settings.brush_tool) return;
  auto& entries = settings.brushes;
  const auto entry_of = [&](std::string_view name) {
    return std::ranges::find_if(entries,
                                [&](const settings::BrushEntry& e) { return e.tool == name; });
  };
  // The old brush has to be stored before the name and the live brush are overwritten below.
  if (auto old = entry_of(settings.brush_tool); old != entries.end())
    old->brush = settings.brush;
  else
    entries.push_back(settings::BrushEntry{settings.brush_tool, settings.brush});
  settings.brush_tool = std::string(it->second);
  // Looked up only now, because the push_back above can invalidate iterators into the entries.
  const auto next = entry_of(it->second);
  settings.brush = next != entries.end() ? next->brush : settings::Brush{};
}

void App::end_pen_path() {
  if (!active) return;
  auto& paths = active->doc.pen_paths;
  // An empty path at the end makes the next point start a new path. Having no points itself, it
  // also keeps a repeated call from adding another.
  if (!paths.empty() && !paths.back().closed && !paths.back().points.empty()) paths.emplace_back();
}

// ---- layer and selection edits of the dispatcher ----

bool App::duplicate_copies_selection() const {
  if (!active) return false;
  const document::Document& d = active->doc;
  const document::Layer* l = d.content.active_layer();
  // With two or more selected layers, a layer without pixels or a RAW layer, duplicating means
  // whole layers. command_label asks the same question, so the label and the action agree.
  return d.selection && d.selected_ids.size() <= 1 && l && l->is_pixels() && !l->raw;
}

// Needs what duplicate_copies_selection checks: an active document whose active layer has pixels,
// as both are dereferenced untested.
void App::layer_via_copy() {
  document::Document& d = active->doc;
  push_history("cmd.layer.via.copy");
  const std::string name = new_layer_name("layer.new.name");
  if (d.selection_mask) {
    // The copy keeps the inside of the selection: tiles it fully covers are shared with the
    // source, tiles it misses are one shared transparent tile, only its edge is computed.
    const document::Layer& src = *d.content.active_layer();
    raster::Rgba16Raster part = raster::split_by_mask(*src.pixels(), *d.selection_mask).first;
    std::optional<raster::Rgba16Raster> k;
    if (src.k_plane) k = raster::split_by_mask(*src.k_plane, *d.selection_mask).first;
    // Both planes are split off before this call, because adding a layer can move the layer list
    // and leave `src` dangling. Afterwards the active layer is the new one, which then receives
    // its black plane.
    document::add_layer(d.content, name, document::Pixels{std::move(part)});
    d.content.active_layer()->k_plane = std::move(k);
  }
  d.editing_mask = false;
  mark_views(d);
  document::refresh_reduced(d);
}

// Pushes no history step itself, so the caller has to do that first for the deletion to be
// undoable. Without a selection mask the content stays as it is.
void App::delete_in_selection() {
  document::Document& d = active->doc;
  document::Layer* l = d.content.active_layer();
  if (l && d.selection_mask) {
    const auto& cov = *d.selection_mask;
    // Only the tiles the selection covers are rewritten; the others stay shared with history.
    if (d.editing_mask && l->mask) {
      // The mask moves toward the background's luminance where the selection covers it.
      const float lum = std::clamp(
          0.2126f * background[0] + 0.7152f * background[1] + 0.0722f * background[2], 0.0f, 1.0f);
      raster::move_toward_through(*l->mask, cov, lum);
      l->windows.clear();
    } else if (!d.editing_mask && l->is_pixels()) {
      raster::clear_through(*l->pixels(), cov);
      // The black plane is cleared along with the colours, or the deleted area would keep its
      // black.
      if (l->k_plane) raster::clear_through(*l->k_plane, cov);
    }
    document::refresh_reduced(d);
  }
  mark_views(d);
}

// Returns false, with no history step and no change, when the layer or the selection does not
// allow it. A channel must be in view, as viewed_channel is dereferenced untested.
bool App::delete_channel_in_selection() {
  document::Document& d = active->doc;
  const document::Layer* l = d.content.active_layer();
  const auto rect = selection_rect(d);
  if (!l || !l->is_pixels() || l->raw || !rect || rect->empty()) return false;
  push_history("h.delete");
  // A single channel is a grey picture: the viewed channel alone takes the background colour's
  // luminance wherever the selection covers it.
  const auto mode = color::mode_or_rgb(d.content.mode);
  const auto space = color::space_or_srgb(d.content.space);
  const float lum = std::clamp(
      0.2126f * background[0] + 0.7152f * background[1] + 0.0722f * background[2], 0.0f, 1.0f);
  // All three colour components get the same grey and the channel filter lets only the viewed one
  // through. A pure red background gives 0.2126. For CMYK documents black is set separately, from
  // the background's own conversion.
  fill::ColourFill f;
  f.colour = {lum, lum, lum};
  if (mode == color::ColorMode::Cmyk) f.k = mode::cmyk_from_rgb(background, space)[3];
  f.mask_value = lum;
  f.channels = fill::Channels::only(*active->viewed_channel);
  const auto whole = raster::new_plane(d.content.width, d.content.height, 1.0f);
  fill::fill_coverage(d, whole, *rect, f);
  document::refresh_reduced(d);
  mark_views(d);
  return true;
}

// Takes one of two ways: without a selection or viewed channel the whole layer is mirrored with
// its mask and black plane; otherwise only the box and channels concerned are flipped, and a
// selection moves along.
void App::flip_layer(Ui& ui, bool horizontal) {
  document::Document& d = active->doc;
  document::Layer* l = d.content.active_layer();
  if (!l) return;
  const std::uint64_t W = d.content.width, H = d.content.height;
  const auto rect = selection_rect(d);
  // A selection wholly off the canvas selects nothing to flip, not the whole layer.
  if (rect && rect->empty() && d.selection_mask && d.selection_mask->width() == W &&
      d.selection_mask->height() == H)
    return;
  // A mask whose size differs from the canvas is not used, and the flip then acts as if nothing
  // were selected.
  const raster::MaskRaster* mask = d.selection_mask && d.selection_mask->width() == W &&
                                           d.selection_mask->height() == H && rect && !rect->empty()
                                       ? &*d.selection_mask
                                       : nullptr;
  const std::optional<std::uint8_t> channel = active->viewed_channel;
  if (!mask && !channel) {
    push_history(horizontal ? "cmd.flip.layer.h" : "cmd.flip.layer.v");
    const auto mirror = [&](auto& r, const auto& fill) {
      // Each raster is mirrored within its own size. Colour planes use transparent as their fill
      // and the mask uses 0xFFFF, its highest value.
      r = raster::remap_tiles(r, raster::Rect{0, 0, r.width(), r.height()}, horizontal, fill);
    };
    if (auto* px = l->pixels()) mirror(*px, raster::Rgba16{});
    if (l->k_plane) mirror(*l->k_plane, raster::Rgba16{});
    if (l->mask) mirror(*l->mask, std::uint16_t{0xFFFF});
    l->windows.clear();
    // A RAW layer keeps developing mirrored.
    const std::uint64_t id = l->id;
    document::record_raw_geometry(d.content, std::span(&id, 1), develop::Flip{horizontal});
    document::finish_command(d);
    return;
  }
  // A developed RAW layer has no pixels of its own to lift out of a selection or a channel.
  if (l->raw) {
    toast(ui, tr("raw.locked"), true);
    return;
  }
  push_history(horizontal ? "cmd.flip.layer.h" : "cmd.flip.layer.v");
  std::array<bool, 4> flags{true, true, true, true};
  // Channel 1 sets only the second flag; the fourth flag stands for the black plane. With no
  // channel in view all four stay set.
  if (channel) flags = {*channel == 0, *channel == 1, *channel == 2, *channel == 3};
  const bool all = flags[0] && flags[1] && flags[2] && flags[3];
  const auto mode = color::mode_or_rgb(d.content.mode);
  const auto space = color::space_or_srgb(d.content.space);
  raster::FlipInRect f;
  f.horizontal = horizontal;
  f.box = mask ? *rect : raster::Rect{0, 0, W, H};
  f.mask = mask;
  f.mode = all ? raster::FlipMode::Whole : raster::FlipMode::Channels;
  // Skipped when only the fourth channel is in view, since black lives in its own plane.
  if (auto* px = l->pixels(); px && (flags[0] || flags[1] || flags[2])) {
    f.flags = {flags[0], flags[1], flags[2]};
    f.fill = mode::color_to_document(background, mode, space);
    *px = raster::flip_in_rect_rgba16(*px, f);
  }
  if (l->k_plane && flags[3]) {
    const float k = mode::cmyk_from_rgb(background, space)[3];
    // The black plane carries its value in all three components, so all are flipped together
    // whichever channel is in view.
    f.flags = {true, true, true};
    f.fill = {k, k, k};
    *l->k_plane = raster::flip_in_rect_rgba16(*l->k_plane, f);
  }
  // Comes after the pixel work because `mask` points into the selection that is replaced here. The
  // document function is called directly, as App::set_selection would push a second history step.
  if (mask) {
    std::optional<document::SelectionPart> moved;
    // The outline is mirrored in the same box as the pixels: in a box from 100 up to 200, column
    // 110 moves to 189. The mask already accounts for inversion, so the new part is not inverted;
    // a mask that yields no shape clears the selection.
    if (auto shape = selection::from_mask(raster::mirror_mask_in_rect(*mask, horizontal, f.box)))
      moved = document::SelectionPart{selection::SelectionShape{std::move(*shape)}, false};
    document::set_selection(d, std::move(moved));
  }
  d.changed = true;
  document::finish_command(d);
}

void App::path_selection(Ui& ui) {
  std::vector<selection::Path> polys;
  if (active)
    for (const auto& path : active->doc.pen_paths) {
      // Pieces about 1.5 px long follow the curves closely enough for a selection's edge.
      selection::Path poly;
      for (const auto& p : path.flatten(PATH_SELECTION_TOLERANCE)) poly.push_back({p[0], p[1]});
      // Fewer than three points enclose no area.
      if (poly.size() >= 3) polys.push_back(std::move(poly));
    }
  std::vector<selection::SelectionShape> shapes;
  if (polys.size() == 1)
    shapes.push_back(selection::polygon(std::move(polys[0])));
  else if (polys.size() > 1)
    shapes.push_back(selection::polygons(std::move(polys)));
  // Drops a shape narrower or lower than one pixel, such as 40 by 0.5. Negating the comparison
  // also drops bounds that are not numbers.
  std::erase_if(shapes, [](const selection::SelectionShape& s) {
    const auto b = selection::bounds(s);
    return !(b.x1 - b.x0 >= 1.0f && b.y1 - b.y0 >= 1.0f);
  });
  // Also reached without a document or pen paths, so the user gets the same toast in those cases.
  if (shapes.empty()) {
    toast(ui, tr("path.too.small"), true);
    return;
  }
  set_selection(document::SelectionPart{std::move(shapes[0]), false});
}

}  // namespace app
