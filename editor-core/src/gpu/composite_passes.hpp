// The layer passes of a composite: a document's run list of layers and groups turned into
// "cmp_over", "cmp_clip" and "cmp_klane" passes over frame textures of one part of the image,
// and the part sizes a composite uses. The pass records belong to the one thread that records
// the batch.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "document.hpp"
#include "gpu/composite.hpp"
#include "gpu/mod.hpp"

namespace gpu::composite {

// One entry of a run list: a layer, or a group with the runs of its subtree (ascending).
struct Run {
  std::size_t index = 0;
  bool group = false;
  std::vector<Run> children;
};

// The run list of the half-open layer range [first, end); a group whose subtree reaches below
// the range keeps only its children inside it.
std::vector<Run> layer_ranges(const document::DocumentContent& doc, std::size_t first, std::size_t end);

// The side of the square parts: the device's largest texture side less the alignment and both
// film margins, rounded down to 256, at most 2048; TooLarge when nothing is left.
std::expected<std::uint64_t, GpuError> part_size(std::uint64_t max_side, std::uint64_t align, std::uint64_t margin);

// The `win` record of a pass: part origin, document size, backdrop kind (0 transparent, 1 the
// pass's own backdrop, 2 a kept base) and the kept base's offset.
std::shared_ptr<hal::Buffer> win_buffer(GpuContext& c, std::int32_t x, std::int32_t y, std::uint64_t w,
                                        std::uint64_t h, std::int32_t kind, std::int32_t ox, std::int32_t oy);

// Layer textures of one composite call, by layer id.
struct CompositePlan {
  ContextRef context;
  std::uint64_t generation = 0;
  std::vector<LayerTexture> pixels, masks, k_planes;
};

// Brings the plan's textures of every visible layer up to date and releases the entries that
// were not used in this generation.
void plan(CompositePlan& p, const ContextRef& c, const document::DocumentContent& doc);

struct CompositeRun {
  Batch* batch = nullptr;
  BatchTextures* textures = nullptr;  // frame size = the part window's size
  const document::DocumentContent* snapshot = nullptr;
  CompositePlan* plan = nullptr;
  std::shared_ptr<hal::Buffer> win;  // backdrop kind 1
  std::int32_t origin_x = 0, origin_y = 0;
  bool k_lane = false;
};

// What a pass composites onto: a frame texture it consumes, nothing yet, or someone else's
// texture read at an offset.
struct Backdrop {
  enum class Kind : std::uint8_t { Transparent, Owned, Kept };
  Kind kind = Kind::Transparent;
  std::optional<Texture> owned;
  std::shared_ptr<Texture> kept;
  std::int32_t offset_x = 0, offset_y = 0;

  static Backdrop transparent() { return {}; }
  static Backdrop of(Texture t) { return {Kind::Owned, std::move(t), nullptr, 0, 0}; }
};

struct ClipBase {
  bool clipped = false;
  const Texture* base_image = nullptr;
  const Texture* base_mask = nullptr;
};

struct OverParams {
  ClipBase clip;
  const Texture* source = nullptr;
  const Texture* alpha_plane = nullptr;
  const Texture* mask = nullptr;
  float opacity = 1.0f;
  bool pass_through = false;
  std::uint8_t blend = 0;
};

Backdrop composite_runs(CompositeRun& run, Backdrop backdrop, const std::vector<Run>& runs);
Texture materialize(CompositeRun& run, Backdrop b);
Texture cleared_frame(CompositeRun& run);
Texture over(CompositeRun& run, Backdrop backdrop, const OverParams& p);

}  // namespace gpu::composite
