// Bringing an edited raster back into the unedited one: through a selection mask (the unedited
// pixels outside it, the edited ones inside, a blend where it is partial), and through the
// channel flags (the colour channels that were switched off, and the alpha, put back).
// Any thread; merge_filtered decides its tiles on the caller's pool.
#pragma once

#include <array>
#include <utility>

#include "raster/mod.hpp"

namespace raster {

// A new raster: per tile, the filtered tile where the mask is full or where both share one tile,
// the unfiltered tile where the mask is empty, else u + (f - u) * m per lane, quantised. When
// the sizes of the three differ the mask is ignored and the filtered raster comes back as is.
Rgba16Raster merge_filtered(const Rgba16Raster& unfiltered, const Rgba16Raster& filtered,
                            const MaskRaster& mask);
MaskRaster merge_filtered(const MaskRaster& unfiltered, const MaskRaster& filtered,
                          const MaskRaster& mask);

// The raster cut by a coverage mask of its size into (inside, outside): per tile, an empty
// mask tile leaves the tile outside, a full one moves it inside whole (shared), any other gives
// alpha x coverage inside and alpha x (1 - coverage) outside with the colour lanes unchanged.
// A mask of another size leaves everything outside. Runs on the calling thread.
std::pair<Rgba16Raster, Rgba16Raster> split_by_mask(const Rgba16Raster& source,
                                                    const MaskRaster& mask);

// In the edited raster, every tile meeting `rect` that it does not share with the unedited one
// takes red, green and blue from the unedited raster where their flag is off, and the alpha
// always. With all three flags on, or rasters of different sizes, nothing changes.
void restore_channels(Rgba16Raster& edited, const Rgba16Raster& unedited,
                      const std::array<bool, 3>& flags, Rect rect);

// A CMYK layer's black plane keeps the layer's alpha in its fourth channel. After an edit of the
// black channel alone, whose alpha comes back from before it, every tile of `plane` meeting `rect`
// takes its alpha from `pixels` again; tiles already agreeing stay shared. A plane of another
// size is left as it is.
void match_alpha(Rgba16Raster& plane, const Rgba16Raster& pixels, Rect rect);

}  // namespace raster
