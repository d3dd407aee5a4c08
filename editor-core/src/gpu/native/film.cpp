/*
 * Hands the joined tables an empty span, so this family adds no twins.
 */
#include "gpu/native/families.hpp"

namespace gpu::native {

std::span<const TwinEntry> film_twins() {
  return {};
}

}  // namespace gpu::native
