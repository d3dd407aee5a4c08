// Putting finished results into a document's layers: pixels or a mask by layer id (a job's
// result finds its layer again even when the stack changed meanwhile), pasted develop settings
// into a RAW layer, and a refine-edge coverage in its three output forms.
//
// UI thread (the document's owner). The two installers by id neither push history nor set
// flags; their callers do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "develop/groups.hpp"
#include "document/mod.hpp"

namespace document {

// A layer's new pixels with the K plane that goes with them (none: no K plane).
struct PixelEdit {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> k_plane;
};
using ContentEdit = std::variant<raster::MaskRaster, PixelEdit>;

// The first layer with the id gets the edit: a mask replaces its mask; pixels make it a pixel
// layer and set its K plane to the given one, so pixels without a K plane remove it. No layer
// with the id: the edit is dropped.
void replace_layer_content(std::vector<Layer>& layers, std::uint64_t id, ContentEdit edit);

// As the pixel case above, but the K plane is replaced only when one is given.
void set_layer_pixels(std::vector<Layer>& layers, std::uint64_t id, raster::Rgba16Raster pixels,
                      std::optional<raster::Rgba16Raster> k_plane);

// Pastes develop settings into the active RAW layer, or else the lowest one; layers developed as
// scanned negatives never take them. One history step under `label`; false (no step) when no
// layer can take them.
bool set_raw_develop(Document& doc, const develop::GroupedSettings& paste, std::string label);

enum class RefineOutput : std::uint8_t { Selection, LayerMask, NewLayerWithMask };

// A refine-edge coverage as the selection, as the active layer's mask, or on a copy of the
// active layer (with the refined pixels when given; the copy is plain pixels, no RAW source)
// that hides the original. No history step.
void apply_refine(Document& doc, raster::MaskRaster coverage, RefineOutput output,
                  std::optional<raster::Rgba16Raster> pixels, std::string_view copy_suffix);

}  // namespace document
