/*
 * Applies one adjustment layer to a composite by running the "cmp_adjust" kernel over the
 * backdrop. adjust_layer packs the layer's settings into a block of floats, asks backdrop_binding
 * for the texture and window that stand for what lies below, and writes the result to a new float
 * texture. The order of the floats and of the bindings is a contract with the kernel, so a change
 * here needs the matching change there. The backdrop comes in by value and goes out either
 * untouched or replaced.
 */
#include "gpu/film.hpp"

#include "gpu/composite_adjust.hpp"

#include <algorithm>
#include <vector>

namespace gpu::film {

using composite::Backdrop;
using composite::ClipBase;
using composite::CompositeRun;

// The returned `dst` is a plain pointer into the backdrop or the context's placeholders, so both
// must outlive the binding.
BackdropBinding backdrop_binding(CompositeRun& run, const Backdrop& b) {
  auto& c = *run.batch->context;
  switch (b.kind) {
    case Backdrop::Kind::Owned:
      return {&*b.owned, run.win};
    case Backdrop::Kind::Transparent:
      return {&c.placeholders().first, composite::win_buffer(c, run.origin_x, run.origin_y, run.document_width(),
                                                             run.document_height(), 0, 0, 0)};
    case Backdrop::Kind::Kept:
      break;
  }
  return {b.kept.get(), composite::win_buffer(c, run.origin_x, run.origin_y, run.document_width(),
                                              run.document_height(), 2, b.offset_x, b.offset_y)};
}

Backdrop adjust_layer(CompositeRun& run, Backdrop backdrop, std::size_t index, const ClipBase& clip) {
  if (!run.prepared || index >= run.snapshot->layers.size() || index >= run.prepared->adjusts.size()) return backdrop;
  const adjust::GpuAdjust* form = run.prepared->adjusts[index].get();
  // An adjustment keeps every transparent pixel as it is: over nothing it draws nothing.
  if (!form || backdrop.kind == Backdrop::Kind::Transparent) return backdrop;
  const auto& l = run.snapshot->layers[index];
  auto& c = *run.batch->context;
  const auto& ph = c.placeholders();
  const Texture* mask = composite::mask_of(run, l);
  // Bits sent to the kernel: 1 a layer mask, 2 a clip base image, 4 a clip base mask, 16 the K
  // lane. A clipped layer with both base textures and no mask of its own gives 2 + 4 = 6.
  int flags = 0;
  if (mask) flags |= 1;
  if (clip.clipped && clip.base_image) flags |= 2;
  if (clip.clipped && clip.base_mask) flags |= 4;
  if (run.k_lane) flags |= 16;
  std::vector<float> prm = {float(std::uint8_t(l.blend)),
                            l.opacity,
                            float(flags),
                            float(form->on),
                            form->contrast,
                            form->highlights,
                            form->shadows,
                            form->whites,
                            form->blacks,
                            form->vibrance,
                            form->saturation,
                            float(form->grade_size),
                            form->grade_mix,
                            float(adjust::TONE_LEN - 1),
                            float(adjust::CURVE_LEN - 1)};
  const auto space = composite::space_params(run.snapshot->space, run.snapshot->mode);
  prm.insert(prm.end(), space.begin(), space.end());
  if (form->qualifier) prm.insert(prm.end(), form->qualifier->begin(), form->qualifier->end());
  static constexpr float NONE[] = {0.0f};
  // The number of bindings is fixed, so a form without a grade or scan table binds this one-float
  // buffer in its place.
  const auto none = params_buffer(c, NONE);
  const auto [dst, win] = backdrop_binding(run, backdrop);
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  const std::vector<Binding> bindings = {read(*dst),
                                         read(mask ? *mask : ph.second),
                                         read(flags & 2 ? *clip.base_image : ph.first),
                                         read(flags & 4 ? *clip.base_mask : ph.second),
                                         write(out),
                                         buffer(params_buffer(c, prm)),
                                         buffer(form->table_buffer),
                                         buffer(form->grade ? form->grade : none),
                                         buffer(form->scan ? form->scan : none),
                                         buffer(win)};
  composite::dispatch(run, "cmp_adjust", bindings);
  // Given back last: `dst` points into this texture, and returning it before frame_texture could
  // hand the pass one texture to both read and write.
  if (backdrop.owned) run.textures->give_back(std::move(*backdrop.owned));
  return Backdrop::of(std::move(out));
}

}  // namespace gpu::film
