// The film-scan panel's rules, the conversion command, the pickers and the calibration, on an
// App without a window; the panel itself is drawn in a headless toolkit context.
#include "panels/scanui.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document/convert.hpp"
#include "headless_ui.hpp"
#include "num.hpp"
#include "panels/rawui/state.hpp"
#include "raster/pack.hpp"
#include "raster/space.hpp"
#include "raw/decoded.hpp"
#include "raw/key.hpp"

namespace {

using scan::Medium;
using scan::Px;
using scan::Scan;

float srgb_encode(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// A colour negative of Portra 400 (orange mask) as a scanner with read factors `reads` sees
// it: an unexposed border around grey tones from deep shadow to highlight.
raster::Rgba16Raster negative(std::uint64_t w, std::uint64_t h, const Px& reads) {
  const scan::FilmCurves fc = scan::film_curves(2);
  const auto density = [&](std::size_t c, float x) {
    const auto& d = fc.density[c];
    const float f = std::clamp((x - fc.x0) / fc.step, 0.0f, static_cast<float>(d.size() - 1));
    const auto i = std::min(static_cast<std::size_t>(f), d.size() - 2);
    return d[i] + (d[i + 1] - d[i]) * (f - static_cast<float>(i));
  };
  auto r = raster::Rgba16Raster::make(w, h, raster::Rgba16{}).value();
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const bool border = x < w / 10 || x >= w - w / 10 || y < h / 10 || y >= h - h / 10;
      const float t = static_cast<float>(x) / static_cast<float>(w - 1);
      const float e = border ? fc.x0 : -2.8f + 2.5f * t + 0.05f * static_cast<float>(y % 3);
      raster::Rgba16 p{0, 0, 0, 65535};
      for (std::size_t c = 0; c < 3; ++c) {
        const float dmin = fc.density[c].front();
        const float d = dmin + (density(c, e) - dmin) * reads[c];
        p[c] = num::quant16(srgb_encode(std::pow(10.0f, -d)));
      }
      r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = p;
    }
  return r;
}

struct ScanuiRig {
  testenv::HeadlessUi h{1280, 900};
  app::App app;
  app::Ui ui;

  explicit ScanuiRig(raster::Rgba16Raster px, std::uint8_t mode = document::MODE_RGB,
                     color::WorkingSpace space = color::WorkingSpace::Srgb) {
    document::DocumentContent c;
    c.width = px.width();
    c.height = px.height();
    c.mode = mode;
    c.space = static_cast<std::uint8_t>(space);
    document::Layer l;
    l.id = 1;
    l.name = "scan";
    l.content = document::Pixels{std::move(px)};
    c.layers.push_back(std::move(l));
    c.next_layer_id = 2;
    c.active = 0;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    // Workers run where they are started, so that one poll hands over their answers.
    app.hooks.spawn = [](std::string, std::function<void()> body) {
      body();
      return true;
    };
  }
  // The conversion command with the measurement it waits for.
  void convert() {
    scanui::convert_film(app, ui);
    scanui::poll_measure(app, ui);
  }
  document::Layer& layer() { return app.active->doc.content.layers[0]; }
  float overflow = 0.0f;  // of the last panel frame
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& t : app.toasts) out.push_back(t.text);
    return out;
  }
  void panel_frame(ImVec2 mouse = {-1, -1}, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(312, 900));
    ImGui::Begin("##side", nullptr, ImGuiWindowFlags_NoDecoration);
    scanui::scan_panel(app, ui);
    // How far the panel's widest line reaches past the room the side panel gives it.
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    overflow = w->DC.CursorMaxPos.x - w->WorkRect.Max.x;
    ImGui::End();
    ImGui::Render();
    if (!down) app.gesture_step_taken = false;
  }
};

