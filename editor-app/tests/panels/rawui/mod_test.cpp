#include "panels/rawui/mod.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>
#include "panels/rawui/steps.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "canvas/hazeview.hpp"
#include "dialogs/presets_ui.hpp"
#include "headless_ui.hpp"
#include "lensprofile/mod.hpp"
#include "panels/handlers.hpp"
#include "ui/formats.hpp"
#include "ui/widgets.hpp"

namespace {

using develop::Develop;
const std::string MINUS = "\u2212";

// ---- formatters ----

TEST(Formatters, Table) {
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"signed negative", ui::fmt_signed(-12), MINUS + "12"},
      {"signed positive", ui::fmt_signed(12), "+12"},
      {"signed zero", ui::fmt_signed(0), "+0"},
      {"signed small negative", ui::fmt_signed(-0.4f), MINUS + "0"},
      {"plus keeps hyphen", ui::fmt_plus(-12), "-12"},
      {"signed zero form", ui::fmt_signed_zero(0), "0"},
      {"signed zero form, -0", ui::fmt_signed_zero(-0.0f), "0"},
      {"signed zero form, value", ui::fmt_signed_zero(-3), "-3"},
      {"hundred -0", ui::fmt_signed_hundred(-0.0f), "0"},
      {"hundred small negative", ui::fmt_signed_hundred(-0.004f), "-0"},
      {"hundred", ui::fmt_signed_hundred(0.25f), "+25"},
      {"hundred, a tie in f32 to the even", ui::fmt_signed_hundred(0.015f), "+2"},
      {"hundred, a tie in f32 to the even, down", ui::fmt_signed_hundred(0.025f), "+2"},
      {"ev zero", ui::fmt_ev(0), "+0.00 EV"},
      {"ev negative", ui::fmt_ev(-1.5f), MINUS + "1.50 EV"},
      {"recovery small", rawui::fmt_recovery_ev(0.004f), "0 EV"},
      {"recovery at the edge", rawui::fmt_recovery_ev(0.005f), "0 EV"},  // 0.00499999988...
      {"recovery above the edge", rawui::fmt_recovery_ev(std::nextafter(0.005f, 1.0f)), "+0.01 EV"},
      {"recovery negative", rawui::fmt_recovery_ev(-0.2f), MINUS + "0.20 EV"},
      {"highlights shown negative", rawui::fmt_highlights_ev(1.25f), MINUS + "1.25 EV"},
      {"percent", ui::fmt_percent(0.75f), "75 %"},
      {"percent half", ui::fmt_percent(0.5f), "50 %"},
      {"percent one", ui::fmt_percent(1.0f), "100 %"},
      {"degrees", ui::fmt_degrees(305), "305\u00b0"},
      {"kelvin", ui::fmt_kelvin(5499.6f), "5500 K"},
      {"pixels", ui::fmt_px1(1.25f), "1.2 px"},
      {"capture auto", rawui::fmt_capture_radius(0, "Auto \u00b7 1.3 px"), "Auto \u00b7 1.3 px"},
      {"capture value", rawui::fmt_capture_radius(0.4f, "Auto"), "0.40 px"},
      {"ca english", rawui::fmt_ca_percent(1.0025f, text::Lang::En), "+0.25 %"},
      {"ca spanish", rawui::fmt_ca_percent(1.0025f, text::Lang::Es), "+0,25 %"},
      {"ca negative", rawui::fmt_ca_percent(0.999f, text::Lang::En), "-0.10 %"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// ---- limits ----

TEST(Limits, ExposureAndHighlightRanges) {
  rawui::DecodedFacts f;
  f.camera_color = true;
  f.clip = {1.002f, 3.0f, 3.0f};
  EXPECT_EQ(rawui::exposure_limit(f), 10.0f);
  f.clip = {1.001f, 3.0f, 3.0f};
  EXPECT_EQ(rawui::exposure_limit(f), 5.0f);
  f.clip = {4, 4, 4};
  EXPECT_FLOAT_EQ(rawui::highlight_headroom(f), 4.5f);
  f.clip = {0.5f, 0.5f, 0.5f};  // clamped up to 1
  EXPECT_FLOAT_EQ(rawui::highlight_headroom(f), 2.5f);
  f.camera_color = false;
  f.clip = {4, 4, 4};
  EXPECT_EQ(rawui::exposure_limit(f), 5.0f);
  EXPECT_EQ(rawui::highlight_headroom(f), 2.5f);
  EXPECT_EQ(rawui::exposure_limit(std::nullopt), 5.0f);
  EXPECT_EQ(rawui::highlight_headroom(std::nullopt), 2.5f);
}

// ---- white balance ----

TEST(WhiteBalance, PresetKeys) {
  struct Case {
    float temperature, tint;
    bool is_auto;
    std::string_view key;
  } cases[] = {{0, 0, false, "raw.wb.shot"},         {0, 5, false, "raw.wb.custom"},
               {5500, 12, false, "raw.wb.daylight"}, {5501, 0, false, "raw.wb.custom"},
               {6500, 0, false, "raw.wb.cloudy"},    {7500, 0, false, "raw.wb.shade"},
               {2850, 0, false, "raw.wb.tungsten"},  {3800, 0, false, "raw.wb.fluorescent"},
               {5500, 0, true, "raw.wb.auto"}};
  for (const Case& c : cases) {
    Develop d;
    d.temperature = c.temperature;
    d.tint = c.tint;
    EXPECT_EQ(rawui::wb_preset_key(d, c.is_auto), c.key) << c.temperature << " " << c.tint;
  }
  const auto p = rawui::wb_presets();
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p.back().key, "raw.wb.flash");
  EXPECT_EQ(p.back().temperature, 5500.0f);
}

TEST(WhiteBalance, TemperatureSliderRule) {
  Develop d;  // as shot
  const float shot = 5212.5f;
  const float T = rawui::shown_temperature(d, shot);
  EXPECT_EQ(T, 5213.0f);                           // halves away from zero
  rawui::store_temperature(d, T + 0.5f, T, shot);  // half a kelvin: nothing stored
  EXPECT_EQ(d.temperature, 0.0f);
  rawui::store_temperature(d, 6000, T, shot);
  EXPECT_EQ(d.temperature, 6000.0f);
  EXPECT_EQ(rawui::shown_temperature(d, shot), 6000.0f);
  rawui::store_temperature(d, 5213, 6000, shot);  // back within 1 K of the camera: as shot
  EXPECT_EQ(d.temperature, 0.0f);
}

// ---- clip view ----

TEST(ClipView, AltPrecedence) {
  using A = rawui::LightActive;
  EXPECT_EQ(rawui::clip_view_mode(false, A{true, true, true, true, true}), 2);
  EXPECT_EQ(rawui::clip_view_mode(true, A{false, false, true, true, false}),
            0);  // whites over shadows
  EXPECT_EQ(rawui::clip_view_mode(true, A{false, false, false, true, true}), 1);  // blacks first
  EXPECT_EQ(rawui::clip_view_mode(true, A{true, false, true, false, false}),
            1);  // shadows over exposure
  EXPECT_EQ(rawui::clip_view_mode(true, A{true, false, false, false, false}), 0);
  EXPECT_EQ(rawui::clip_view_mode(true, A{false, true, false, false, false}), 0);
  EXPECT_EQ(rawui::clip_view_mode(true, A{}), 2);
}

// ---- small rules ----

TEST(Rules, ProcessRowCaptureRadiusAndShotNote) {
  Develop d;
  d.process = 3;
  d.noise_luma = 0;
  d.noise_color = 0;
  EXPECT_FALSE(rawui::process_row_shown(d));
  d.noise_color = 0.1f;
  EXPECT_TRUE(rawui::process_row_shown(d));
  d.look = develop::Look::Monochrome;
  EXPECT_FALSE(rawui::process_row_shown(d));
  for (std::uint8_t v : {0, 1}) {
    d.process = v;
    EXPECT_TRUE(rawui::process_row_shown(d));
  }
  for (std::uint8_t v : {2, 4, 5}) {
    d.process = v;
    EXPECT_FALSE(rawui::process_row_shown(d));
  }
  EXPECT_EQ(rawui::snap_capture_radius(0.15f), 0.0f);
  EXPECT_EQ(rawui::snap_capture_radius(0.25f), 0.4f);
  EXPECT_EQ(rawui::snap_capture_radius(0.4f), 0.4f);
  EXPECT_EQ(rawui::snap_capture_radius(0.0f), 0.0f);

  rawui::ShotInfo s;
  s.camera = "Canon EOS 30D";
  EXPECT_EQ(rawui::shot_note(s), "Canon EOS 30D");
  s.lens = "EF 50mm";
  s.iso = 400;
  s.shutter = 0.25f;
  s.aperture = 2.8f;
  s.focal = 50;
  EXPECT_EQ(rawui::shot_note(s),
            "Canon EOS 30D\nEF 50mm\nISO 400  \u00b7  1/4 s  \u00b7  f/2.8  \u00b7  50 mm");
  s.shutter = 0.5f;
  s.iso = s.aperture = s.focal = 0;
  EXPECT_EQ(rawui::shot_note(s), "Canon EOS 30D\nEF 50mm\n0.5 s");
}

TEST(Rules, ResetGivesANewRawsSettingsKeepingScanDustAndProcess) {
  // A photo as it opened is at its defaults, capture sharpening and lens corrections on.
  Develop d = Develop::defaults_for_raw({});
  EXPECT_TRUE(rawui::develop_at_defaults(d));
  d.scan = true;
  d.dust = true;
  d.process = 2;
  EXPECT_TRUE(rawui::develop_at_defaults(d));
  d.exposure = 1.0f;
  d.capture = 0.0f;
  d.lens_profile = false;
  EXPECT_FALSE(rawui::develop_at_defaults(d));
  const Develop r = rawui::develop_reset(d);
  EXPECT_EQ(r.exposure, 0.0f);
  EXPECT_EQ(r.capture, 1.0f);
  EXPECT_TRUE(r.lens_profile);
  EXPECT_TRUE(r.ca_auto);
  EXPECT_TRUE(r.scan);
  EXPECT_TRUE(r.dust);
  EXPECT_EQ(r.process, 2);
}

TEST(Rules, TreatmentChoice) {
  Develop d;
  d.look = develop::Look::Portrait;
  rawui::choose_treatment(d, true);
  ASSERT_TRUE(d.bw);
  EXPECT_EQ(d.look, develop::Look::Portrait);
  EXPECT_EQ(d.bw->filter, bw::BwFilter::Yellow);
  EXPECT_EQ(d.bw->filter_strength, 100.0f);
  Develop m;
  m.look = develop::Look::Monochrome;
  const Develop before = m;
  rawui::choose_treatment(m, true);  // already black and white: nothing changes
  EXPECT_TRUE(m.eq(before));
  rawui::choose_treatment(m, false);
  EXPECT_EQ(m.look, develop::Look::Standard);
  EXPECT_FALSE(m.bw);
}

TEST(Rules, PresetNamesSortByUnicodeLowerCaseStably) {
  std::vector<std::string> names{"b", "A", "a", "\u00c9t\u00e9", "\u00e9t\u00e9 2", "ab"};
  rawui::sort_preset_names(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"A", "a", "ab", "b", "\u00c9t\u00e9", "\u00e9t\u00e9 2"}));
}

