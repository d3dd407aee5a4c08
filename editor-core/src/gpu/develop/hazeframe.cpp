/*
 * Decides whether a develop needs a haze model and makes that model. haze_frame builds the cache
 * key, reduces the raw image on a miss and passes it to haze_frame_of, which gets developed pixels
 * from lit_frame, estimates the model from them and uploads its planes. lit_frame owns the batch:
 * it has reduced_lit record the lens, mask and light work, submits it and then reads the result
 * back. A finished frame enters the cache only after its planes are uploaded.
 */
#include "gpu/develop/hazeframe.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "gpu/develop/framemap.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/light.hpp"
#include "gpu/develop/reduced_light.hpp"
#include "haze/filters.hpp"

namespace gpu::develop {

// The scan test comes first, so a film scan gets no model even with a dehaze amount set. With the
// global amount at 0, a single active mask at, say, -20 is enough for true.
bool wants_haze(const ::develop::Develop& d) {
  if (d.scan) return false;
  if (d.dehaze != 0.0f) return true;  // a NaN is not 0 either
  for (const rawmask::Mask& m : d.masks.list())
    if (is_active(m) && m.local[DEHAZE] != 0.0f) return true;
  return false;
}

::develop::Develop haze_settings(const ::develop::Develop& d) {
  ::develop::Develop r = d;
  r.bw.reset();
  // A field neutralised here no longer tells two keys apart: dehaze 20 and dehaze 60 reach the
  // same cached model.
  for (float* v : {&r.contrast, &r.shadows, &r.whites, &r.blacks, &r.texture, &r.clarity, &r.dehaze,
                   &r.noise_luma, &r.noise_color, &r.sharpen, &r.capture, &r.capture_radius,
                   &r.vibrance, &r.saturation})
    *v = 0.0f;
  r.sharpen_radius = 1.0f;
  for (auto& band : r.hsl) band = {0.0f, 0.0f, 0.0f};
  r.defringe = ::develop::Defringe{};
  // A mask with only a dehaze offset drops out of the key here; one that also sets exposure stays,
  // with its dehaze zeroed.
  r.masks = masks_for_controls(d.masks.list(), HAZE_CONTROLS);
  return r;
}

ReducedLit reduced_lit(Batch& batch, BatchTextures& lists, const Texture& source, const Shot& shot,
                       const ::develop::Develop& develop, const RawAnalysis& analysis,
                       std::span<const BrushRef> refs, std::uint8_t third, bool stops_wanted) {
  // Without a key the lens stage skips its cache and reports either no change or a texture owned
  // here, which can be handed back below.
  KeyedImage lens =
      lens_stage(batch, lists, source, std::nullopt, nullptr, shot, develop, analysis, false);
  const Texture* lens_image = image_of(lens.image);
  const Texture& lensed = lens_image ? *lens_image : source;
  // The group order fixes the plane numbers: 0 and 1 go to the light, 2 is what lit_frame reads as
  // the filter.
  const ControlGroup groups[] = {{EXPOSURE, TEMPERATURE, TINT, CONTRAST},
                                 {HIGHLIGHTS, SHADOWS, TEXTURE, CLARITY},
                                 {third, NO_CONTROL, NO_CONTROL, NO_CONTROL}};
  const std::span<const ControlGroup> wanted(groups, third == NO_CONTROL ? 2 : 3);
  ReducedLit out;
  out.planes = local_planes(batch, lists, develop.masks.list(), wanted, {&lensed, refs});
  LightOutput lit = light(batch, lists, false, 0, lensed, shot, develop, analysis, stops_wanted,
                          out.plane(0), out.plane(1));
  // The batch orders later work that reuses the lens texture after the light that read it.
  hand_back(lists, lens.image);
  out.image = std::move(lit.image);
  out.stops = std::move(lit.stops);
  return out;
}

std::expected<LitFrame, GpuError> lit_frame(const ContextRef& ctx,
                                            std::span<const transfer::Rgb> reduced, Size size,
                                            const Shot& shot, const ::develop::Develop& develop,
                                            const RawAnalysis& analysis,
                                            std::span<const BrushRef> refs, bool filter) {
  Batch batch(ctx);
  batch.sliced = ctx->shared ? 1 : 0;
  BatchTextures lists;
  lists.context = ctx;
  // The reduced picture is the whole frame, so both sizes are equal and the lens centre falls in
  // its middle.
  lists.frame_width = lists.whole_width = size.width;
  lists.frame_height = lists.whole_height = size.height;
  auto taken = ctx->take_texture(size.width, size.height, Format::Rgba32Float);
  Texture source = taken ? std::move(*taken)
                         : new_texture(*ctx->device, size.width, size.height, Format::Rgba32Float);
  transfer::upload_rgba(*ctx, source, reduced);
  ReducedLit lit = reduced_lit(batch, lists, source, shot, develop, analysis, refs,
                               filter ? std::uint8_t{FILTER} : NO_CONTROL, false);
  batch.submit();
  LitFrame out;
  auto pixels = transfer::read_back(*ctx, lit.image, 0, size.height, 0, size.width);
  if (pixels && filter && lit.plane(2)) {
    // A failed filter read fails the whole pass, since the pixels alone would look like a frame
    // without a filter mask.
    auto values = transfer::read_back(*ctx, *lit.plane(2), 0, size.height, 0, size.width);
    if (!values)
      pixels = std::unexpected(values.error());
    else {
      std::vector<float> first(values->size());
      for (std::size_t i = 0; i < first.size(); ++i) first[i] = (*values)[i][0];
      out.filter = std::move(first);
    }
  }
  // The textures are given back before the error is checked, so a failed read-back does not hold
  // on to them.
  for (auto& p : lit.planes)
    if (p) lists.give_back(std::move(*p));
  if (lit.stops) lists.give_back(std::move(*lit.stops));
  lists.give_back(std::move(lit.image));
  lists.give_back(std::move(source));
  lists.finish();
  if (!pixels) return std::unexpected(pixels.error());
  out.pixels = std::move(*pixels);
  return out;
}

std::vector<transfer::Rgb> model_pixels(const raw::RawImage& raw) {
  const ReducedSize frame = reduced_size(raw.width, raw.height);
  const Size size = model_size(raw.width, raw.height);
  const ReducedRgb rgb = reduced_rgb(raw, frame.width, frame.height);
  if (size.width == frame.width && size.height == frame.height) return *rgb;
  return haze::area_resample(*rgb, frame.width, frame.height, size.width, size.height);
}

std::expected<std::shared_ptr<const HazeFrame>, GpuError> haze_frame(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& develop, const BrushRefs* refs) {
  if (!wants_haze(develop)) return nullptr;
  const std::uint64_t key = frame_key(raw, analysis, shot, haze_settings(develop));
  {
    // The look-up comes before the reduction, so a hit costs no resampling, and the context is let
    // go at the end of this block.
    auto ctx = context();
    if (!ctx) return std::unexpected(ctx.error());
    if (auto hit = cached_haze_frame(key, *ctx)) return hit;
  }
  const auto pixels = model_pixels(raw);
  std::span<const BrushRef> samples;
  if (refs) samples = *refs;
  return haze_frame_of(pixels, model_size(raw.width, raw.height), key, shot, develop, analysis,
                       samples);
}

std::expected<std::shared_ptr<const HazeFrame>, GpuError> haze_frame_of(
    std::span<const transfer::Rgb> reduced, Size size, std::uint64_t key, const Shot& shot,
    const ::develop::Develop& develop, const RawAnalysis& analysis,
    std::span<const BrushRef> refs) {
  if (!wants_haze(develop)) return nullptr;
  {
    auto ctx = context();
    if (!ctx) return std::unexpected(ctx.error());
    if (auto hit = cached_haze_frame(key, *ctx)) return hit;
  }
  auto lit = guarded<LitFrame>([&](const ContextRef& ctx) {
    return lit_frame(ctx, reduced, size, shot, develop, analysis, refs, false);
  });
  if (!lit) return std::unexpected(lit.error());
  auto model = haze::Model::estimate(lit->pixels, size.width, size.height);
  if (!model) return nullptr;  // no model is no error, and nothing is cached
  using Made = std::pair<std::vector<Texture>, ContextRef>;
  // Each guarded run receives its own context and only CPU data passes between the two, so the
  // planes are stored with the context that made them.
  auto planes = guarded<Made>([&](const ContextRef& ctx) -> std::expected<Made, GpuError> {
    auto p = upload_haze_planes(*ctx, *model);
    if (!p) return std::unexpected(GpuError::Failed);
    return Made{std::move(*p), ctx};
  });
  if (!planes) return std::unexpected(planes.error());
  auto frame = std::make_shared<const HazeFrame>(
      HazeFrame{std::move(*model), std::move(planes->first), std::move(planes->second)});
  // Threads that miss on the same key at once each build a frame and return their own.
  cache_haze_frame(key, frame);
  return frame;
}

}  // namespace gpu::develop
