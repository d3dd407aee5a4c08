/*
 * Carries out one click of the bucket: checks that the active layer can take paint, finds the area
 * around the clicked pixel, then paints the foreground colour through that area's coverage. The
 * area comes from the mask, the composite of all layers or the layer itself, while the paint goes
 * to the active layer or its mask. The undo step is pushed after the last early return and before
 * the first change.
 */
#include "tools/bucket.hpp"

#include <cmath>
#include <optional>

#include "cmyk/mod.hpp"
#include "fill/apply.hpp"
#include "fill/mod.hpp"
#include "gpu/document_composite.hpp"

namespace tools {

namespace {

// Why the active layer cannot take a fill; empty when it can.
std::string_view refusal(const document::Document& d, const document::Layer& l) {
  // While a mask is edited, its presence alone decides, so the mask of a raw or non-pixel layer
  // can still be filled.
  if (d.editing_mask) {
    if (l.mask) return {};
    return l.is_group() ? "opt.group.nomask" : "opt.adjustment.nomask";
  }
  if (!l.is_pixels()) return "bucket.pixels.only";
  if (l.raw) return "raw.locked";
  return {};
}

}  // namespace

std::string_view bucket_fill(app::App& app, float x, float y) {
  if (!app.active) return {};
  document::Document& d = app.active->doc;
  document::Layer* l = d.content.active_layer();
  if (!l) return {};
  if (const auto no = refusal(d, *l); !no.empty()) return no;
  // A NaN position fails these too.
  if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(d.content.width) &&
        y < static_cast<float>(d.content.height)))
    return {};
  // The range check above makes the casts well defined: x = 12.7 picks column 12.
  const auto sx = static_cast<std::uint64_t>(std::floor(x));
  const auto sy = static_cast<std::uint64_t>(std::floor(y));
  const settings::Settings& s = app.settings;
  const std::uint32_t flags = fill::flags(s.bucket_contiguous, s.bucket_anti_alias,
                                          fill::tolerance_from_setting(s.bucket_tolerance));

  std::optional<fill::BucketFill> area;
  if (d.editing_mask) {
    area = fill::bucket16(*l->mask, sx, sy, flags);
  } else if (s.bucket_all_layers) {
    // The area follows the visible image; the paint still lands on the active layer.
    auto composite = document::composite_gpu(d.content, 0, d.content.layers.size(), true);
    if (!composite) return "op.gpu.failed";
    area = fill::bucket(composite->color, composite->k ? &*composite->k : nullptr, sx, sy, flags);
  } else {
    area = fill::bucket(*l->pixels(), l->k_plane ? &*l->k_plane : nullptr, sx, sy, flags);
  }
  if (!area) return {};

  const auto mode = color::mode_or_rgb(d.content.mode);
  const auto space = color::space_or_srgb(d.content.space);
  const color::Rgb& fg = app.foreground;
  fill::ColourFill f;
  f.colour = mode::color_to_document(fg, mode, space);
  // The black plane is separate from the three colour values, so its ink is passed beside them.
  if (mode == color::ColorMode::Cmyk) f.k = mode::cmyk_from_rgb(fg, space)[3];
  // A mask holds one value, so the colour is reduced to its luminance: white gives 1, pure red
  // 0.2126.
  f.mask_value = 0.2126f * fg[0] + 0.7152f * fg[1] + 0.0722f * fg[2];
  f.opacity = fill::opacity_from_setting(s.bucket_opacity);
  if (app.active->viewed_channel) f.channels = fill::Channels::only(*app.active->viewed_channel);

  app.push_history("h.bucket");
  fill::fill_coverage(d, area->coverage, area->box, f);
  // A mask painted by hand no longer follows its shape windows.
  if (d.editing_mask) d.content.active_layer()->windows.clear();
  document::refresh_reduced(d);
  d.view_dirty = true;
  d.thumbnails_dirty = true;
  return {};
}

}  // namespace tools
