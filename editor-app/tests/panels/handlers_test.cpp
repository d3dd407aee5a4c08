// The panels' handlers in an App without a window, registered by the one function the main window
// calls: a command reaches its panel only through them, and Escape goes round the armed picks in
// the window's order: the levels eyedropper, the film pick and raw eyedroppers, the grade's pick
// and the masks.
#include "panels/handlers.hpp"

#include <gtest/gtest.h>

#include "app/maskstate.hpp"
#include "app/state.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/levelsui/state.hpp"
#include "panels/rawui/state.hpp"

namespace {

app::App with_document(bool registered) {
  document::DocumentContent c;
  c.width = 16;
  c.height = 12;
  c.mode = document::MODE_RGB;
  document::Layer l;
  l.id = 1;
  l.name = "Layer";
  l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::App a;
  a.settings.lang = settings::Lang::En;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(od));
  if (registered) handlers::register_all(a.handlers);
  return a;
}

TEST(PanelHandlers, ACommandReachesItsPanelThroughTheRegisteredHandlers) {
  for (const bool registered : {false, true}) {
    app::App a = with_document(registered);
    app::Ui ui;
    a.run_command(ui, command::Command::ColorGrading);
    EXPECT_EQ(gradeui::state(a).open, registered) << registered;
    // Unregistered, the App's own branches do not carry the command out.
    EXPECT_EQ(a.carry_out(ui, command::Command::ColorGrading), false) << registered;
  }
}

TEST(PanelHandlers, EscapeEndsOneArmedPickAtATimeInTheWindowsOrder) {
  app::App a = with_document(true);
  app::Ui ui;
  levelsui::state(a).armed_picker = levelsui::PICK_BLACK;
  rawui::state(a).wb_pick = std::pair<std::uint64_t, std::uint64_t>{1, 1};
  gradeui::state(a).pick = true;
  maskui::state(a).mask_draw_kind = 1;
  const auto armed = [&] {
    return std::array{levelsui::state(a).armed_picker != levelsui::PICK_NONE,
                      rawui::state(a).wb_pick.has_value(), gradeui::state(a).pick,
                      maskui::state(a).mask_draw_kind != maskui::DRAW_NONE};
  };
  const std::array<std::array<bool, 4>, 4> after = {{
      {false, true, true, true},
      {false, false, true, true},
      {false, false, false, true},
      {false, false, false, false},
  }};
  for (std::size_t i = 0; i < after.size(); ++i) {
    ui.keys = {app::KeyPress{command::key::Escape}};
    a.shortcuts(ui);
    EXPECT_EQ(armed(), after[i]) << "Escape " << i + 1;
  }
}

}  // namespace
