// The Filter menu's setting: which plane filter (or Apply Image) with which parameters, its
// defaults, the equality the dialog uses to notice a change, the scaling of a setting to a
// reduced image, and the spatial part of every plane filter on one plane.
// Plain values; any thread. Filter::apply runs on the calling thread's pool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "develop/mod.hpp"
#include "raster/apply_image.hpp"

namespace filters {

enum class FilterKind : std::uint8_t {
  Gaussian = 0,
  Motion = 1,
  HighPass = 2,
  Unsharp = 3,
  Noise = 4,
  Median = 5,
  Minimum = 6,
  Maximum = 7,
  Defringe = 8,
};
inline constexpr std::size_t KIND_COUNT = 9;
inline constexpr std::array<FilterKind, KIND_COUNT> ALL_KINDS = {
    FilterKind::Gaussian, FilterKind::Motion,  FilterKind::HighPass,
    FilterKind::Unsharp,  FilterKind::Noise,   FilterKind::Median,
    FilterKind::Minimum,  FilterKind::Maximum, FilterKind::Defringe};

// The menu text key of a kind ("filter.gaussian" ...).
std::string_view text_key(FilterKind k);
std::optional<FilterKind> kind_from_byte(std::uint8_t b);

// A plane filter. p1..p3 by kind:
//   Gaussian, HighPass: p1 radius (sigma, px)      Motion: p1 angle (deg), p2 distance (px)
//   Unsharp: p1 amount (1 = 100 %), p2 radius, p3 threshold (0..1)
//   Noise: p1 amount (0..1); mode 1 Gaussian, 0 uniform; mono: one noise for R, G and B
//   Median, Minimum, Maximum: p1 radius (px)       Defringe: p1 pixel scale (1 at full size)
// For Defringe `mode` is the document's working space and `fringe` the fringe settings; its view
// flag makes the defringe run (and show what it finds) even when both amounts are 0.
struct PlaneFilter {
  FilterKind kind = FilterKind::Gaussian;
  std::uint8_t mode = 0;
  std::uint8_t mono = 0;
  float p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
  develop::Defringe fringe{};
};

// Apply Image: the source (the merged image when `layer` is empty) of document `document`,
// blended into the target by `params`.
struct ApplyImage {
  std::optional<std::uint64_t> layer;
  raster::ApplyImageParams params{};
  std::uint64_t document = 0;
};

struct Filter {
  std::variant<PlaneFilter, ApplyImage> value;

  // Equality as the dialog sees it: only the fields the kind uses count; NaN is unequal to all.
  static bool eq(const Filter& a, const Filter& b);
  // The spatial part of a plane filter on one plane, in place (the filter already scaled to the
  // image). Noise, Defringe and Apply Image leave the plane alone.
  static void apply(const Filter& f, std::span<float> plane, std::size_t width, std::size_t height);

  const PlaneFilter* plane() const { return std::get_if<PlaneFilter>(&value); }
  const ApplyImage* apply_image() const { return std::get_if<ApplyImage>(&value); }
};

// The setting a kind starts with the first time it is chosen; Defringe takes `space`.
PlaneFilter default_filter(FilterKind k, std::uint8_t space);
// Apply Image's first setting: opacity 1, scale 1, offset 0, Multiply, the colours, the merged
// image of `document`.
ApplyImage default_apply_image(std::uint64_t document);

// The filter for an image `scale` times the full size: sizes shrink with the image; the noise
// amount never grows above its full-size value. This is the setting the layer filters work with:
// a noise or unsharp amount that is not finite becomes 0.
Filter scaled(const Filter& f, float scale);

// A radius parameter as a whole number of pixels: nearest, halves away from zero; negative, NaN
// or infinite gives 0.
std::size_t whole_radius(float p);

}  // namespace filters
