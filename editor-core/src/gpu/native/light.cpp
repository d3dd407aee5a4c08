#include "gpu/native/families.hpp"

namespace gpu::native {

std::span<const TwinEntry> light_twins() {
  return {};
}

}  // namespace gpu::native
