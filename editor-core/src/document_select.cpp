// Selection installation (declared in document.hpp).
#include <mutex>

#include "document.hpp"
#include "job.hpp"

namespace document {

namespace {

// A function's static is built on first use, so the lock exists even if another file's static
// initialisation installs the builders.
std::mutex& builders_lock() {
  static std::mutex m;
  return m;
}
SelectionBuilders& builders_slot() {
  static SelectionBuilders b;
  return b;
}
// Hands out a copy, so the lock is not held while a builder runs and a replacement meanwhile
// cannot disturb it.
SelectionBuilders builders() {
  std::lock_guard lock(builders_lock());
  return builders_slot();
}

// A builder that was not installed gives no mask, just as having no shape does.
std::optional<raster::MaskRaster> coverage(const SelectionBuilders& b, const std::optional<SelectionPart>& shape,
                                           std::uint64_t w, std::uint64_t h, float scale) {
  if (!shape || !b.coverage) return std::nullopt;
  return b.coverage(*shape, w, h, scale);
}

}  // namespace

void set_selection_builders(SelectionBuilders b) {
  std::lock_guard lock(builders_lock());
  builders_slot() = std::move(b);
}

void set_selection(Document& doc, std::optional<SelectionPart> shape) {
  const std::uint64_t W = doc.content.width, H = doc.content.height;
  const std::uint64_t w = doc.reduced.width, h = doc.reduced.height;
  const float s = doc.reduced.scale;
  // One copy serves all three tasks, so the masks and the outline come from the same set of
  // builders.
  const SelectionBuilders b = builders();
  std::optional<raster::MaskRaster> full, small;
  Outline outline;
  // The three forms only read the shape and the sizes; the document is written after all end.
  job::parallel_for(3, [&](std::size_t task) {
    // Each task writes a variable of its own, which is why they need no lock.
    switch (task) {
      case 0:
        full = coverage(b, shape, W, H, 1.0f);
        break;
      case 1:
        small = coverage(b, shape, w, h, s);
        break;
      default:
        if (shape && b.outline) outline = b.outline(*shape, W, H);
    }
  });
  doc.selection_mask = std::move(full);
  doc.reduced_selection_mask = std::move(small);
  doc.selection_outline = std::move(outline);
  doc.selection = std::move(shape);
}

// Renews only the mask that depends on the reduced copy's size and scale; the full mask and
// outline stay.
void rebuild_reduced_selection(Document& doc) {
  doc.reduced_selection_mask = coverage(builders(), doc.selection, doc.reduced.width, doc.reduced.height, doc.reduced.scale);
}

}  // namespace document
