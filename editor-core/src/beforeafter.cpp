#include "beforeafter.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cmyk/mod.hpp"
#include "color.hpp"
#include "document/build.hpp"
#include "gpu/develop/full.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "mode.hpp"
#include "reduced.hpp"

namespace job {

// Built from a fresh record rather than a copy of d, so none of the user's settings get through
// except the three members copied at the end. A member added to develop::Develop and not set here
// comes out at its own default, which then has to be a neutral value.
develop::Develop neutral_develop(const develop::Develop& d) {
  develop::Develop n;
  n.temperature = n.tint = n.exposure = n.contrast = 0.0f;
  n.highlights = n.shadows = n.whites = n.blacks = 0.0f;
  n.texture = n.clarity = n.dehaze = n.noise_luma = 0.0f;
  n.noise_color = 0.25f;
  n.sharpen = 0.75f;
  n.sharpen_radius = 1.0f;
  n.capture = 1.0f;
  n.capture_radius = 0.0f;
  n.vignette = n.distortion = n.ca_red = n.ca_blue = 0.0f;
  n.vibrance = n.saturation = 0.0f;
  n.lens_distortion = n.lens_vignetting = n.lens_ca = 1.0f;
  n.ca_auto = true;
  n.lens_profile = true;
  n.lens_id = 0;
  n.look = develop::Look::Standard;
  n.hsl = {};
  n.defringe = develop::Defringe{};
  n.defringe.purple = {0.0f, 305.0f, 70.0f};
  n.defringe.green = {0.0f, 145.0f, 60.0f};
  n.defringe.reach = 4.0f;
  n.masks = develop::Masks{};
  n.bw.reset();
  // What the photo is (a film scan, its dust, the process it was developed with) stays: the
  // "before" shows the same photo, only without the user's development.
  n.scan = d.scan;
  n.dust = d.dust;
  n.process = d.process;
  return n;
}

// 6000 at 0.25 gives 1500; 3 at 0.1 gives 0.3, which rounds to 0 and is lifted to 1, so a thin
// image keeps at least one row or column.
std::uint64_t reduced_raw_side(std::uint64_t side, float scale) {
  const double v = std::round(static_cast<double>(side) * static_cast<double>(scale));
  return v < 1.0 ? 1 : static_cast<std::uint64_t>(v);
}

BeforeAfterSteps gpu_before_after_steps() {
  BeforeAfterSteps s;
  s.develop = [](const document::RawSource& request, const raw::Decoded& decoded,
                 const raw::RawImage& input, std::uint64_t generation, std::uint8_t mode,
                 std::uint8_t space, float scale, std::uint64_t width, std::uint64_t height) {
    const gpu::develop::RawInput in{input, generation};
    return gpu::composite::develop_layer(request, gpu::develop::shot_from(decoded.shot), in,
                                         gpu::develop::RawAnalysis::from_decoded(decoded), mode,
                                         space, scale, width, height);
  };
  s.composite = [](const document::DocumentContent& doc) {
    // A one-off picture: it neither takes nor leaves the view's kept layer textures.
    document::CompositeOptions o;
    o.keep = false;
    return document::composite_gpu(doc, 0, doc.layers.size(), true, o);
  };
  s.log = [](std::string_view line) { hooks::log(line); };
  return s;
}

std::optional<BeforeImage> before_after(document::DocumentContent doc,
                                        std::span<const BeforeRaw> raws, std::uint8_t full,
                                        const BeforeAfterSteps& steps) {
  // 1. The working copy.
  document::DocumentContent work =
      full == 1 ? std::move(doc) : document::scaled_to_fit(doc, reduced::limit());
  const float scale = full == 1 ? 1.0f : work.scale;
  if (full == 1) work.scale = 1.0f;

  // 2. The raw layers, developed again with the neutral record.
  for (const BeforeRaw& entry : raws) {
    // An entry that no longer matches a raw pixel layer is passed over, not treated as a failure;
    // the layer keeps the pixels it came with.
    if (entry.index >= work.layers.size() || !entry.decoded) continue;
    document::Layer& layer = work.layers[entry.index];
    if (!layer.raw || !layer.is_pixels()) continue;
    document::RawSource request = *layer.raw;
    request.develop = neutral_develop(layer.raw->develop);
    const raw::Decoded& d = *entry.decoded;
    std::span<const raw::RepairedPixel> repaired;
    // The dust switch is the layer's own, carried over by neutral_develop; while it is off, the
    // span stays empty and the raw is read unrepaired.
    if (request.develop.dust && d.dust_repair)
      repaired = d.dust_repair->get(d.view(), gpu::develop::scan_repair());
    const raster::Rgba16Raster& px = *layer.pixels();
    std::expected<gpu::composite::LayerPixels, gpu::GpuError> dev;
    if (full == 1) {
      // The decoded data's generation number goes along only when the input is that data
      // unchanged. Repaired pixels, and the reduced ones below, differ from it and are passed with
      // 0.
      dev = steps.develop(request, d, d.view(repaired), repaired.empty() ? d.generation : 0,
                          work.mode, work.space, 1.0f, px.width(), px.height());
    } else {
      // The raw has its own size, so it is scaled separately; px already has the reduced layer
      // size, because work was scaled beforehand.
      const std::uint64_t w = reduced_raw_side(d.width, scale);
      const std::uint64_t h = reduced_raw_side(d.height, scale);
      const std::vector<raw::Rgb> small = d.view(repaired).rgb_pixels(w, h);
      dev = steps.develop(request, d, raw::RawImage::from_f32(small, w, h), 0, work.mode,
                          work.space, scale, px.width(), px.height());
    }
    if (!dev) {
      // Cancellation also ends the job with nothing, but it is no failure and leaves no log line.
      if (dev.error() != gpu::GpuError::Cancelled)
        steps.log(
            fmt::format("before/after: RAW development failed ({})", gpu::error_name(dev.error())));
      return std::nullopt;
    }
    *layer.pixels() = std::move(dev->pixels);
    if (dev->k_plane) layer.k_plane = std::move(*dev->k_plane);
  }

  // 3. A cancelled job gives nothing.
  if (job::cancelled()) return std::nullopt;

  // 4. Adjustment layers are what the "before" leaves out; pixel layers and groups stay.
  for (document::Layer& l : work.layers)
    if (l.is_adjustment()) l.visible = false;

  // 5. The composite.
  auto comp = steps.composite(work);
  if (!comp) {
    steps.log(fmt::format("before/after: the GPU couldn't composite ({})",
                          gpu::error_name(comp.error())));
    return std::nullopt;
  }

  // 6. RGB of the document's working space.
  const auto space = static_cast<color::WorkingSpace>(work.space);
  BeforeImage out;
  out.scale = scale;
  if (comp->k)
    out.image = cmyk::image_to_rgb(comp->color, &*comp->k, space);
  else
    out.image = mode::image_to_rgb(comp->color, color::mode_or_rgb(work.mode), space);
  return out;
}

}  // namespace job
