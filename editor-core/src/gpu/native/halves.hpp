// Floats as half floats, rounded as a CPU device's converting copy into a half-float image
// rounds: toward zero, NaN as the quiet NaN 0x7e00 (its sign kept), anything beyond the largest
// half as the largest half, infinities as infinities.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gpu::native {

// `n` floats from `in` into `out`; the processor's own conversion where it has one (the same
// bits), else four floats a step in vector types.
void halves_toward_zero(const float* in, std::uint16_t* out, std::size_t n);

// The vector form alone, for holding the processor's form to it.
void halves_toward_zero_portable(const float* in, std::uint16_t* out, std::size_t n);

}  // namespace gpu::native
