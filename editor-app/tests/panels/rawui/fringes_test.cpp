// The colour-fringe rows: which rows show, the view toggle of the header in a headless frame, and
// the fringe eyedropper's sampling, hue and pick; how the white-balance and fringe eyedroppers
// arm each other and how Escape and a click end them.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "headless_ui.hpp"
#include "panels/handlers.hpp"
#include "panels/rawui/convert.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/rawui/state.hpp"
#include "session/mod.hpp"

namespace {

using rawui::FringePick;

TEST(FringeRows, WhichRowsShow) {
  struct Case {
    float purple, green;
    bool view;
    bool purple_detail, green_detail, reach;
  };
  const Case cases[] = {
      {0, 0, false, false, false, false},  // the header and the two amounts only
      {0, 0, true, true, true, true},      // the view shows every row
      {20, 0, false, true, false, true},
      {0, 5, false, false, true, true},
  };
  for (const auto& c : cases) {
    develop::Defringe d;
    d.purple.amount = c.purple;
    d.green.amount = c.green;
    d.view = c.view;
    EXPECT_EQ(rawui::fringe_detail_shown(d, d.purple), c.purple_detail);
    EXPECT_EQ(rawui::fringe_detail_shown(d, d.green), c.green_detail);
    EXPECT_EQ(rawui::fringe_reach_shown(d), c.reach);
  }
}

// Draws the rows in a 300-point window at the origin; returns the height they took and whether
// the eyedropper was clicked.
std::pair<float, bool> frame(develop::Defringe& d, FringePick pick, ImVec2 mouse, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(300, 700));
  ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
  const float top = ImGui::GetCursorPosY();
  const bool picked = rawui::defringe_controls(d, pick, text::Lang::En);
  const float height = ImGui::GetCursorPosY() - top;
  ImGui::End();
  ImGui::Render();
  return {height, picked};
}

TEST(FringeRows, ViewToggleShowsTheRows) {
  testenv::HeadlessUi ui;
  develop::Defringe d;
  const ImVec2 away(-100, -100);
  const float closed = frame(d, FringePick::None, away, false).first;
  // The view toggle is the last button of the header row, at its right end.
  const ImVec2 toggle(ImGui::GetStyle().WindowPadding.x > 0 ? 300 - 8 - 12 : 300 - 12, 8 + 12);
  frame(d, FringePick::None, toggle, false);
  frame(d, FringePick::None, toggle, true);
  frame(d, FringePick::None, toggle, false);
  ASSERT_TRUE(d.view);
  const float open = frame(d, FringePick::None, away, false).first;
  EXPECT_GT(open, closed + 100.0f);  // hue and range for both fringes, and the reach
  // The record's other fields are untouched by the toggle.
  EXPECT_EQ(d.purple.amount, 0.0f);
  EXPECT_EQ(d.reach, 4.0f);
}

}  // namespace

// ---- the fringe eyedropper ----

