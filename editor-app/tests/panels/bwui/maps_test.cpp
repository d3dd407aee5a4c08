// The black-and-white maps and drags on the photo: the per-pixel rules, the drag reducers with
// their history steps, the pick switches and the hash-keyed rebuilding of the maps.
#include "panels/bwui/maps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "bw/curve.hpp"

namespace {

TEST(BwMaps, ReachWeight) {
  struct Case {
    float reach, chroma, weight;
  };
  const Case cases[] = {
      {0, 0, 0},         {0, 0.065f, 0.5f},     {0, 0.13f, 1},         {0, 0.5f, 1},
      {100, 0.0325f, 1}, {100, 0.01f, 0.2258f}, {-100, 0.2f, 0.2667f}, {-100, 0.14f, 0},
      {-100, 0, 0},      {100, 0, 0},           {250, 0.0325f, 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(bw::reach_weight(c.reach, c.chroma), c.weight, 0.005f)
        << c.reach << " " << c.chroma;
}

TEST(BwMaps, Premultiply) {
  struct Case {
    std::uint8_t c, a, out;
  };
  for (const Case& c : {Case{255, 255, 255}, Case{255, 128, 128}, Case{100, 0, 0},
                        Case{200, 120, 94}, Case{0, 200, 0}})
    EXPECT_EQ(bwui::premultiply(c.c, c.a), c.out) << int(c.c) << " " << int(c.a);
}

TEST(BwMaps, FamilyOfEachHueBin) {
  const auto t = bwui::family_tables(bw::Bw{}, std::nullopt);
  EXPECT_FALSE(t.highlight);
  struct Case {
    float hue;
    std::uint8_t family;
  };
  // 43 lies halfway between red (29) and orange (57), 359.5 between magenta and red: the
  // earlier band wins.
  for (const Case& c : {Case{0, 0}, Case{29, 0}, Case{43, 0}, Case{43.5f, 1}, Case{350, 7},
                        Case{200, 4}, Case{359.5f, 0}, Case{180, 4}})
    EXPECT_EQ(t.family[static_cast<std::size_t>(c.hue * 2)], c.family) << c.hue;
  EXPECT_EQ(t.palette[5], ui::hue_color(262.0f));
}

TEST(BwMaps, ControlShareFollowsTheCurve) {
  bw::Bw b;
  const auto t = bwui::family_tables(b, bwui::MixOwner{bw::MixKind::Band, 3});
  ASSERT_TRUE(t.highlight);
  EXPECT_EQ(t.highlight->color, ui::hue_color(142.0f));
  EXPECT_NEAR(t.highlight->share[284], 1.0f, 1e-5f);  // the band's own hue
  EXPECT_NEAR(t.highlight->share[247], 0.5f, 0.01f);  // halfway to yellow
  EXPECT_EQ(t.highlight->share[100], 0.0f);           // beyond its neighbours
  // Each hue's shares of all the points add up to one.
  const auto pts = bw::mix_points(b);
  for (float h : {0.0f, 77.0f, 300.0f}) {
    float sum = 0;
    for (const auto& p : pts) sum += bw::mix_share(pts, p.kind, p.index, h);
    EXPECT_NEAR(sum, 1.0f, 1e-5f) << h;
  }
}

// A 3 x 1 hue image over a photo of the same size: grey, full red, full green.
struct FamiliesFixture {
  std::vector<std::array<float, 2>> hue{{0.0f, 0.0f}, {0.5f, 29.0f}, {0.5f, 142.0f}};
  bwui::FamilyTables tables;
  bwui::FamiliesInput in;
  explicit FamiliesFixture(std::optional<bwui::MixOwner> control)
      : tables(bwui::family_tables(bw::Bw{}, control)) {
    in.width = 3;
    in.scale = 1.0;
    in.to_source = [](double x, double y) -> std::optional<std::array<double, 2>> {
      if (x > 2.0) return std::nullopt;  // the last pixel has no raw mapping
      return std::array{x, y};
    };
    in.hue = hue;
    in.hue_width = 3;
    in.hue_height = 1;
    in.source_width = 3;
    in.source_height = 1;
    in.tables = &tables;
  }
};

TEST(BwMaps, FamiliesPixel) {
  using Px = std::array<std::uint8_t, 4>;
  const ui::Color red = ui::hue_color(29.0f);
  const auto pm = [](ui::Color c, std::uint8_t a) {
    return Px{bwui::premultiply(c[0], a), bwui::premultiply(c[1], a), bwui::premultiply(c[2], a),
              a};
  };
  FamiliesFixture plain(std::nullopt);
  EXPECT_EQ(bwui::families_pixel(0, plain.in), (Px{0, 0, 0, 0}));  // greys never move
  EXPECT_EQ(bwui::families_pixel(1, plain.in), pm(red, 235));
  EXPECT_EQ(bwui::families_pixel(2, plain.in), (Px{0, 0, 0, 0}));  // no raw mapping
  FamiliesFixture hovered(bwui::MixOwner{bw::MixKind::Band, 0});
  EXPECT_EQ(bwui::families_pixel(0, hovered.in), (Px{0, 0, 0, 120}));  // veiled black
  EXPECT_EQ(bwui::families_pixel(1, hovered.in), pm(red, 235));
  // Half reach weight: the colour scaled by the weight, alpha between.
  hovered.hue[1][0] = 0.065f;
  const Px half = bwui::families_pixel(1, hovered.in);
  EXPECT_EQ(half[3], 178);  // round(115 * 0.5 + 120)
  EXPECT_EQ(half[0], bwui::premultiply(static_cast<std::uint8_t>(std::round(red[0] * 0.5f)), 178));
}

TEST(BwMaps, FamiliesOverlaySize) {
  const auto s = bwui::families_size(6000, 4000);
  EXPECT_EQ(s.width, 768u);
  EXPECT_EQ(s.height, 512u);
  const auto small = bwui::families_size(100, 0);
  EXPECT_EQ(small.width, 100u);
  EXPECT_EQ(small.height, 1u);
}

TEST(BwMaps, Lightness) {
  EXPECT_NEAR(bwui::lstar_of(0.008856452f), 8.0f, 0.01f);
  EXPECT_NEAR(bwui::lstar_of(0.0088565f), 8.0f, 0.01f);
  EXPECT_NEAR(bwui::lstar_of(1.0f), 100.0f, 1e-4f);
}

TEST(BwMaps, BoxLuminanceCoversWholePixels) {
  // 5 x 2: white columns 0..1, black the rest; a 2 x 1 plane.
  raster::Rgba16Raster r = raster::new_rgba16(5, 2, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < 2; ++y)
    for (std::uint64_t x = 0; x < 2; ++x)
      r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {65535, 65535, 65535,
                                                                                0};
  bwui::BoxSource src;
  src.width = 2;
  src.height = 1;
  src.raster = &r;
  src.table = bwui::linear_table(0);
  // Cell 0 covers columns 0..1 (floor 2.5 = 2), cell 1 columns 2..4.
  EXPECT_NEAR(bwui::box_luminance(0, src), 100.0f, 0.01f);
  EXPECT_NEAR(bwui::box_luminance(1, src), 0.0f, 1e-4f);
  // More cells than pixels: each still covers one pixel.
  src.width = 8;
  EXPECT_NEAR(bwui::box_luminance(7, src), 0.0f, 1e-4f);
  EXPECT_NEAR(bwui::box_luminance(0, src), 100.0f, 0.01f);
}

TEST(BwMaps, BoxAverage) {
  const std::vector<float> plane{0, 10, 20, 30, 40, 50, 60, 70};
  bwui::PlaneView v;
  v.plane = plane;
  v.plane_width = 8;
  v.plane_height = 1;
  struct Case {
    double ox, sx;
    std::size_t n;
    float out;
  };
  const Case cases[] = {
      {1.2, 2.5, 0, 20.0f},   // columns 1, 2, 3 each counted once
      {0.0, 1.0, 7, 70.0f},   // one to one
      {0.0, 8.0, 0, 35.0f},   // the whole row
      {7.5, 0.25, 0, 70.0f},  // magnified at the last column: it repeats
      {0.0, 0.5, 0, 0.0f},    // magnified at the first: clamped to it
      {0.0, 0.5, 2, 7.5f},    // between columns 0 and 1
  };
  for (const Case& c : cases) {
    v.ox = c.ox;
    v.sx = c.sx;
    v.sy = std::max(c.sx, 1.0);
    if (c.sx < 1.0) v.sy = c.sx;
    v.width = 8;
    EXPECT_NEAR(bwui::box_average(c.n, v), c.out, 1e-4f) << c.ox << " " << c.sx << " " << c.n;
  }
}

TEST(BwMaps, ZoneColours) {
  const auto greys = bwui::zone_greys();
  EXPECT_EQ(greys[0], (ui::Color{0, 0, 0, 255}));
  EXPECT_EQ(greys[10], (ui::Color{255, 255, 255, 255}));
  EXPECT_EQ(greys[5][0], 119);
  const std::vector<float> l{4.9f, 55.0f, 100.0f};
  const auto rgba = bwui::zone_colors(l, 6);
  EXPECT_EQ(rgba[0], greys[0][0]);
  EXPECT_EQ(rgba[4], ui::ACCENT[0]);  // 55 rounds to zone VI
  EXPECT_EQ(rgba[5], ui::ACCENT[1]);
  EXPECT_EQ(rgba[8], 255);
  EXPECT_EQ(rgba[11], 255);
}

TEST(BwMaps, HighlightedZone) {
  app::App app;
  EXPECT_FALSE(bwui::highlighted_zone(app, 5));
  bwui::state(app).canvas_zone = {true, 3, 5};
  EXPECT_EQ(bwui::highlighted_zone(app, 7), 3u);
  bwui::state(app).hover_zone = {true, 8, 5};
  EXPECT_EQ(bwui::highlighted_zone(app, 6), 8u);
  EXPECT_FALSE(bwui::highlighted_zone(app, 8));
}

TEST(BwMaps, MixDragStart) {
  bw::Bw b;
  struct Case {
    float hue, chroma;
    bwui::BwDragKind kind;
    std::uint64_t index;
  };
  const Case cases[] = {
      {30, 0.3f, bwui::BwDragKind::Band, 0},     // within 8 degrees of red
      {137, 0.3f, bwui::BwDragKind::Band, 3},    // of green
      {80, 0.3f, bwui::BwDragKind::Pending, 0},  // none that close
      {30, 0.01f, bwui::BwDragKind::None, 0},    // the mixer does not move it
  };
  for (const Case& c : cases) {
    const auto d = bwui::start_mix_drag(b, c.hue, c.chroma, 100.0f);
    EXPECT_EQ(d ? d->kind : bwui::BwDragKind::None, c.kind) << c.hue;
    if (d && c.kind != bwui::BwDragKind::Pending) {
      EXPECT_EQ(d->index, c.index) << c.hue;
    }
  }
  // With 16 free points the nearest point at any distance is taken.
  for (int i = 0; i < 16; ++i) b.points.push_back({200.0f + static_cast<float>(i), 0.0f});
  const auto far = bwui::start_mix_drag(b, 80.0f, 0.3f, 0.0f);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->kind, bwui::BwDragKind::Band);
  EXPECT_EQ(far->index, 1u);  // orange at 57 is 23 away, yellow at 105 is 25
}

TEST(BwMaps, PendingPointJoinsOnceMoved) {
  bw::Bw b;
  b.mix[1] = 40.0f;
  b.mix[2] = 40.0f;
  auto d = bwui::start_mix_drag(b, 80.0f, 0.3f, 100.0f);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, 40.0f);
  EXPECT_FALSE(bwui::mix_drag_to(b, *d, 100.4f));  // no change of amount yet
  EXPECT_TRUE(b.points.empty());
  EXPECT_TRUE(bwui::mix_drag_to(b, *d, 90.0f));  // 10 points up: +5
  ASSERT_EQ(b.points.size(), 1u);
  EXPECT_EQ(b.points[0], (bw::HuePoint{80.0f, 45.0f}));
  EXPECT_EQ(d->kind, bwui::BwDragKind::Point);
  EXPECT_TRUE(bwui::mix_drag_to(b, *d, 400.0f));  // far down: clamped
  EXPECT_EQ(b.points[0][1], -100.0f);
  EXPECT_EQ(b.points.size(), 1u);
}

// How a zone drag shares its change: the two zones around the tone's place z share it linearly,
// the nearer zone taking the larger share (k = floor(z / 10), the next zone taking z / 10 - k).
// The rule that rounds k to the nearest zone and gives the next zone z / 10 - k clamped to 0..1
// jumps at z = 55, 65 ...: a tone just past the middle of two zones would move the upper zone
// alone. The linear share kept here has no jump.
TEST(BwMaps, ZoneDragSharesBetweenTheTwoZones) {
  bw::Bw b;
  const auto press = bwui::zone_press(b, 55.0f, 500.0f);
  EXPECT_EQ(press.zone, 6u);
  EXPECT_NEAR(press.position, 5.5f, 1e-3f);
  EXPECT_TRUE(bwui::zone_drag_to(b, press, 400.0f));  // one zone up
  EXPECT_EQ(b.zones[5], 0.5f);
  EXPECT_EQ(b.zones[6], 0.5f);
  EXPECT_FALSE(bwui::zone_drag_to(b, press, 400.0f));
  // Nearer zone V: it takes the larger share.
  bw::Bw c;
  const auto near5 = bwui::zone_press(c, 52.0f, 0.0f);
  EXPECT_TRUE(bwui::zone_drag_to(c, near5, -50.0f));
  EXPECT_EQ(c.zones[5], 0.4f);
  EXPECT_EQ(c.zones[6], 0.1f);
  // Far up: each stays within its bounds.
  EXPECT_TRUE(bwui::zone_drag_to(c, near5, -1000.0f));
  const auto [lo, hi] = bw::zone_table(c, 5);
  EXPECT_LE(c.zones[5], hi);
  EXPECT_GE(c.zones[5], lo);
  // The nominal lightness inverts moved zones.
  EXPECT_NEAR(bwui::nominal_lightness(b, 55.0f), 50.0f, 0.5f);
}

// A document with one raw layer in black and white, its pixels a flat grey of L* about 49.
app::App bw_app() {
  document::DocumentContent c;
  c.width = 20;
  c.height = 10;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(20, 10, {30000, 30000, 30000, 65535})};
  l.raw = document::RawSource{};
  l.raw->develop.bw = bw::Bw{};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app::App app;
  app.add_document(std::move(od));
  return app;
}

