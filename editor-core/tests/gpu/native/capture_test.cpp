// The capture-sharpening kernels' twins against the kernels.
#include <gtest/gtest.h>

#include "gpu/native/parity.hpp"

namespace {

using gpu::Format;
using parity::Out;

TEST(CaptureTwins, MatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : {std::pair{1u, 1u}, {37u, 21u}, {64u, 16u}}) {
    cases.push_back({"cap_prep " + std::to_string(w) + "x" + std::to_string(h),
                     "cap_prep",
                     {parity::texture(Format::Rgba32Float, w, h, -0.2f, 1.5f, w, 7),
                      Out{Format::R32Float, w, h}},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
  }
  parity::hold(ctx, cases);
}

}  // namespace