TEST(ScanFilmList, OrderNamesAndMedia) {
  const auto order = scanui::film_order();
  ASSERT_EQ(order.size(), 36u);
  EXPECT_EQ(std::set<std::uint8_t>(order.begin(), order.end()).size(), 36u);
  // Each medium's codes sit together, colour first, and each block starts with its generic code.
  struct Block {
    std::size_t first;
    Medium medium;
    std::size_t count;
  };
  for (const Block& b : {Block{0, Medium::ColourNegative, 20}, Block{20, Medium::BwNegative, 11},
                         Block{31, Medium::Slide, 5}}) {
    EXPECT_EQ(order[b.first], scanui::generic_code(b.medium));
    for (std::size_t i = b.first; i < b.first + b.count; ++i)
      EXPECT_EQ(scan::medium_of(order[i]), b.medium) << i;
  }
  // The list is not in code order: C200 (9) comes before Fujifilm 200 (8).
  EXPECT_EQ(order[8], 9);
  EXPECT_EQ(order[9], 8);
  EXPECT_EQ(scanui::film_list(text::Lang::En, 28), "Generic (not sure)");
  EXPECT_EQ(scanui::film_list(text::Lang::En, 9), "Fujicolor C200");
  EXPECT_EQ(scanui::film_list(text::Lang::En, 14), "Fujifilm Acros 100 II");
}

TEST(ScanPanelRules, MediumFilmAndAuto) {
  scanui::Requests r;
  Scan s;
  s.film = 2;
  scanui::choose_medium(s, Medium::ColourNegative, r);
  scanui::choose_film(s, 2, r);
  EXPECT_EQ(s.film, 2);
  EXPECT_EQ(r.measure, scanui::NONE);  // the current medium and film change nothing
  scanui::choose_medium(s, Medium::Slide, r);
  EXPECT_EQ(s.film, 31);
  EXPECT_EQ(r.measure, 0);
  s.brightness = 10;
  s.contrast = -5;
  s.warmth = 3;
  s.tint = 4;
  s.blacks = 5;
  s.whites = -6;
  scanui::press_auto(s, r);
  EXPECT_EQ(r.measure, 1);
  for (float v : {s.brightness, s.contrast, s.warmth, s.tint, s.blacks, s.whites})
    EXPECT_EQ(v, 0.0f);
}

TEST(ScanPanelRules, CalibrationTexts) {
  EXPECT_EQ(scanui::calibration_state(text::Lang::En, 1), "Scanner calibrated (1 frame)");
  EXPECT_EQ(scanui::calibration_state(text::Lang::En, 3), "Scanner calibrated (3 frames)");
  EXPECT_TRUE(scanui::calibration_tip(text::Lang::En, 0)
                  .starts_with("Choose the roll's film to calibrate the scanner.\n\n"));
  EXPECT_TRUE(scanui::calibration_tip(text::Lang::En, 2).starts_with("Learns how"));
}

TEST(ScanConvert, DetectsAndConvertsOnce) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  r.convert();
  ASSERT_TRUE(r.layer().scan.has_value());
  EXPECT_EQ(r.layer().scan->film, 0);
  EXPECT_GT(r.layer().scan->dark, -98.0f);
  EXPECT_TRUE(scanui::state(r.app).panel_request);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Convert film"}));
  EXPECT_EQ(
      r.toasts(),
      (std::vector<std::string>{"Converted as Color negative. Choose the film to refine it."}));
  const Scan first = *r.layer().scan;
  scanui::convert_film(r.app, r.ui);  // already converted: the panel opens, nothing else
  EXPECT_EQ(*r.layer().scan, first);
  EXPECT_EQ(r.labels().size(), 1u);
  EXPECT_EQ(r.toasts().back(),
            "This layer already has its film conversion: adjust it in the panel.");
}

