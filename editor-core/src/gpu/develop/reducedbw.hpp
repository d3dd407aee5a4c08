// The reduced develop up to black and white: the whole frame at the model size after the lens,
// light and dehaze steps, on the CPU, for the frame's black-and-white model and the B&W panel's
// preview; kept in a small process-wide cache keyed by everything that reaches the conversion.
//
// Threads: any develop worker; the cache mutex is held only for a look-up or an insertion.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/transfer.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

struct ReducedBw {
  std::uint64_t width = 0, height = 0;
  std::shared_ptr<const std::vector<transfer::Rgb>> pixels;
  std::shared_ptr<const std::vector<float>> filter;  // the masks' filter control; may be absent
};

// What the key is made from besides the develop record.
struct ReducedBwSource {
  std::uint64_t content = 0;  // the raw image's content key
  std::uint64_t width = 0, height = 0;
};

// The key of a reduced develop: BwModelKey over the reduced settings (black and white cleared).
std::uint64_t reduced_bw_key(const ReducedBwSource& source, const Shot& shot,
                             const ::develop::Develop& develop, const RawAnalysis& analysis,
                             bool haze);

// The reduced develop of a frame already reduced to the model size of the photo: from the cache
// (a hit does not move its entry), else lit on the GPU, dehazed on the CPU with the photo's
// amount when a model is given, and cached (at most three entries, newest first).
std::expected<ReducedBw, GpuError> reduced_to_bw(std::span<const transfer::Rgb> reduced,
                                                 const ReducedBwSource& source, const Shot& shot,
                                                 const ::develop::Develop& develop,
                                                 const RawAnalysis& analysis,
                                                 const haze::Model* haze,
                                                 std::span<const BrushRef> refs = {});

// The same for a photo: its raw image reduced to the model size (`model_pixels`) only on a miss.
std::expected<ReducedBw, GpuError> reduced_to_bw(const raw::RawImage& raw,
                                                 const RawAnalysis& analysis, const Shot& shot,
                                                 const ::develop::Develop& develop,
                                                 std::span<const BrushRef> refs,
                                                 const haze::Model* haze);

void clear_reduced_bw();

}  // namespace gpu::develop
