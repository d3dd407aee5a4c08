// Selection installation (declared in document.hpp).
#include "document/mod.hpp"
#include "job.hpp"

namespace document {

namespace {

std::optional<raster::MaskRaster> coverage(const std::optional<SelectionPart>& shape,
                                           std::uint64_t w, std::uint64_t h, float scale) {
  if (!shape) return std::nullopt;
  return selection::rasterize(*shape, w, h, scale);
}

}  // namespace

SelectionSizes selection_sizes(const Document& doc) {
  return {doc.content.width, doc.content.height, doc.reduced.width, doc.reduced.height,
          doc.reduced.scale};
}

SelectionBuild build_selection(std::optional<SelectionPart> shape, const SelectionSizes& sizes) {
  SelectionBuild b;
  b.sizes = sizes;
  // All three variants just read the shape and sizes; the record is written once they finish.
  job::parallel_for(3, [&](std::size_t task) {
    switch (task) {
      case 0:
        b.full = coverage(shape, sizes.width, sizes.height, 1.0f);
        break;
      case 1:
        b.reduced = coverage(shape, sizes.reduced_width, sizes.reduced_height, sizes.reduced_scale);
        break;
      default:
        if (shape) b.outline = selection::ants(*shape, sizes.width, sizes.height);
    }
  });
  b.shape = std::move(shape);
  return b;
}

void install_selection(Document& doc, SelectionBuild built) {
  const SelectionSizes now = selection_sizes(doc);
  // The document changed size after the build was asked for: its masks would not fit.
  if (built.sizes != now) built = build_selection(std::move(built.shape), now);
  // Kept only with masks of the sizes they would be built for now; a large document's masks
  // are not worth their memory twice.
  const bool keep = doc.selection && doc.selection_mask && doc.reduced_selection_mask &&
                    doc.selection_mask->width() == now.width &&
                    doc.selection_mask->height() == now.height &&
                    doc.reduced_selection_mask->width() == now.reduced_width &&
                    doc.reduced_selection_mask->height() == now.reduced_height &&
                    now.width * now.height <= LARGE_PIXELS;
  SelectionBuild replaced{std::move(doc.selection), now, std::move(doc.selection_mask),
                          std::move(doc.reduced_selection_mask), std::move(doc.selection_outline)};
  if (keep)
    doc.replaced_selection = std::move(replaced);
  else
    doc.replaced_selection.reset();
  doc.selection_mask = std::move(built.full);
  doc.reduced_selection_mask = std::move(built.reduced);
  doc.selection_outline = std::move(built.outline);
  doc.selection = std::move(built.shape);
}

void set_selection(Document& doc, std::optional<SelectionPart> shape) {
  const SelectionSizes now = selection_sizes(doc);
  if (shape && doc.replaced_selection && doc.replaced_selection->sizes == now &&
      doc.replaced_selection->shape == shape) {
    SelectionBuild kept = std::move(*doc.replaced_selection);
    doc.replaced_selection.reset();
    install_selection(doc, std::move(kept));
    return;
  }
  install_selection(doc, build_selection(std::move(shape), now));
}

void rebuild_reduced_selection(Document& doc) {
  doc.reduced_selection_mask =
      coverage(doc.selection, doc.reduced.width, doc.reduced.height, doc.reduced.scale);
}

}  // namespace document
