// The dehaze and black-and-white steps of the develop chain, which apply a model fitted once on
// a reduced develop of the whole frame, read where each pixel lies in the whole image; plus the
// haze frame: the haze model with its five planes on the GPU, its size rule and its
// process-wide cache.
//
// Threads: the steps run on the thread that owns the batch; the cache may be used from any
// thread (its mutex is held only for look-ups and insertions).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gpu/develop/stage.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"
#include "haze/mod.hpp"

namespace bw {
// The frame's black-and-white model (gpu/develop/bw_model.hpp), which the black-and-white step
// reads.
struct BwModel;
}  // namespace bw

namespace gpu::develop {

// "dehaze": the frame's origin and the whole image's size, the photo's amount and whether a
// masks plane adds its own amounts (1) or not (0).
struct DehazePrm {
  float x0 = 0.0f, y0 = 0.0f;
  float whole_w = 0.0f, whole_h = 0.0f;
  float amount = 0.0f;
  float masks = 0.0f;
};
GPU_PARAMS(DehazePrm, x0, y0, whole_w, whole_h, amount, masks);

// "bw": the frame's origin and the whole image's size.
struct BwPrm {
  float x0 = 0.0f, y0 = 0.0f;
  float whole_w = 0.0f, whole_h = 0.0f;
};
GPU_PARAMS(BwPrm, x0, y0, whole_w, whole_h);

// The haze model of a frame with its planes as Rgba32Float textures of the model's size, in the
// order row0, row1, row2, held, air, made on `context`. Immutable once made.
struct HazeFrame {
  haze::Model model;
  std::vector<Texture> planes;
  ContextRef context;
};

// Sizes of the reduced develops that feed the frame models, for a photo of w x h.
struct Size {
  std::uint64_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
// The frame map's size (`reduced_size`, framemap.hpp) scaled to at most 1024 on its long side
// (never up).
Size model_size(std::uint64_t w, std::uint64_t h);

// The model's five planes uploaded as new textures on the context; nothing when an upload fails.
std::optional<std::vector<Texture>> upload_haze_planes(GpuContext& context,
                                                       const haze::Model& model);

// The process-wide cache of haze frames: most recent first, at most three, matched by key and
// context.
std::shared_ptr<const HazeFrame> cached_haze_frame(std::uint64_t key, const ContextRef& context);
void cache_haze_frame(std::uint64_t key, std::shared_ptr<const HazeFrame> frame);
void clear_haze_frames();

// Dehaze of src (consumed) by the photo's amount plus the masks' plane (first channel) when
// given. Returns src itself when the model belongs to another context, or when the amount is 0
// and no masks plane is given.
Texture dehaze(float amount, Batch& batch, BatchTextures& lists, Texture src,
               const HazeFrame& model, const Texture* masks);

// Grey of src (consumed) through the B&W model; src itself when the model belongs to another
// context.
Texture bw(Batch& batch, BatchTextures& lists, Texture src, const bw::BwModel& model);

// The form the dehaze kernel is made for, its specialisation constants in order: the amount's
// sign when one amount holds for the whole frame (1 clears, -1 adds haze, 0 reads each pixel's
// own), the pixels per invocation along a row (1 or 4), how many model samples of a row those
// pixels reach (2 to 4), and the rows per invocation (1 or 2).
struct DehazeForm {
  std::int32_t sign = 0;
  std::int32_t block = 1;
  std::int32_t span_x = 2;
  std::int32_t rows = 1;
};
// The form for a frame of a whole image of whole_w x whole_h and a model of `model` samples:
// four pixels per invocation where the model's samples lie at least 1.5 pixels apart along a row
// (the four then reach at most four samples), one otherwise; and two rows of them where the
// samples lie more than a pixel apart down a column.
DehazeForm dehaze_form(float amount, bool masks, Size model, std::uint64_t whole_w,
                       std::uint64_t whole_h);

// The same two steps as the chain runs them: the current image is borrowed and a new image
// returned, or Unchanged when there is nothing to do. Dehaze reads the masks' plane p4; `form`
// replaces the kernel's chosen form (every form gives the same pixels).
std::optional<Texture> dehaze_image(float amount, Batch& batch, BatchTextures& lists,
                                    const Texture& src, const HazeFrame& model,
                                    const Texture* masks,
                                    std::optional<DehazeForm> form = std::nullopt);
std::optional<Texture> bw_image(Batch& batch, BatchTextures& lists, const Texture& src,
                                const bw::BwModel& model);
StageImage dehaze_step(Chain& chain, const Texture& current, const HazeFrame& model);
StageImage bw_step(Chain& chain, const Texture& current, const bw::BwModel& model);

}  // namespace gpu::develop
