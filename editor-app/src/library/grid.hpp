// The library grid: what the central panel shows while the library is open. Once a frame it
// keeps the workers and the catalogue list in step with the view, draws the top bar and the
// photo cells of the rows on screen, and carries out the keys, clicks and cell actions.
// UI thread only.
#pragma once

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace ui {
class TextureStore;
}

namespace library_ui {

// Draws the library into the central panel's region at the cursor.
void grid(app::App& a, app::Ui& ui, ui::TextureStore& textures);

}  // namespace library_ui