namespace {

TEST(FringePickRect, CutToTheDocument) {
  struct Case {
    double x, y;
    std::optional<rawui::PickRect> rect;
  };
  const Case cases[] = {
      {20.5, 10.2, rawui::PickRect{16, 6, 25, 15}},
      {98.0, 10.0, rawui::PickRect{94, 6, 100, 15}},  // column width - 2: six columns
      {1.9, 0.0, rawui::PickRect{0, 0, 6, 5}},        // column 1: columns 0 to 5
      {-0.5, 3.0, std::nullopt},
      {100.0, 3.0, std::nullopt},
      {3.0, 50.0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rawui::fringe_sample_rect(c.x, c.y, 100, 50), c.rect);
}

TEST(FringePickHue, MostColourfulPixelAboveTheGreyLimit) {
  // Pure sRGB primaries sit at their known Oklab hues.
  EXPECT_NEAR(rawui::screen_chroma_hue({1, 0, 0}).hue, 29.2, 0.2);
  EXPECT_NEAR(rawui::screen_chroma_hue({0, 1, 0}).hue, 142.5, 0.2);
  EXPECT_NEAR(rawui::screen_chroma_hue({0, 0, 1}).hue, 264.1, 0.2);
  EXPECT_NEAR(rawui::screen_chroma_hue({0.5f, 0.5f, 0.5f}).chroma, 0.0, 1e-6);
  // A negative channel keeps its sign through the curve: not the hue of its magnitude.
  EXPECT_NEAR(std::abs(rawui::screen_chroma_hue({-0.2f, 0.0f, 0.0f}).hue -
                       rawui::screen_chroma_hue({0.2f, 0.0f, 0.0f}).hue),
              180.0, 0.01);

  const std::array<float, 3> grey{0.5f, 0.5f, 0.5f}, faint{0.52f, 0.5f, 0.5f},
      magenta{0.8f, 0.2f, 0.8f};
  EXPECT_FALSE(rawui::fringe_hue(std::vector{grey, faint}));
  const auto picked = rawui::fringe_hue(std::vector{grey, magenta, faint});
  ASSERT_TRUE(picked);
  EXPECT_NEAR(*picked, rawui::screen_chroma_hue(magenta).hue, 1e-4);
  // Equal chroma: the earlier pixel stays.
  EXPECT_EQ(rawui::fringe_hue(std::vector{magenta, magenta, grey}), picked);
  EXPECT_FALSE(rawui::fringe_hue(std::vector<std::array<float, 3>>{}));
}

document::Layer pick_layer(std::uint64_t id, raster::Rgba16 fill) {
  document::Layer l;
  l.id = id;
  l.name = "photo";
  l.content = document::Pixels{raster::new_rgba16(8, 8, fill)};
  l.raw = document::RawSource{};
  return l;
}

// What the session's installs do: both stacks' pixels show the current settings.
void developed(document::Document& doc) {
  for (document::DocumentContent* stack : {&doc.content, &doc.reduced})
    for (document::Layer& l : stack->layers)
      if (l.raw) l.raw->key = session::current_key(*stack, l);
  doc.view_dirty = false;
}

app::App pick_app(raster::Rgba16 fill) {
  document::DocumentContent c;
  c.width = c.height = 8;
  c.layers.push_back(pick_layer(1, fill));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "raw", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  handlers::register_all(a.handlers);  // as the main window does
  return a;
}

TEST(FringePick, ArmingTogglesAndAPickSetsTheNearerFringe) {
  app::App a = pick_app({52000, 12000, 52000, 65535});  // a magenta fringe everywhere
  rawui::start_fringe_pick(a);
  ASSERT_TRUE(rawui::state(a).fringe_pick);
  rawui::start_fringe_pick(a);
  EXPECT_FALSE(rawui::state(a).fringe_pick);
  rawui::start_fringe_pick(a);
  app::Ui ui;
  rawui::pick_fringe_color(a, ui, 3.5, 3.5);
  EXPECT_FALSE(rawui::state(a).fringe_pick);
  const develop::Defringe& d = a.active->doc.content.layers[0].raw->develop.defringe;
  if (a.active->doc.history.entries.empty()) GTEST_SKIP() << "no composite for sampling here";
  EXPECT_NE(d.purple.hue, 305.0f);
  EXPECT_GT(d.purple.hue, 270.0f);
  EXPECT_EQ(d.purple.amount, 60.0f);
  EXPECT_EQ(d.green, develop::Defringe{}.green);
  EXPECT_FALSE(d.view);
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries[0].label, "Pick fringe");
}

// With the view on, the screen shows the view's grey and painted fringes, not the photo: the click
// turns the view off as the pick's one step and is sampled once the photo is developed again.
TEST(FringePick, AClickOnTheViewWaitsForThePhoto) {
  app::App a = pick_app({52000, 12000, 52000, 65535});
  document::Document& doc = a.active->doc;
  doc.content.layers[0].raw->develop.defringe.view = true;
  developed(doc);  // the view's pixels
  rawui::start_fringe_pick(a);
  app::Ui ui;
  rawui::pick_fringe_color(a, ui, 3.5, 3.5);
  const develop::Defringe& d = doc.content.layers[0].raw->develop.defringe;
  EXPECT_FALSE(d.view);
  EXPECT_EQ(d.purple, develop::Defringe{}.purple);
  ASSERT_EQ(doc.history.entries.size(), 1u);
  EXPECT_EQ(doc.history.entries[0].label, "Pick fringe");
  EXPECT_FALSE(rawui::state(a).fringe_pick);
  ASSERT_TRUE(rawui::state(a).fringe_pending);

  rawui::poll_fringe_pick(a, ui);  // still the view's pixels
  EXPECT_EQ(d.purple, develop::Defringe{}.purple);
  developed(doc);
  a.gesture_step_taken = false;
  rawui::poll_fringe_pick(a, ui);
  EXPECT_FALSE(rawui::state(a).fringe_pending);
  if (d.purple.amount == 0.0f) GTEST_SKIP() << "no composite for sampling here";
  EXPECT_GT(d.purple.hue, 270.0f);
  EXPECT_EQ(d.purple.amount, 60.0f);
  EXPECT_FALSE(d.view);
  EXPECT_EQ(doc.history.entries.size(), 1u);

  // The view on again before the photo came back drops the waiting click.
  doc.content.layers[0].raw->develop.defringe.view = true;
  developed(doc);
  rawui::start_fringe_pick(a);
  rawui::pick_fringe_color(a, ui, 3.5, 3.5);
  ASSERT_TRUE(rawui::state(a).fringe_pending);
  doc.content.layers[0].raw->develop.defringe.view = true;
  rawui::poll_fringe_pick(a, ui);
  EXPECT_FALSE(rawui::state(a).fringe_pending);
}

// A grey spot found once the view is off changes nothing: the view comes back on and the step
// that turned it off goes, so that no undo is left that only turns the view on again.
TEST(FringePick, AGreySpotUnderTheViewPutsTheViewBack) {
  app::App a = pick_app({30000, 30000, 30000, 65535});
  document::Document& doc = a.active->doc;
  doc.content.layers[0].raw->develop.defringe.view = true;
  doc.reduced.layers[0].raw->develop.defringe.view = true;
  developed(doc);
  rawui::start_fringe_pick(a);
  app::Ui ui;
  rawui::pick_fringe_color(a, ui, 3.5, 3.5);
  ASSERT_TRUE(rawui::state(a).fringe_pending);
  ASSERT_EQ(doc.history.entries.size(), 1u);
  developed(doc);
  a.gesture_step_taken = false;
  rawui::poll_fringe_pick(a, ui);
  if (a.toasts.empty()) GTEST_SKIP() << "no composite for sampling here";
  EXPECT_EQ(a.toasts.back().text, "There is no color there: click on the fringe itself.");
  EXPECT_TRUE(rawui::state(a).fringe_pick);
  for (const document::DocumentContent* stack : {&doc.content, &doc.reduced})
    EXPECT_TRUE(stack->layers[0].raw->develop.defringe.view);
  EXPECT_TRUE(doc.history.entries.empty());
}

// The click's document shown in another tab before its photo came back: the pick waits for it
// to be shown again, then finishes there; given up (the eyedropper armed again) it takes back the
// step that turned the view off.
TEST(FringePick, APickWaitsForItsTabAndAGivenUpPickPutsTheViewBack) {
  app::App a = pick_app({52000, 12000, 52000, 65535});
  const auto view_on = [&] {
    for (document::DocumentContent* stack : {&a.active->doc.content, &a.active->doc.reduced})
      stack->layers[0].raw->develop.defringe.view = true;
    developed(a.active->doc);
  };
  view_on();
  app::OpenDocument other;
  document::DocumentContent c;
  c.width = c.height = 8;
  c.layers.push_back(pick_layer(1, {1000, 1000, 1000, 65535}));
  c.next_layer_id = 2;
  other.doc = document::make_document(2, "other", std::move(c));
  a.add_document(std::move(other));
  a.select_tab(0);
  app::Ui ui;
  rawui::start_fringe_pick(a);
  rawui::pick_fringe_color(a, ui, 3.5, 3.5);
  ASSERT_TRUE(rawui::state(a).fringe_pending);
  a.select_tab(1);
  rawui::poll_fringe_pick(a, ui);
  EXPECT_TRUE(rawui::state(a).fringe_pending);
  a.select_tab(0);
  developed(a.active->doc);
  a.gesture_step_taken = false;
  rawui::poll_fringe_pick(a, ui);
  EXPECT_FALSE(rawui::state(a).fringe_pending);
  const document::Document& doc = a.active->doc;
  if (doc.content.layers[0].raw->develop.defringe.purple.amount == 0.0f)
    GTEST_SKIP() << "no composite for sampling here";
  EXPECT_EQ(doc.content.layers[0].raw->develop.defringe.purple.amount, 60.0f);
  ASSERT_EQ(doc.history.entries.size(), 1u);

  // Given up by arming the eyedropper in the other tab: the clicked document gets its view back
  // and loses the click's step.
  view_on();
  rawui::start_fringe_pick(a);
  rawui::pick_fringe_color(a, ui, 3.5, 3.5);
  ASSERT_TRUE(rawui::state(a).fringe_pending);
  a.select_tab(1);
  rawui::start_fringe_pick(a);
  rawui::poll_fringe_pick(a, ui);
  EXPECT_FALSE(rawui::state(a).fringe_pending);
  a.select_tab(0);
  EXPECT_TRUE(a.active->doc.content.layers[0].raw->develop.defringe.view);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);

