#include "gpu/native/families.hpp"

namespace gpu::native {

std::span<const TwinEntry> detail_twins() {
  return {};
}

}  // namespace gpu::native
