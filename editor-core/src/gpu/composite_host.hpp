// The layer caches' textures on a device whose memory is the host's: textures the CPU fills in
// place (gpu/host_texels.hpp), which upload_tiles then writes from the worker threads with no
// staging copy whenever no submitted work holds them. Elsewhere ordinary textures, filled
// through staging.
#pragma once

#include <cstdint>

#include "gpu/mod.hpp"

namespace gpu::composite {

Texture layer_record(GpuContext& c, std::uint64_t width, std::uint64_t height, Format format);

}  // namespace gpu::composite