// ---- storing ----

document::Layer raw_layer(std::uint64_t id) {
  document::Layer l;
  l.id = id;
  l.name = "photo";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
  l.raw = document::RawSource{};
  return l;
}

app::App with_raw() {
  document::DocumentContent c;
  c.width = c.height = 4;
  c.layers.push_back(raw_layer(1));
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "raw", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  return a;
}

std::vector<std::string> labels(const app::App& a) {
  std::vector<std::string> out;
  for (const auto& e : a.active->doc.history.entries) out.push_back(e.label);
  return out;
}

TEST(Commit, OneStepPerGestureAndMaskLabel) {
  app::App a = with_raw();
  // A drag over three frames: one step, every frame stored.
  for (float v : {0.5f, 1.0f, 1.5f}) {
    const Develop before = a.active->doc.content.layers[0].raw->develop;
    Develop edited = before;
    edited.exposure = v;
    rawui::commit(a, before, edited, before.masks);
  }
  EXPECT_EQ(labels(a), (std::vector<std::string>{"RAW development"}));
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.exposure, 1.5f);
  EXPECT_EQ(a.active->doc.reduced.layers[0].raw->develop.exposure, 1.5f);
  // An unchanged frame stores nothing, even in a new gesture.
  a.gesture_step_taken = false;
  const Develop same = a.active->doc.content.layers[0].raw->develop;
  rawui::commit(a, same, same, same.masks);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  // A changed mask list labels the step as a mask edit.
  Develop masked = same;
  masked.masks.edit().push_back(rawmask::Mask{});
  EXPECT_EQ(rawui::commit_label(same, masked, same.masks), "h.raw.mask");
  rawui::commit(a, same, masked, same.masks);
  EXPECT_EQ(labels(a), (std::vector<std::string>{"RAW development", "Development mask"}));
  document::undo(a.active->doc);
  document::undo(a.active->doc);
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.exposure, 0.0f);
}

