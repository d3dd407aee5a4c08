// The colour-grading window's vectorscope: the colours of the current picture by Oklab hue and
// chroma, computed on a "vectorscope" worker from the document's reduced copy, and drawn in the
// right column with its guide circles, the skin-tone line, the harmony palette and the six
// colour targets. The image maths are pure functions; the rest runs on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "adjust/mod.hpp"
#include "color.hpp"
#include "panels/gradeui/state.hpp"
#include "raster/mod.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace shell {
class TextureStore;
}
namespace document {
struct DocumentContent;
}

namespace gradeui {

inline constexpr std::uint32_t SCOPE_SIZE = 160;
// The source's longer side at most, so that one computation reads at most 240 x 240 pixels.
inline constexpr std::uint64_t SCOPE_SOURCE = 240;

// The linear value of every 8-bit sRGB code, built once on first use by any thread.
const std::array<float, 256>& srgb_to_linear_table();

// The vectorscope image of 8-bit sRGB RGBA pixels (the fourth byte ignored): each counted cell
// coloured by the mean colour of its pixels, its opacity growing with the logarithm of its count.
ScopeImage vectorscope_image(std::span<const std::uint8_t> rgba);
// The worker body: the image of the pixels sent once, then the sender dropped.
void vectorscope_worker(std::vector<std::uint8_t> rgba, chan::Sender<ScopeImage> tx);

// The sampling size of a document of w by h: the longer side at most 240, each side at least 1.
std::array<std::uint64_t, 2> scope_sample_size(std::uint64_t w, std::uint64_t h);
// A composite (stored in `mode` of `space`) reduced by nearest pixels to sw by sh as 8-bit sRGB
// display bytes.
std::vector<std::uint8_t> display_bytes(const raster::RgbaRaster& composite, color::ColorMode mode,
                                        color::WorkingSpace space, std::uint64_t sw,
                                        std::uint64_t sh);
// A key of what the reduced copy's composite depends on.
std::uint64_t scope_content_key(const document::DocumentContent& doc);

// The screen position of an Oklab chroma k at hue h (degrees) on a scope of radius R about c.
std::array<float, 2> scope_point(float cx, float cy, float R, float chroma, float hue);

// Draws the scope of side V and keeps its image current.
void vectorscope(app::App& app, app::Ui& ui, const adjust::Grade& g, float V,
                 shell::TextureStore* textures);

}  // namespace gradeui