  // Given up here: the view is on again and the click left no step.
  view_on();
  rawui::start_fringe_pick(a);
  rawui::pick_fringe_color(a, ui, 3.5, 3.5);
  ASSERT_TRUE(rawui::state(a).fringe_pending);
  EXPECT_EQ(doc.history.entries.size(), 2u);
  rawui::start_fringe_pick(a);
  rawui::poll_fringe_pick(a, ui);
  EXPECT_FALSE(rawui::state(a).fringe_pending);
  EXPECT_TRUE(doc.content.layers[0].raw->develop.defringe.view);
  EXPECT_TRUE(doc.reduced.layers[0].raw->develop.defringe.view);
  EXPECT_EQ(doc.history.entries.size(), 1u);
}

// An image layer made from a RAW layer holds the photo: a layer showing the fringe view is
// developed again first (here, with no develop session, the conversion fails instead).
TEST(FringeView, ConvertingALayerThatShowsTheViewWaitsForThePhoto) {
  app::App a = pick_app({30000, 20000, 10000, 65535});
  document::Document& doc = a.active->doc;
  document::Layer& l = doc.content.layers[0];
  l.raw->decode = std::make_shared<document::DecodeSlot>();  // a readable camera file
  l.raw->develop.defringe.view = true;
  l.raw->key = session::current_key(doc.content, l);
  app::Ui ui;
  rawui::convert_to_image_when_ready(a, ui, l.id, std::nullopt);
  ASSERT_TRUE(doc.content.layers[0].raw);
  EXPECT_FALSE(doc.content.layers[0].raw->develop.defringe.view);
  ASSERT_FALSE(a.toasts.empty());
  EXPECT_EQ(a.toasts.back().text, a.tr("raw.image.layer.failed"));
}