TEST(Commit, UpdateProcessTakesItsOwnStepMidGesture) {
  app::App a = with_raw();
  a.active->doc.content.layers[0].raw->develop.process = 1;
  a.gesture_step_taken = true;  // a drag is running
  rawui::update_process(a);
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Current development process"}));
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.process, 4);
  a.active->doc.editing_mask = true;
  a.active->doc.content.layers[0].raw->develop.process = 1;
  rawui::update_process(a);  // the mask is the edit target: nothing
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

// ---- lens and chromatic aberration ----

lensprofile::LensEntry lens_named(std::string maker, std::string model, float crop = 1.0f) {
  lensprofile::LensEntry l;
  l.maker = std::move(maker);
  l.model = std::move(model);
  l.crop = crop;
  return l;
}

TEST(Lens, LabelsRowsAndStatus) {
  using text::Lang;
  EXPECT_EQ(rawui::lens_label(lens_named("Acme Optical", "acme 35mm")), "acme 35mm");
  EXPECT_EQ(rawui::lens_label(lens_named("Acme", "12mm f/2")), "Acme 12mm f/2");
  EXPECT_EQ(rawui::lens_label(lens_named("", "12mm f/2")), "12mm f/2");
  const auto one = lens_named("Acme", "12mm f/2", 1.0f),
             other = lens_named("Acme", "12mm f/2", 1.5f);
  EXPECT_EQ(rawui::lens_row(one, Lang::En), "Acme 12mm f/2  \u00b7  measured at crop 1.00");
  EXPECT_EQ(rawui::lens_row(other, Lang::En), "Acme 12mm f/2  \u00b7  measured at crop 1.50");
  EXPECT_NE(lensprofile::lens_id(one), lensprofile::lens_id(other));
  EXPECT_EQ(rawui::lens_auto_row(nullptr, Lang::En), "automatic");
  EXPECT_EQ(rawui::lens_auto_row(&one, Lang::En), "automatic (Acme 12mm f/2)");

  EXPECT_EQ(rawui::lens_status(&one, 0, "12mm", Lang::En), "Acme 12mm f/2  \u00b7  automatic");
  EXPECT_EQ(rawui::lens_status(&one, 42, "12mm", Lang::En), "Acme 12mm f/2");
  EXPECT_EQ(rawui::lens_status(nullptr, 0, "  EF-S18-55mm  ", Lang::En),
            "No profile for \u201cEF-S18-55mm\u201d: choose the lens");
  EXPECT_EQ(rawui::lens_status(nullptr, 0, "   ", Lang::En), "No profile: choose the lens");
  EXPECT_EQ(rawui::lens_status(nullptr, 0, "\u00a0Foo 50mm\u3000", Lang::En),
            "No profile for \u201cFoo 50mm\u201d: choose the lens");
  EXPECT_EQ(rawui::lens_status(nullptr, 0, "\u00a0\u2003", Lang::En),
            "No profile: choose the lens");
}

