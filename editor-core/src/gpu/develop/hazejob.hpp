// The haze job: the body of a "haze" thread that makes the haze model for a photo's settings,
// with dehaze treated as switched on, and sends its per-sample view values to the requester,
// then tells it that a result is waiting. There is no cancellation: the job always runs to its
// end, always sends (a view or none) and always notifies.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "chan.hpp"
#include "develop/mod.hpp"
#include "gpu/develop/dehaze.hpp"

namespace gpu::develop {

// Where haze is held, one value per model sample, row by row, for the request `key`.
struct HazeView {
  std::vector<float> values;
  std::uint64_t key = 0;
  std::uint64_t width = 0, height = 0;
};

// The job's inputs, owned by the thread. `frame` makes the haze frame of the photo for a develop
// record (brush references, the reduced frame and the haze frame's cache behind it); an error
// or a null frame sends none.
struct HazeJob {
  chan::Sender<std::optional<HazeView>> sender;
  ::develop::Develop develop;
  std::function<std::expected<std::shared_ptr<const HazeFrame>, GpuError>(
      const ::develop::Develop&)>
      frame;
  std::function<void()> notify;
  std::uint64_t key = 0;
};

// The run's develop: the prepared record with its dehaze set to 1 when it is 0 (or -0), so that
// a model is made even for a photo without dehaze; the haze frame's key leaves dehaze out, so the
// model is the one a develop with dehaze on uses.
::develop::Develop haze_job_develop(const ::develop::Develop& d);

// The thread's body.
void haze_job(HazeJob job);

}  // namespace gpu::develop