TEST(ScanConvert, UnknownAsksAndPositiveConvertsNothing) {
  // A grey picture brightest in its middle: no orange mask, and a border neither clear nor dark.
  auto px = raster::Rgba16Raster::make(100, 80, raster::Rgba16{}).value();
  for (std::uint64_t y = 0; y < 80; ++y)
    for (std::uint64_t x = 0; x < 100; ++x) {
      const float d = std::max(std::abs(static_cast<float>(x) - 50.0f) / 50.0f,
                               std::abs(static_cast<float>(y) - 40.0f) / 40.0f);
      const std::uint16_t v = num::quant16(0.8f - 0.5f * d);
      px.tile_mut(px.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {v, v, v, 65535};
    }
  ScanuiRig r(std::move(px));
  r.convert();
  EXPECT_TRUE(r.app.dialogs.scan_question);
  EXPECT_FALSE(r.layer().scan.has_value());
  // Escape cancels the question, converting nothing (only its Cancel button did).
  const auto frame = [&](bool escape) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 101;
    io.KeysDown[101] = escape;
    ImGui::NewFrame();
    scanui::ask_dialog(r.app, r.ui);
    ImGui::EndFrame();
  };
  frame(false);
  EXPECT_TRUE(r.app.dialogs.scan_question);
  frame(true);
  frame(false);
  EXPECT_FALSE(r.app.dialogs.scan_question);
  EXPECT_FALSE(r.layer().scan.has_value());
  r.convert();
  ASSERT_TRUE(r.app.dialogs.scan_question);
  scanui::answer_medium(r.app, r.ui, 255);
  EXPECT_FALSE(r.app.dialogs.scan_question);
  EXPECT_FALSE(r.layer().scan.has_value());
  EXPECT_EQ(r.toasts().back(), "No conversion needed: adjust it in the Adjustments panel.");
  scanui::answer_medium(r.app, r.ui, 2);
  ASSERT_TRUE(r.layer().scan.has_value());
  EXPECT_EQ(r.layer().scan->film, 31);
  EXPECT_EQ(r.layer().scan->anchor, 0.0f);
}

TEST(ScanConvert, SavedCalibrationOnlyWithinRange) {
  struct Case {
    float log_green;
    float reads_green;
  };
  for (const Case& c : {Case{4 * std::log(1.25f), 1.25f}, Case{4 * std::log(2.0f), 1.0f}}) {
    ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
    r.app.settings.scanners.push_back(settings::ScannerCal{"", {0.0f, c.log_green, 0.0f}, 4});
    r.convert();
    ASSERT_TRUE(r.layer().scan.has_value());
    EXPECT_NEAR(r.layer().scan->reads[1], c.reads_green, 1e-5f);
    EXPECT_EQ(r.layer().scan->reads[0], 1.0f);
  }
}

TEST(ScanPanel, OneUndoStepPerGesture) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  r.convert();
  const Scan start = *r.layer().scan;
  // A drag over three frames: each frame writes its working copy, only the first pushes.
  r.app.gesture_step_taken = false;
  for (float b : {10.0f, 20.0f, 30.0f}) {
    Scan w = *r.layer().scan;
    w.brightness = b;
    scanui::finish_frame(r.app, r.ui, w, *r.layer().scan, {});
  }
  EXPECT_EQ(r.layer().scan->brightness, 30.0f);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Convert film", "Adjust film conversion"}));
  // An unchanged frame pushes nothing even with the gesture flag clear.
  r.app.gesture_step_taken = false;
  scanui::finish_frame(r.app, r.ui, *r.layer().scan, *r.layer().scan, {});
  EXPECT_EQ(r.labels().size(), 2u);
  document::undo(r.app.active->doc);
  EXPECT_EQ(*r.layer().scan, start);
}

TEST(ScanPanel, FilmChangeRemeasuresKeepingTheBase) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  r.convert();
  Scan w = *r.layer().scan;
  w.base = {0.3f, 0.6f, 0.8f};
  scanui::Requests req;
  scanui::choose_film(w, 2, req);
  scanui::finish_frame(r.app, r.ui, w, *r.layer().scan, req);
  EXPECT_EQ(r.layer().scan->film, 2);
  EXPECT_EQ(r.layer().scan->base, (Px{0.3f, 0.6f, 0.8f}));
  // Auto measures the base again.
  w = *r.layer().scan;
  scanui::press_auto(w, req);
  r.app.gesture_step_taken = false;
  scanui::finish_frame(r.app, r.ui, w, *r.layer().scan, req);
  EXPECT_NE(r.layer().scan->base, (Px{0.3f, 0.6f, 0.8f}));
}

