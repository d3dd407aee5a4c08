// The layer passes of a composite: a document's run list of layers and groups turned into
// "cmp_over", "cmp_clip", "cmp_klane", "cmp_scan" and adjustment passes over frame textures of
// one part of the image,
// and the part sizes a composite uses. The pass records belong to the one thread that records
// the batch.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/mod.hpp"
#include "gpu/adjust.hpp"
#include "gpu/composite.hpp"
#include "gpu/mod.hpp"

namespace gpu::composite {

// One entry of a run list: a layer, or a group with the runs of its subtree (ascending).
// The run list of a layer range (`layer_ranges`), shared with the CPU composite.
using Run = document::LayerRun;
using document::layer_ranges;

// What a part's plan may hold of layer textures (each layer's pixels, mask and K plane cut to
// the part, at most PART_TEXEL_BYTES a texel): a document of many layers composites in smaller
// parts, since a part holds every layer's texture at once.
inline constexpr std::uint64_t PART_PLANES_BYTES = 1ull << 30;
inline constexpr std::uint64_t PART_TEXEL_BYTES = 8;

// The side of the square parts: the device's largest texture side less the alignment and both
// film margins, rounded down to 256, at most 2048, and smaller by steps of 256 (to 256) while
// `planes` textures of it exceed PART_PLANES_BYTES; TooLarge when nothing is left.
std::expected<std::uint64_t, GpuError> part_size(std::uint64_t max_side, std::uint64_t align,
                                                 std::uint64_t margin, std::uint64_t planes = 0);

// The `win` record of a pass (WinPrm): part origin, document size, backdrop kind (BACKDROP_*)
// and the kept base's offset.
std::shared_ptr<hal::Buffer> win_buffer(GpuContext& c, std::int32_t x, std::int32_t y,
                                        std::uint64_t w, std::uint64_t h, std::int32_t kind,
                                        std::int32_t ox, std::int32_t oy);

// A scan table built for one scan setting, under its key text.
struct ScanEntry {
  std::string key;
  std::shared_ptr<hal::Buffer> table;
  std::size_t size = 0;  // floats
  std::uint64_t generation = 0;
};

// An adjustment layer's GPU form under its key text; none when it renders nothing.
struct AdjustEntry {
  std::string key;
  std::shared_ptr<const adjust::GpuAdjust> form;
  std::uint64_t generation = 0;
};

// Layer textures by layer id and the prepared forms by key text, kept across the parts of one
// composite call.
struct CompositePlan {
  ContextRef context;
  std::uint64_t generation = 0;
  std::vector<LayerTexture> pixels, masks, k_planes;
  std::vector<ScanEntry> scans;
  std::vector<AdjustEntry> adjusts;
  // The CMYK display grid (17^4 nodes of RGB) and the working space it was made for; 255 none.
  std::shared_ptr<hal::Buffer> cmyk_grid;
  std::uint8_t cmyk_grid_space = 255;
};

// The bytes of the plan's layer textures; the one texture blank parts share counts once.
std::uint64_t plan_bytes(const CompositePlan& p);

// What a plan call gives per layer index of the source.
struct PlanLists {
  std::vector<TileChange> changes;
  std::vector<std::shared_ptr<const adjust::GpuAdjust>> adjusts;
  std::vector<std::shared_ptr<hal::Buffer>> scans;
};

// Brings the plan's textures and prepared forms of every visible layer up to date and releases
// the entries that were not used in this generation. `width` and `height` are the document's,
// which a source cut to a part does not have. With `developed`, a pixel layer whose tiles are
// those of a just-developed raw layer takes the develop's texture instead of an upload.
PlanLists plan(CompositePlan& p, const ContextRef& c, const document::DocumentContent& source,
               std::uint64_t width, std::uint64_t height, bool developed = false);
// The prepared forms alone (adjustment forms and scan tables) for the plan's current generation,
// releasing those it no longer uses; for callers that keep the layer textures themselves.
void prepare_forms(CompositePlan& p, const ContextRef& c, const document::DocumentContent& source,
                   std::uint64_t width, std::uint64_t height, PlanLists& out);
inline PlanLists plan(CompositePlan& p, const ContextRef& c, const document::DocumentContent& doc) {
  return plan(p, c, doc, doc.width, doc.height);
}

struct CompositeRun {
  Batch* batch = nullptr;
  BatchTextures* textures = nullptr;  // frame size = the part window's size
  const document::DocumentContent* snapshot = nullptr;
  CompositePlan* plan = nullptr;
  std::shared_ptr<hal::Buffer> win;  // backdrop kind 1
  std::int32_t origin_x = 0, origin_y = 0;
  bool k_lane = false;
  const PlanLists* prepared = nullptr;  // none: adjustment layers leave the backdrop unchanged
  std::shared_ptr<hal::Buffer> space;   // the SpacesPrm block; made on first need when unset
  std::uint64_t doc_width = 0, doc_height = 0;  // the document's size; 0: the snapshot's own
  // The texels of the whole composite this frame is a part of (0: the frame's own): all parts of
  // a large composite share the fixed pipelines, its smaller edge parts included.
  std::uint64_t composite_texels = 0;

  std::uint64_t document_width() const { return doc_width ? doc_width : snapshot->width; }
  std::uint64_t document_height() const { return doc_height ? doc_height : snapshot->height; }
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

struct BackdropBinding {
  const Texture* dst = nullptr;
  std::shared_ptr<hal::Buffer> win;
};

// An owned backdrop binds itself with the run's `win` (BACKDROP_OWN); a transparent one the
// placeholder with BACKDROP_TRANSPARENT; a kept one its texture with BACKDROP_KEPT and its
// offset.
BackdropBinding backdrop_binding(CompositeRun& run, const Backdrop& b);

// The layer's mask texture in the plan when its mask is on and present.
const Texture* mask_of(const CompositeRun& run, const document::Layer& l);
// Runs a kernel over the frame in 16 x 16 groups.
void dispatch(CompositeRun& run, std::string_view kernel, const std::vector<Binding>& bindings);
// Layer passes over this many texels or more run a pipeline made for their blend mode, flags
// and backdrop kind: on a CPU device several times cheaper per texel, and the compile each such
// pipeline costs on first use (up to 0.2 s there) is repaid from about this size on. Smaller
// passes, the view's tiles among them, share the generic pipeline.
inline constexpr std::uint64_t FIXED_PASS_TEXELS = 4'194'304;
bool fixed_pass(std::uint64_t texels);
// Whether the run's layer passes use fixed pipelines: its frame or its whole composite is large.
bool fixed_pass(const CompositeRun& run);
// The most plain layers one pass composites ("cmp_layers"); runs of them on fixed pipelines
// share a pass, which saves writing and reading the backdrop between them.
inline constexpr std::size_t STACKED_LAYERS = 8;
namespace detail {
// The size from which passes run fixed pipelines; tests lower it to run them on small images.
inline std::atomic<std::uint64_t> fixed_pass_from{FIXED_PASS_TEXELS};
// The most layers one "cmp_layers" pass takes; tests set 1 to compare with a pass per layer.
inline std::atomic<std::size_t> stacked_layers{STACKED_LAYERS};
}  // namespace detail

Backdrop composite_runs(CompositeRun& run, Backdrop backdrop, const std::vector<Run>& runs);
Texture materialize(CompositeRun& run, Backdrop b);
Texture cleared_frame(CompositeRun& run);
Texture over(CompositeRun& run, Backdrop backdrop, const OverParams& p);

}  // namespace gpu::composite