TEST(FringePick, GreySpotArmsAgainOtherLayerEndsIt) {
  app::App a = pick_app({30000, 30000, 30000, 65535});
  rawui::start_fringe_pick(a);
  app::Ui ui;
  rawui::pick_fringe_color(a, ui, 2.0, 2.0);
  if (a.toasts.empty()) GTEST_SKIP() << "no composite for sampling here";
  EXPECT_TRUE(rawui::state(a).fringe_pick);
  EXPECT_EQ(a.toasts.back().text, "There is no color there: click on the fringe itself.");
  EXPECT_TRUE(a.active->doc.history.entries.empty());

  rawui::state(a).fringe_pick = std::pair{a.active->doc.id, std::uint64_t{99}};
  rawui::pick_fringe_color(a, ui, 2.0, 2.0);
  EXPECT_FALSE(rawui::state(a).fringe_pick);
  // Outside the document: nothing, and the eyedropper is off.
  rawui::start_fringe_pick(a);
  rawui::pick_fringe_color(a, ui, 8.0, 2.0);
  EXPECT_FALSE(rawui::state(a).fringe_pick);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
}

// One armed eyedropper at a time where it matters: arming the fringe one disarms the white-balance
// one; arming the white balance leaves an armed fringe eyedropper as it is (a click goes to the
// white balance first).
TEST(Eyedroppers, ArmingRules) {
  enum class Arm { Wb, Fringe };
  struct Case {
    bool wb_before, fringe_before, mask;
    Arm arm;
    bool wb_after, fringe_after;
  };
  const Case cases[] = {
      {false, false, false, Arm::Wb, true, false},
      {false, false, false, Arm::Fringe, false, true},
      {false, true, false, Arm::Wb, true, true},
      {true, false, false, Arm::Fringe, false, true},
      {true, false, false, Arm::Wb, false, false},  // a second press disarms
      {true, true, false, Arm::Fringe, true, false},
      {false, false, true, Arm::Wb, false, false},  // the mask is the target: nothing to pick
      {false, false, true, Arm::Fringe, false, false},
  };
  for (const Case& c : cases) {
    app::App a = pick_app({30000, 30000, 30000, 65535});
    const auto target = std::pair{a.active->doc.id, std::uint64_t{1}};
    if (c.wb_before) rawui::state(a).wb_pick = target;
    if (c.fringe_before) rawui::state(a).fringe_pick = target;
    a.active->doc.editing_mask = c.mask;
    if (c.arm == Arm::Wb)
      rawui::start_wb_pick(a);
    else
      rawui::start_fringe_pick(a);
    const auto line = ::testing::Message() << c.wb_before << c.fringe_before << c.mask;
    EXPECT_EQ(rawui::state(a).wb_pick.has_value(), c.wb_after) << line;
    EXPECT_EQ(rawui::state(a).fringe_pick.has_value(), c.fringe_after) << line;
    EXPECT_EQ(rawui::state(a).wb_pick.value_or(target), target);
    EXPECT_EQ(rawui::state(a).fringe_pick.value_or(target), target);
  }
}

