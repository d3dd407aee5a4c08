// The quick reader makes its one-layer document with the document builder, whose file brings in
// the reduced copies and the scan folding as well: this stand-in builds just that document, a
// pixel layer of the composite with the resource list the reader fills.
#include <memory>
#include <utility>
#include <vector>

#include "document/build.hpp"

namespace document {
DocumentContent from_single_layer(raster::Rgba16Raster pixels, std::string name) {
  DocumentContent c;
  c.width = pixels.width();
  c.height = pixels.height();
  Layer& l = c.layers.emplace_back();
  l.id = 1;
  l.name = std::move(name);
  l.content = Pixels{std::move(pixels)};
  c.resources = std::make_shared<const std::vector<ImageResource>>();
  c.next_layer_id = 2;
  return c;
}
}  // namespace document
