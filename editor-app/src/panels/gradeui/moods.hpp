// The Moods tab of the colour-grading window: twelve ready-made looks, each a complete grade, shown
// as cards; a click applies the look to the working grade, and the card whose look the grade
// already has is marked. The table is built once and shared read-only by every thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adjust/mod.hpp"
#include "document/build.hpp"
#include "panels/gradeui/state.hpp"
#include "raster/mod.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace gradeui {

struct MoodPreset {
  std::string_view key;  // its name; the tooltip key is the same followed by ".tip"
  adjust::Grade grade;
};

// The twelve moods in their fixed order.
std::span<const MoodPreset> mood_presets();

// The grade with a mood applied: every look value taken from the mood; skin protection never
// lowered; the mix, the LUT and the qualifier kept.
adjust::Grade apply_mood(const adjust::Grade& g, const MoodPreset& m);
// Whether the grade already has the mood's look (skin, mix, LUT and qualifier play no part).
bool mood_selected(const adjust::Grade& g, const MoodPreset& m);

// A card's preview: the texture with its pixel size.
struct MoodThumb {
  ui::TextureId texture = nullptr;
  float width = 0.0f, height = 0.0f;
};
// The horizontal and vertical texture ranges (u0, v0, u1, v1) that fill a 132 x 86 picture
// centre-cropped from a thumbnail of that size (a height of 0 counts as 1).
std::array<float, 4> crop_uv(float width, float height);

// The cards, in a row that wraps; a click applies its mood to `g`.
void moods_tab(adjust::Grade& g, std::span<const MoodThumb> thumbs, text::Lang lang);

// ---- the previews ----

// How many layers from the bottom the previews compose: those below an active adjustment layer,
// else everything up to and including the active layer.
std::size_t mood_cut(const document::DocumentContent& c);
// A key of what the previews of a document depend on: its id, the cut and the layers below it.
std::uint64_t mood_key(std::uint64_t doc_id, const document::DocumentContent& c, std::size_t cut);
// The preview size of a composite of w by h: scaled by min(1, max(264 / w, 172 / h)), each side
// rounded and at least 1.
std::array<std::uint64_t, 2> mood_preview_size(std::uint64_t w, std::uint64_t h);
// The look-up table the previews grade through: 17 points an axis (point k stands for k / 16),
// three floats (R, G, B) an entry, entry (r, g, b) at r + 17 g + 289 b.
inline constexpr std::size_t MOOD_LUT_SIDE = 17;
inline constexpr std::size_t MOOD_LUT_FLOATS = MOOD_LUT_SIDE * MOOD_LUT_SIDE * MOOD_LUT_SIDE * 3;
// Fills the tile slots [first, last) of `dst` (a raster of `src`'s size, whose slots are the
// tile list) with new tiles: each element of `src` through `table`, trilinearly between the
// eight entries around it (each channel clamped to 0..1 first, NaN counting as 0), alpha copied
// unchanged; elements outside the image hold `fill`. The tiles run in parallel on the caller's
// pool; once the current job is cancelled the remaining slots keep what they held.
void lut_tile_kernel(std::size_t first, std::size_t last, const raster::RgbaRaster& src,
                     std::span<const float, MOOD_LUT_FLOATS> table, raster::RgbaRaster& dst,
                     const raster::Rgba& fill);
// The previews of a composite (stored in the document's mode and space): one per mood, in table
// order, graded at the preview size through the mood's grade baked into the look-up table, and
// converted for display.
std::vector<MoodImage> mood_images(const raster::RgbaRaster& composite, std::uint8_t mode,
                                   std::uint8_t space);

// The composite a job reads: the layers [0, end) of a document, the colour lane.
using MoodCompositor = std::function<std::optional<raster::RgbaRaster>(
    const document::DocumentContent&, std::size_t end)>;
// The body of the "mood thumbnails" thread: composes the layers below the cut and sends the
// previews once (nothing when the composite fails; the dropped sender tells the UI).
void mood_thumbnails_job(document::DocumentContent doc, std::size_t cut,
                         const MoodCompositor& composite, chan::Sender<std::vector<MoodImage>> tx);

// Per frame while the Moods tab is shown: takes a finished job's previews into the textures
// "mood-{i}", starts a job when the previews are out of date (not while a pointer button is
// down), and returns what the cards show.
std::vector<MoodThumb> mood_previews(app::App& app, app::Ui& ui, ui::TextureStore* textures);

}  // namespace gradeui
