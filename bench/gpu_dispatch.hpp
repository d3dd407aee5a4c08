// One GPU pass as the kernel benchmarks time it: a single dispatch of a made pipeline, submitted
// and waited for, with nothing of the batch machinery around it; and the texture lists of a batch
// over a whole frame, for the benchmarks that time a stage with that machinery.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"

namespace bench_gpu {

inline void dispatch_and_wait(gpu::GpuContext& c, const gpu::Pipeline& made,
                              std::span<const gpu::Binding> bindings, std::uint32_t groups_x,
                              std::uint32_t groups_y, std::string_view label) {
  auto enc = c.device->create_command_encoder();
  enc.dispatch(made.pipeline, bindings, groups_x, groups_y, label);
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  c.device->submit(std::move(cbs));
  c.wait_idle();
}

inline gpu::BatchTextures whole_frame_lists(gpu::ContextRef ctx, std::uint64_t width,
                                            std::uint64_t height) {
  gpu::BatchTextures lists;
  lists.context = std::move(ctx);
  lists.frame_width = lists.whole_width = width;
  lists.frame_height = lists.whole_height = height;
  return lists;
}

// The low 32 bits of an FNV-1a hash of a texture's bits (`texel` bytes a texel), so that two
// forms of a pass can be seen to give the same result.
inline double bits_of(gpu::GpuContext& c, const gpu::Texture& t, std::uint64_t texel) {
  std::uint64_t h = 1469598103934665603ull;
  gpu::transfer::read_rows(
      c, t, 0, t.height, texel,
      [&](std::uint64_t, std::uint64_t rows, std::span<const std::byte> m, std::uint64_t padded) {
        for (std::uint64_t r = 0; r < rows; ++r)
          for (std::uint64_t i = 0; i < t.width * texel; ++i)
            h = (h ^ std::to_integer<std::uint64_t>(m[r * padded + i])) * 1099511628211ull;
      });
  return double(h & 0xffffffffu);
}

}  // namespace bench_gpu