const bw::Bw& bw_of(const app::App& app) {
  return *app.active->doc.content.layers[0].raw->develop.bw;
}

TEST(BwMaps, AMixerDragIsOneHistoryStep) {
  app::App app = bw_app();
  bwui::state(app).pick_mix = true;
  // A red sample over the whole photo.
  const std::vector<std::array<float, 3>> px(4, std::array{0.6f, 0.05f, 0.05f});
  const bwui::HueSample red{2, 2, px, 20, 10};
  const auto hue = bwui::hue_at(red, 1, 1);
  ASSERT_TRUE(hue);
  bwui::PhotoPointer p;
  p.point = std::array{5.0f, 5.0f};
  p.y = 300.0f;
  p.pressed = p.down = true;
  ASSERT_TRUE(bwui::photo_input(app, p, &red));
  ASSERT_NE(bwui::state(app).photo_drag.kind, bwui::BwDragKind::None);
  p.pressed = false;
  for (float y : {290.0f, 280.0f, 270.0f}) {
    p.y = y;
    EXPECT_TRUE(bwui::photo_input(app, p, &red));
  }
  EXPECT_EQ(app.active->doc.history.entries.size(), 1u);
  const bw::Bw& b = bw_of(app);
  const bool moved_band =
      std::any_of(b.mix.begin(), b.mix.end(), [](float m) { return m == 15.0f; });
  const bool moved_point = !b.points.empty() && b.points[0][1] == 15.0f;
  EXPECT_TRUE(moved_band || moved_point);
  p.down = false;
  EXPECT_TRUE(bwui::photo_input(app, p, &red));
  EXPECT_EQ(bwui::state(app).photo_drag.kind, bwui::BwDragKind::None);
  EXPECT_FALSE(bwui::photo_input(app, p, &red));
  // A press on a grey takes nothing.
  const std::vector<std::array<float, 3>> greys(4, std::array{0.3f, 0.3f, 0.3f});
  const bwui::HueSample grey{2, 2, greys, 20, 10};
  p.pressed = p.down = true;
  bwui::photo_input(app, p, &grey);
  EXPECT_EQ(bwui::state(app).photo_drag.kind, bwui::BwDragKind::None);
}

