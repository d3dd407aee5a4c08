#include "gpu/native/families.hpp"

namespace gpu::native {

std::span<const TwinEntry> composite_twins() {
  return {};
}

}  // namespace gpu::native