TEST(Lens, WordSearch) {
  const std::vector<lensprofile::IndexEntry> index = {
      {"Canon EF 50mm f/1.8 STM", 0},
      {"Canon EF-S 18-55mm", 1},
      {"Sigma 50mm F1.4 DG", 2},
      {"Zeiss Planar 50mm Objectif \u00e9tendu", 3}};
  const auto ef50 = rawui::lens_matches(index, "ef 50", 150);
  EXPECT_EQ(ef50, (std::vector<std::size_t>{0}));
  EXPECT_EQ(rawui::lens_matches(index, "50 EF", 150), ef50);
  EXPECT_EQ(rawui::lens_matches(index, "etendu", 150), (std::vector<std::size_t>{3}));
  EXPECT_EQ(rawui::lens_matches(index, "\u00c9TENDU", 150), (std::vector<std::size_t>{3}));
  EXPECT_EQ(rawui::lens_matches(index, " ", 150).size(), 4u);
  EXPECT_EQ(rawui::lens_matches(index, "50mm", 2), (std::vector<std::size_t>{0, 2}));
  // The whole database: an empty query fills the chooser's 150 rows.
  EXPECT_EQ(rawui::lens_matches(lensprofile::lens_index(), "", rawui::LENS_ROWS).size(), 150u);
}