TEST(BwMaps, AZoneDragIsOneHistoryStep) {
  app::App app = bw_app();
  bwui::state(app).pick_zones = true;
  bwui::PhotoPointer p;
  p.point = std::array{5.0f, 5.0f};
  p.y = 500.0f;
  p.pressed = p.down = true;
  ASSERT_TRUE(bwui::photo_input(app, p, nullptr));
  ASSERT_TRUE(bwui::state(app).photo_press.valid);
  EXPECT_EQ(bwui::state(app).photo_press.zone, 5u);
  p.pressed = false;
  p.y = 470.0f;
  bwui::photo_input(app, p, nullptr);
  p.y = 450.0f;
  bwui::photo_input(app, p, nullptr);
  EXPECT_EQ(app.active->doc.history.entries.size(), 1u);
  const bw::Bw& b = bw_of(app);
  EXPECT_NEAR(b.zones[4] + b.zones[5], 0.5f, 0.011f);
  p.down = false;
  bwui::photo_input(app, p, nullptr);
  EXPECT_FALSE(bwui::state(app).photo_press.valid);
  // The next gesture is a step of its own.
  app.gesture_step_taken = false;
  p.pressed = p.down = true;
  p.y = 500.0f;
  bwui::photo_input(app, p, nullptr);
  p.pressed = false;
  p.y = 400.0f;
  bwui::photo_input(app, p, nullptr);
  EXPECT_EQ(app.active->doc.history.entries.size(), 2u);
}