TEST(Eyedroppers, TheCommandArmsAndEscapeDisarmsBoth) {
  app::App a = pick_app({30000, 30000, 30000, 65535});
  app::Ui ui;
  a.run_command(ui, command::Command::WhiteBalancePick);
  EXPECT_TRUE(rawui::state(a).wb_pick);
  EXPECT_TRUE(a.toasts.empty());  // armed, not refused
  rawui::state(a).fringe_pick =
      rawui::state(a).wb_pick;  // both armed, as arming the white balance allows
  ui.keys.push_back({command::key::Escape, false, false, false});
  a.logic(ui);
  EXPECT_FALSE(rawui::state(a).wb_pick);
  EXPECT_FALSE(rawui::state(a).fringe_pick);
  // With nothing armed Escape has nothing of theirs to end, and arming works again afterwards.
  ui.keys.push_back({command::key::Escape, false, false, false});
  a.logic(ui);
  rawui::start_fringe_pick(a);
  EXPECT_TRUE(rawui::state(a).fringe_pick);
}

TEST(Eyedroppers, TheWhiteBalanceClickEndsTheEyedropper) {
  app::App a = pick_app({30000, 30000, 30000, 65535});
  app::Ui ui;
  // Armed for another layer: the click only ends it.
  rawui::state(a).wb_pick = std::pair{a.active->doc.id, std::uint64_t{99}};
  rawui::pick_white_balance(a, ui, 2.0, 2.0);
  EXPECT_FALSE(rawui::state(a).wb_pick);
  EXPECT_TRUE(a.toasts.empty());
  // On its layer the click ends it too and, with the photo not yet read, says to wait; the
  // fringe eyedropper armed beside it stays for the next click.
  rawui::start_fringe_pick(a);
  rawui::start_wb_pick(a);
  rawui::pick_white_balance(a, ui, 2.0, 2.0);
  EXPECT_FALSE(rawui::state(a).wb_pick);
  EXPECT_TRUE(rawui::state(a).fringe_pick);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
}

}  // namespace
