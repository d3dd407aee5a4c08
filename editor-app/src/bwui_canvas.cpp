// What the black-and-white panel learns from the canvas: the lightness and zone of the print
// under the pointer (the spot meter), and the hue the mixer sees there.
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/state.hpp"
#include "bwui.hpp"
#include "bwui_types.hpp"
#include "color.hpp"
#include "raw/geometry.hpp"

namespace bwui {

namespace {

// Saturating float -> index conversion: NaN gives 0.
std::int64_t index_of(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::floor(v));
}

// `n` must not be 0, or `n - 1` wraps round to the largest index; both callers return early on an
// empty image. Negative values are caught before the cast, which would make them huge.
std::uint64_t clamp_index(std::int64_t v, std::uint64_t n) {
  if (v < 0) return 0;
  return std::min(static_cast<std::uint64_t>(v), n - 1);
}

}  // namespace

// The two pieces meet at a lightness of about 8: a cube root above the threshold, a straight line
// below it. For y = 0.18 the root is about 0.565, which gives about 49.5.
float lstar_of(float y) {
  if (y > 0.008856452f) return 116.0f * std::cbrt(y) - 16.0f;
  return y * 24389.0f / 27.0f;
}

// A lightness of 49.5 gives 4.95 and so zone 5; the clamp keeps the result within 0 to 10.
std::size_t zone_of(float lstar) {
  const float z = std::round(lstar / 10.0f);  // half away from zero
  return static_cast<std::size_t>(std::clamp(z, 0.0f, 10.0f));
}

std::optional<float> lightness_at(const raster::Rgba16Raster& r, std::uint64_t doc_width,
                                  std::uint8_t space, float x, float y) {
  const std::uint64_t w = r.width(), h = r.height();
  if (w == 0 || h == 0) return std::nullopt;
  // One ratio, taken from the widths, serves both axes: with a raster 3000 wide in a document 6000
  // wide, x = 101 becomes 50.5 and reads column 50.
  const double scale =
      static_cast<double>(w) / static_cast<double>(std::max<std::uint64_t>(doc_width, 1));
  const std::int64_t i = index_of(x * scale), j = index_of(y * scale);
  if (i < 0 || j < 0 || static_cast<std::uint64_t>(i) >= w || static_cast<std::uint64_t>(j) >= h)
    return std::nullopt;
  const auto ws = static_cast<color::WorkingSpace>(std::min<std::uint8_t>(space, 3));
  const mode::Curve curve = color::space_info(ws).curve();
  // The fixed luminance weights make the meter read the same whatever the working space.
  constexpr float WR = 0.28804f, WG = 0.711874f, WB = 0.000086f;
  float sum = 0.0f;
  for (std::int64_t dy = -1; dy <= 1; ++dy)
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      // Only the middle pixel has to lie inside. Neighbours past the border repeat the edge, so
      // there are always nine samples to divide by; at a corner the corner pixel counts four
      // times.
      const raster::Rgba16 p = r.get(clamp_index(i + dx, w), clamp_index(j + dy, h));
      const float lin_r = curve.decode(p[0] / 65535.0f), lin_g = curve.decode(p[1] / 65535.0f),
                  lin_b = curve.decode(p[2] / 65535.0f);
      // The mean is taken in linear light and turned into lightness once, after the loop;
      // averaging nine lightness values would give another result.
      sum += (WR * lin_r + WG * lin_g + WB * lin_b) / 9.0f;
    }
  return lstar_of(sum);
}

