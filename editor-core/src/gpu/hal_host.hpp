// Textures whose texels live in host memory, for a device whose memory is the host's (a CPU
// device): such a texture is laid out row by row and stays mapped for its whole life, so the CPU
// fills it in place, on as many threads as it likes, instead of through a staging buffer that the
// driver's one queue thread then copies. Fresh memory costs a page fault per page on first touch,
// which on a CPU device outweighs the copy itself, so the memory is asked for in huge pages where
// the host allows.
//
// Any thread; the CPU may write a texture's texels only while no submitted work uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "gpu/hal.hpp"

namespace gpu::hal {

// Whether the device is a CPU device whose every device-local memory type is host-visible.
bool host_memory(const Device& d);

// A texture in host memory on such a device; none elsewhere or when the format can't be laid
// out row by row. Used like any other texture.
std::shared_ptr<Texture> create_host_texture(Device& d, std::uint64_t width, std::uint64_t height,
                                             Format f);

struct HostTexels {
  std::byte* data = nullptr;  // row y at data + y * row_pitch
  std::uint64_t row_pitch = 0;
  std::uint64_t ready_at = 0;  // the submission that brought it into its layout
};
// The texels of a texture made by create_host_texture; none for every other texture.
std::optional<HostTexels> host_texels(const Texture& t);

}  // namespace gpu::hal
