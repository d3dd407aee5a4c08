#include "dialogs/newlayer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "headless_ui.hpp"
#include "panels/handlers.hpp"

namespace newlayer_test {
namespace {

using app::App;
using app::Ui;
using newlayer::State;
using C = command::Command;

// An English App with one document of `layers` transparent pixel layers, 64 x 48, in `mode`.
App with_document(std::size_t layers, std::uint8_t mode = document::MODE_RGB) {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = 64;
  c.height = 48;
  c.mode = mode;
  for (std::size_t i = 0; i < layers; ++i) {
    document::Layer l;
    l.id = i + 1;
    l.name = "layer";
    l.content = document::Pixels{raster::new_rgba16(64, 48, {1000, 2000, 3000, 65535})};
    c.layers.push_back(std::move(l));
  }
  c.next_layer_id = layers + 1;
  c.active = layers == 0 ? 0 : layers - 1;
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(d));
  handlers::register_all(a.handlers);
  return a;
}

raster::Rgba16 first_pixel(const raster::Rgba16Raster& r) {
  return r.get(0, 0);
}

TEST(NewLayerNeutral, ColourOfEveryBlendMode) {
  std::vector<std::uint8_t> white, black, grey, none;
  for (std::uint8_t m = 0; m < document::BLEND_MODE_COUNT; ++m) {
    const auto v = newlayer::neutral_value(m);
    if (!v) {
      none.push_back(m);
      EXPECT_TRUE(newlayer::neutral_key(m).empty()) << int(m);
      continue;
    }
    (*v == 1.0f ? white : *v == 0.0f ? black : grey).push_back(m);
  }
  EXPECT_EQ(white, (std::vector<std::uint8_t>{1, 2, 3, 4, 21}));
  EXPECT_EQ(black, (std::vector<std::uint8_t>{6, 7, 8, 9, 18, 19, 20}));
  EXPECT_EQ(grey, (std::vector<std::uint8_t>{11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(none, (std::vector<std::uint8_t>{0, 5, 10, 17, 22, 23, 24, 25}));
  EXPECT_FALSE(newlayer::neutral_value(255));  // pass-through is a group's, never a layer's
  EXPECT_EQ(newlayer::neutral_key(2), "newlayer.white");
  EXPECT_EQ(newlayer::neutral_key(7), "newlayer.black");
  EXPECT_EQ(newlayer::neutral_key(11), "newlayer.gray");
  EXPECT_EQ(newlayer::sample(1.0f), 65535);
  EXPECT_EQ(newlayer::sample(0.5f), 32768);
  EXPECT_EQ(newlayer::sample(0.0f), 0);
  EXPECT_EQ(newlayer::sample(2.0f), 65535);
  EXPECT_EQ(newlayer::sample(-1.0f), 0);
}

// A 6000 x 4000 fill is one tile shared by every slot, whatever its value.
TEST(NewLayerNeutral, AFillOfAnySizeIsOneSharedTile) {
  for (const std::optional<float> fill : {std::optional<float>{}, std::optional(0.5f)}) {
    const raster::Rgba16Raster r = newlayer::fill_raster(6000, 4000, fill);
    EXPECT_EQ(r.width(), 6000u);
    ASSERT_GT(r.slot_count(), 1u);
    for (std::size_t i = 1; i < r.slot_count(); ++i) ASSERT_EQ(r.tile_id(i), r.tile_id(0));
  }
}

// OK on an RGB document of one layer: one "New layer" step, the layer above the active one
// and active, with its blend, opacity and fill.
TEST(NewLayerApply, FillBlendAndOpacity) {
  struct Case {
    const char* what;
    std::uint8_t blend;
    bool fill;
    float opacity;
    raster::Rgba16 pixel;
    float want_opacity;
  };
  const Case cases[] = {
      {"overlay grey", 11, true, 100, {32768, 32768, 32768, 65535}, 1.0f},
      {"multiply white", 2, true, 50, {65535, 65535, 65535, 65535}, 0.5f},
      {"screen black", 7, true, 150, {0, 0, 0, 65535}, 1.0f},
      {"normal stays transparent", 0, true, -5, {0, 0, 0, 0}, 0.0f},
      {"overlay without the box", 11, false, 100, {0, 0, 0, 0}, 1.0f},
  };
  for (const Case& k : cases) {
    App a = with_document(1);
    State s;
    s.name = "dodge";
    s.blend = k.blend;
    s.neutral_fill = k.fill;
    s.opacity = k.opacity;
    newlayer::apply(a, s);
    const document::Document& d = a.active->doc;
    ASSERT_EQ(d.content.layers.size(), 2u) << k.what;
    ASSERT_EQ(d.history.entries.size(), 1u) << k.what;
    EXPECT_EQ(d.history.entries.back().label, "New layer") << k.what;
    EXPECT_EQ(d.content.active, 1u) << k.what;
    const document::Layer& l = d.content.layers[1];
    EXPECT_EQ(l.name, "dodge") << k.what;
    EXPECT_EQ(static_cast<int>(l.blend), k.blend) << k.what;
    EXPECT_FLOAT_EQ(l.opacity, k.want_opacity) << k.what;
    EXPECT_FALSE(l.clipped) << k.what;
    EXPECT_FALSE(l.k_plane) << k.what;
    ASSERT_TRUE(l.pixels()) << k.what;
    EXPECT_EQ(first_pixel(*l.pixels()), k.pixel) << k.what;
    EXPECT_EQ(l.pixels()->width(), 64u) << k.what;
    EXPECT_FALSE(d.editing_mask) << k.what;
    EXPECT_EQ(d.reduced.layers.size(), 2u) << k.what;
  }
}

TEST(NewLayerApply, NameClipAndBlackPlane) {
  struct Case {
    const char* what;
    std::size_t layers;
    std::uint8_t mode;
    std::string typed;
    bool clip;
    std::string name;
    bool clipped;
  };
  const Case cases[] = {
      {"blanks give the default", 3, document::MODE_RGB, " \t ", true, "Layer 3", true},
      {"typed text kept inside", 1, document::MODE_RGB, "  a  b \u00e9 ", true, "a  b \u00e9",
       true},
      {"Unicode spaces trimmed", 1, document::MODE_RGB, "\u3000\u00A0Paint\u3000", true, "Paint",
       true},
      {"only Unicode spaces give the default", 1, document::MODE_RGB, "\u3000\u2003", true,
       "Layer 1", true},
      {"no layer below: not clipped", 0, document::MODE_RGB, "", true, "Layer 0", false},
      {"CMYK keeps the fill in its black", 1, document::MODE_CMYK, "ink", false, "ink", false},
  };
  for (const Case& k : cases) {
    App a = with_document(k.layers, k.mode);
    State s;
    s.name = k.typed;
    s.clip = k.clip;
    s.blend = 2;  // multiply: white
    s.neutral_fill = true;
    newlayer::apply(a, s);
    const document::DocumentContent& c = a.active->doc.content;
    ASSERT_EQ(c.layers.size(), k.layers + 1) << k.what;
    const document::Layer& l = c.layers[c.active];
    EXPECT_EQ(l.name, k.name) << k.what;
    EXPECT_EQ(l.clipped, k.clipped) << k.what;
    EXPECT_EQ(l.k_plane.has_value(), k.mode == document::MODE_CMYK) << k.what;
    if (l.k_plane) {
      EXPECT_EQ(first_pixel(*l.k_plane), (raster::Rgba16{65535, 65535, 65535, 65535}));
    }
  }
}

// Without a document OK only closes: no step, no layer, no failure.
TEST(NewLayerApply, NothingWithoutADocument) {
  App a;
  a.settings.lang = settings::Lang::En;
  newlayer::open(a);
  EXPECT_EQ(newlayer::state(a).name, "Layer 1");
  newlayer::apply(a, newlayer::state(a));
  EXPECT_FALSE(a.active);
}

// The dialog drawn in a headless window, as the UI pass runs it after the logic pass.
struct Frames {
  testenv::HeadlessUi headless{1400, 900};
  static constexpr int ESCAPE = 300, ENTER = 301;
  Frames() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = ESCAPE;
    io.KeyMap[ImGuiKey_Enter] = ENTER;
    io.MousePos = {4, 4};
  }
  // One frame with these keys held down and the primary button as given.
  void run(App& a, std::vector<int> keys = {}, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    for (int k : keys) io.KeysDown[k] = true;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    Ui ui;
    newlayer::dialog(a, ui);
    ImGui::Render();
    for (int k : keys) io.KeysDown[k] = false;
  }
};

TEST(NewLayerDialog, OpensOnItsCommandAndAnswersByKeysAndClicks) {
  Frames f;
  App a = with_document(2);
  Ui ui;
  a.run_command(ui, C::NewLayerDialog);
  ASSERT_TRUE(a.dialogs.new_layer);
  EXPECT_TRUE(a.busy());
  EXPECT_EQ(newlayer::state(a).name, "Layer 2");
  EXPECT_EQ(newlayer::state(a).opacity, 100.0f);

  // Escape cancels: no step.
  f.run(a);
  f.run(a);
  EXPECT_TRUE(a.dialogs.new_layer);
  EXPECT_TRUE(newlayer::state(a).focused);
  f.run(a, {Frames::ESCAPE});
  EXPECT_FALSE(a.dialogs.new_layer);
  EXPECT_EQ(a.active->doc.content.layers.size(), 2u);
  EXPECT_TRUE(a.active->doc.history.entries.empty());

  // A press outside the window cancels too; one inside it does not.
  a.run_command(ui, C::NewLayerDialog);
  f.run(a);
  f.run(a);
  const ImGuiWindow* w = ImGui::FindWindowByName("##new-layer");
  ASSERT_NE(w, nullptr);
  ImGui::GetIO().MousePos = {w->Pos.x + w->Size.x / 2, w->Pos.y + 4};
  f.run(a, {}, true);
  f.run(a);
  EXPECT_TRUE(a.dialogs.new_layer);
  ImGui::GetIO().MousePos = {4, 4};
  f.run(a, {}, true);
  f.run(a);
  EXPECT_FALSE(a.dialogs.new_layer);
  EXPECT_EQ(a.active->doc.content.layers.size(), 2u);

  // Enter in the name field, which has the keyboard from the start, is OK: one step.
  a.run_command(ui, C::NewLayerDialog);
  newlayer::state(a).blend = 11;
  newlayer::state(a).neutral_fill = true;
  f.run(a);
  f.run(a);
  ASSERT_TRUE(a.dialogs.new_layer);
  f.run(a, {Frames::ENTER});
  EXPECT_FALSE(a.dialogs.new_layer);
  ASSERT_EQ(a.active->doc.content.layers.size(), 3u);
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  const document::Layer& l = a.active->doc.content.layers[2];
  EXPECT_EQ(l.name, "Layer 2");
  EXPECT_EQ(first_pixel(*l.pixels()), (raster::Rgba16{32768, 32768, 32768, 65535}));
  EXPECT_FALSE(a.busy());
}

// At every opening a typed name replaces the default one, wherever the last opening left the
// caret.
TEST(NewLayerDialog, ATypedNameReplacesTheDefaultAtEveryOpening) {
  Frames f;
  App a = with_document(1);
  Ui ui;
  for (const char* typed : {"Sky", "Sun"}) {
    a.run_command(ui, C::NewLayerDialog);
    f.run(a);
    f.run(a);
    for (const char* c = typed; *c; ++c) ImGui::GetIO().AddInputCharacter(*c);
    f.run(a);
    f.run(a, {Frames::ENTER});
    ASSERT_FALSE(a.dialogs.new_layer);
    EXPECT_EQ(a.active->doc.content.layers.back().name, typed);
  }
  // Frames that hide the dialog (a prompt over it) take the keyboard from the field unseen:
  // back, it takes the keys again, and Enter still answers.
  a.run_command(ui, C::NewLayerDialog);
  f.run(a);
  f.run(a);
  ImGui::GetIO().AddInputCharacter('S');
  f.run(a);
  for (int i = 0; i < 3; ++i) {
    ImGui::NewFrame();
    ImGui::Render();
  }
  f.run(a);
  f.run(a);
  ImGui::GetIO().AddInputCharacter('u');  // goes on after the S
  f.run(a);
  f.run(a, {Frames::ENTER});
  ASSERT_FALSE(a.dialogs.new_layer);
  EXPECT_EQ(a.active->doc.content.layers.back().name, "Su");
}

// A mode without a neutral colour shows the box off and keeps the choice for a mode with one.
TEST(NewLayerDialog, NeutralChoiceSurvivesAModeWithoutOne) {
  Frames f;
  App a = with_document(1);
  Ui ui;
  a.run_command(ui, C::NewLayerDialog);
  State& s = newlayer::state(a);
  s.neutral_fill = true;
  s.blend = 0;
  f.run(a);
  f.run(a);
  EXPECT_TRUE(newlayer::state(a).neutral_fill);
  newlayer::state(a).blend = 13;  // hard light
  f.run(a);
  f.run(a, {Frames::ENTER});
  ASSERT_EQ(a.active->doc.content.layers.size(), 2u);
  EXPECT_EQ(first_pixel(*a.active->doc.content.layers[1].pixels()),
            (raster::Rgba16{32768, 32768, 32768, 65535}));
}

}  // namespace
}  // namespace newlayer_test
