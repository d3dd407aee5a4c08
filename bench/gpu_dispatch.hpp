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

}  // namespace bench_gpu