TEST(ScanCalibrate, AddsFramesAndForgets) {
  const Px reads{1.1f, 1.0f, 1.0f / 1.1f};
  ScanuiRig r(negative(200, 160, reads));
  r.convert();
  Scan w = *r.layer().scan;
  w.film = 2;  // the roll's film, which calibration needs
  scanui::Requests req;
  req.calibration = 1;
  scanui::finish_frame(r.app, r.ui, w, *r.layer().scan, req);
  ASSERT_EQ(r.app.settings.scanners.size(), 1u);
  EXPECT_EQ(r.app.settings.scanners[0].device, "");
  EXPECT_EQ(r.app.settings.scanners[0].frames, 1u);
  EXPECT_EQ(r.labels().back(), "Calibrate scanner");
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(r.layer().scan->reads[c], reads[c], 0.02f) << c;
  EXPECT_EQ(r.toasts().back(), r.app.tr("scan.cal.done"));

  // A generic film cannot calibrate: a long failure toast and no change.
  Scan generic = *r.layer().scan;
  generic.film = 0;
  const auto saved = r.app.settings.scanners;
  EXPECT_FALSE(scanui::calibrate(r.app, r.ui, generic, true));
  EXPECT_EQ(r.toasts().back(), r.app.tr("scan.cal.failed"));
  EXPECT_EQ(r.app.settings.scanners.size(), saved.size());

  // Forgetting re-measures with factors 1.
  Scan f = *r.layer().scan;
  EXPECT_TRUE(scanui::calibrate(r.app, r.ui, f, false));
  EXPECT_TRUE(r.app.settings.scanners.empty());
  EXPECT_EQ(f.reads, (Px{1.0f, 1.0f, 1.0f}));
}

// A raw frame's calibration is kept under the camera that scanned it, so the roll's next frame,
// another file, finds it.
TEST(ScanCalibrate, RawFramesShareTheirCamerasKey) {
  ScanuiRig r(negative(60, 40, {1.0f, 1.0f, 1.0f}));
  document::RawSource src;
  src.name = "frame01.CR2";
  src.shot.camera = " Canon EOS 30D ";
  r.layer().raw = src;
  EXPECT_EQ(scanui::source_key(r.app, true), "Canon EOS 30D");
  r.layer().raw->name = "frame02.CR2";
  EXPECT_EQ(scanui::source_key(r.app, false), "Canon EOS 30D");
  r.layer().raw.reset();
  EXPECT_EQ(scanui::source_key(r.app, true), ":linear");
}

// The conversion works in sRGB in any document: the same scan in a ProPhoto document is
// measured to the same base and balance (its values were read as sRGB ones, and every colour
// came out with a cast).
TEST(ScanMeasure, ADocumentsWorkingSpaceDoesNotChangeTheMeasurement) {
  const raster::Rgba16Raster px = negative(120, 90, {1.0f, 1.0f, 1.0f});
  ScanuiRig srgb(px);
  ScanuiRig prophoto(
      raster::convert_space_rgba16(px, color::WorkingSpace::Srgb, color::WorkingSpace::ProPhoto),
      document::MODE_RGB, color::WorkingSpace::ProPhoto);
  srgb.convert();
  prophoto.convert();
  ASSERT_TRUE(srgb.layer().scan && prophoto.layer().scan);
  const Scan &a = *srgb.layer().scan, &b = *prophoto.layer().scan;
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(a.base[c], b.base[c], 0.01f) << c;
    EXPECT_NEAR(a.gain[c], b.gain[c], 0.02f) << c;
  }
}

