// Colour conversions of whole layers and documents: a layer from one colour mode and working
// space to another (adjustment settings, film conversion and pixels), baking a film conversion
// into the pixels, the RGB composite of a document of any mode, embedded ICC profiles of opened
// documents, and the reduction of a document to 8-bit levels.
//
// The caller holds the layer or document exclusively; tile work runs on the caller's worker
// pool (inside a job, the job's own) and polls the current job where the raster kernels do.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <vector>

#include "adjust/mod.hpp"
#include "color.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "icc.hpp"
#include "raster/mod.hpp"
#include "scan/mod.hpp"

namespace document {

// The settings of an adjustment layer in another mode: curves and levels keep only what acts on
// lightness; to Gray or CMYK the grade goes back to its default; to CMYK the film settings and
// the settings' own film conversion go too. Equal modes change nothing.
adjust::Adjustments convert_adjustments(const adjust::Adjustments& settings, color::ColorMode from,
                                        color::ColorMode to);

// The positive of one stored pixel of a scanned layer in a document of `mode` and `space`: its
// colour as RGB of the space, through the prepared film conversion (which works on sRGB) and
// back into the mode, each lane stored as floor(clamp(v, 0, 1) * 65535 + 0.5); alpha is kept.
raster::Rgba16 positive(const scan::PreparedScan& prepared, const raster::Rgba16& stored,
                        color::ColorMode mode, color::WorkingSpace space);

// Takes the film conversion off a layer. A hidden one is dropped (the raw source stops being
// developed as a negative) and the pixels keep the negative; a shown one is written into the
// pixels (only tiles that change are copied) and the raw source goes, so a RAW layer becomes a
// plain pixel layer. Either way the conversion counts as shown again afterwards.
void bake_scan(Layer& layer, color::ColorMode mode, color::WorkingSpace space);

// Rewrites a layer from (from_mode, from_space) to (to_mode, to_space) in place. Pixels go
// through RGB (ProPhoto when neither mode is RGB), the space step is relative colorimetric, a
// CMYK result gets its K plane and other results lose it; masks are never touched. A change of
// mode bakes the layer's film conversion first.
void convert_mode(Layer& layer, color::ColorMode from_mode, color::WorkingSpace from_space,
                  color::ColorMode to_mode, color::WorkingSpace to_space);
// The same with stored mode and space numbers (the form of LayerConverter).
void convert_layer(Layer& layer, std::uint8_t from_mode, std::uint8_t from_space,
                   std::uint8_t to_mode, std::uint8_t to_space);

// Every layer of the document converted to colour mode `to` in its own working space, and the
// mode recorded. A kept ICC profile describes the pixels of the old mode, so a change of mode
// drops it and the writer supplies the new mode's own.
void change_mode(DocumentContent& c, std::uint8_t to);

// Working-space conversion of every pixel layer of an RGB document (relative colorimetric or
// perceptual); other modes and equal spaces change nothing but the recorded space.
void convert_space(DocumentContent& c, color::WorkingSpace to, bool relative);

// The flattened document as RGB of its working space with the composite's alpha: RGB shares
// every tile of the composite, Gray and Lab copy only changed tiles, CMYK makes new tiles (with
// the K composite when it has the composite's size) and shares uniform ones. A composite error
// comes back unchanged.
std::expected<raster::RgbaRaster, CompositeError> composite_rgb(const DocumentContent& c,
                                                                const Compositor& composite);

// The document's image resources for writing; a list shared with anybody else is copied first.
std::vector<ImageResource>& resources_mut(DocumentContent& c);

// The ICC profile resource of a document.
inline constexpr std::uint16_t ICC_RESOURCE = 1039;

// An opened RGB document's embedded profile (the first resource 1039) is taken out and either
// recognised as a working space (the space is adopted, no pixel changes) or converted into
// sRGB, Adobe RGB or ProPhoto (the first whose gamut contains it) on every pixel layer, which
// then becomes the space. A malformed profile or one of another colour space is dropped with
// nothing else changed (an error for the malformed one). When a layer cannot be converted,
// nothing changes at all: the layers, the space and the resource stay, and the error says so.
std::expected<void, icc::Error> adopt_embedded_rgb_profile(DocumentContent& c);
// An opened Gray document's embedded profile is taken out and, unless it already is the Gray
// mode's curve or cannot be used, mapped into every pixel layer through its gray table.
void adopt_embedded_gray_profile(DocumentContent& c);

// Every pixel layer (pixels and K plane), layer mask and channel moved onto 8-bit levels;
// tiles already on them stay shared.
void to_8bit(DocumentContent& c);

}  // namespace document
