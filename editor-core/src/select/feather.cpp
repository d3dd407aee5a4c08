/*
 * Sizes the feather dialog, picks its starting values and renders its preview. Widths stay in
 * image pixels throughout; the preview multiplies the radius by the geometry's scale before
 * feathering and divides the outline's points by it afterwards, so both must use the scale the
 * coverage was reduced with. The starting width is clamped to the slider top that the geometry
 * gives. Nothing here keeps state between calls.
 */
#include "select/feather.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "job.hpp"

namespace feather {

namespace {

// round(v) half away from zero as a size: NaN and negatives give 0, values past the 64-bit range
// saturate.
std::uint64_t rounded_size(double v) {
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  // The literal is 2^64 as a double, so whatever passes this test fits the cast below, which would
  // otherwise be undefined.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

// A 4000 x 3000 image gives scale 0.32, a 1280 x 960 preview and a slider top of 1000.
Geometry geometry(std::uint64_t image_width, std::uint64_t image_height) {
  const float longer = static_cast<float>(std::max(image_width, image_height));
  Geometry g;
  g.scale = longer > 0.0f ? std::min(PREVIEW_SIDE / longer, 1.0f) : 1.0f;
  const double t = g.scale;
  // The floor of 1 keeps thin images drawable: 10000 x 2 scales by 0.128, and its height of 0.256
  // would round to 0.
  g.width = std::max<std::uint64_t>(rounded_size(static_cast<double>(image_width) * t), 1);
  g.height = std::max<std::uint64_t>(rounded_size(static_cast<double>(image_height) * t), 1);
  g.slider_top = std::max(0.25f * longer, 50.0f);
  return g;
}

float clamp_width(float width, float top) {
  if (!(width >= 0.0f)) return 0.0f;  // NaN and negatives
  return std::min(width, top);
}

Start start(const selection::SelectionPart& sel, float remembered_width,
            selection::FeatherSide remembered_side, std::uint64_t image_width,
            std::uint64_t image_height) {
  using selection::FeatherSide;
  Start s;
  if (const auto* f = std::get_if<selection::FeatheredShape>(&sel.shape.v)) {
    const selection::FeatherRecord& r = *f->record;
    s.part = r.part;
    // Two inversions cancel, so the flag is set only when exactly one of them is.
    s.part.inverted = r.part.inverted != sel.inverted;
    // Inverting a feathered selection swaps what lies inside its edge and what outside.
    const auto side = std::min<std::uint8_t>(static_cast<std::uint8_t>(r.side), 2);
    // Sides 0 and 2 trade places and 1 stays; the cap at 2 keeps the subtraction from going
    // negative.
    s.side = static_cast<FeatherSide>(sel.inverted ? 2 - side : side);
    s.width = r.width;
    // A zero, negative or NaN width counts as no feather, yet the part still comes from the
    // record.
    if (!(r.width > 0.0f)) {
      s.width = remembered_width;
      s.side = remembered_side;
    }
  } else {
    s.part = sel;
    s.width = remembered_width;
    s.side = remembered_side;
  }
  s.width = clamp_width(s.width, geometry(image_width, image_height).slider_top);
  return s;
}

std::array<std::uint8_t, 4> overlay_pixel(float v) {
  const float left_out = 1.0f - std::clamp(v, 0.0f, 1.0f);
  // Fully unselected gives 140 (0.55 x 255 rounded), half selected 70, fully selected 0.
  const float a = std::round(left_out * 0.55f * 255.0f);
  // A NaN coverage falls through the clamp: it shows as selected.
  const std::uint8_t alpha = a == a ? static_cast<std::uint8_t>(std::clamp(a, 0.0f, 255.0f)) : 0;
  return {255, 40, 40, alpha};
}

Result preview(std::span<const float> coverage, std::uint64_t width, std::uint64_t height,
               float radius, float scale, selection::FeatherSide side) {
  Result out;
  if (width == 0 || height == 0) return out;
  const std::uint64_t total = width * height;
  std::vector<float> plane(coverage.begin(),
                           coverage.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min<std::uint64_t>(total, coverage.size())));
  // A short plane is drawn as far as it goes and left unfeathered: the passes read whole rows.
  const bool whole = plane.size() == total;
  if (whole) selection::feather(plane, width, height, side, radius * scale);
  // Sized for the whole image, so pixels past a short plane stay transparent.
  out.overlay.assign(static_cast<std::size_t>(total) * 4, 0);
  job::parallel_ranges(plane.size(), 16384, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const auto px = overlay_pixel(plane[i]);
      std::copy(px.begin(), px.end(), out.overlay.begin() + static_cast<std::ptrdiff_t>(4 * i));
    }
  });
  if (!whole) return out;
  out.outline = selection::outline(plane, width, height, 0.25f);
  if (scale > 0.0f && scale != 1.0f)
    for (auto& path : out.outline)
      for (auto& p : path) {
        p.x /= scale;
        p.y /= scale;
      }
  return out;
}

void job(JobInput in) {
  // Missing coverage becomes an empty span, so a reply is still sent.
  const std::span<const float> cov =
      in.coverage ? std::span<const float>(*in.coverage) : std::span<const float>();
  in.reply.send(preview(cov, in.width, in.height, in.radius, in.scale, in.side));
}

}  // namespace feather
