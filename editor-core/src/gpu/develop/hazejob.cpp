#include "gpu/develop/hazejob.hpp"

#include <utility>

#include "gpu/develop/inputs.hpp"

namespace gpu::develop {

::develop::Develop haze_job_develop(const ::develop::Develop& d) {
  ::develop::Develop run = prepare_develop(d).get();
  // -0 == 0 holds and a NaN is kept.
  run.dehaze = d.dehaze == 0.0f ? 1.0f : d.dehaze;
  return run;
}

void haze_job(HazeJob job) {
  std::optional<HazeView> result;
  if (job.frame) {
    const ::develop::Develop run = haze_job_develop(job.develop);
    auto frame = job.frame(run);
    if (frame && *frame) {
      const haze::Model& m = (*frame)->model;
      const auto view = m.view();
      result = HazeView{std::vector<float>(view.begin(), view.end()), job.key, m.width, m.height};
    }
  }
  // A receiver that is gone drops the result silently; notify is called either way.
  job.sender.send(std::move(result));
  if (job.notify) job.notify();
}

}  // namespace gpu::develop
