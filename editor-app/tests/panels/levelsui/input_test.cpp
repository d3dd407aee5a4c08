// The levels input upkeep, auto levels and the eyedropper state, driven without a window: the
// thread hook runs bodies at once (or drops them) and the composite hook composes on the CPU.
#include "panels/levelsui/input.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cpu_composite.hpp"
#include "panels/handlers.hpp"
#include "panels/levelsui/marks.hpp"
#include "ui/widgets.hpp"

namespace {

using levelsui::PICK_NONE;

document::Layer ramp_layer(std::uint64_t w, std::uint64_t h, float lo, float hi) {
  document::Layer l;
  l.id = 1;
  l.name = "photo";
  auto r = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float v =
          lo + (hi - lo) * static_cast<float>(y * w + x) / static_cast<float>(w * h - 1);
      const auto q = static_cast<std::uint16_t>(v * 65535.0f + 0.5f);
      r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {q, q, q, 65535};
    }
  l.content = document::Pixels{std::move(r)};
  return l;
}

struct Rig {
  app::App app;
  app::Ui ui;
  int spawned = 0;
  bool drop_bodies = false;  // a thread that never starts
  bool composite_fails = false;

  explicit Rig(float lo = 0.2f, float hi = 0.7f, std::uint8_t mode = document::MODE_RGB) {
    handlers::register_all(app.handlers);  // as the main window does
    document::DocumentContent c;
    c.width = 40;
    c.height = 30;
    c.mode = mode;
    c.layers.push_back(ramp_layer(40, 30, lo, hi));
    document::Layer adj;
    adj.id = 2;
    adj.name = "Levels";
    adj.content = adjust::Adjustments{};
    c.layers.push_back(std::move(adj));
    c.next_layer_id = 3;
    c.active = 1;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    app.settings.lang = settings::Lang::En;
    app.add_document(std::move(od));
    app.hooks.spawn = [this](std::string name, std::function<void()> body) {
      EXPECT_EQ(name, "levels input");
      ++spawned;
      if (drop_bodies) return false;
      body();
      return true;
    };
    app.hooks.composite = [this](const document::DocumentContent& d,
                                 std::size_t end) -> std::optional<document::Composite> {
      if (composite_fails) return std::nullopt;
      return testenv::cpu_composite(d, end);
    };
  }
  adjust::Adjustments& layer() {
    return std::get<adjust::Adjustments>(app.active->doc.content.layers[1].content);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : app.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
};

TEST(LevelsInputTexts, PercentUsesACommaInBothLanguages) {
  const std::pair<float, const char*> cases[] = {
      {0.0123f, "1,2 %"}, {0.25f, "25 %"}, {0.0f, "0,0 %"}, {0.0004f, "0,0 %"}, {1.0f, "100 %"}};
  for (const auto& [f, want] : cases) EXPECT_EQ(levelsui::fmt_percent(f), want) << f;
}

TEST(LevelsInputChannels, ModesOfferTheirChannels) {
  EXPECT_EQ(levelsui::valid_channel(0, document::MODE_LAB), 1u);
  EXPECT_EQ(levelsui::valid_channel(3, document::MODE_GRAY), 0u);
  EXPECT_EQ(levelsui::valid_channel(4, document::MODE_CMYK), 4u);
  EXPECT_EQ(levelsui::valid_channel(4, document::MODE_RGB), 0u);
  EXPECT_EQ(levelsui::channels_of(document::MODE_LAB).size(), 3u);
  // Red at alpha 115 is (104, 43, 41, 115).
  const auto red = levelsui::premultiplied(levelsui::channel_colour(document::MODE_RGB, 1), 115);
  EXPECT_EQ(red, (std::array<std::uint8_t, 4>{104, 43, 41, 115}));
}

TEST(LevelsEyedroppers, EnabledByModeAndArmedAsAToggle) {
  struct Case {
    std::uint8_t id, mode;
    bool enabled;
  };
  const Case cases[] = {{0, document::MODE_RGB, true},   {1, document::MODE_RGB, true},
                        {1, document::MODE_GRAY, false}, {1, document::MODE_LAB, false},
                        {2, document::MODE_LAB, true},   {0, document::MODE_CMYK, false},
                        {2, document::MODE_CMYK, false}};
  for (const Case& c : cases)
    EXPECT_EQ(levelsui::picker_enabled(c.id, c.mode), c.enabled) << int(c.id) << int(c.mode);

  Rig r;
  levelsui::arm(r.app, 0, false);
  EXPECT_EQ(levelsui::state(r.app).armed_picker, 0);
  ASSERT_TRUE(levelsui::pick_hint(r.app, false));
  EXPECT_FALSE(levelsui::pick_hint(r.app, true));
  levelsui::arm(r.app, 2, true);  // switches directly, and to the curves panel
  EXPECT_EQ(levelsui::state(r.app).armed_picker, 2);
  EXPECT_TRUE(levelsui::pick_hint(r.app, true));
  levelsui::arm(r.app, 2, true);
  EXPECT_EQ(levelsui::state(r.app).armed_picker, PICK_NONE);
  // By command: the curve point arms for the curves panel.
  r.app.run_command(r.ui, command::Command::CurvesPoint);
  EXPECT_EQ(levelsui::state(r.app).armed_picker, levelsui::PICK_CURVE);
  EXPECT_TRUE(levelsui::state(r.app).picker_from_curves);
}

TEST(LevelsInputUpkeep, SamplesOnceAndKeepsTheInputWhileTheKeyHolds) {
  Rig r;
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 1);
  // The job sent at once; the next frame receives it and starts nothing new.
  levelsui::spawn_input_histogram(r.app, r.ui);
  ASSERT_TRUE(levelsui::state(r.app).input);
  EXPECT_EQ(levelsui::state(r.app).input->grid.samples.size(), 40u * 30u);
  EXPECT_EQ(levelsui::state(r.app).input->key, levelsui::input_key(r.app));
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 1);
  // Levels, curves and film do not change the key.
  r.layer().levels[0].black = 0.1f;
  r.layer().film.stock = 3;
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 1);
  // A tone change does, but not while a pointer button is held.
  r.layer().exposure = 0.5f;
  r.ui.pointer_held = true;
  r.ui.repaint_ms.reset();
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 1);
  EXPECT_EQ(r.ui.repaint_ms, 100.0);
  r.ui.pointer_held = false;
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 2);
}

