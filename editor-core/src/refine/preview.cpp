/*
 * Runs the refinement on the calling thread and moves its result into the channel.
 */
#include "refine/preview.hpp"

namespace refine {

void preview_job(PreviewJob job) {
  PreviewMessage result = matting::refine(job.image, job.mask, job.strokes, job.params);
  job.tx.send(std::move(result));
}

}  // namespace refine
