// One GPU pass as the kernel benchmarks time it: a single dispatch of a made pipeline, submitted
// and waited for, with nothing of the batch machinery around it.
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

}  // namespace bench_gpu
