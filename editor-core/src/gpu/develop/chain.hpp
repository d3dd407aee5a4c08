// The sequence of develop stages that takes one uploaded RAW image on the GPU through every step in
// turn: lens and capture sharpening, early noise, light, fringes, dehaze, black and white,
// highlights and shadows, noise and sharpening, texture and clarity, the tone curve, and finally
// whites, blacks and colour into the output space. The chain chooses which steps run and what each
// receives, returns images nobody needs any more to the free lists, decides when to submit the
// batch, places the profiling marks, and remembers the image going into the final step so that
// editing only that step's settings reruns just that step. Steps that are not implemented hand the
// image through untouched.
//
// A call runs on the develop thread owning the batch. The cache of pre-finish images is shared by
// all develops in the process and guarded by its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gpu/develop/inputs.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/mod.hpp"

namespace gpu::develop {

struct HazeFrame;  // gpu/develop/dehaze.hpp

}  // namespace gpu::develop

namespace bw {
struct BwModel;  // gpu/develop/bw_model.hpp
}

namespace gpu::develop {

// The frame-wide models of a develop: the highlights/shadows tone map, the brush references,
// the haze model and the black-and-white model, each absent when the develop needs none.
// Shared records: their identity enters the chain key.
struct FrameMap {
  std::shared_ptr<const ToneMap> tone;
  std::shared_ptr<const BrushRefs> brush_refs;
  std::shared_ptr<const HazeFrame> haze;
  std::shared_ptr<const bw::BwModel> bw;
};

// The profiling record of one develop, lent to the chain.
struct DevelopTimes {
  std::vector<std::pair<std::string_view, double>> steps;
  std::chrono::steady_clock::time_point start, last;
  std::uint64_t textures_made_at_start = 0;
  std::uint64_t bytes_made_at_start = 0;
  bool enabled = false;

  // start = last = now, the texture counters read, enabled as EDITOR_GPU_PROFILE says.
  static DevelopTimes make();
  // When enabled: submits the batch, waits for the device and appends the step's time. When
  // disabled nothing happens, so profiling off costs no submit and no wait.
  void mark(Batch& batch, GpuContext& context, std::string_view label);
  // Appends a step without GPU work of its own (when enabled).
  void note(std::string_view label);
};

// Milliseconds from a to b; 0 when b is not after a.
double millis(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b);

// "develop {w}×{h}: {total} ms — {steps} — {n} textures made ({MiB} MB)" through the log hook,
// when enabled.
void profile_report(const DevelopTimes& times, std::uint64_t width, std::uint64_t height);

// A larger texture whose region at (dx, dy) holds the input's pixels; the first step that reads
// the input copies them in.
struct SourceView {
  std::shared_ptr<Texture> light;
  std::uint64_t dx = 0, dy = 0;
  bool copied = false;
};

// The process-wide image before the last step, for the develop whose chain key it carries.
struct PreFinish {
  std::uint64_t key = 0;
  ContextRef context;
  std::shared_ptr<Texture> texture;
};
std::mutex& pre_finish_mutex();
std::optional<PreFinish>& pre_finish();  // under pre_finish_mutex()

// The controls a mask keeps in the chain key: all but whites, blacks and saturation.
inline constexpr std::uint8_t CHAIN_KEY_CONTROLS[] = {2, 0, 1, 3, 4, 5, 8, 9, 11, 12, 13, 14};

// The key of everything before the last step.
std::uint64_t chain_key(std::uint64_t source_key, const ::develop::Develop& develop,
                        const Shot& shot, float scale, const RawAnalysis& analysis,
                        const FrameMap& map);

// Where the run is.
struct ChainInputs {
  const Texture& input;
  // The input's own texture when the run owns it (`input` refers to it): given back to the pool
  // as soon as a step has made the image that replaces it, so that later steps take its memory
  // instead of making more. Null when the input is shared (a cached upload, a source view).
  Texture* spent_input = nullptr;
  SourceView* source = nullptr;
  bool reuse = false;
  float scale = 1.0f;
  std::uint64_t source_key = 0;
  const Shot& shot;
  const ::develop::Develop& develop;  // prepared
  const RawAnalysis& analysis;
  std::uint8_t space = 0;
  const FrameMap& map;
  DevelopTimes& times;
  std::optional<TargetView> target;
};

// Runs the chain; the result is the caller's (Unchanged: the input itself).
StageImage stages(Batch& batch, BatchTextures& textures, const ChainInputs& in);

}  // namespace gpu::develop