TEST(Lens, AberrationStatus) {
  using text::Lang;
  const std::array<float, 6> fit{1.001f, 0.0f, 0.001f, 1.0f, 0.0f, 0.0f};
  EXPECT_EQ(rawui::ca_status(false, fit, Lang::En),
            "Measured at the corners: red +0.20 %, blue +0.00 %");
  EXPECT_EQ(rawui::ca_status(false, fit, Lang::Es),
            "Medida en las esquinas: rojo +0,20 %, azul +0,00 %");
  EXPECT_EQ(rawui::ca_status(false, std::array<float, 6>{1, 0, 0, 1, 0, 0}, Lang::En),
            "No lateral aberration found");
  EXPECT_EQ(rawui::ca_status(true, fit, Lang::En), "Corrected by the lens profile");
  EXPECT_EQ(rawui::ca_status(false, std::nullopt, Lang::En), std::nullopt);
}

TEST(Lens, EachChangeIsOneHistoryStep) {
  app::App a = with_raw();
  const auto change = [&](auto edit) {
    a.gesture_step_taken = false;  // a new click
    const Develop before = a.active->doc.content.layers[0].raw->develop;
    Develop edited = before;
    edit(edited);
    rawui::commit(a, before, edited, before.masks);
  };
  const std::uint64_t id = lensprofile::lens_id(lensprofile::database().lenses.at(0));
  change([&](Develop& d) { d.lens_id = id; });
  change([&](Develop& d) { d.lens_distortion = 0.5f; });
  change([&](Develop& d) { d.lens_id = 0; });
  EXPECT_EQ(a.active->doc.history.entries.size(), 3u);
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.lens_id, 0u);
  document::undo(a.active->doc);
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.lens_id, id);
}

// ---- haze row, haze view and mixer ----

TEST(HazeRow, DehazeAndMixerDragsTakeOneStepEach) {
  app::App a = with_raw();
  for (float v : {10.0f, 25.0f, -40.0f}) {
    const Develop before = a.active->doc.content.layers[0].raw->develop;
    Develop edited = before;
    edited.dehaze = v;
    rawui::commit(a, before, edited, before.masks);
  }
  a.gesture_step_taken = false;
  // The mixer's saturation channel edits only the saturation of a band.
  for (float v : {5.0f, 30.0f}) {
    const Develop before = a.active->doc.content.layers[0].raw->develop;
    Develop edited = before;
    edited.hsl[5][1] = v;
    rawui::commit(a, before, edited, before.masks);
  }
  EXPECT_EQ(labels(a), (std::vector<std::string>{"RAW development", "RAW development"}));
  const Develop& d = a.active->doc.content.layers[0].raw->develop;
  EXPECT_EQ(d.dehaze, -40.0f);
  EXPECT_EQ(d.hsl[5][1], 30.0f);
  EXPECT_EQ(d.hsl[5][0], 0.0f);
  EXPECT_FALSE(hazeview::state(a).shown);  // the view is on screen only, never part of the record
}

