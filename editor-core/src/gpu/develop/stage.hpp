// What the develop stage chain and its stages agree on: the result of one step (`StageImage`),
// the record of one chain run that every step reads (`Chain`), and the steps the chain calls
// by name. A step is recorded on the chain's thread into the chain's batch; it borrows the
// current image and never gives it back: the chain hands superseded images back to the free
// lists itself, so a step only returns what it made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/mod.hpp"

namespace gpu::develop {

struct Shot;
struct RawAnalysis;
struct FrameMap;
struct DevelopTimes;

// A texture record the run owns: it ends in the free lists or with the caller.
struct Own {
  Texture texture;
};
// A share of a texture kept for reuse between develops: released, never given back.
struct Kept {
  std::shared_ptr<Texture> texture;
};
// The step had nothing to do: the current image stays what it was.
struct Unchanged {};

// The result of a step or of the whole chain; only the last step returns an error.
using StageImage = std::variant<Own, Kept, Unchanged, GpuError>;

// An early stage's result with the content key the next stage builds its own on; none when the
// chain does not track reuse.
struct KeyedImage {
  StageImage image;  // Unchanged: the input itself
  std::optional<std::uint64_t> key;
};

// The texture a result holds, or none for Unchanged and errors.
// Workgroups of 16 along a side of n texels, the last one partly outside.
inline std::uint32_t groups16(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + 15) / 16);
}

inline const Texture* image_of(const StageImage& s) {
  if (const auto* o = std::get_if<Own>(&s)) return &o->texture;
  if (const auto* k = std::get_if<Kept>(&s)) return k->texture.get();
  return nullptr;
}

// A superseded image goes back: a record the run owns to the free lists, a share released.
inline void hand_back(BatchTextures& t, StageImage& s) {
  if (auto* o = std::get_if<Own>(&s)) t.give_back(std::move(o->texture));
  s = Unchanged{};
}

// Where the last step writes when the caller shows only a rectangle of the image: the view
// texture, and the rectangle's offset in the image.
struct TargetView {
  std::shared_ptr<Texture> view;
  std::uint64_t vx = 0, vy = 0;
};

// One run of the chain, made by the chain and lent to each step. Every image and plane has the
// size of the run's frame (textures.frame_width x textures.frame_height).
struct Chain {
  Batch& batch;
  BatchTextures& textures;
  const ::develop::Develop& develop;  // already prepared for the run
  const Shot& shot;
  const RawAnalysis& analysis;
  const FrameMap* frame_map = nullptr;  // none: no tone map, brush references, haze or b&w model
  DevelopTimes* times = nullptr;
  float scale = 1.0f;      // size relative to the photo's full size, in [0.01, 1]
  std::uint8_t space = 0;  // output working space: 0 sRGB, 1 Adobe RGB, 2 ProPhoto, 3 P3
  bool reuse = false;      // steps may keep their results by key
  std::uint64_t source_key = 0;
  bool mono = false;  // look Monochrome, or black-and-white settings present
  // The masks' planes, each absent when no active mask uses a control of its group:
  // p1 exposure, temperature, tint, contrast; p2 whites, blacks, saturation;
  // p3 highlights, shadows, texture, clarity; p4 dehaze.
  std::optional<Texture> p1, p2, p3, p4;
  // Texture and clarity take the masks' plane p3 (an active mask uses texture or clarity).
  bool detail_masks = false;
  // The tone table: 2048 display values over -16 .. +4 stops; empty until a step makes it.
  std::vector<float> tone_table;
  std::optional<TargetView> target;  // only for the part on screen
};

// A step of the chain: the current image in, the step's result out.
using Stage = StageImage (*)(Chain& chain, const Texture& current);

// Texture and clarity: the chain calls it only when `texture` or `clarity` is non-zero or the
// masks use them.
StageImage texture_clarity(Chain& chain, const Texture& current);

enum class ToneStep : std::uint8_t {
  Curve,   // the tone curve; reads chain.tone_table and p1's fourth channel
  Finish,  // whites, blacks and colour into the output space (and the target when given)
};
// The last two steps. Curve gets the image after texture and clarity; Finish gets the image
// before the last step (from this run, or kept from an earlier run with the same settings)
// and is the only step whose error ends the chain.
StageImage tone_curve_finish(Chain& chain, const Texture& current, ToneStep step);

}  // namespace gpu::develop
