#include "panels/layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "job.hpp"
#include "ui/formats.hpp"

namespace {

using document::Layer;

Layer pixel_layer(std::uint64_t id, std::string name = "layer") {
  Layer l;
  l.id = id;
  l.name = std::move(name);
  l.content = document::Pixels{raster::new_rgba16(8, 4, {1000, 2000, 3000, 65535})};
  return l;
}

Layer group_layer(std::uint64_t id, bool pass_through = true, bool collapsed = false) {
  Layer l;
  l.id = id;
  l.name = "group";
  l.content = document::Group{pass_through, collapsed};
  return l;
}

app::App with_layers(std::vector<Layer> layers, std::uint64_t active = 0) {
  document::DocumentContent c;
  c.width = 8;
  c.height = 4;
  std::uint64_t next = 1;
  for (const Layer& l : layers) next = std::max(next, l.id + 1);
  c.layers = std::move(layers);
  c.next_layer_id = next;
  c.active = active;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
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

// ---- block height ----

TEST(LayersBlock, HeightRule) {
  struct Case {
    const char* what;
    bool folded;
    float layers_h;
    std::size_t rows;
    float available;
    float want;
  } cases[] = {
      {"ten layers, automatic", false, 0, 10, 1000, 450},
      {"two layers, automatic", false, 0, 2, 1000, 294},
      {"short window", false, 0, 10, 300, 246},
      {"folded", true, 400, 10, 1000, 50},
      {"grip height kept", false, 300, 1, 1000, 300},
      {"grip height capped by the area", false, 2000, 1, 1000, 780},
      {"grip height below the minimum", false, 100, 1, 1000, 246},
  };
  for (const Case& c : cases)
    EXPECT_EQ(panels::layers_block_height(c.folded, c.layers_h, c.rows,
                                          panels::layers_max_height(c.available)),
              c.want)
        << c.what;
}

TEST(LayersBlock, GripClampsAndChannelRows) {
  EXPECT_EQ(panels::grip_height(300, -1000, 500), 500);  // dragged far up
  EXPECT_EQ(panels::grip_height(300, 1000, 500), 246);   // dragged far down
  EXPECT_EQ(panels::grip_height(300, -20, 500), 320);
  app::App a = with_layers({pixel_layer(1), pixel_layer(2)});
  a.active->doc.content.layers[0].mask = raster::new_mask(8, 4, 65535);
  a.active->doc.content.channels.push_back({"alpha", raster::new_mask(8, 4, 0)});
  EXPECT_EQ(panels::layers_row_count(0, &a.active->doc), 2u);
  EXPECT_EQ(panels::layers_row_count(1, &a.active->doc), 6u);  // 4 + mask + 1 alpha
}

// ---- histogram ----

TEST(Histogram, PeakIgnoresEndBinsAndBarsUseSquareRoot) {
  panels::Histogram h{};
  h[0][0] = 500;
  h[2][255] = 900;
  EXPECT_EQ(panels::histogram_peak(h), 1u);
  EXPECT_EQ(panels::histogram_bar(500, 1, 80), 80.0f);  // full-height spikes at both ends
  h[1][128] = 400;
  EXPECT_EQ(panels::histogram_peak(h), 400u);
  EXPECT_FLOAT_EQ(panels::histogram_bar(100, 400, 80), 40.0f);
}

TEST(Histogram, ClipsOnlyAboveOneInTwoThousand) {
  panels::Histogram h{};
  h[3][128] = 2000;
  h[0][0] = 1;  // exactly one in 2000
  auto c = panels::histogram_clipping(h);
  EXPECT_FALSE(c.any_dark());
  EXPECT_EQ(panels::clip_triangle_color(c.dark), (std::array<std::uint8_t, 3>{85, 85, 85}));
  h[0][0] = 2;
  c = panels::histogram_clipping(h);
  EXPECT_TRUE(c.any_dark());
  EXPECT_EQ(panels::clip_triangle_color(c.dark), (std::array<std::uint8_t, 3>{235, 60, 60}));
  // Large counts do not overflow the comparison.
  h[3][128] = 4'000'000'000u;
  h[2][255] = 3'000'000;
  c = panels::histogram_clipping(h);
  EXPECT_TRUE(c.light[2]);
  EXPECT_FALSE(c.light[0]);
}

// ---- blend list and strip ----

TEST(BlendStrip, GroupPassThroughKeepsTheStoredMode) {
  app::App a = with_layers({pixel_layer(1), group_layer(2, true)}, 1);
  auto v = panels::strip_values(a);
  EXPECT_EQ(v.blend, app::PASS_THROUGH);
  EXPECT_EQ(v.group, 1);
  EXPECT_FALSE(panels::blend_changed(v.blend, 255));
  panels::apply_blend(a, 2);  // Multiply
  const Layer& g = a.active->doc.content.layers[1];
  EXPECT_FALSE(std::get<document::Group>(g.content).pass_through);
  EXPECT_EQ(g.blend, document::BlendMode::Multiply);
  panels::apply_blend(a, app::PASS_THROUGH);
  EXPECT_TRUE(std::get<document::Group>(a.active->doc.content.layers[1].content).pass_through);
  EXPECT_EQ(a.active->doc.content.layers[1].blend, document::BlendMode::Multiply);
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Blend mode", "Blend mode"}));
  EXPECT_TRUE(a.active->doc.thumbnails_dirty);
}

TEST(BlendStrip, NoDocumentShowsDefaultsAndChangesNothing) {
  app::App a;
  const auto v = panels::strip_values(a);
  EXPECT_EQ(v.opacity, 100.0f);
  EXPECT_EQ(v.blend, 0);
  EXPECT_EQ(v.group, panels::NOT_A_GROUP);
  panels::apply_blend(a, 3);
  panels::apply_opacity(a, 100, 50);
  EXPECT_FALSE(a.active);
}

TEST(OpacityGesture, OneStepPerDragAndNanCountsAsChange) {
  app::App a = with_layers({pixel_layer(1)});
  float shown = 100;
  for (float v : {80.0f, 60.0f, 40.0f}) {
    panels::apply_opacity(a, shown, v);
    shown = v;
  }
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Opacity"}));
  EXPECT_FLOAT_EQ(a.active->doc.content.layers[0].opacity, 0.4f);
  document::undo(a.active->doc);
  EXPECT_FLOAT_EQ(a.active->doc.content.layers[0].opacity, 1.0f);
  a.gesture_step_taken = false;  // a new gesture
  panels::apply_opacity(a, 100, 100);
  EXPECT_EQ(a.active->doc.history.entries.size(), 0u);  // unchanged: no step
  panels::apply_opacity(a, 100, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

// A percentage that stores as the fraction the layer holds is no edit, though the fraction
// reads back a little off (0.3 reads 30.0000019): the slider's release frame after a gesture
// makes no second step.
TEST(OpacityGesture, AValueThatStoresAsTheHeldFractionIsNoEdit) {
  for (const float v : {15.0f, 27.0f, 30.0f, 53.0f, 60.0f}) {
    app::App a = with_layers({pixel_layer(1)});
    panels::apply_opacity(a, 100, v);
    a.gesture_step_taken = false;  // the button is up
    panels::apply_opacity(a, a.active->doc.content.layers[0].opacity * 100.0f, v);
    EXPECT_EQ(a.active->doc.history.entries.size(), 1u) << v;
  }
}

// ---- thumbnails ----

TEST(Thumbnails, SizeSaturatesAndNeverDropsToZero) {
  struct Case {
    std::uint64_t w, h, tw, th;
  } cases[] = {{3000, 1000, 76, 25}, {1, 30000, 1, 76}, {76, 76, 76, 76}, {10, 5, 76, 38}};
  for (const Case& c : cases)
    EXPECT_EQ(panels::thumb_size(c.w, c.h), (panels::ThumbSize{c.tw, c.th})) << c.w << "x" << c.h;
  EXPECT_NE(panels::thumb_key(0, 0, {76, 25}), panels::thumb_key(3, 0, {76, 25}));
  EXPECT_NE(panels::thumb_key(0, 0, {76, 25}), panels::thumb_key(0, 1, {76, 25}));
  EXPECT_NE(panels::thumb_key(0, 0, {76, 25}), panels::thumb_key(0, 0, {76, 26}));
}

// A whole rebuild in one go, as a worker makes it and a frame applies it.
std::size_t rebuild(panels::LayerThumbs& t, const document::DocumentContent& reduced,
                    ui::TextureStore& store) {
  return panels::apply_thumbs(t, panels::make_thumbs(reduced, panels::thumb_stamps(t)), store);
}

TEST(Thumbnails, RebuildOnlyWhatChangedAndReleaseWhatWent) {
  app::App a = with_layers({pixel_layer(1), pixel_layer(2)});
  document::Document& d = a.active->doc;
  d.content.layers[1].mask = raster::new_mask(8, 4, 32768);
  document::refresh_reduced(d);
  panels::LayerThumbs t;
  ui::MemoryTextures store;
  EXPECT_EQ(rebuild(t, d.reduced, store), 3u);
  const auto* m = store.find("mask-2");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->width, 76u);
  EXPECT_EQ(m->height, 38u);
  EXPECT_EQ(m->rgba[0], 128);  // 32768 / 65535 * 255 rounded
  ASSERT_NE(store.find("thumb-1"), nullptr);
  // An unrelated edit resizes and uploads nothing.
  d.content.layers[0].opacity = 0.5f;
  document::refresh_reduced(d);
  EXPECT_TRUE(panels::make_thumbs(d.reduced, panels::thumb_stamps(t)).images.empty());
  EXPECT_EQ(rebuild(t, d.reduced, store), 0u);
  EXPECT_EQ(store.find("thumb-1")->uploads, 1u);
  // New pixels replace the texture in place.
  d.content.layers[0].content = document::Pixels{raster::new_rgba16(8, 4, {65535, 0, 0, 65535})};
  document::refresh_reduced(d);
  EXPECT_EQ(rebuild(t, d.reduced, store), 1u);
  EXPECT_EQ(store.find("thumb-1")->uploads, 2u);
  // A deleted layer's textures go.
  d.content.layers.pop_back();
  d.content.active = 0;
  document::refresh_reduced(d);
  rebuild(t, d.reduced, store);
  EXPECT_EQ(store.find("thumb-2"), nullptr);
  EXPECT_EQ(store.find("mask-2"), nullptr);
  EXPECT_EQ(t.textures.size(), 1u);
}

void fill(document::Document& d, std::uint16_t red) {
  d.content.layers[0].content = document::Pixels{raster::new_rgba16(8, 4, {red, 0, 0, 65535})};
  document::refresh_reduced(d);
  d.thumbnails_dirty = true;
}

// A shown one-layer document, its thumbnail jobs with worker bodies held until the test runs
// them (and the wake-ups of their answers counted), and the texture store.
struct ThumbRig {
  app::App a = with_layers({pixel_layer(1)});
  document::Document& d = a.active->doc;
  std::vector<std::function<void()>> bodies;
  int answered = 0;
  panels::ThumbJobs jobs{[this](std::string name, std::function<void()> body) {
                           EXPECT_EQ(name, "thumbnails");
                           bodies.push_back(std::move(body));
                           return true;
                         },
                         [this] { ++answered; }};
  std::map<std::uint64_t, panels::LayerThumbs> thumbs;
  ui::MemoryTextures store;

  ThumbRig() { fill(d, 0); }
  bool frame(document::Document& doc, bool may_start = true) {
    return jobs.frame(doc, thumbs, store, may_start);
  }
  void run_all() {
    for (auto& body : std::exchange(bodies, {})) body();
  }
};

// The resize's loops run in the worker's body; the frames that ask and store start none, so the
// interface thread never does a share of them.
TEST(Thumbnails, TheFramesStartNoParallelLoops) {
  ThumbRig r;
  const std::uint64_t at_start = job::loops_started_here();
  EXPECT_TRUE(r.frame(r.d));
  EXPECT_EQ(job::loops_started_here(), at_start);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.run_all();
  const std::uint64_t after_body = job::loops_started_here();
  EXPECT_GT(after_body, at_start);
  EXPECT_FALSE(r.frame(r.d));
  ASSERT_NE(r.store.find("doc-1/thumb-1"), nullptr);
  EXPECT_EQ(job::loops_started_here(), after_body);
}

TEST(Thumbnails, ARebuildRunsOnAWorkerAndALaterFrameShowsIt) {
  ThumbRig r;
  // A held pointer puts the rebuild off.
  EXPECT_FALSE(r.frame(r.d, false));
  EXPECT_TRUE(r.bodies.empty());
  // The asking frame writes nothing; nor does one before the answer, which asks nothing more.
  EXPECT_TRUE(r.frame(r.d));
  EXPECT_FALSE(r.d.thumbnails_dirty);
  EXPECT_TRUE(r.frame(r.d));
  EXPECT_EQ(r.bodies.size(), 1u);
  EXPECT_EQ(r.store.find("doc-1/thumb-1"), nullptr);
  r.run_all();
  EXPECT_EQ(r.answered, 1);
  EXPECT_FALSE(r.frame(r.d));
  const auto* t = r.store.find("doc-1/thumb-1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rgba[0], 0);
  // After an edit the panel keeps the old picture until the new one is in.
  fill(r.d, 65535);
  EXPECT_TRUE(r.frame(r.d));
  EXPECT_EQ(r.store.find("doc-1/thumb-1")->uploads, 1u);
  r.run_all();
  r.frame(r.d);
  EXPECT_EQ(r.store.find("doc-1/thumb-1")->uploads, 2u);
  EXPECT_EQ(r.store.find("doc-1/thumb-1")->rgba[0], 255);
}

TEST(Thumbnails, AnAnswerForAnEditedDocumentIsDroppedAndAskedAgain) {
  ThumbRig r;
  r.frame(r.d);
  // Edited while the worker resizes the old pixels.
  fill(r.d, 65535);
  r.run_all();
  EXPECT_TRUE(r.frame(r.d));
  EXPECT_EQ(r.store.find("doc-1/thumb-1"), nullptr);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.run_all();
  r.frame(r.d);
  ASSERT_NE(r.store.find("doc-1/thumb-1"), nullptr);
  EXPECT_EQ(r.store.find("doc-1/thumb-1")->rgba[0], 255);
  EXPECT_EQ(r.store.find("doc-1/thumb-1")->uploads, 1u);
}

TEST(Thumbnails, AnAnswerArrivingForAnotherDocumentIsAskedAgainWhenItIsShown) {
  ThumbRig r;
  document::Document& first = r.d;
  document::Document second = document::make_document(2, "other", first.content);
  r.frame(first);
  r.run_all();
  // The second document is shown when the first one's answer comes; it asks for its own.
  EXPECT_TRUE(r.frame(second));
  EXPECT_EQ(r.store.find("doc-1/thumb-1"), nullptr);
  r.run_all();
  r.frame(second);
  EXPECT_NE(r.store.find("doc-2/thumb-1"), nullptr);
  // Back on the first, which may have changed meanwhile.
  EXPECT_TRUE(r.frame(first));
  r.run_all();
  r.frame(first);
  EXPECT_NE(r.store.find("doc-1/thumb-1"), nullptr);
}

// ---- rows ----

TEST(Rows, CollapsedGroupsHideTheirDescendants) {
  // Bottom to top: a (in inner), inner (in outer), b (in outer), outer, top.
  std::vector<Layer> ls{pixel_layer(1), group_layer(2), pixel_layer(3), group_layer(4),
                        pixel_layer(5)};
  ls[0].parent = 2;
  ls[1].parent = 4;
  ls[2].parent = 4;
  EXPECT_EQ(panels::visible_layer_rows(ls), (std::vector<std::size_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(panels::LayerTree(ls).depth, (std::vector<std::size_t>{2, 1, 1, 0, 0}));
  std::get<document::Group>(ls[3].content).collapsed = true;
  EXPECT_EQ(panels::visible_layer_rows(ls), (std::vector<std::size_t>{4, 3}));
  std::get<document::Group>(ls[3].content).collapsed = false;
  std::get<document::Group>(ls[1].content).collapsed = true;
  EXPECT_EQ(panels::visible_layer_rows(ls), (std::vector<std::size_t>{4, 3, 2, 1}));
  ls[3].visible = false;  // a hidden group greys its children's names
  EXPECT_EQ(panels::LayerTree(ls).shown, (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
}

// The nesting is worked out once for all rows, in one pass over the layers: looked up by id for
// every ancestor of every row, a file of 16,000 nested groups took the window minutes a frame.
// A damaged loop of parents ends at the layer met again; a parent id that names no layer is
// none.
TEST(Rows, DeepNestingLoopsAndMissingParents) {
  constexpr std::size_t GROUPS = 16000;
  std::vector<Layer> ls{pixel_layer(1)};
  ls[0].parent = 2;
  for (std::uint64_t g = 0; g < GROUPS; ++g) {
    ls.push_back(group_layer(2 + g));
    if (g + 1 < GROUPS) ls.back().parent = 3 + g;
  }
  ls[GROUPS / 2].visible = false;
  const panels::LayerTree tree(ls);
  EXPECT_EQ(tree.depth.front(), GROUPS);
  EXPECT_EQ(tree.depth.back(), 0u);
  EXPECT_EQ(tree.rows.size(), ls.size());
  EXPECT_EQ(tree.rows.front(), ls.size() - 1);
  EXPECT_EQ(std::count(tree.shown.begin(), tree.shown.end(), 1), GROUPS - GROUPS / 2);

  std::vector<Layer> loop{pixel_layer(1), group_layer(2), group_layer(3), pixel_layer(4)};
  loop[0].parent = 2;
  loop[1].parent = 3;
  loop[2].parent = 2;   // 2 and 3 hold each other
  loop[3].parent = 99;  // no such layer
  const panels::LayerTree looped(loop);
  EXPECT_EQ(looped.depth, (std::vector<std::size_t>{2, 1, 0, 0}));
  EXPECT_EQ(looped.rows, (std::vector<std::size_t>{3, 2, 1, 0}));
}

TEST(Rows, SubtitleTable) {
  const auto en = text::Lang::En;
  Layer p = pixel_layer(1);
  EXPECT_EQ(panels::layer_subtitle(p, en), "");
  p.opacity = 0.996f;
  EXPECT_EQ(panels::layer_subtitle(p, en), "100 %");
  p.opacity = 0.5f;
  p.blend = document::BlendMode::Multiply;
  p.raw = document::RawSource{};
  EXPECT_EQ(panels::layer_subtitle(p, en), "RAW, Multiply, 50 %");
  Layer g = group_layer(2, true);
  EXPECT_EQ(panels::layer_subtitle(g, en), "Group");
  g.opacity = 0.6f;
  EXPECT_EQ(panels::layer_subtitle(g, en), "60 %");
  g.opacity = 1.0f;
  std::get<document::Group>(g.content).pass_through = false;
  EXPECT_EQ(panels::layer_subtitle(g, en), "Normal");
  Layer adj;
  adj.content = adjust::Adjustments{};
  adj.opacity = 0.3f;
  EXPECT_EQ(panels::layer_subtitle(adj, en), "Adjustment layer");
}

TEST(Rows, PercentRoundsTiesToEven) {
  EXPECT_EQ(ui::fmt_percent_plain(50.4f), "50 %");
  EXPECT_EQ(ui::fmt_percent_plain(99.6f), "100 %");
  EXPECT_EQ(ui::fmt_percent_plain(2.5f), "2 %");
  EXPECT_EQ(ui::fmt_percent_plain(3.5f), "4 %");
}

TEST(Rows, ClippedAtTheBottomShowsNoMark) {
  std::vector<Layer> ls{pixel_layer(1), pixel_layer(2)};
  ls[0].clipped = ls[1].clipped = true;
  EXPECT_FALSE(panels::clipped_with_base(ls, 0));
  EXPECT_TRUE(panels::clipped_with_base(ls, 1));
}

// ---- clicks ----

TEST(Click, ShiftCtrlAndPlain) {
  using Ids = std::vector<std::uint64_t>;
  app::App a = with_layers({pixel_layer(1), pixel_layer(2), pixel_layer(3)}, 0);
  panels::SideState st;
  document::Document& d = a.active->doc;
  // Shift from the active bottom layer to the top row selects all three, in row order.
  panels::click_layer(a, st, 3, 2, 0, {true, false});
  EXPECT_EQ(d.selected_ids, (Ids{3, 2, 1}));
  EXPECT_EQ(d.content.active, 2u);
  // Ctrl on the active layer of the three removes it; the last remaining becomes active.
  panels::click_layer(a, st, 3, 2, 0, {false, true});
  EXPECT_EQ(d.selected_ids, (Ids{2, 1}));
  EXPECT_EQ(d.content.active, 0u);
  EXPECT_EQ(d.reduced.active, 0u);
  // Plain click: only that layer; clears the film-scan panel.
  st.scan_panel.insert(d.id);
  panels::click_layer(a, st, 1, 0, 0, {});
  EXPECT_EQ(d.selected_ids, (Ids{1}));
  EXPECT_FALSE(st.scan_panel.contains(d.id));
  // Ctrl on the only selected layer keeps it.
  panels::click_layer(a, st, 1, 0, 0, {false, true});
  EXPECT_EQ(d.selected_ids, (Ids{1}));
  // Shift is tested before Ctrl.
  panels::click_layer(a, st, 2, 1, 0, {true, true});
  EXPECT_EQ(d.selected_ids, (Ids{2, 1}));
  // A mask click on a layer without a mask still edits its pixels.
  panels::click_layer(a, st, 3, 2, 1, {});
  EXPECT_FALSE(d.editing_mask);
}

// The multi-selection keeps the order its layers were added in: taking the active layer out
// makes the one added last active, not the one of the highest id (a set of ids made the newest
// layer active, and the next edit landed on a layer the user never chose).
TEST(Click, CtrlTakingTheActiveOutMakesTheLastAddedActive) {
  app::App a = with_layers({pixel_layer(1), pixel_layer(2), pixel_layer(3)}, 0);
  panels::SideState st;
  document::Document& d = a.active->doc;
  panels::click_layer(a, st, 3, 2, 0, {});
  panels::click_layer(a, st, 1, 0, 0, {false, true});
  panels::click_layer(a, st, 2, 1, 0, {false, true});
  EXPECT_EQ(d.selected_ids, (std::vector<std::uint64_t>{3, 1, 2}));
  EXPECT_EQ(d.content.active, 1u);
  panels::click_layer(a, st, 2, 1, 0, {false, true});
  EXPECT_EQ(d.selected_ids, (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(d.content.active, 0u);
}

TEST(Click, RowMenuActsOnTheClickedRow) {
  app::App a = with_layers({pixel_layer(1), pixel_layer(2), pixel_layer(3)}, 0);
  document::Document& d = a.active->doc;
  d.selected_ids = {1, 2};
  panels::make_row_current(a, 2, 1);  // part of the selection: nothing changes
  EXPECT_EQ(d.content.active, 0u);
  EXPECT_EQ(d.selected_ids, (std::vector<std::uint64_t>{1, 2}));
  panels::make_row_current(a, 3, 2);
  EXPECT_EQ(d.content.active, 2u);
  EXPECT_EQ(d.selected_ids, (std::vector<std::uint64_t>{3}));
}

// ---- rename ----

TEST(Rename, EscapeWinsTrimsAndSkipsNoChange) {
  struct Case {
    const char* what;
    std::string text;
    bool escape, lost;
    std::string name_after;
    std::size_t steps;
  } cases[] = {
      {"committed trimmed", "  sky  ", false, true, "sky", 1},
      {"escape beats loss of focus", "sky", true, true, "layer", 0},
      {"only spaces", "   ", false, true, "layer", 0},
      {"Unicode spaces trimmed", "\u00A0\u2003sky\u3000", false, true, "sky", 1},
      {"only Unicode spaces", "\u3000\u00A0\u3000", false, true, "layer", 0},
      {"unchanged", " layer ", false, true, "layer", 0},
      {"still typing", "sky", false, false, "layer", 0},
  };
  for (const Case& c : cases) {
    app::App a = with_layers({pixel_layer(1)});
    panels::SideState st;
    st.renaming = panels::Rename{1, c.text};
    panels::rename_step(a, st, {false, c.escape, c.lost});
    EXPECT_EQ(a.active->doc.content.layers[0].name, c.name_after) << c.what;
    EXPECT_EQ(a.active->doc.history.entries.size(), c.steps) << c.what;
    EXPECT_EQ(st.renaming.has_value(), !c.escape && !c.lost) << c.what;
  }
}

// ---- drag and drop ----

TEST(Drop, TargetsByRowPart) {
  const std::vector<panels::LayerRowHit> hits{{0, 0, 100, 100, 7, true, false},
                                              {0, 100, 100, 200, 8, false, false},
                                              {0, 200, 100, 300, 9, true, true}};
  struct Case {
    float y;
    std::uint64_t target;
    document::ReorderMode pos;
  } cases[] = {{10, 7, document::ReorderMode::Above},  {25, 7, document::ReorderMode::Into},
               {75, 7, document::ReorderMode::Into},   {80, 7, document::ReorderMode::Below},
               {149, 8, document::ReorderMode::Above}, {150, 8, document::ReorderMode::Below},
               {290, 9, document::ReorderMode::Into}};
  for (const Case& c : cases) {
    const auto t = panels::drop_target(hits, c.y, true, 300, nullptr);
    ASSERT_TRUE(t) << c.y;
    EXPECT_EQ(t->target, c.target) << c.y;
    EXPECT_EQ(t->position, c.pos) << c.y;
  }
  EXPECT_FALSE(panels::drop_target(hits, 50, false, 300, nullptr));
  EXPECT_FALSE(panels::drop_target({}, 50, true, 300, nullptr));
}

TEST(Drop, BelowTheRowsGoesToTheBottomOutOfGroups) {
  std::vector<Layer> ls{pixel_layer(1), group_layer(2), pixel_layer(3)};
  ls[0].parent = 2;
  app::App a = with_layers(ls, 2);
  const std::vector<panels::LayerRowHit> hits{{0, 0, 100, 50, 3, false, false}};
  const auto t = panels::drop_target(hits, 400, true, 150, &a.active->doc);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->target, 2u);
  EXPECT_EQ(t->position, document::ReorderMode::Below);
  const std::vector<std::uint64_t> ids{3};
  ASSERT_TRUE(panels::drop_layers(a, ids, *t));
  EXPECT_EQ(a.active->doc.content.layers[0].id, 3u);
  EXPECT_FALSE(a.active->doc.content.layers[0].parent);
  EXPECT_EQ(labels(a), (std::vector<std::string>{"Move layer"}));
}

TEST(Drop, RefusesOwnRowAndOwnChildren) {
  std::vector<Layer> ls{pixel_layer(1), group_layer(2), pixel_layer(3)};
  ls[0].parent = 2;
  const std::vector<std::uint64_t> group{2}, top{3};
  EXPECT_FALSE(document::can_move_layers(ls, top, document::ReorderMode::Above, 3));
  EXPECT_FALSE(document::can_move_layers(ls, group, document::ReorderMode::Above, 1));
  EXPECT_FALSE(document::can_move_layers(ls, top, document::ReorderMode::Into, 1));
  EXPECT_FALSE(document::can_move_layers(ls, top, document::ReorderMode::Above, 99));
  EXPECT_TRUE(document::can_move_layers(ls, top, document::ReorderMode::Into, 2));
  app::App a = with_layers(ls, 2);
  EXPECT_FALSE(panels::drop_layers(a, group, {document::ReorderMode::Above, 1, {}}));
  EXPECT_TRUE(a.active->doc.history.entries.empty());
}

}  // namespace
