/*
 * Checks the document operations around a photo's source path, saving and cropping. The path and
 * save tests build a small document of raw layers, run one operation on it and read back the
 * fields it changed. For saving, the order matters: the history serial is taken first, further
 * edits may follow, and only then is the save reported. The crop tests need no document and
 * compare frames with sizes, centres and mapped positions worked out by hand.
 */
#include "document/ops.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

using document::CropFrame;
using document::Document;
using document::Layer;

// The raw part must be emplaced before its name and exposure are written through it. The exposure
// serves as a marker: a test can tell from it which layer's develop was picked.
Layer raw_layer(std::uint64_t id, std::string name, float exposure) {
  Layer l;
  l.id = id;
  l.content = document::Pixels{raster::new_rgba16(6, 4, {0, 0, 0, 65535})};
  l.raw.emplace();
  l.raw->name = std::move(name);
  l.raw->develop.exposure = exposure;
  return l;
}

// Width and height must match the 6 x 4 rasters of raw_layer, and next_layer_id stays above the
// ids 1 and 2 that the tests hand out.
Document ops_doc_with(std::vector<Layer> layers) {
  document::DocumentContent c;
  c.width = 6;
  c.height = 4;
  c.layers = std::move(layers);
  c.next_layer_id = 10;
  return document::make_document(1, "t", std::move(c));
}

// The match goes by file name alone, without the directory. B.CR2 is the second layer, so taking
// the first raw layer regardless would give 1.0 instead of 2.0 and fail.
TEST(SetSourcePath, TakesTheDevelopOfTheLayerMadeFromThatFile) {
  struct Case {
    const char* path;
    std::optional<float> exposure;  // of the own-photo develop; none: no own photo
  };
  const Case cases[] = {
      {"/photos/B.CR2", 2.0f},
      {"/photos/A.NEF", 1.0f},
      {"/photos/C.DNG", std::nullopt},  // no raw layer has this name
      {"/photos/", std::nullopt},       // no file name at all
  };
  for (const Case& c : cases) {
    Document d = ops_doc_with({raw_layer(1, "A.NEF", 1.0f), raw_layer(2, "B.CR2", 2.0f)});
    // 99 x 99 differs from the document's 6 x 4, so a leftover entry shows up in the size checks,
    // or as a value where none is expected.
    d.stored_develop = document::StoredDevelop{{}, 99, 99, {}};  // whatever an earlier path left
    document::set_source_path(d, c.path);
    EXPECT_EQ(d.file_path, std::filesystem::path(c.path)) << c.path;
    // Has to be an assertion that stops the test, because the lines below dereference the stored
    // develop.
    ASSERT_EQ(d.stored_develop.has_value(), c.exposure.has_value()) << c.path;
    if (c.exposure) {
      EXPECT_EQ(d.stored_develop->develop.exposure, *c.exposure) << c.path;
      EXPECT_EQ(d.stored_develop->width, 6u);
      EXPECT_EQ(d.stored_develop->height, 4u);
      // Unchanged since it was opened: nothing to hand to the catalogue yet.
      EXPECT_FALSE(document::develop_changed_since_stored(d)) << c.path;
    }
  }
}

TEST(SetSourcePath, ALaterDevelopChangeIsSeen) {
  Document d = ops_doc_with({raw_layer(1, "A.NEF", 1.0f)});
  document::set_source_path(d, "/photos/A.NEF");
  // Edits the layer directly after the path was set, so the stored develop still holds 1.0 while
  // the layer holds 1.5.
  d.content.layers[0].raw->develop.exposure = 1.5f;
  const auto changed = document::develop_changed_since_stored(d);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->second.develop.exposure, 1.5f);
}

