#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/bgop.hpp"
#include "app/state.hpp"
#include "dialogs/profile_dialog.hpp"

namespace profiles_test {
namespace {

using app::App;
using app::Ui;
using color::WorkingSpace;

constexpr raster::Rgba16 RED{60000, 9000, 3000, 65535};

// An English App with one sRGB document of `width` x `height` in `mode`: a saturated pixel
// layer with a half-grey mask, and an adjustment layer above it.
App with_document(std::uint64_t width, std::uint64_t height,
                  std::uint8_t mode = document::MODE_RGB) {
  App a;
  a.settings.lang = settings::Lang::En;
  document::DocumentContent c;
  c.width = width;
  c.height = height;
  c.mode = mode;
  document::Layer l;
  l.id = 1;
  l.name = "photo";
  l.content = document::Pixels{raster::new_rgba16(width, height, RED)};
  l.mask = raster::new_mask(width, height, 30000);
  c.layers.push_back(std::move(l));
  document::Layer adj;
  adj.id = 2;
  adj.name = "curves";
  adj.content = adjust::Adjustments{};
  c.layers.push_back(std::move(adj));
  c.next_layer_id = 3;
  c.active = 0;
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(d));
  return a;
}

raster::Rgba16 pixel(const App& a) {
  return a.active->doc.content.layers[0].pixels()->get(0, 0);
}

// Convert rewrites the pixel layers of an RGB document only; both intents move a saturated red
// that Adobe RGB holds; masks and adjustment layers stay; other modes change the tag alone.
TEST(ConvertProfile, PixelsOfRgbDocumentsOnly) {
  const struct {
    const char* what;
    std::uint8_t mode;
    bool relative;
    bool pixels_change;
  } cases[] = {{"RGB relative", document::MODE_RGB, true, true},
               {"RGB perceptual", document::MODE_RGB, false, true},
               {"gray", document::MODE_GRAY, true, false},
               {"lab", document::MODE_LAB, true, false}};
  for (const auto& k : cases) {
    App a = with_document(40, 30, k.mode);
    const adjust::Adjustments adj =
        std::get<adjust::Adjustments>(a.active->doc.content.layers[1].content);
    Ui ui;
    profile_dialog::convert_profile(a, ui, WorkingSpace::AdobeRgb, k.relative);
    const document::DocumentContent& c = a.active->doc.content;
    EXPECT_FALSE(a.operation) << k.what;
    EXPECT_EQ(c.space, 1) << k.what;
    EXPECT_EQ(pixel(a) != RED, k.pixels_change) << k.what;
    EXPECT_EQ(pixel(a)[3], 65535) << k.what;
    EXPECT_EQ(c.layers[0].mask->get(3, 3), 30000) << k.what;
    EXPECT_TRUE(std::get<adjust::Adjustments>(c.layers[1].content) == adj) << k.what;
    ASSERT_EQ(a.active->doc.history.entries.size(), 1u) << k.what;
    EXPECT_EQ(a.active->doc.history.entries[0].label, "Convert to profile\u2026") << k.what;
  }
}

TEST(AssignProfile, KeepsEveryPixel) {
  App a = with_document(40, 30);
  profile_dialog::assign_profile(a, WorkingSpace::DisplayP3);
  EXPECT_EQ(a.active->doc.content.space, 3);
  EXPECT_EQ(a.active->doc.reduced.space, 3);
  EXPECT_EQ(pixel(a), RED);
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries[0].label, "Assign profile\u2026");
  EXPECT_TRUE(a.active->doc.view_dirty);
}

TEST(ConvertProfile, NothingWithoutADocument) {
  App a;
  Ui ui;
  profile_dialog::convert_profile(a, ui, WorkingSpace::AdobeRgb, true);
  profile_dialog::assign_profile(a, WorkingSpace::AdobeRgb);
  EXPECT_FALSE(a.operation);
  EXPECT_TRUE(a.toasts.empty());
}

// Up to 4,000,000 pixels the conversion runs at once; one pixel more and it goes to the
// operation thread under "Converting to the profile". Its cancel leaves the layers, the space
// and the history as they were; a finished run installs the converted document.
TEST(ConvertProfile, LargeDocumentsOnTheOperationThread) {
  {
    App a = with_document(2000, 2000);
    a.hooks.spawn = [](std::string, std::function<void()>) {
      ADD_FAILURE() << "no thread for 4,000,000 pixels";
      return false;
    };
    Ui ui;
    profile_dialog::convert_profile(a, ui, WorkingSpace::AdobeRgb, true);
    EXPECT_FALSE(a.operation);
    EXPECT_EQ(a.active->doc.content.space, 1);
  }
  App a = with_document(41, 97561);  // 4,000,001 pixels
  std::function<void()> held;
  std::string thread;
  a.hooks.spawn = [&](std::string name, std::function<void()> body) {
    thread = std::move(name);
    held = std::move(body);
    return true;
  };
  Ui ui;
  const raster::Rgba16Raster original = *a.active->doc.content.layers[0].pixels();
  profile_dialog::convert_profile(a, ui, WorkingSpace::AdobeRgb, true);
  ASSERT_TRUE(a.operation);
  EXPECT_EQ(thread, "operation");
  EXPECT_EQ(a.operation->label, "Converting to the profile");
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.content.space, 0);  // nothing changes before the result

  bgop::cancel_on(a);
  held();  // the worker ends late: its result finds nobody
  a.logic(ui);
  EXPECT_FALSE(a.operation);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  EXPECT_EQ(a.active->doc.content.space, 0);
  EXPECT_EQ(a.active->doc.content.layers[0].pixels()->tile_id(7), original.tile_id(7));

  profile_dialog::convert_profile(a, ui, WorkingSpace::AdobeRgb, true);
  ASSERT_TRUE(a.operation);
  held();
  a.logic(ui);
  EXPECT_FALSE(a.operation);
  EXPECT_EQ(a.active->doc.content.space, 1);
  EXPECT_NE(pixel(a), RED);
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.reduced.space, 1);
}

}  // namespace
}  // namespace profiles_test
