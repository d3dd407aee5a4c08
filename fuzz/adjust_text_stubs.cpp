// The curves module's display tables reach into the colour engine, which the adjustment text
// never uses; these stand-ins keep the engine (and its raster and job machinery) out of the
// fuzzer and trap if anything ever calls them.
#include "color.hpp"

namespace color {
const SpaceInfo& space_info(WorkingSpace) {
  __builtin_trap();
}
}  // namespace color

namespace mode {
float Curve::decode(float) const {
  __builtin_trap();
}
float Curve::encode(float) const {
  __builtin_trap();
}
}  // namespace mode
