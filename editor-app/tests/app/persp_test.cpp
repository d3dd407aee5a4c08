#include "app/persp.hpp"

#include <gtest/gtest.h>

#include "document/persp.hpp"
#include "perspective/record.hpp"
#include "raster/build.hpp"

namespace {

using app::App;
using app::Ui;
using C = command::Command;

App with_photo() {
  document::DocumentContent c;
  c.width = 60;
  c.height = 40;
  document::Layer l;
  l.id = 1;
  l.name = "photo";
  l.content = document::Pixels{
      raster::build_tiles(60, 40, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        const auto v = static_cast<std::uint16_t>((x * 1000 + y * 300) % 65536);
        return raster::Rgba16{v, v, 20000, 65535};
      })};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  App a;
  a.settings.lang = settings::Lang::En;
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(d));
  a.select_tab(0);
  return a;
}

TEST(Perspective, OpeningStartsNeutralAndNeutralApplyAddsNoStep) {
  App a = with_photo();
  Ui ui;
  ASSERT_TRUE(a.command_enabled(C::Perspective));
  a.run_command(ui, C::Perspective);
  ASSERT_TRUE(a.active->perspective);
  const auto& s = *a.active->perspective;
  EXPECT_TRUE(perspective::is_neutral(s.settings));
  EXPECT_EQ(s.settings.fill, 1);
  EXPECT_EQ(s.mode, perspective::Mode::Off);
  EXPECT_TRUE(s.guides.empty());
  EXPECT_EQ(s.display.size(), s.source_width * s.source_height * 4);
  a.run_command(ui, C::ApplyPerspective);
  EXPECT_FALSE(a.active->perspective);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  EXPECT_TRUE(a.toasts.empty());
}

TEST(Perspective, ApplyIsOneStepAndReopeningBringsTheSettingsBack) {
  App a = with_photo();
  Ui ui;
  a.active->doc.pen_paths.push_back(
      document::PenPath{{document::PenPoint{{30, 20}, {30, 20}, {30, 20}}}, false});
  a.run_command(ui, C::Perspective);
  a.active->perspective->settings.vertical = 25;
  a.active->perspective->guides = {{-0.1, -0.3, -0.12, 0.3}};
  a.active->perspective->mode = perspective::Mode::Guided;
  const auto before = a.active->doc.content.layers[0].pixels()->content_key();
  a.run_command(ui, C::ApplyPerspective);
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries.back().label, "Transform perspective");
  EXPECT_NE(a.active->doc.content.layers[0].pixels()->content_key(), before);
  EXPECT_FALSE(a.active->doc.selection);
  EXPECT_TRUE(a.fit_requested);
  ASSERT_TRUE(document::perspective_base(a.active->doc.content));
  // The pen path follows the correction; the centre stays near the centre.
  const auto anchor = a.active->doc.pen_paths[0].points[0].anchor;
  EXPECT_NEAR(anchor[0], 30.0f, 3.0f);

  a.run_command(ui, C::Perspective);
  ASSERT_TRUE(a.active->perspective);
  EXPECT_EQ(a.active->perspective->settings.vertical, 25.0f);
  EXPECT_EQ(a.active->perspective->mode, perspective::Mode::Guided);
  EXPECT_EQ(a.active->perspective->guides.size(), 1u);
  // Nothing changed: no second step.
  a.run_command(ui, C::ApplyPerspective);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);

  // Cancel keeps the document as it is.
  a.run_command(ui, C::Perspective);
  a.active->perspective->settings.vertical = -40;
  a.run_command(ui, C::CancelPerspective);
  EXPECT_FALSE(a.active->perspective);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.content.perspective->settings.vertical, 25.0f);
}

}  // namespace