// Right after an open a RAW layer holds stand-in pixels until its develop lands: the input waits
// for it instead of describing them.
TEST(LevelsInputUpkeep, WaitsForARawLayersDevelop) {
  Rig r;
  r.app.active->doc.content.layers[0].raw = document::RawSource{};
  // The develop session's key for the layer, which its stand-in pixels do not show yet.
  document::set_develop_key([](const document::RawSource&, std::uint8_t, std::uint8_t,
                               std::uint64_t, std::uint64_t) { return std::uint64_t{7}; });
  struct Unset {
    ~Unset() { document::set_develop_key({}); }
  } unset;
  bool developing = true;
  r.app.hooks.raw_outstanding = [&](std::span<const document::Layer>, std::size_t, std::uint64_t) {
    return developing;
  };
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 0);
  EXPECT_FALSE(levelsui::state(r.app).input);
  EXPECT_EQ(r.ui.repaint_ms, levelsui::RAW_WAIT_MS);
  developing = false;  // landed, or no longer to be developed
  levelsui::spawn_input_histogram(r.app, r.ui);
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 1);
  EXPECT_TRUE(levelsui::state(r.app).input);
}

TEST(LevelsInputUpkeep, AFailedKeyBlocksOnlyItself) {
  Rig r;
  r.composite_fails = true;
  levelsui::spawn_input_histogram(r.app, r.ui);
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(levelsui::state(r.app).job_failed, levelsui::input_key(r.app));
  EXPECT_FALSE(levelsui::state(r.app).input);
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 1);
  r.composite_fails = false;
  r.layer().contrast = 20.0f;  // another key retries
  levelsui::spawn_input_histogram(r.app, r.ui);
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_EQ(r.spawned, 2);
  EXPECT_TRUE(levelsui::state(r.app).input);
}

TEST(LevelsInputUpkeep, AThreadThatNeverStartedIsRetried) {
  Rig r;
  r.drop_bodies = true;
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_TRUE(levelsui::state(r.app).job);
  r.drop_bodies = false;
  levelsui::spawn_input_histogram(r.app, r.ui);  // finds the channel gone and starts again
  EXPECT_EQ(r.spawned, 2);
  levelsui::spawn_input_histogram(r.app, r.ui);
  EXPECT_TRUE(levelsui::state(r.app).input);
}

