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

void set_selection(Document& doc, std::optional<SelectionPart> shape) {
  const std::uint64_t W = doc.content.width, H = doc.content.height;
  const std::uint64_t w = doc.reduced.width, h = doc.reduced.height;
  const float s = doc.reduced.scale;
  std::optional<raster::MaskRaster> full, small;
  Outline outline;
  // All three variants just read the shape and sizes; writing to the document waits until they
  // finish.
  job::parallel_for(3, [&](std::size_t task) {
    switch (task) {
      case 0:
        full = coverage(shape, W, H, 1.0f);
        break;
      case 1:
        small = coverage(shape, w, h, s);
        break;
      default:
        if (shape) outline = selection::ants(*shape, W, H);
    }
  });
  doc.selection_mask = std::move(full);
  doc.reduced_selection_mask = std::move(small);
  doc.selection_outline = std::move(outline);
  doc.selection = std::move(shape);
}

void rebuild_reduced_selection(Document& doc) {
  doc.reduced_selection_mask =
      coverage(doc.selection, doc.reduced.width, doc.reduced.height, doc.reduced.scale);
}

}  // namespace document
