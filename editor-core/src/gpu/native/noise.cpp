#include "gpu/native/families.hpp"

namespace gpu::native {

std::span<const TwinEntry> noise_twins() {
  return {};
}

}  // namespace gpu::native
