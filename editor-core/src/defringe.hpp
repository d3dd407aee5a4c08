// The colour-fringe removal on linear RGB in Oklab, for a develop record's fringe settings
// (`develop::Defringe`, which the defringe filter carries too): pixels near strong lightness
// edges whose hue falls in a fringe's window get the mean colour of their clean surroundings,
// their lightness kept.
// Plain values and pure functions; any thread (the removal runs on the caller's pool).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "color.hpp"
#include "develop/mod.hpp"

namespace defringe {

// How the lightness contrast that makes a fringe possible eases in (Oklab lightness).
inline constexpr float SPAN_FROM = 0.18f, SPAN_TO = 0.4f;
// Chroma under which nothing is a fringe, and from which the gate is open.
inline constexpr float CHROMA_FROM = 0.02f, CHROMA_TO = 0.05f;
// How much non-fringe colour around a fringe its replacement needs.
inline constexpr float AROUND_FROM = 0.04f, AROUND_TO = 0.3f;

// t^2 (3 - 2t) with t = clamp((x - e0) / (e1 - e0), 0, 1).
float smoothstep(float e0, float e1, float x);

// The removal's radius in pixels for an image `scale` times the full size: the reach clamped to
// 1..12 times the scale, nearest with halves away from zero, at least 1.
std::size_t radius(float reach, float scale);

// The largest value within r along each row, then along each column of that result; the window
// is cut by the plane's edges.
std::vector<float> max_filter(std::span<const float> plane, std::size_t w, std::size_t h,
                              std::size_t r);

struct Masks {
  float m = 0.0f;   // how much of the pixel's colour is replaced, 0..1
  float fp = 0.0f;  // how purple-fringe-like it is
  float fg = 0.0f;  // how green-fringe-like it is
};

// The fringe mask of one Oklab pixel at edge nearness `near`.
Masks masks(const color::Rgb& lab, float near, const develop::Defringe& d);

// Surroundings of a pixel: the twice box-averaged a * keep, b * keep and keep (keep = 1 - m).
struct Around {
  float a = 0.0f, b = 0.0f, keep = 0.0f;
};

// The output linear RGB of one pixel (`rgb` its input, `lab` its Oklab value).
color::Rgb corrected(const color::Rgb& rgb, const color::Rgb& lab, const Masks& mk,
                     const Around& around, bool view, const color::OklabBasis& basis);

// Oklab of linear RGB (each channel first raised to at least 0) and back (each channel of the
// result raised to at least 0), through a working space's cone matrices.
color::Rgb to_oklab(const color::Rgb& rgb, const color::OklabBasis& basis);
color::Rgb from_oklab(const color::Rgb& lab, const color::OklabBasis& basis);

// Corrects a w x h image of linear RGB triples in place (or shows the fringes found when `view`
// is set) with radius r >= 1. Pixels whose mask stays at or below 0.0001 keep their exact value.
void defringe(std::span<float> rgb, std::size_t w, std::size_t h, const develop::Defringe& settings,
              bool view, std::size_t r, const color::OklabBasis& basis);

}  // namespace defringe