// The lens chooser opened from the develop panel: the closed combo box is drawn in the panel's
// smaller font and the chooser in the window's own. Every font change must be undone in the
// window it was made in, or the chooser's text is drawn against the wrong texture (the toolkit
// stops the program on that). The chooser stays open, frame after frame, and changes nothing.
TEST(LensChooser, OpensFromThePanelAndDrawsItsSearch) {
  // Tall enough that the lens section is not clipped away (a clipped combo box never opens).
  testenv::HeadlessUi headless{1600, 4000};
  app::App a = with_raw();
  a.active->doc.content.layers[0].raw->develop.lens_profile = true;
  const Develop before = a.active->doc.content.layers[0].raw->develop;
  app::Ui ui;
  rawui::Sources src;
  src.shot = [](const document::RawSource&) {
    return rawui::ShotInfo{"Canon EOS 30D", "EF-S 18-55mm f/3.5-5.6", 640, 1.0f / 400, 22, 22};
  };
  ImGuiID popup = 0;
  for (int frame = 0; frame < 3; ++frame) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(360, 4000));
    ImGui::Begin("panel");
    // The combo box's own popup, as a click on it would open it.
    popup = ImHashStr("##ComboPopup", 0, ImGui::GetID("##raw-lens"));
    if (frame == 0) ImGui::OpenPopupEx(popup);
    rawui::develop_panel(a, ui, src);
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_TRUE(ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None));
  EXPECT_TRUE(a.active->doc.content.layers[0].raw->develop.eq(before));
  EXPECT_TRUE(a.active->doc.history.entries.empty());
}

// A lens without a profile and with a long name: its status wraps inside the panel, and
// ": choose the lens" stays in sight rather than past the panel's edge.
TEST(LensChooser, ALongLensNameWrapsInThePanel) {
  testenv::HeadlessUi headless{1600, 4000};
  app::App a = with_raw();
  a.active->doc.content.layers[0].raw->develop.lens_profile = true;
  app::Ui ui;
  rawui::Sources src;
  src.shot = [](const document::RawSource&) {
    return rawui::ShotInfo{"Canon EOS 30D",
                           "Super Ultra Wide Angle Zoom Prototype 12-24mm f/2.8-4 Mark III",
                           640,
                           1.0f / 400,
                           22,
                           22};
  };
  const ImGuiWindow* w = nullptr;
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(360, 4000));
    ImGui::Begin("panel");
    rawui::develop_panel(a, ui, src);
    w = ImGui::GetCurrentWindow();
    ImGui::End();
    ImGui::Render();
  }
  ASSERT_NE(w, nullptr);
  EXPECT_LE(w->ContentSize.x, w->Size.x);
}

