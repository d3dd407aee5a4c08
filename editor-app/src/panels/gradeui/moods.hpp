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
// The previews of a composite (stored in the document's mode and space): one per mood, in table
// order, graded at the preview size and converted for display.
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