std::optional<std::pair<float, float>> hue_at(const HueSample& s, double sx, double sy) {
  // The pixel count has to match because the lookups below index row by row with no check of their
  // own.
  if (s.width == 0 || s.height == 0 || s.pixels.size() != s.width * s.height) return std::nullopt;
  const double u = sx * static_cast<double>(s.width) /
                   static_cast<double>(std::max<std::uint64_t>(s.source_width, 1));
  const double v = sy * static_cast<double>(s.height) /
                   static_cast<double>(std::max<std::uint64_t>(s.source_height, 1));
  // The negated comparisons refuse NaN as well as negative positions, so the unsigned casts below
  // keep the value of the indices.
  if (!(u >= 0.0) || !(v >= 0.0)) return std::nullopt;
  const std::int64_t i = index_of(u), j = index_of(v);
  if (static_cast<std::uint64_t>(i) >= s.width || static_cast<std::uint64_t>(j) >= s.height)
    return std::nullopt;
  color::Rgb rgb{0, 0, 0};
  for (std::int64_t dy = -1; dy <= 1; ++dy)
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      const auto& p =
          s.pixels[clamp_index(j + dy, s.height) * s.width + clamp_index(i + dx, s.width)];
      // NaN and negative channels count as 0, so that one such pixel cannot spoil the mean of all
      // nine.
      for (int c = 0; c < 3; ++c) rgb[c] += std::max(p[c] == p[c] ? p[c] : 0.0f, 0.0f) / 9.0f;
    }
  const color::Rgb lms = color::oklab_basis(color::WorkingSpace::ProPhoto).to_lms.apply(rgb);
  const float l = std::cbrt(lms[0]), m = std::cbrt(lms[1]), sh = std::cbrt(lms[2]);
  const float L = 0.21045426f * l + 0.7936178f * m - 0.004072047f * sh;
  const float a = 1.9779985f * l - 2.4285922f * m + 0.4505937f * sh;
  const float b = 0.025904037f * l + 0.78277177f * m - 0.80867577f * sh;
  const float chroma = std::hypot(a, b) / std::max(L, 0.001f);
  float hue = std::fmod(std::atan2(b, a) * 57.29578f, 360.0f);
  // `atan2` gives -180 to 180 degrees; an angle of -30 becomes a hue of 330.
  if (hue < 0.0f) hue += 360.0f;
  return std::pair{chroma, hue};
}

// Each reading is stored with the frame it was made in. Where no reading is possible the stored
// one is left as it was, so its frame number tells how old it is.
void canvas_pointer(app::App& app, std::optional<std::array<float, 2>> point, const HueSample* hue,
                    std::uint64_t frame) {
  if (!point || !app.active) return;
  const document::Document& doc = app.active->doc;
  const document::Layer* layer = doc.content.active_layer();
  if (layer == nullptr) return;
  if (app.bw_pick_zones) {
    if (const raster::Rgba16Raster* px = layer->pixels())
      if (auto l =
              lightness_at(*px, doc.content.width, doc.content.space, (*point)[0], (*point)[1]))
        app.bw_canvas_zone = app::BwCanvasZone{true, zone_of(*l), frame};
  }
  // Without a given sample the frame's colours come from the "black and white" job.
  std::shared_ptr<const HueFrame> sample;
  // Declared out here because `hue` may point at it until the end of the function, while `sample`
  // holds on to the job's frame.
  HueSample from_job;
  if (app.bw_pick_mix && !hue && layer->raw && app.hooks.raw_decoded) {
    if (!app.bw_hue) app.bw_hue = std::make_shared<HueState>();
    sample = hue_frame(app, *app.bw_hue, layer->raw->develop, app.hooks.raw_decoded(*layer->raw));
    if (sample) {
      from_job = {sample->width, sample->height, sample->pixels, sample->source_width,
                  sample->source_height};
      hue = &from_job;
    }
  }
  if (app.bw_pick_mix && hue && layer->raw) {
    // The sample image is of the decoded photo: the point goes back through the layer's
    // geometry edits first.
    const auto sizes =
        raw::geometry_sizes(layer->raw->geometry, hue->source_width, hue->source_height);
    const auto src =
        raw::point_to_source_in(layer->raw->geometry, sizes, {(*point)[0], (*point)[1]});
    if (src)
      if (auto got = hue_at(*hue, (*src)[0], (*src)[1]))
        app.bw_canvas_hue = app::BwCanvasHue{true, got->second, frame};
  }
}

}  // namespace bwui