// A click on a row of the chooser chooses it, also while the search field has the keyboard:
// the field takes the focus back only when nobody else is about to take it, and a press on a row
// is someone.
TEST(LensChooser, AClickOnARowChoosesIt) {
  testenv::HeadlessUi headless{800, 1200};
  ImGuiIO& io = ImGui::GetIO();
  std::string search = "ef 50";
  const auto& index = lensprofile::lens_index();
  const auto found = rawui::lens_matches(index, search, 1);
  ASSERT_FALSE(found.empty());
  std::uint64_t lens_id =
      lensprofile::lens_id(lensprofile::database().lenses[index[found[0]].lens]);
  ImVec2 group_min{};
  // Frames with the pointer at `at`, the left button as given.
  const auto frame = [&](ImVec2 at, bool down) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 1200));
    ImGui::Begin("chooser");
    rawui::lens_search(search, text::Lang::En, nullptr, lens_id);
    group_min = ImGui::GetItemRectMin();
    ImGui::End();
    ImGui::Render();
  };
  const ImVec2 away(390, 1190);
  for (int i = 0; i < 3; ++i) frame(away, false);
  ASSERT_TRUE(ImGui::IsAnyItemActive()) << "the search field has the keyboard";
  // The automatic row sits right under the search field.
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImVec2 row(group_min.x + 40, group_min.y + ImGui::GetFrameHeight() + st.ItemSpacing.y +
                                         ImGui::GetTextLineHeight() * 0.5f);
  frame(row, false);
  frame(row, true);
  frame(row, true);
  frame(row, false);
  frame(row, false);
  EXPECT_EQ(lens_id, 0u);
}

// Escape closes the chooser: its search field holds the keyboard while it is open, and would
// only let go of it, to take it back the next frame. What was typed stays for the next opening.
TEST(LensChooser, EscapeClosesIt) {
  testenv::HeadlessUi headless{800, 800};
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ESCAPE = 300;
  io.KeyMap[ImGuiKey_Escape] = ESCAPE;
  std::string search = "ef 5";  // a few rows, none of the "more" line's small font
  std::uint64_t lens_id = 0;
  ImGuiID popup = 0;
  const auto frame = [&](bool open) {
    ImGui::NewFrame();
    ImGui::Begin("panel");
    popup = ImGui::GetID("##raw-lens-popup");
    if (open) ImGui::OpenPopup("##raw-lens-popup");
    if (ImGui::BeginPopup("##raw-lens-popup")) {
      rawui::lens_search(search, text::Lang::En, nullptr, lens_id);
      ImGui::EndPopup();
    }
    ImGui::End();
    ImGui::Render();
  };
  frame(true);
  for (int i = 0; i < 3; ++i) frame(false);
  ASSERT_TRUE(ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None));
  ASSERT_TRUE(io.WantTextInput) << "the search field has the keyboard";
  // The field took the keyboard with its text selected: End puts the cursor after it.
  constexpr int END = 301;
  io.KeyMap[ImGuiKey_End] = END;
  io.KeysDown[END] = true;
  frame(false);
  io.KeysDown[END] = false;
  io.AddInputCharacter('0');
  frame(false);
  ASSERT_EQ(search, "ef 50");
  io.KeysDown[ESCAPE] = true;
  frame(false);
  io.KeysDown[ESCAPE] = false;
  frame(false);
  frame(false);
  EXPECT_FALSE(ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None));
  EXPECT_EQ(search, "ef 50");
}

// A slider's double click gives back what a new raw holds: capture sharpening at 1 (a text
// without its key reads 0), the others as their text defaults.
TEST(RawPanel, SlidersResetToANewRawsValues) {
  EXPECT_EQ(rawui::slider_reset(develop::field<&develop::Develop::capture>()), 1.0f);
  EXPECT_EQ(rawui::slider_reset(develop::field<&develop::Develop::exposure>()), 0.0f);
  EXPECT_EQ(rawui::slider_reset(develop::field<&develop::Develop::sharpen>()),
            develop::field<&develop::Develop::sharpen>().def);
}

// Without the photo's decode (its file is gone, or still decoding) the panel describes the shot
// from what the layer keeps of it.
TEST(RawPanel, ShotFromTheLayerWithoutADecode) {
  rawsteps::RawFrame frame;  // no session
  const rawui::Sources src = rawsteps::sources(frame);
  document::RawSource raw;
  raw.shot.camera = "Canon EOS 30D";
  raw.shot.iso_speed = 640;
  raw.shot.temperature = 5100;
  const auto shot = src.shot(raw);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->camera, "Canon EOS 30D");
  EXPECT_EQ(shot->iso, 640);
  EXPECT_EQ(shot->shot_temperature, 5100);
  EXPECT_FALSE(src.decoded(raw));
}

}  // namespace
