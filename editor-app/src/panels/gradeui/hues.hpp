// The colour-grading window's Warper and Harmony tabs. Warper is a 36-point mesh laid over an Oklab
// disc of hue and chroma; moving a point drags the colours near it to a different hue and chroma.
// Harmony is a palette rotated by its key hue. Both change the working grade directly. Pointer
// handling is written as pure functions so it can be tested without a toolkit. UI thread only,
// except those pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "adjust/mod.hpp"
#include "text.hpp"

namespace gradeui {

// A mesh point: hue column 0..11 and ring 0..2.
struct WarpPoint {
  std::uint8_t k = 0, r = 0;
  friend bool operator==(const WarpPoint&, const WarpPoint&) = default;
};

using Warp = std::array<std::array<float, 3>, 36>;
inline std::array<float, 3>& warp_at(Warp& w, WarpPoint p) {
  return w[std::size_t(p.k) * 3 + p.r];
}

// Screen position of a mesh point on a disc of radius R about (cx, cy).
std::array<float, 2> warp_point_position(const Warp& w, WarpPoint p, float cx, float cy, float R);
// The point drawn nearest to (x, y) and less than 12 px from it; the earlier point wins a tie.
std::optional<WarpPoint> nearest_warp_point(const Warp& w, float cx, float cy, float R, float x,
                                            float y);
// A drag of point p to (x, y): its hue change follows the pointer's angle (within ±90 degrees of
// its own hue) and its chroma change the distance from the centre; luminance stays.
void drag_warp_point(Warp& w, WarpPoint p, float cx, float cy, float R, float x, float y);

// The hue h (degrees) as the harmony shows it on the inner ring: unchanged when off.
float map_harmony_hue(float h, adjust::Harmony kind, float key, float strength);
// The palette offset whose marker lies nearest the angle a (the earlier one wins a tie).
float grabbed_offset(adjust::Harmony kind, float key, float a);

// "{:+}°" with the value in its shortest form: "+0°", "+12.5°", "-90°".
std::string fmt_signed_degrees(float v);

// The tabs. The warper's selected point lives in the App between frames.
void warper_tab(adjust::Grade& g, std::optional<WarpPoint>& selected, text::Lang lang);
void harmony_tab(adjust::Grade& g, text::Lang lang);

}  // namespace gradeui