TEST(AutoLevelsCommand, SpreadsTheActiveLayerWithItsOwnStep) {
  Rig r(0.2f, 0.7f);
  r.app.run_command(r.ui, command::Command::AutoLevels);
  EXPECT_NEAR(r.layer().levels[0].black, 0.2f, 0.01f);
  EXPECT_NEAR(r.layer().levels[0].white, 0.7f, 0.01f);
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Auto levels"});
  ASSERT_TRUE(levelsui::state(r.app).message);
  EXPECT_EQ(levelsui::state(r.app).message->layer_id, 2u);
  EXPECT_NE(levelsui::state(r.app).message->text.find("pure black"), std::string::npos);
  // Again: nothing left to spread, no step.
  r.app.run_command(r.ui, command::Command::AutoLevels);
  EXPECT_EQ(r.labels().size(), 1u);
  EXPECT_EQ(levelsui::state(r.app).message->text, r.app.tr("levels.auto.none"));
}

TEST(AutoLevelsCommand, FullRangeAndCmykChangeNothing) {
  Rig full(0.0f, 1.0f);
  full.app.run_command(full.ui, command::Command::AutoLevels);
  EXPECT_TRUE(full.labels().empty());
  EXPECT_EQ(levelsui::state(full.app).message->text, full.app.tr("levels.auto.none"));
  Rig cmyk(0.2f, 0.7f, document::MODE_CMYK);
  adjust::Adjustments work;
  levelsui::auto_levels(cmyk.app, cmyk.ui, &work);
  EXPECT_EQ(work.levels, adjust::Levels{});
  EXPECT_EQ(levelsui::state(cmyk.app).message->text, cmyk.app.tr("levels.auto.none"));
}

// A note belongs to its document's layer: another tab whose active layer has the same id (ids
// repeat across documents) shows none.
TEST(AutoLevelsCommand, TheNoteShowsOnlyInItsOwnDocument) {
  Rig r;
  r.app.run_command(r.ui, command::Command::AutoLevels);
  ASSERT_TRUE(levelsui::pick_hint(r.app, false));
  app::OpenDocument other;
  other.doc = document::make_document(2, "other", r.app.active->doc.content);
  r.app.add_document(std::move(other));
  ASSERT_EQ(r.app.active->doc.id, 2u);
  EXPECT_FALSE(levelsui::pick_hint(r.app, false));
}

// The amber marks over a ramp: shown for the black and white eyedroppers on the adjustment layer
// once the measurement is in, made once per measurement and eyedropper, and gone for the grey
// eyedropper, after Escape and on a pixel layer.
TEST(LevelsPickMarks, DrawnOncePerMeasurementForBlackAndWhiteOnAnAdjustmentLayer) {
  ImGuiContext* ctx = ImGui::CreateContext();
  Rig r;
  ui::MemoryTextures store;
  levelsui::MarksCache cache;
  ImDrawList dl(ImGui::GetDrawListSharedData());
  const auto draw = [&] {
    dl._ResetForNewFrame();
    dl.PushClipRectFullScreen();
    levelsui::draw_marks(r.app, r.ui, cache, &store, &dl, 10.0f, 10.0f, 2.0f);
    return dl.VtxBuffer.Size > 0;
  };
  const auto uploads = [&] {
    const auto* e = store.find("levels-marks");
    return e ? e->uploads : 0;
  };
  const auto alpha = [&](std::uint64_t x, std::uint64_t y) {
    const auto* e = store.find("levels-marks");
    return e->rgba[4 * (y * e->width + x) + 3];
  };
  levelsui::arm(r.app, levelsui::PICK_GRAY, false);
  EXPECT_FALSE(draw());
  EXPECT_EQ(r.spawned, 0);
  levelsui::arm(r.app, levelsui::PICK_BLACK, false);
  draw();  // asks for the measurement
  EXPECT_EQ(r.spawned, 1);
  EXPECT_TRUE(draw());
  EXPECT_TRUE(draw());
  EXPECT_EQ(uploads(), 1u);
  const auto* e = store.find("levels-marks");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->opts.filter, ui::Filter::Linear);
  EXPECT_EQ(alpha(0, 0), 255);  // the darkest corner
  EXPECT_EQ(alpha(e->width - 1, e->height - 1), 0);
  levelsui::arm(r.app, levelsui::PICK_WHITE, false);
  EXPECT_TRUE(draw());
  EXPECT_EQ(uploads(), 2u);
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(e->width - 1, e->height - 1), 255);  // the lightest corner
  EXPECT_TRUE(levelsui::escape(r.app));
  EXPECT_FALSE(draw());
  r.app.active->doc.content.active = 0;  // the photo's pixel layer
  levelsui::arm(r.app, levelsui::PICK_BLACK, false);
  EXPECT_FALSE(draw());
  EXPECT_EQ(uploads(), 2u);
  ImGui::DestroyContext(ctx);
}

}  // namespace
