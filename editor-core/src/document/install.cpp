/*
 * Looks layers up by id or through the active layer and moves finished rasters or merged settings
 * into them. set_raw_develop changes the full and the reduced stack under one history step, while
 * apply_refine works on doc.content, using copy_layers and set_selection. The latter ends in
 * force_edit_target, so editing_mask fits whichever layer is left active.
 */
#include "document/install.hpp"

#include <utility>

#include "raster/scan.hpp"

namespace document {

namespace {

// The pointer refers into the vector, so inserting or erasing layers can invalidate it; look the
// id up again afterwards.
Layer* find(std::vector<Layer>& layers, std::uint64_t id) {
  for (Layer& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

bool takes_develop(const Layer& l) {
  return l.raw && !l.raw->scan_attached;
}

}  // namespace

void replace_layer_content(std::vector<Layer>& layers, std::uint64_t id, ContentEdit edit) {
  Layer* l = find(layers, id);
  if (!l) return;
  if (auto* mask = std::get_if<raster::MaskRaster>(&edit)) {
    l->mask = std::move(*mask);
    return;
  }
  // The variant has just two alternatives, so once the mask case has returned, this get finds a
  // PixelEdit.
  auto& px = std::get<PixelEdit>(edit);
  l->content = Pixels{std::move(px.pixels)};
  l->k_plane = std::move(px.k_plane);
}

void set_layer_pixels(std::vector<Layer>& layers, std::uint64_t id, raster::Rgba16Raster pixels,
                      std::optional<raster::Rgba16Raster> k_plane) {
  Layer* l = find(layers, id);
  if (!l) return;
  l->content = Pixels{std::move(pixels)};
  if (k_plane) l->k_plane = std::move(*k_plane);
}

bool set_raw_develop(Document& doc, const develop::GroupedSettings& paste, std::string label) {
  auto& layers = doc.content.layers;
  const Layer* target = nullptr;
  if (const Layer* a = doc.content.active_layer(); a && takes_develop(*a)) target = a;
  for (std::size_t i = 0; !target && i < layers.size(); ++i)
    if (takes_develop(layers[i])) target = &layers[i];
  if (!target) return false;
  const std::uint64_t id = target->id;
  // The snapshot has to be taken before the loop below, or the undo step would hold the pasted
  // settings instead of the old ones.
  doc.history.push(std::move(label), snapshot(doc));
  // The paste is merged over each copy's own develop settings; a stack without the layer, or
  // without its RAW source, is skipped.
  for (auto* list : {&doc.content.layers, &doc.reduced.layers})
    if (Layer* l = find(*list, id); l && l->raw)
      l->raw->develop = develop::apply_groups(paste, l->raw->develop);
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
  return true;
}

void apply_refine(Document& doc, raster::MaskRaster coverage, RefineOutput output,
                  std::optional<raster::Rgba16Raster> pixels, std::string_view copy_suffix) {
  auto& c = doc.content;
  switch (output) {
    case RefineOutput::Selection: {
      const auto box = raster::mask_bounds(coverage);
      if (!box) {
        set_selection(doc, std::nullopt);
        break;
      }
      // The bounds are read out before coverage is moved into the shape.
      const selection::Bounds b{static_cast<float>(box->x0), static_cast<float>(box->y0),
                                static_cast<float>(box->x1), static_cast<float>(box->y1)};
      set_selection(
          doc,
          SelectionPart{selection::raster_shape(
                            std::make_shared<const raster::MaskRaster>(std::move(coverage)), b),
                        false});
      break;
    }
    case RefineOutput::LayerMask: {
      Layer* a = c.active_layer();
      if (!a) break;
      a->mask = std::move(coverage);
      a->mask_enabled = true;
      // The new mask no longer comes from the windows. Left in place, a later set_windows or a
      // one-window invert would draw over it.
      a->windows.clear();
      set_selection(doc, std::nullopt);
      doc.editing_mask = true;
      break;
    }
    case RefineOutput::NewLayerWithMask: {
      Layer* a = c.active_layer();
      if (!a) break;
      // copy_layers inserts into c.layers and may move its storage, so `a` must not be used after
      // it; the saved id finds the original again below.
      const std::uint64_t original = a->id;
      const std::uint64_t ids[] = {original};
      const auto copies = copy_layers(doc, ids, copy_suffix);
      if (copies.empty()) break;
      const auto at = c.index_of(copies.front());
      if (!at) break;
      c.active = *at;
      Layer& copy = c.layers[*at];
      copy.mask = std::move(coverage);
      // The copy takes over the source's flags, so a hidden layer or a switched-off mask would
      // otherwise hide the result.
      copy.visible = true;
      copy.mask_enabled = true;
      if (pixels && copy.is_pixels()) {
        copy.content = Pixels{std::move(*pixels)};
        copy.raw.reset();
      }
      if (Layer* was = find(c.layers, original)) was->visible = false;
      set_selection(doc, std::nullopt);
      doc.editing_mask = true;
      break;
    }
  }
  force_edit_target(doc);
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
}

}  // namespace document