TEST(ScanPick, ToggleWindowAndGrey) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  r.convert();
  // One eyedropper at a time: the white balance's, armed before, would take the click first.
  rawui::state(r.app).wb_pick.emplace();
  scanui::toggle_pick(r.app, r.ui, 0);
  ASSERT_TRUE(scanui::state(r.app).pick.has_value());
  EXPECT_FALSE(rawui::state(r.app).wb_pick);
  scanui::toggle_pick(r.app, r.ui, 1);  // another picker switches
  ASSERT_TRUE(scanui::state(r.app).pick.has_value());
  EXPECT_EQ(scanui::state(r.app).pick->mode, 1);
  scanui::toggle_pick(r.app, r.ui, 1);  // the same picker again cancels
  EXPECT_FALSE(scanui::state(r.app).pick.has_value());

  const auto ramp = [](std::uint64_t w, std::uint64_t h) {
    auto out = raster::RgbaRaster::make(w, h, raster::Rgba{}).value();
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        out.tile_mut(out.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = {
            static_cast<float>(x), static_cast<float>(y), 1.0f, 1.0f};
    return out;
  }(10, 10);
  EXPECT_EQ(scanui::window_mean(ramp, 0, 0), (Px{1.0f, 1.0f, 1.0f}));  // 3 x 3
  EXPECT_EQ(scanui::window_mean(ramp, 1, 1), (Px{1.5f, 1.5f, 1.0f}));  // 4 x 4
  EXPECT_EQ(scanui::window_mean(ramp, 5, 5), (Px{5.0f, 5.0f, 1.0f}));  // 5 x 5

  // A grey pick balances the picked colour and resets the print filtration.
  r.layer().scan->warmth = 20.0f;
  scanui::toggle_pick(r.app, r.ui, 0);
  scanui::pick_gray_or_base(r.app, 60.0f, 45.0f);
  EXPECT_FALSE(scanui::state(r.app).pick.has_value());
  EXPECT_EQ(r.layer().scan->warmth, 0.0f);
  EXPECT_EQ(r.labels().back(), "Film conversion gray");
}

TEST(ScanPick, BorderPickOnARawScanReadsItsRawMeasurement) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  r.convert();
  const Scan converted = *r.layer().scan;
  document::RawSource src;
  src.name = "IMG_2.CR2";
  src.decode = std::make_shared<document::DecodeSlot>();
  src.develop.scan = true;
  r.layer().raw = src;
  // The raw's linear develop differs from the reduced copy, so the two answers can be told apart.
  const auto raw_samples = std::make_shared<const scan::ScanSamples>(
      scan::layer_samples(raster::rgba16_to_rgba(negative(80, 60, {1.0f, 1.3f, 0.9f}))));
  const auto snapshot = scanui::reduced_layer_raster(r.app);
  ASSERT_TRUE(snapshot);
  const float x = 3.0f, y = 4.0f;
  const float scale = static_cast<float>(snapshot->width()) / 120.0f;
  const Px base = scan::density_at(
      scanui::window_mean(*snapshot, static_cast<std::uint64_t>(std::trunc(x * scale)),
                          static_cast<std::uint64_t>(std::trunc(y * scale))),
      converted.linear);
  const Scan from_raw = scan::auto_settings(converted, *raw_samples, base, converted.reads);
  const Scan from_snapshot = scan::measure_layer(converted, *snapshot, base, converted.reads);
  ASSERT_NE(from_raw, from_snapshot);

  struct Case {
    const char* what;
    bool linear_develop;   // the raw is developed as linear light for its conversion
    bool stale;            // the cached measurement was made before a develop change
    bool raw_measurement;  // the pick re-measures on the raw's samples
  };
  for (const Case& c : {Case{"cached raw measurement", true, false, true},
                        Case{"measurement of older settings", true, true, false},
                        Case{"raw not developed for the scan", false, false, false}}) {
    SCOPED_TRACE(c.what);
    r.layer().scan = converted;
    r.layer().raw->develop = src.develop;
    scanui::state(r.app).cache = scanui::ScanCache{};
    scanui::state(r.app).cache.key = scanui::raw_measure_key(r.app, *r.layer().raw);
    scanui::state(r.app).cache.measurement = raw_samples;
    if (c.stale) r.layer().raw->develop.exposure = 0.5f;
    r.layer().raw->develop.scan = c.linear_develop;
    scanui::toggle_pick(r.app, r.ui, 1);
    ASSERT_TRUE(scanui::state(r.app).pick.has_value());
    scanui::pick_gray_or_base(r.app, x, y);
    EXPECT_FALSE(scanui::state(r.app).pick.has_value());
    ASSERT_TRUE(r.layer().scan);
    EXPECT_EQ(*r.layer().scan, c.raw_measurement ? from_raw : from_snapshot);
  }
  EXPECT_EQ(r.labels().back(), "Film base");
}