TEST(BwMaps, ScreenMapIsOneCellAPixelUpToOnePointSixMegapixels) {
  struct Case {
    float w, h, ppp;
    std::uint64_t cols, rows;
  };
  const Case cases[] = {
      {1000, 800, 1, 1000, 800},  {2000, 1600, 1, 1414, 1131}, {1000, 800, 2, 1414, 1131},
      {640, 400, 1.5f, 960, 600}, {0.2f, 0.3f, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const auto s = bwui::screen_map_size(c.w, c.h, c.ppp);
    EXPECT_EQ(s.width, c.cols) << c.w << " x " << c.h << " at " << c.ppp;
    EXPECT_EQ(s.height, c.rows) << c.w << " x " << c.h << " at " << c.ppp;
    EXPECT_LE(s.width * s.height, 1'600'000u);
  }
}

TEST(BwMaps, TheLabelsOfTheSpotMeterAndOfTheDrags) {
  const auto en = text::Lang::En;
  EXPECT_EQ(bwui::meter_label(en, 52.0f), "Zone V \u00b7 L* 52");
  EXPECT_EQ(bwui::meter_label(en, 4.9f), "Zone 0 \u00b7 L* 5");
  EXPECT_EQ(bwui::meter_label(en, 100.0f), "Zone X \u00b7 L* 100");

  bw::Bw b = bw::kind_settings(bw::BwKind::Portrait);
  b.points.push_back({212.4f, -7.0f});
  const std::string minus = "\u2212";
  struct Case {
    bwui::BwDragKind kind;
    std::uint64_t index;
    float hue, start;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {bwui::BwDragKind::None, 0, 0, 0, std::nullopt},
      {bwui::BwDragKind::Pending, 0, 180.2f, -3, "180\u00b0  " + minus + "3"},
      {bwui::BwDragKind::Point, 0, 0, 0, "212\u00b0  " + minus + "7"},
      {bwui::BwDragKind::Point, 4, 0, 0, std::nullopt},
      {bwui::BwDragKind::Band, 0, 0, 0, "Reds  +15"},
  };
  for (const Case& c : cases) {
    bwui::BwPhotoDrag d;
    d.kind = c.kind;
    d.index = c.index;
    d.hue = c.hue;
    d.start = c.start;
    EXPECT_EQ(bwui::mix_drag_label(en, b, d), c.want) << static_cast<int>(c.kind);
  }

  // A tone on zone V lifted by half a zone: where it sat before the drag, and sits now.
  bw::Bw z;
  const auto press = bwui::zone_press(z, 50.0f, 0.0f);
  EXPECT_EQ(bwui::zone_drag_label(en, z, press), "Zone V  L* 50 \u2192 50");
  z.zones[5] = 0.5f;
  EXPECT_EQ(bwui::zone_drag_label(en, z, press), "Zone V  L* 50 \u2192 55");
  EXPECT_FALSE(bwui::zone_drag_label(en, z, bwui::BwPhotoPress{}));
}

TEST(BwMaps, TheLabelShowsInItsFrameAndTheNextWhereItsModeWorks) {
  struct Case {
    const char* name;
    bool zone_map, zones, mix, mono, hand;
    bool shown;
  };
  const Case cases[] = {
      {"zone map", true, false, false, false, true, true},
      {"zones on the photo", false, true, false, false, false, true},
      {"zones with the hand", false, true, false, false, true, false},
      {"mixer on a colour photo", false, false, true, false, false, true},
      {"mixer on a monochrome photo", false, false, true, true, false, false},
      {"mixer on a monochrome photo with the zone map", true, false, true, true, false, true},
      {"nothing on", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    app::App app = bw_app();
    auto& st = bwui::state(app);
    st.show_zones = c.zone_map;
    st.pick_zones = c.zones;
    st.pick_mix = c.mix;
    app.active->doc.content.layers[0].raw->shot.no_color = c.mono;
    app.tool = c.hand ? app::Tool::Hand : app::Tool::Brush;
    EXPECT_EQ(bwui::label_shown(app, 10, 10), c.shown) << c.name;
    EXPECT_EQ(bwui::label_shown(app, 10, 11), c.shown) << c.name;
    EXPECT_FALSE(bwui::label_shown(app, 10, 12)) << c.name;
  }
}

TEST(BwMaps, ThePointerWritesTheMeterWhileHoveringAndTheDragsReadingWhileDragging) {
  app::App app = bw_app();
  auto& st = bwui::state(app);
  st.pick_zones = true;
  bwui::canvas_pointer(app, std::array{5.0f, 5.0f}, nullptr, 3);
  ASSERT_TRUE(st.photo_label);
  EXPECT_EQ(st.photo_label->text.rfind("Zone V \u00b7 L* ", 0), 0u) << st.photo_label->text;
  EXPECT_EQ(st.photo_label->frame, 3u);
  EXPECT_EQ(st.canvas_zone.zone, 5u);
  bwui::PhotoPointer p;
  p.point = std::array{5.0f, 5.0f};
  p.y = 500.0f;
  p.pressed = p.down = true;
  bwui::photo_input(app, p, nullptr);
  p.pressed = false;
  p.y = 450.0f;
  bwui::photo_input(app, p, nullptr);
  bwui::canvas_pointer(app, std::array{5.0f, 5.0f}, nullptr, 4);
  ASSERT_TRUE(st.photo_label);
  EXPECT_NE(st.photo_label->text.find("\u2192"), std::string::npos) << st.photo_label->text;
  // Off the photo there is nothing to read: the label goes.
  p.down = false;
  bwui::photo_input(app, p, nullptr);
  bwui::canvas_pointer(app, std::nullopt, nullptr, 5);
  EXPECT_FALSE(st.photo_label);
}

TEST(BwMaps, PickSwitchesEndAnyDrag) {
  for (const bool mix : {true, false}) {
    app::App app;
    bwui::state(app).photo_drag.kind = bwui::BwDragKind::Band;
    bwui::state(app).photo_press.valid = true;
    mix ? bwui::toggle_pick_mix(app) : bwui::toggle_pick_zones(app);
    EXPECT_EQ(bwui::state(app).photo_drag.kind, bwui::BwDragKind::None);
    EXPECT_FALSE(bwui::state(app).photo_press.valid);
    EXPECT_EQ(bwui::state(app).pick_mix, mix);
    EXPECT_EQ(bwui::state(app).pick_zones, !mix);
    // Switching the other on turns this one off.
    mix ? bwui::toggle_pick_zones(app) : bwui::toggle_pick_mix(app);
    EXPECT_EQ(bwui::state(app).pick_mix, !mix);
    EXPECT_EQ(bwui::state(app).pick_zones, mix);
  }
}

TEST(BwMaps, MapsRebuildOnlyWhenTheirInputsChange) {
  raster::Rgba16Raster r = raster::new_rgba16(300, 20, {30000, 30000, 30000, 65535});
  bwui::ZoneCache zc;
  EXPECT_TRUE(bwui::update_plane(zc, r, 0, 0));
  EXPECT_FALSE(bwui::update_plane(zc, r, 0, 0));
  r.tile_mut(r.slot_of(299, 0))[raster::Rgba16Raster::index_in_tile(299, 0)] = {0, 0, 0, 65535};
  EXPECT_TRUE(bwui::update_plane(zc, r, 0, 0));
  bwui::PlaneView v;
  v.width = 10;
  v.sx = v.sy = 2.0;
  EXPECT_TRUE(bwui::update_view(zc, v, 5));
  EXPECT_FALSE(bwui::update_view(zc, v, 5));
  v.ox = 1.0;
  EXPECT_TRUE(bwui::update_view(zc, v, 5));
  EXPECT_EQ(zc.view.size(), 50u);

  bwui::HueFrame sample;
  sample.key = 7;
  sample.width = sample.height = 2;
  sample.source_width = sample.source_height = 2;
  sample.pixels.assign(4, {0.6f, 0.05f, 0.05f});
  bw::Bw b;
  bwui::FamiliesRequest req;
  req.sample = &sample;
  req.bw = &b;
  req.size = bwui::families_size(2, 2);
  req.to_source = [](double x, double y) { return std::optional(std::array{x, y}); };
  bwui::FamiliesCache fc;
  EXPECT_TRUE(bwui::update_families(fc, req));
  EXPECT_EQ(fc.rgba.size(), 16u);
  EXPECT_GT(fc.rgba[3], 200);
  EXPECT_FALSE(bwui::update_families(fc, req));
  b.reach = -100.0f;
  EXPECT_TRUE(bwui::update_families(fc, req));
  req.control = bwui::MixOwner{bw::MixKind::Band, 5};
  EXPECT_TRUE(bwui::update_families(fc, req));
  EXPECT_EQ(fc.rgba[3], 120);  // red is none of blue's
  EXPECT_FALSE(bwui::update_families(fc, req));
}

}  // namespace