TEST(SavedName, PlainNamesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"/work/a.psd", "a.psd"},
      {"b.psd", "b.psd"},
      {"/work/..", ""},
      {"/work/", ""},
      {"/work/.", ""},
      {"/w/\xC3\xA9t\xC3\xA9.psd", "\xC3\xA9t\xC3\xA9.psd"},
      {"/w/a\xFF.psd", "a\xEF\xBF\xBD.psd"},
  };
  // The name is the last path component; a trailing slash, "." and ".." give an empty one. Valid
  // UTF-8 passes unchanged, while the lone byte FF, which UTF-8 never contains, becomes the
  // replacement character U+FFFD.
  for (const auto& [path, name] : cases) EXPECT_EQ(document::saved_name(path), name) << path;
}

TEST(AfterSave, CleanOnlyWhenNothingChangedWhileSaving) {
  struct Case {
    int edits_before, edits_during;
    bool clean;
  };
  const Case cases[] = {{0, 0, true}, {2, 0, true}, {0, 1, false}, {3, 2, false}};
  for (const Case& c : cases) {
    Document d = ops_doc_with({raw_layer(1, "A.NEF", 1.0f)});
    d.recovery_path = "/state/recovery/1-1.psd";
    for (int i = 0; i < c.edits_before; ++i) d.history.push("h.edit", document::snapshot(d));
    // Must be read between the two loops. Taken after the second one, it would count the edits
    // made during the save as saved.
    const std::uint64_t started = d.history.current_serial;
    for (int i = 0; i < c.edits_during; ++i) d.history.push("h.edit", document::snapshot(d));

    const auto removed = document::after_save(d, started, "/work/out.psd");
    EXPECT_EQ(d.title, "out.psd");
    EXPECT_EQ(d.save_path, std::filesystem::path("/work/out.psd"));
    EXPECT_EQ(d.file_path, std::filesystem::path("/work/out.psd"));
    // Holds even when edits followed: with 3 edits before and 2 during, the saved state is the one
    // after the third, so the document still has unsaved changes and keeps its recovery copy.
    EXPECT_EQ(d.saved_serial, started);
    EXPECT_EQ(document::has_unsaved_changes(d), !c.clean);
    if (c.clean) {
      EXPECT_EQ(removed, std::filesystem::path("/state/recovery/1-1.psd"));
      EXPECT_FALSE(d.recovery_path);
    } else {
      EXPECT_FALSE(removed);
      EXPECT_EQ(d.recovery_path, std::filesystem::path("/state/recovery/1-1.psd"));
    }
  }
}

TEST(AfterSave, WithoutARecoveryCopyNothingIsReturned) {
  Document d = ops_doc_with({raw_layer(1, "A.NEF", 1.0f)});
  // No edit came after the serial, so the empty result is due to the absent recovery path and not
  // to unsaved changes. A path without a plain name leaves the title empty.
  EXPECT_FALSE(document::after_save(d, d.history.current_serial, "/work/.."));
  EXPECT_EQ(d.title, "");
}