TEST(ScanMeasure, RunsOffTheUiThreadAndAnswersByMessage) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  // The worker's body is held, not run: the command must come back without the samples.
  std::vector<std::pair<std::string, std::function<void()>>> started;
  r.app.hooks.spawn = [&](std::string name, std::function<void()> body) {
    started.emplace_back(std::move(name), std::move(body));
    return true;
  };
  scanui::convert_film(r.app, r.ui);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "scan-measure");
  EXPECT_FALSE(r.layer().scan.has_value());
  EXPECT_TRUE(scanui::state(r.app).cache.job.has_value());
  // Pressing again while measuring queues nothing more and starts no second thread.
  scanui::convert_film(r.app, r.ui);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(scanui::state(r.app).cache.follow_ups, (std::vector<scanui::ScanFollowUp>{{0, 0}}));
  scanui::poll_measure(r.app, r.ui);  // nothing has arrived yet
  EXPECT_FALSE(r.layer().scan.has_value());

  // The measurement on a thread of its own; its message converts the layer once.
  std::thread worker(started[0].second);
  worker.join();
  scanui::poll_measure(r.app, r.ui);
  ASSERT_TRUE(r.layer().scan.has_value());
  EXPECT_EQ(r.layer().scan->film, 0);
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Convert film"}));
  EXPECT_TRUE(scanui::state(r.app).cache.measurement != nullptr);

  // Auto pressed three times while a new measurement runs queues one re-measure.
  scanui::state(r.app).cache = scanui::ScanCache{};
  for (int i = 0; i < 3; ++i) {
    Scan w = *r.layer().scan;
    EXPECT_FALSE(scanui::remeasure(r.app, w, 1));
  }
  EXPECT_EQ(scanui::state(r.app).cache.follow_ups, (std::vector<scanui::ScanFollowUp>{{2, 1}}));
  // A worker that dies without answering: the log line, the toast, and a fresh start next time.
  started.clear();
  scanui::state(r.app).cache = scanui::ScanCache{};
  Scan again = *r.layer().scan;
  EXPECT_FALSE(scanui::remeasure(r.app, again, 0));
  ASSERT_EQ(started.size(), 1u);
  started.clear();  // the body and its sending end are dropped unrun
  scanui::poll_measure(r.app, r.ui);
  EXPECT_FALSE(scanui::state(r.app).cache.key.has_value());
  EXPECT_EQ(r.toasts().back(), r.app.tr("raw.gpu.failed"));
}

TEST(ScanMeasure, PaintingOnTheLayerDropsTheMeasurement) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  r.convert();
  ASSERT_TRUE(scanui::state(r.app).cache.measurement != nullptr);
  auto& px = std::get<document::Pixels>(r.layer().content).raster;
  px.tile_mut(0)[0] = raster::Rgba16{1, 2, 3, 65535};
  document::refresh_reduced(r.app.active->doc);
  scanui::poll_measure(r.app, r.ui);
  EXPECT_FALSE(scanui::state(r.app).cache.key.has_value());
  EXPECT_TRUE(scanui::state(r.app).cache.measurement == nullptr);
}

