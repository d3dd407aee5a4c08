// The tables of twins, one per family of kernels; gpu/native/mod.cpp joins them. A family adds
// its kernels to its own table only.
#pragma once

#include <span>

#include "gpu/native/mod.hpp"

namespace gpu::native {

std::span<const TwinEntry> finish_twins();     // the develop's last step
std::span<const TwinEntry> capture_twins();    // capture sharpening
std::span<const TwinEntry> noise_twins();      // early colour noise, noise reduction
std::span<const TwinEntry> detail_twins();     // sharpening, texture and clarity, blurs
std::span<const TwinEntry> tone_twins();       // the tone curve, its guided filter, the tone map
std::span<const TwinEntry> light_twins();      // lens, light, fringes, dehaze, black and white
std::span<const TwinEntry> composite_twins();  // the layer composite, the view and its picture
std::span<const TwinEntry> film_twins();       // the film adjustment of the composite

}  // namespace gpu::native