TEST(CropFrame, CoversImage) {
  struct Case {
    CropFrame frame;
    std::uint64_t w, h;
    bool covers;
  };
  // Frames list centre x, centre y, width, height and angle. A centre of 3000.2 with width 6000
  // puts the left edge at 0.2, which snaps to 0 and still covers; 5999.4 rounds to 5999 and does
  // not. The angle has no tolerance: even -1e-7 counts as turned.
  const Case cases[] = {
      {{3000.0f, 2000.0f, 6000.0f, 4000.0f, 0.0f}, 6000, 4000, true},
      {{3000.0f, 2000.0f, 5999.6f, 3999.5f, 0.0f}, 6000, 4000, true},  // sizes round up
      {{3000.2f, 1999.8f, 6000.0f, 4000.0f, 0.0f}, 6000, 4000, true},  // centre snaps back
      {{3000.0f, 2000.0f, 6000.0f, 4000.0f, 0.001f}, 6000, 4000, false},
      {{3000.0f, 2000.0f, 6000.0f, 4000.0f, -1e-7f}, 6000, 4000, false},
      {{3000.0f, 2000.0f, 5999.4f, 4000.0f, 0.0f}, 6000, 4000, false},  // one column less
      {{3001.0f, 2000.0f, 6000.0f, 4000.0f, 0.0f}, 6000, 4000, false},  // moved by a pixel
      {{2.5f, 1.5f, 5.0f, 3.0f, 0.0f}, 5, 3, true},                     // odd sides
      {{0.5f, 0.5f, 0.2f, 0.0f, 0.0f}, 1, 1, true},                     // sizes at least 1
      {{0.5f, 0.5f, 0.2f, 0.0f, 0.0f}, 2, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.frame.covers_image(c.w, c.h), c.covers)
        << c.frame.cx << "," << c.frame.cy << " " << c.frame.width << "x" << c.frame.height
        << " a=" << c.frame.angle;
}

// In the first case 100.4 x 50.6 rounds to 100 x 51. The left edge 60.3 - 50 = 10.3 snaps to 10
// and the top 40.2 - 25.5 = 14.7 to 15, so the centre moves to (60, 40.5) and (10, 15) maps to (0,
// 0). In the quarter turn, (50, 60) lies 10 below the frame's centre and lands 10 to the right of
// the new centre (20, 10), at (30, 10).
TEST(CropFrame, TargetAndPathMap) {
  const float quarter_turn = std::numbers::pi_v<float> / 2;
  struct Case {
    const char* what;
    CropFrame frame;
    std::uint64_t w, h;
    float cx, cy;
    std::array<float, 2> from, to;  // a position in the old image and in the cropped one
  };
  const Case cases[] = {
      {"unturned: whole sides, edges on pixel edges",
       {60.3f, 40.2f, 100.4f, 50.6f, 0.0f},
       100,
       51,
       60.0f,
       40.5f,
       {10, 15},
       {0, 0}},
      {"a quarter turn: the frame's centre becomes the image's",
       {50.0f, 50.0f, 40.0f, 20.0f, quarter_turn},
       40,
       20,
       50.0f,
       50.0f,
       {50, 60},
       {30, 10}},
      {"a NaN angle counts as turned: nothing snaps",
       {10.3f, 10.3f, 4.4f, 4.4f, NAN},
       4,
       4,
       10.3f,
       10.3f,
       {0, 0},
       {NAN, NAN}},
      {"no size still gives a pixel",
       {0.5f, 0.5f, 0.2f, 0.0f, 0.0f},
       1,
       1,
       1.0f,
       1.0f,
       {1, 1},
       {0.5f, 0.5f}},
      {"sides saturate",
       {0.0f, 0.0f, 1e30f, -5.0f, 0.0f},
       UINT64_MAX,
       1,
       0.0f,
       0.0f,
       {0, 0},
       {NAN, NAN}},
  };
  for (const Case& c : cases) {
    const document::CropTarget t = document::crop_target(c.frame);
    EXPECT_EQ(t.width, c.w) << c.what;
    EXPECT_EQ(t.height, c.h) << c.what;
    EXPECT_EQ(t.cx, c.cx) << c.what;
    EXPECT_EQ(t.cy, c.cy) << c.what;
    // NaN in the expected position marks a case whose mapping is not checked; a comparison with
    // NaN could not pass.
    if (std::isnan(c.to[0])) continue;
    const auto p = t.map(c.from);
    // The tolerance is needed because the float quarter turn is not exactly a right angle, so its
    // sine and cosine leave small remainders.
    EXPECT_NEAR(p[0], c.to[0], 1e-4) << c.what;
    EXPECT_NEAR(p[1], c.to[1], 1e-4) << c.what;
  }
  // Snapping twice changes nothing more.
  const CropFrame once = CropFrame{60.3f, 40.2f, 100.4f, 50.6f, 0.0f}.normalised();
  // The second pass meets sides of 100 x 51 whose edges already lie at 10 and 15, so it has
  // nothing left to round.
  EXPECT_EQ(once.normalised(), once);
}

}  // namespace