TEST(ScanMeasure, HintForAOneLayerNegative) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  scanui::hint_worker(r.app);
  ASSERT_TRUE(scanui::state(r.app).hint.has_value());
  scanui::poll_measure(r.app, r.ui);
  EXPECT_FALSE(scanui::state(r.app).hint.has_value());
  EXPECT_EQ(r.toasts().back(), r.app.tr("scan.hint"));

  // The same image in CMYK, where film is not converted, starts no hint.
  ScanuiRig cmyk(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  document::change_mode(cmyk.app.active->doc.content, document::MODE_CMYK);
  document::refresh_reduced(cmyk.app.active->doc);
  scanui::hint_worker(cmyk.app);
  EXPECT_FALSE(scanui::state(cmyk.app).hint.has_value());
  // Nor does a layer already converted, as a saved conversion reopens.
  ScanuiRig converted(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  converted.convert();
  scanui::hint_worker(converted.app);
  EXPECT_FALSE(scanui::state(converted.app).hint.has_value());
}

// The hint's worker is handed the pixels with their tiles shared and converts them itself: an
// edit made before it runs leaves what it reads as it was when asked.
TEST(ScanMeasure, TheHintReadsThePixelsOfItsOpen) {
  const auto plain = raster::new_rgba16(120, 90, {65535, 65535, 65535, 65535});
  {
    ScanuiRig control(plain);
    scanui::hint_worker(control.app);
    scanui::poll_measure(control.app, control.ui);
    ASSERT_TRUE(control.toasts().empty()) << "plain white gives no hint";
  }
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  std::vector<std::pair<std::string, std::function<void()>>> started;
  r.app.hooks.spawn = [&](std::string name, std::function<void()> body) {
    started.emplace_back(std::move(name), std::move(body));
    return true;
  };
  scanui::hint_worker(r.app);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "scan-hint");
  r.layer().content = document::Pixels{plain};
  document::refresh_reduced(r.app.active->doc);
  started[0].second();
  scanui::poll_measure(r.app, r.ui);
  ASSERT_FALSE(r.toasts().empty());
  EXPECT_EQ(r.toasts().back(), r.app.tr("scan.hint"));
}

TEST(ScanPanel, DrawsForEachMedium) {
  ScanuiRig r(negative(120, 90, {1.0f, 1.0f, 1.0f}));
  r.convert();
  for (std::uint8_t film : {0, 2, 29, 31}) {
    r.layer().scan->film = film;
    r.panel_frame();
    r.panel_frame();
    EXPECT_EQ(r.layer().scan->film, film);  // drawing alone changes nothing
    // Its long hints wrap within the panel rather than run past its edge.
    EXPECT_LE(r.overflow, 0.5f) << "film " << int(film);
  }
  EXPECT_EQ(r.labels().size(), 1u);
}

