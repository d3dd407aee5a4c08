// The Wheels tab of the colour-grading window (lift, gamma, gain and offset with their master
// values, and the contrast, pivot, saturation and density sliders) and the colour wheel widget
// that the Zones tab shares. The widget edits the wheel's colour point in place.
// UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "adjust/mod.hpp"
#include "text.hpp"

namespace gradeui {

// The channel offsets of a wheel's colour point (x, y): projections on three axes 120 degrees
// apart (red at 0 degrees). Negative zero comes out as zero.
std::array<float, 3> wheel_offsets(float x, float y);
// The wheel's readout: "R +0.00  G +0.00  B +0.00".
std::string wheel_readout(float x, float y);

// One frame of a drag on a wheel of radius R: the point moves by half the pointer's movement
// over R (an eighth with Shift), y up, and is pulled back onto the unit circle when beyond it.
void wheel_drag(float& x, float& y, float dx, float dy, float radius, bool shift);

// The rim vertex colour of the disc at angle t (degrees), channel i, 8 bits; `amount` is 0.275
// for the disc and 0.5 for the ring.
std::uint8_t rim_channel(float t, int i, float amount);

// Whether a wheel value is not neutral (negative zero counts as zero).
bool wheel_set(const adjust::Wheel& w);

// The colour wheel widget: paints, handles the pointer, writes x and y.
void color_wheel(float& x, float& y, float side);

// One column: name with tooltip and reset button, wheel, readout, master slider.
void wheel_column(std::string_view salt, std::string_view label, std::string_view tooltip,
                  std::string_view master_tooltip, float width, adjust::Wheel& w);

// The slider column of contrast, pivot, saturation and density.
void global_sliders(float width, text::Lang lang, float& contrast, float& pivot, float& saturation,
                    float& density);

// The tab's row: the four wheel columns of width `wheel_width`, 8 px, the slider column.
void wheels_tab(text::Lang lang, adjust::Grade& g, float wheel_width, float slider_width);

}  // namespace gradeui
