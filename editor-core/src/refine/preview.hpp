// The unit of background work behind refine edge's live preview: one refine of the reduced copy
// with the settings and strokes of the moment, answered as exactly one message (none included).
#pragma once

#include <optional>
#include <vector>

#include "chan.hpp"
#include "raster/mod.hpp"
#include "refine/matte.hpp"

namespace refine {

using PreviewMessage = std::optional<matting::RefineResult>;

// Everything a job owns: snapshots taken when it starts, already scaled to the reduced copy.
struct PreviewJob {
  chan::Sender<PreviewMessage> tx;
  raster::RgbaRaster image;
  raster::MaskRaster mask;
  std::vector<matting::RefineStroke> strokes;
  matting::RefineParams params;
};

// Refines, sends the outcome (a receiver already gone is no error: the result is dropped), then
// drops everything, the sender included, so that the receiver reads the channel as closed once
// it took the message. Polls no cancel flag.
void preview_job(PreviewJob job);

}  // namespace refine
