/*
 * Paints a translucent overlay texture across the document rectangle while a levels end-point
 * eyedropper is armed. Upkeep runs first, so the measurement it receives can be drawn in the same
 * frame. The texture, built from that measurement and the armed picker, then stays in the caller's
 * cache for later frames.
 */
#include "panels/levelsui/marks.hpp"

#include <imgui.h>

#include "levels.hpp"
#include "panels/levelsui/input.hpp"

namespace levelsui {

void draw_marks(app::App& app, app::Ui& ui, MarksCache& cache, ui::TextureStore* store,
                ImDrawList* dl, float origin_x, float origin_y, float zoom) {
  const std::uint8_t picker = state(app).armed_picker;
  const document::Layer* layer = app.active ? app.active->doc.content.active_layer() : nullptr;
  if ((picker != PICK_BLACK && picker != PICK_WHITE) || !layer || !layer->is_adjustment() ||
      !store || !(zoom > 0.0f))
    return;
  spawn_input_histogram(app, ui);
  const std::shared_ptr<const LevelsInput>& input = state(app).input;
  if (!input) return;
  // The key is stored even when pick_marks gives nothing, so an empty result is remembered too and
  // not computed again next frame.
  if (!cache.built || cache.input != input || cache.picker != picker) {
    const levels::Grid& g = input->grid;
    const auto rgba = levels::pick_marks(g, picker == PICK_WHITE);
    cache.texture.reset();
    if (!rgba.empty())
      cache.texture = store->put("levels-marks", g.width, g.height, rgba.data(),
                                 ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
    cache.input = input;
    cache.picker = picker;
    cache.built = true;
  }
  if (!cache.texture) return;
  const auto& doc = app.active->doc.content;
  dl->AddImage(*cache.texture, ImVec2(origin_x, origin_y),
               ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                      origin_y + static_cast<float>(doc.height) * zoom));
}

}  // namespace levelsui
