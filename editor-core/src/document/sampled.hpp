// A point sample of the reduced copy for the view while a tool draws only the view's blocks of
// it (a transform or gradient drag): one pixel a step x step block, about a pixel a screen
// pixel, so that the view composites the photo at the screen's size instead of the whole copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "document/mod.hpp"

namespace document {

// The reduced copy sampled at one pixel a block, with the copy it was taken from (its tiles
// shared, so that the next sample reuses the tiles whose blocks did not change).
struct SampledCopy {
  DocumentContent content;  // content.scale is the copy's scale divided by the step
  DocumentContent source;
  std::uint64_t step = 1;
};

// The copy at one pixel a step x step block: pixel (x, y) of each layer's pixels, mask and K
// plane is the copy's at the block's centre (held inside the raster), ceil(w / step) x
// ceil(h / step) of them. Tiles whose blocks read only tiles that `was` read (same step, same
// layer, same identities) are shared with it. None for a step below 2 or above
// raster::MAX_WINDOW_STEP, and for a stack whose composite reads around a pixel or depends on
// the copy's size (film stocks and scans, gradient mask windows): the view composites those
// whole. A raw layer's sample is of its developed pixels, without its raw source. `parallel`:
// the tiles on the job pool, for a drag's worker, which samples the copy as its render leaves
// it so that the interface thread's sample of the same copy only shares tiles; the interface
// thread runs no parallel loop.
std::optional<SampledCopy> sample_copy(const DocumentContent& copy, std::uint64_t step,
                                       const SampledCopy* was, bool parallel = false);

// The drag's mark: the layer's reduced rasters hold the view's blocks at the sample's step (a
// tool's render of the view's part, raster::Window), and `sample` is the copy's as the worker
// left it; no sample, no mark. It holds only while those rasters are the ones marked: the whole
// copy's render, an undo or anything else that writes the layer ends it.
void mark_view_part(Document& doc, std::uint64_t layer_id,
                    std::shared_ptr<const SampledCopy> sample);
// The step the view may sample the reduced copy at for the mark: 1 when there is none or it no
// longer holds.
std::uint64_t view_part_step(const Document& doc);

}  // namespace document