// A raw layer as the film-scan measurement sees it: keyed by its file data and its develop
// record developed linear, measured from its decoded light on a "scan-measure" thread.
TEST(ScanMeasure, RawLayersAreMeasuredOnTheirLinearDevelop) {
  for (const auto& [w, h, rw, rh] : {std::array<std::uint64_t, 4>{3504, 2336, 1600, 1067},
                                     {1200, 800, 1200, 800},
                                     {0, 0, 1, 1},
                                     {1, 5000, 1, 1600}}) {
    const auto [gw, gh] = scanui::raw_measure_size(w, h);
    EXPECT_EQ(gw, rw) << w << "x" << h;
    EXPECT_EQ(gh, rh) << w << "x" << h;
  }

  ScanuiRig r(negative(60, 40, {1.0f, 1.0f, 1.0f}));
  document::RawSource src;
  src.name = "IMG_1.CR2";
  src.decode = std::make_shared<document::DecodeSlot>();
  r.layer().raw = src;
  const auto key = scanui::measure_key(r.app);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->content, reinterpret_cast<std::uintptr_t>(src.decode.get()));
  // The key reads the record as developed for the conversion: the flag itself changes nothing,
  // any other setting does.
  r.layer().raw->develop.scan = true;
  EXPECT_EQ(scanui::measure_key(r.app), key);
  r.layer().raw->develop.exposure = 0.5f;
  EXPECT_NE(scanui::measure_key(r.app), key);

  // Not decoded yet: the wait toast, nothing started and nothing cached.
  std::vector<std::pair<std::string, std::function<void()>>> started;
  r.app.hooks.spawn = [&](std::string name, std::function<void()> body) {
    started.emplace_back(std::move(name), std::move(body));
    return true;
  };
  EXPECT_EQ(scanui::measure(r.app, 0, 0).state, scanui::Measured::Pending);
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(scanui::state(r.app).cache.key);
  EXPECT_EQ(r.toasts().back(), r.app.tr("scan.raw.wait"));
  // Decoded: one measuring thread, whose samples come from the develop it is given.
  auto decoded = std::make_shared<raw::Decoded>();
  raw::Samples16 samples;
  samples.scale = 1.0f / 65535.0f;
  samples.values.assign(30 * 20, {40000, 20000, 9000});
  decoded->samples = std::move(samples);
  decoded->width = 30;
  decoded->height = 20;
  r.app.hooks.raw_decoded = [&](const document::RawSource&) { return decoded; };
  EXPECT_EQ(scanui::measure(r.app, 0, 0).state, scanui::Measured::Pending);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].first, "scan-measure");
  EXPECT_EQ(scanui::state(r.app).cache.key, scanui::measure_key(r.app));
  EXPECT_FALSE(scanui::state(r.app).cache.held);

  auto [tx, rx] = chan::make<scanui::ScanReply>();
  bool linear = false;
  scanui::measure_raw_job(
      *r.layer().raw, *decoded, tx, {},
      [&](const develop::Develop& d, const raw::Decoded&, const raw::RawImage& in,
          float scale) -> std::expected<raster::RgbaRaster, gpu::GpuError> {
        linear = d.scan;
        EXPECT_EQ(in.width, 30u);
        EXPECT_EQ(scale, 1.0f);
        return raster::new_rgba(in.width, in.height, {0.2f, 0.4f, 0.6f, 1.0f});
      });
  EXPECT_TRUE(linear);
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  ASSERT_TRUE(*got.value);
  EXPECT_FALSE((**got.value)->empty());
  // A failed develop is sent as the failure's name.
  auto [tx2, rx2] = chan::make<scanui::ScanReply>();
  scanui::measure_raw_job(*r.layer().raw, *decoded, tx2, {},
                          [](const develop::Develop&, const raw::Decoded&, const raw::RawImage&,
                             float) -> std::expected<raster::RgbaRaster, gpu::GpuError> {
                            return std::unexpected(gpu::GpuError::TooLarge);
                          });
  auto failed = rx2.try_recv();
  ASSERT_EQ(failed.status, chan::Status::Message);
  ASSERT_FALSE(*failed.value);
  EXPECT_EQ(failed.value->error(), "TooLarge");
}

TEST(ScanMeasure, DevelopedPixelsOnlyWhenCurrent) {
  ScanuiRig r(negative(60, 40, {1.0f, 1.0f, 1.0f}));
  const auto plain = scanui::developed_raw_pixels(r.app);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->mode, document::MODE_RGB);
  // The tiles are shared with the layer, not copied.
  EXPECT_EQ(plain->pixels.tile_id(0), r.layer().pixels()->tile_id(0));
  document::RawSource src;
  src.decode = std::make_shared<document::DecodeSlot>();
  r.layer().raw = src;
  EXPECT_FALSE(scanui::developed_raw_pixels(r.app));  // no develop result yet
  const document::DocumentContent& c = r.app.active->doc.content;
  r.layer().raw->key = raw::settings_key(src.develop, src.geometry, c.mode, c.space, 60, 40);
  EXPECT_TRUE(scanui::developed_raw_pixels(r.app));
  r.layer().raw->develop.exposure = 1.0f;  // settings moved on: the pixels are stale
  EXPECT_FALSE(scanui::developed_raw_pixels(r.app));
  r.app.active->doc.content.active = 5;
  EXPECT_FALSE(scanui::developed_raw_pixels(r.app));
}

}  // namespace
