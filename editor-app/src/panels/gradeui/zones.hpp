// The Zones tab of the colour-grading window: shadows, midtones and highlights, each a colour
// wheel with its own exposure and saturation, and the column that sets where the zones meet,
// with a diagram of the three zone weights over an exposure scale.
// UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "adjust/mod.hpp"
#include "text.hpp"

namespace gradeui {

// Weights of shadows, midtones and highlights at an exposure e (stops from middle grey): soft
// transitions 2.4 stops wide centred on the two range values.
std::array<float, 3> zone_weights(float e, float low_range, float high_range);

// After the two range sliders: when the shadows' end passed the highlights' start, the value
// that moved this frame is held at the other.
void order_ranges(float& low, float& high, float low_before, float high_before);

// The grey of the diagram's exposure strip at e: sRGB of min(0.18 * 2^e, 1) from the encode
// table, in 8 bits.
std::uint8_t strip_grey(float e);

bool zone_set(const adjust::Zone& z);

void zone_header(text::Lang lang, std::string_view label_key, std::string_view hover_key,
                 adjust::Zone& z);
void zone_column(float width, text::Lang lang, std::string_view label_key,
                 std::string_view hover_key, adjust::Zone& z);
void zone_ranges(float width, adjust::Grade& g, text::Lang lang);
// The tab: three zone columns of width Z, 8 px, the control column.
void tone_wheels(adjust::Grade& g, float zone_width, text::Lang lang, float control_width);

}  // namespace gradeui
