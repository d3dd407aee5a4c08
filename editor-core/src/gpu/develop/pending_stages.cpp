// Stand-ins for the chain's texture/clarity and tone steps until their own code lands: each
// passes the image on unchanged. Weak, so that the real steps take their place when linked.
#include "gpu/develop/stage.hpp"

namespace gpu::develop {

[[gnu::weak]] StageImage texture_clarity(Chain&, const Texture&) {
  return Unchanged{};
}

[[gnu::weak]] StageImage tone_curve_finish(Chain&, const Texture&, ToneStep) {
  return Unchanged{};
}

}  // namespace gpu::develop
