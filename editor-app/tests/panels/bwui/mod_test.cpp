// The black-and-white panel's rules: types, the grade slider, density reset, toners, split grade,
// the orthochromatic filter and the value texts.
#include "panels/bwui/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/state.hpp"
#include "bw/curve.hpp"
#include "document/mod.hpp"
#include "headless_ui.hpp"
#include "panels/bwui/maps.hpp"

namespace {

const std::string MINUS = "\u2212";

TEST(BwPanel, ChoosingATypeReplacesTheRecordAndTheLegacyLook) {
  develop::Develop d;
  d.look = develop::Look::Monochrome;  // the monochrome of earlier versions
  bwui::choose_kind(d, bw::BwKind::Classic);
  ASSERT_TRUE(d.bw);
  EXPECT_EQ(d.look, develop::Look::Standard);
  EXPECT_EQ(d.bw->filter, bw::BwFilter::Yellow);
  EXPECT_EQ(d.bw->filter_strength, 100.0f);
  for (float m : d.bw->mix) EXPECT_EQ(m, 0.0f);
  // Free points, grade, split, zones, toner and paper tone all go with a new choice, also of the
  // same type.
  d.bw->points.push_back({40.0f, 20.0f});
  d.bw->grade = 4.0f;
  d.bw->split = std::pair{0.5f, -0.5f};
  d.bw->zones[3] = 0.4f;
  d.bw->toner = bw::Toner::Gold;
  d.bw->paper_tone = 30.0f;
  bwui::choose_kind(d, bw::BwKind::Classic);
  EXPECT_EQ(*d.bw, bw::kind_settings(bw::BwKind::Classic));
  d.look = develop::Look::Vivid;
  bwui::choose_kind(d, bw::BwKind::Sky);
  EXPECT_EQ(d.look, develop::Look::Vivid);
}

TEST(BwPanel, GradeFollowsTheTypeUntilMoved) {
  bw::Bw b = bw::kind_settings(bw::BwKind::Classic);
  EXPECT_NEAR(bwui::shown_grade(b), 2.24f, 0.005f);
  EXPECT_EQ(bwui::fmt_paper_grade(bwui::shown_grade(b)), "2.2");
  bwui::store_grade(b, 3.0f);
  ASSERT_TRUE(b.grade);
  EXPECT_EQ(*b.grade, 3.0f);
  bwui::store_grade(b, bw::kind_grade(bw::BwKind::Classic) + 0.00005f);
  EXPECT_FALSE(b.grade);
  EXPECT_EQ(bwui::fmt_paper_grade(-1.0f), "00");
  EXPECT_EQ(bwui::fmt_paper_grade(-0.95f), "00");
  EXPECT_EQ(bwui::fmt_paper_grade(-0.5f), MINUS + "0.5");
}

TEST(BwPanel, DensityResetAndOrthoRed) {
  bw::Bw b = bw::kind_settings(bw::BwKind::Rich);
  EXPECT_EQ(bwui::density_reset(b), 50.0f);
  b.filter = bw::BwFilter::Green;
  EXPECT_EQ(bwui::density_reset(b), 100.0f);
  b.emulsion = bw::Emulsion::Ortho;
  b.filter = bw::BwFilter::Red;
  bwui::drop_ortho_red(b);
  EXPECT_EQ(b.filter, bw::BwFilter::None);
  b.emulsion = bw::Emulsion::Pan;
  b.filter = bw::BwFilter::Red;
  bwui::drop_ortho_red(b);
  EXPECT_EQ(b.filter, bw::BwFilter::Red);
}

TEST(BwPanel, TonerProgressAndSplit) {
  bw::Bw b;
  b.toning_reach = 70.0f;
  struct Case {
    std::uint8_t value;
    float reach;
  };
  // Sepia gives 100, every other choice 50; choosing the current toner keeps the user's value.
  for (const Case c : {Case{1, 100}, Case{2, 50}, Case{4, 50}, Case{3, 50}, Case{0, 50}}) {
    b.toning_reach = 70.0f;
    bwui::choose_toner(b, c.value);
    EXPECT_EQ(bwui::toner_value(b), c.value);
    EXPECT_EQ(b.toning_reach, c.reach) << int(c.value);
  }
  b.toner = bw::Toner::Selenium;
  b.toning_reach = 70.0f;
  bwui::choose_toner(b, 2);
  EXPECT_EQ(b.toning_reach, 70.0f);
  b.split = std::pair{1.0f, -1.0f};
  bwui::set_split(b, false);
  EXPECT_FALSE(b.split);
  bwui::set_split(b, true);
  EXPECT_EQ(b.split, (std::pair{0.0f, 0.0f}));
}

TEST(BwPanel, ResponseNames) {
  EXPECT_EQ(bwui::emulsion_name(text::Lang::En, bw::Emulsion::Pan), "Panchromatic");
  EXPECT_EQ(bwui::emulsion_name(text::Lang::Es, bw::Emulsion::TriX400), "Kodak Tri-X 400");
  EXPECT_EQ(bwui::toner_name(4), "sepia_selenium");
  EXPECT_EQ(bwui::kind_name(bw::BwKind::HighKey), "high_key");
}

// The mixer curve's plot used below: one pixel per degree, amount 100 lies 40 px above mid.
constexpr bwui::CurvePlot PLOT{0.0f, 360.0f, 0.0f, 94.0f};
using Owner = bwui::MixOwner;
constexpr auto BAND = bw::MixKind::Band;
constexpr auto FREE = bw::MixKind::Point;

float y_at(float amount) {
  return PLOT.mid() - amount / 100.0f * PLOT.scale();
}

TEST(BwCurve, MappingAndNearestPoint) {
  EXPECT_FLOAT_EQ(bwui::hue_at_x(PLOT, 400.0f), 359.9f);  // never 360
  EXPECT_FLOAT_EQ(bwui::hue_at_x(PLOT, -5.0f), 0.0f);
  EXPECT_EQ(bwui::amount_at_y(PLOT, y_at(37.4f)), 37.0f);
  EXPECT_EQ(bwui::amount_at_y(PLOT, -100.0f), 100.0f);
  EXPECT_TRUE(bwui::within_degree(359.6f, 0.3f));
  EXPECT_FALSE(bwui::within_degree(10.0f, 11.0f));
  bw::Bw b = bw::kind_settings(bw::BwKind::Classic);
  b.points.push_back({180.0f, 20.0f});
  // Within 9 px only; the free point at 180 is found, the red band at 29.
  EXPECT_EQ(bwui::nearest_mix_point(PLOT, b, 181.0f, y_at(20.0f) + 2.0f), (Owner{FREE, 0}));
  EXPECT_EQ(bwui::nearest_mix_point(PLOT, b, 29.0f, y_at(b.mix[0]) - 8.0f), (Owner{BAND, 0}));
  EXPECT_FALSE(bwui::nearest_mix_point(PLOT, b, 29.0f, y_at(b.mix[0]) - 9.5f));
}

TEST(BwCurve, AddingResettingAndDragging) {
  const bw::Bw type = bw::kind_settings(bw::BwKind::Portrait);
  bw::Bw b = type;
  // Within a degree of the red band nothing is added; elsewhere a point is.
  EXPECT_FALSE(bwui::add_free_point(b, 29.5f, 50.0f));
  EXPECT_TRUE(bwui::add_free_point(b, 180.0f, -30.0f));
  // A double click gives a family the type's value back and removes a free point.
  b.mix[0] = 40.0f;
  bwui::reset_mix_point(b, type, {BAND, 0});
  EXPECT_EQ(b.mix[0], type.mix[0]);
  EXPECT_EQ(type.mix[0], 15.0f);
  bwui::reset_mix_point(b, type, {FREE, 0});
  EXPECT_TRUE(b.points.empty());
  // Sixteen free points at most.
  for (int i = 0; i < 20; ++i) bwui::add_free_point(b, 150.0f + 2.0f * static_cast<float>(i), 0);
  EXPECT_EQ(b.points.size(), bwui::MAX_FREE_POINTS);

  // A band dragged sideways changes only its amount.
  bw::Bw d = type;
  ASSERT_TRUE(bwui::drag_mix_point(d, PLOT, {BAND, 0}, 200.0f, y_at(-60.0f)));
  EXPECT_EQ(d.mix[0], -60.0f);
  // A free point snaps its hue to tenths, keeps its hue next to another point, follows in amount.
  d.points = {{180.0f, 0.0f}, {200.0f, 0.0f}};
  ASSERT_TRUE(bwui::drag_mix_point(d, PLOT, {FREE, 0}, 170.04f, y_at(10.0f)));
  EXPECT_FLOAT_EQ(d.points[0][0], 170.0f);
  ASSERT_TRUE(bwui::drag_mix_point(d, PLOT, {FREE, 0}, 200.3f, y_at(25.0f)));
  EXPECT_FLOAT_EQ(d.points[0][0], 170.0f);
  EXPECT_EQ(d.points[0][1], 25.0f);
  // Pulled more than 24 px out of the plot it goes at once; a vanished point ends the drag.
  EXPECT_FALSE(bwui::drag_mix_point(d, PLOT, {FREE, 0}, 170.0f, PLOT.bottom + 25.0f));
  EXPECT_EQ(d.points.size(), 1u);
  EXPECT_FALSE(bwui::drag_mix_point(d, PLOT, {FREE, 5}, 170.0f, y_at(0)));
}

TEST(BwCurve, AClickAddsOnTheCurveADragAtThePressHeight) {
  bw::Bw flat = bw::kind_settings(bw::BwKind::Classic);
  flat.mix.fill(0.0f);
  struct Case {
    const char* name;
    bool click;  // else the start of a drag
    float x, y;
    std::optional<std::array<float, 2>> added;
  };
  const Case cases[] = {
      // A click takes the curve's value, whatever its height; even just outside the plot.
      {"click high on a flat curve", true, 180.0f, y_at(70.0f), std::array{180.0f, 0.0f}},
      {"click low on a flat curve", true, 180.0f, y_at(-90.0f), std::array{180.0f, 0.0f}},
      {"click below the plot", true, 180.0f, PLOT.bottom + 8.0f, std::array{180.0f, 0.0f}},
      {"click on the red band's hue", true, 29.5f, y_at(80.0f), std::nullopt},
      {"click on a point", true, 29.0f, y_at(0.0f) + 3.0f, std::nullopt},
      // A drag starts its point at the press height, inside the plot grown by 4 px only.
      {"drag high", false, 180.0f, y_at(70.0f), std::array{180.0f, 70.0f}},
      {"drag just inside the grown plot", false, 180.0f, PLOT.bottom + 3.5f,
       std::array{180.0f, -100.0f}},
      {"drag beyond the grown plot", false, 180.0f, PLOT.bottom + 5.0f, std::nullopt},
      {"drag on a point", false, 29.0f, y_at(0.0f) - 2.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    bw::Bw b = flat;
    const bool added = c.click ? bwui::click_add_point(PLOT, b, c.x, c.y)
                               : bwui::press_add_point(PLOT, b, c.x, c.y);
    ASSERT_EQ(added, c.added.has_value()) << c.name;
    ASSERT_EQ(b.points.size(), c.added ? 1u : 0u) << c.name;
    if (c.added) {
      EXPECT_EQ(b.points[0], *c.added) << c.name;
    }
  }
  // On a bent curve the click takes the rounded value there.
  bw::Bw bent = flat;
  bent.mix[4] = 33.3f;  // aquas at 195
  ASSERT_TRUE(bwui::click_add_point(PLOT, bent, 185.5f, y_at(-80.0f)));
  EXPECT_EQ(bent.points[0][1], std::round(bw::mix_curve_value(bent, 185.5f)));
  EXPECT_GT(bent.points[0][1], 10.0f);
  // Sixteen free points: no more by a click either.
  bw::Bw full = flat;
  for (int i = 0; i < 16; ++i) full.points.push_back({150.0f + 2.0f * static_cast<float>(i), 0});
  EXPECT_FALSE(bwui::click_add_point(PLOT, full, 250.0f, y_at(50.0f)));
}

// The curve as a person uses it, frame by frame: a click on a band's disc leaves the band where
// it is and adds nothing; a drag from the same press moves it with the pointer.
TEST(BwCurve, AClickOnAPointLeavesItADragMovesIt) {
  const testenv::HeadlessUi ui;
  const bw::Bw type = bw::kind_settings(bw::BwKind::Classic);
  bw::Bw b = type;
  ImVec2 origin;
  float width = 0;
  const auto frame = [&](ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("curve", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar);
    origin = ImGui::GetCursorScreenPos();
    width = std::max(ImGui::GetContentRegionAvail().x - 8.0f, 120.0f);
    bwui::mixer_curve(text::Lang::En, b, type, std::nullopt);
    ImGui::End();
    ImGui::Render();
  };
  frame(ImVec2(-100, -100), false);
  frame(ImVec2(-100, -100), false);
  const float mid = (origin.y + origin.y + 104.0f - 10.0f) / 2.0f;
  const ImVec2 press(origin.x + width * 29.0f / 360.0f, mid - 6.0f);  // within 9 px of red
  ASSERT_EQ(b.mix[0], 0.0f);
  for (const bool down : {false, true, true, false, false}) frame(press, down);
  EXPECT_EQ(b.mix[0], 0.0f);
  EXPECT_TRUE(b.points.empty());
  // Pressed at the same spot later (not a double click) and dragged 20 px up: red follows.
  for (int i = 0; i < 30; ++i) frame(press, false);
  frame(press, true);
  for (int i = 1; i <= 4; ++i) frame(ImVec2(press.x, press.y - 5.0f * static_cast<float>(i)), true);
  frame(ImVec2(press.x, press.y - 20.0f), false);
  EXPECT_GT(b.mix[0], 30.0f);
  EXPECT_TRUE(b.points.empty());
}

TEST(BwCurve, ReadOut) {
  bw::Bw b = bw::kind_settings(bw::BwKind::Classic);
  for (float& m : b.mix) m = 0.0f;
  EXPECT_EQ(bwui::curve_readout(text::Lang::En, b, std::nullopt, 180.0f), "180°  +0");
  b.mix[0] = -12.0f;
  EXPECT_EQ(bwui::curve_readout(text::Lang::En, b, Owner{BAND, 0}, 0.0f), "Reds  " + MINUS + "12");
  b.points.push_back({95.6f, 7.0f});
  EXPECT_EQ(bwui::curve_readout(text::Lang::En, b, Owner{FREE, 0}, 0.0f), "96°  +7");
}

TEST(BwZones, TonesDragsAndReadOut) {
  // Middle grey: L* 50 is sRGB 119; black and paper white at the ends.
  EXPECT_EQ(bwui::zone_gray(50.0f), 119);
  EXPECT_EQ(bwui::zone_gray(0.0f), 0);
  EXPECT_EQ(bwui::zone_gray(100.0f), 255);
  bw::Bw b = bw::kind_settings(bw::BwKind::Classic);
  b.zones.fill(0.0f);
  // Zone V dragged 60 px up stops short of zone VI; 1 px is 0.02 after rounding.
  EXPECT_FLOAT_EQ(bwui::zone_drag_offset(b, 5, 0.0f, 100.0f, 40.0f), 0.9f);
  EXPECT_FLOAT_EQ(bwui::zone_drag_offset(b, 5, 0.0f, 100.0f, 99.0f), 0.02f);
  // Zone 0 not below its start, zone X not above it.
  EXPECT_FLOAT_EQ(bwui::zone_drag_offset(b, 0, 0.0f, 100.0f, 160.0f), 0.0f);
  EXPECT_FLOAT_EQ(bwui::zone_drag_offset(b, 10, 0.0f, 100.0f, 40.0f), 0.0f);
  b.zones[5] = 0.3f;
  EXPECT_EQ(bwui::zone_readout(text::Lang::En, b, 5), "Zone V  L* 50 \u2192 53");
}

TEST(BwCanvas, LightnessAndZones) {
  // Both branches of L* meet at the threshold.
  EXPECT_NEAR(bwui::lstar_of(0.008856452f), 8.0f, 0.01f);
  EXPECT_NEAR(bwui::lstar_of(0.0088565f), 8.0f, 0.01f);
  EXPECT_NEAR(bwui::lstar_of(0.18f), 49.5f, 0.1f);
  for (const auto& [l, z] : {std::pair{0.0f, 0u}, std::pair{4.9f, 0u}, std::pair{5.0f, 1u},
                             std::pair{49.5f, 5u}, std::pair{100.0f, 10u}, std::pair{130.0f, 10u}})
    EXPECT_EQ(bwui::zone_of(l), z) << l;

  // A raster at half the document's size in sRGB: left half black, right half mid grey.
  raster::Rgba16Raster r = raster::new_rgba16(20, 10, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < 10; ++y)
    for (std::uint64_t x = 10; x < 20; ++x)
      r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {30000, 30000, 30000,
                                                                                65535};
  const auto grey = bwui::lightness_at(r, 40, 0, 0, 30.0f, 10.0f);
  ASSERT_TRUE(grey);
  // sRGB 30000 / 65535 decodes to about 0.176: L* about 49.
  EXPECT_NEAR(*grey, 49.0f, 1.0f);
  EXPECT_NEAR(*bwui::lightness_at(r, 40, 0, 0, 2.0f, 2.0f), 0.0f, 1e-4f);
  // The last column is inside, one further is not; NaN reads as 0.
  EXPECT_TRUE(bwui::lightness_at(r, 40, 0, 0, 39.9f, 19.9f));
  EXPECT_FALSE(bwui::lightness_at(r, 40, 0, 0, 40.0f, 5.0f));
  EXPECT_FALSE(bwui::lightness_at(r, 40, 0, 0, -0.5f, 5.0f));
  EXPECT_TRUE(bwui::lightness_at(r, 40, 0, 0, std::nanf(""), 5.0f));
}

// The meter and the zone map read each colour mode's stored encoding: a Gray document keeps
// Y^(1/2.2) in its channels and a Lab one L / 100 in the first, whatever the working space's
// transfer (ProPhoto's 1.8 here). Read as RGB, the Gray grey of L* 50 gave about 56 and the Lab
// one about 60.
TEST(BwCanvas, LightnessReadsTheColourModesEncoding) {
  const float y50 = std::pow((50.0f + 16.0f) / 116.0f, 3.0f);
  struct Case {
    const char* name;
    std::uint8_t mode;
    raster::Rgba16 pixel;
  };
  const auto code = [](float v) { return static_cast<std::uint16_t>(std::lround(v * 65535.0f)); };
  const std::uint16_t g = code(std::pow(y50, 1.0f / 2.2f));
  const std::uint16_t zero = code(128.0f / 255.0f);
  const std::uint16_t p = code(std::pow(y50, 1.0f / 1.8f));
  const Case cases[] = {
      {"rgb", document::MODE_RGB, {p, p, p, 65535}},
      {"gray", document::MODE_GRAY, {g, g, g, 65535}},
      {"lab", document::MODE_LAB, {code(0.5f), zero, zero, 65535}},
      // Lab's a and b do not move the lightness.
      {"lab colour", document::MODE_LAB, {code(0.5f), code(0.9f), code(0.1f), 65535}},
  };
  for (const Case& c : cases) {
    const raster::Rgba16Raster r = raster::new_rgba16(8, 8, c.pixel);
    const auto l = bwui::lightness_at(r, 8, 2, c.mode, 4.0f, 4.0f);
    ASSERT_TRUE(l) << c.name;
    EXPECT_NEAR(*l, 50.0f, 0.05f) << c.name;
    // The zone map's plane of the same raster.
    bwui::ZoneCache cache;
    ASSERT_TRUE(bwui::update_plane(cache, r, 2, c.mode)) << c.name;
    EXPECT_NEAR(cache.plane[0], 50.0f, 0.05f) << c.name;
    // Another mode is another plane.
    EXPECT_TRUE(bwui::update_plane(cache, r, 2, c.mode == 0 ? 1 : 0)) << c.name;
  }
}

TEST(BwCanvas, HueUnderThePointer) {
  // A 4 x 2 sample of a photo 8 x 4: saturated red on the left, grey on the right.
  std::vector<std::array<float, 3>> px;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      px.push_back(x < 2 ? std::array{0.6f, 0.05f, 0.05f} : std::array{0.3f, 0.3f, 0.3f});
  const bwui::HueSample s{4, 2, px, 8, 4};
  const auto red = bwui::hue_at(s, 0.5, 0.5);
  ASSERT_TRUE(red);
  EXPECT_GT(red->first, 0.1f);
  EXPECT_TRUE(red->second < 60.0f || red->second > 340.0f) << red->second;
  const auto grey = bwui::hue_at(s, 7.9, 3.9);
  ASSERT_TRUE(grey);
  EXPECT_LT(grey->first, 0.01f);
  EXPECT_FALSE(bwui::hue_at(s, 8.0, 1.0));
  EXPECT_FALSE(bwui::hue_at(s, -0.1, 1.0));
}

TEST(BwCanvas, ReportsAreCurrentForTwoFrames) {
  app::App app;
  EXPECT_FALSE(bwui::canvas_hue(app, 10));
  bwui::state(app).canvas_hue = {true, 142.0f, 10};
  bwui::state(app).canvas_zone = {true, 7, 10};
  for (std::uint64_t f : {10u, 11u, 12u}) {
    EXPECT_EQ(bwui::canvas_hue(app, f), 142.0f);
    EXPECT_EQ(bwui::canvas_zone(app, f), 7u);
  }
  EXPECT_FALSE(bwui::canvas_hue(app, 13));
  EXPECT_FALSE(bwui::canvas_zone(app, 13));
}

TEST(BwCanvas, TheZonePickReadsTheActiveLayer) {
  app::App app;
  document::DocumentContent c;
  c.width = 20;
  c.height = 10;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(20, 10, {65535, 65535, 65535, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app.add_document(std::move(od));
  bwui::canvas_pointer(app, std::array{5.0f, 5.0f}, nullptr, 3);
  EXPECT_FALSE(bwui::state(app).canvas_zone.valid);  // not in the zone pick mode
  bwui::state(app).pick_zones = true;
  bwui::canvas_pointer(app, std::array{5.0f, 5.0f}, nullptr, 3);
  EXPECT_TRUE(bwui::state(app).canvas_zone.valid);
  EXPECT_EQ(bwui::state(app).canvas_zone.zone, 10u);
  EXPECT_EQ(bwui::state(app).canvas_zone.frame, 3u);
}

}  // namespace
