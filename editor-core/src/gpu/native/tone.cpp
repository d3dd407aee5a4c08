#include "gpu/native/families.hpp"

namespace gpu::native {

std::span<const TwinEntry> tone_twins() {
  return {};
}

}  // namespace gpu::native
