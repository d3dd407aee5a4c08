/*
 * Renders a single mask of a develop record into a CPU plane of floats at reduced size. The mask
 * is copied, forced active and placed alone in a copied record. For auto strokes, that record also
 * drives the light texture and the brush references. `mask_coverage` then records its passes in a
 * batch, and the result is read back after the submit.
 */
#include "gpu/develop/maskplane.hpp"

#include <algorithm>
#include <cstring>

#include "gpu/develop/framemap.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/develop/reduced_light.hpp"
#include "gpu/transfer.hpp"

namespace gpu::develop {

std::expected<std::shared_ptr<const CoveragePlane>, GpuError> mask_plane(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& d, std::size_t index) {
  const auto list = d.masks.list();
  if (index >= list.size() || d.scan) return std::unexpected(GpuError::Failed);
  // The mask alone, on, at full amount and changing something: the references of its auto
  // strokes are sampled only for masks that act, and the overlay shows a mask before it does.
  rawmask::Mask shown = list[index];
  shown.on = true;
  shown.amount = 1.0f;
  if (std::all_of(shown.local.begin(), shown.local.end(), [](float v) { return v == 0.0f; }))
    shown.local[rawmask::LOCAL_EXPOSURE] = 1.0f;
  ::develop::Develop one = d;
  ::develop::Masks alone;
  // With no other mask in the record, the sampled references begin at this mask's first auto
  // point, where `mask_coverage` starts its cursor.
  alone.edit().push_back(shown);
  one.masks = std::move(alone);

  const ReducedSize r = reduced_size(raw.width, raw.height);
  auto plane = std::make_shared<CoveragePlane>();
  plane->width = r.width;
  plane->height = r.height;
  if (shown.parts.empty()) {
    plane->values.assign(r.width * r.height, 0.0f);
    return plane;
  }
  // The light and references only matter to auto strokes; plain masks skip their cost.
  std::shared_ptr<const Texture> light;
  std::shared_ptr<const BrushRefs> refs;
  if (auto_points(shown) > 0) {
    auto l = reduced_light(raw, analysis, shot, one);
    if (!l) return std::unexpected(l.error());
    light = *l;
    auto s = sample_brush_refs(raw, analysis, shot, one);
    if (!s) return std::unexpected(s.error());
    refs = *s;
  }
  auto done = guarded<bool>([&](ContextRef c) -> std::expected<bool, GpuError> {
    BatchTextures textures;
    textures.context = c;
    // Frame and whole image share one size, so `MaskFrame::pixel()` is one pixel of the reduced
    // plane.
    textures.frame_width = textures.whole_width = r.width;
    textures.frame_height = textures.whole_height = r.height;
    Batch batch(c);
    batch.sliced = c->shared ? 1 : 0;
    const LightContext lc{light.get(),
                          refs ? std::span<const BrushRef>(*refs) : std::span<const BrushRef>()};
    Texture cov = mask_coverage(batch, textures, shown, lc);
    batch.submit();
    plane->values.assign(r.width * r.height, 0.0f);
    const bool ok = transfer::read_rows(*c, cov, 0, r.height, 4,
                                        [&](std::uint64_t y, std::uint64_t rows,
                                            std::span<const std::byte> m, std::uint64_t padded) {
                                          // Rows arrive `padded` bytes apart but are stored
                                          // tightly, `r.width` floats each, hence a copy per row.
                                          for (std::uint64_t k = 0; k < rows; ++k)
                                            std::memcpy(plane->values.data() + (y + k) * r.width,
                                                        m.data() + k * padded, r.width * 4);
                                        });
    // Handed back before `ok` is tested, so a failed read returns the texture too.
    textures.give_back(std::move(cov));
    textures.finish();
    if (!ok) return std::unexpected(GpuError::Failed);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return plane;
}

}  // namespace gpu::develop
