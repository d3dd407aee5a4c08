#include "gpu/native/families.hpp"

namespace gpu::native {

std::span<const TwinEntry> finish_twins() {
  return {};
}

}  // namespace gpu::native
