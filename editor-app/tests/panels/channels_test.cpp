/*
 * Runs the channels panel's functions on small 8 x 4 documents held in memory and checks what they
 * leave behind in the app. Each document comes from one helper that builds layers, mode and active
 * layer into a fresh App, with a CPU function as its compositor. The tests then list, save, view,
 * delete and load channels, and read the result from the document's channel list, selection,
 * mask-editing flag, toasts and undo history. A channel is addressed by a kind and an index, and
 * the viewed one is what deletion acts on. The thumbnail arithmetic is checked on plain numbers,
 * with no document.
 */
#include "panels/channels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_composite.hpp"

namespace {

using channels::Key;
using document::Layer;

Layer pixel_layer(std::uint64_t id, raster::Rgba16 fill, bool masked = false) {
  Layer l;
  l.id = id;
  l.name = "Paint";
  l.content = document::Pixels{raster::new_rgba16(8, 4, fill)};
  if (masked) l.mask = raster::new_mask(8, 4, 65535);
  return l;
}

app::App with(std::uint8_t mode, std::vector<Layer> layers) {
  document::DocumentContent c;
  c.width = 8;
  c.height = 4;
  c.mode = mode;
  std::uint64_t next = 1;
  // The ids must be read before the vector is moved away below. Ids 1 and 2 give 3, and no layers
  // leave 1.
  for (const Layer& l : layers) next = std::max(next, l.id + 1);
  c.layers = std::move(layers);
  c.next_layer_id = next;
  // The last layer becomes active. An empty list needs its own case, since size() - 1 would wrap
  // round to a huge unsigned index.
  c.active = c.layers.empty() ? 0 : c.layers.size() - 1;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.hooks.composite = testenv::cpu_composite;
  a.add_document(std::move(od));
  return a;
}

std::vector<std::string> names(const app::App& a) {
  std::vector<std::string> out;
  for (const auto& r : channels::rows(a)) out.push_back(r.name);
  return out;
}

void select_all(app::App& a) {
  a.set_selection(document::SelectionPart{selection::rectangle(0, 0, 8, 4), false});
}

// The order is fixed: composite, colour channels, the layer's mask if it has one, then the saved
// channels. Gray has a single row, with no separate composite, and an App without a document has
// none.
TEST(Channels, RowsByModeWithMaskAndAlphaChannels) {
  app::App rgb = with(document::MODE_RGB, {pixel_layer(1, {0, 0, 0, 65535}, true)});
  rgb.active->doc.content.channels = {{"Keep", raster::new_mask(8, 4, 0)},
                                      {"Sky", raster::new_mask(8, 4, 0)}};
  EXPECT_EQ(names(rgb), (std::vector<std::string>{"RGB", "Red", "Green", "Blue",
                                                  "Mask of \u201cPaint\u201d", "Keep", "Sky"}));
  EXPECT_EQ(names(with(document::MODE_GRAY, {pixel_layer(1, {0, 0, 0, 65535})})),
            std::vector<std::string>{"Gray"});
  EXPECT_EQ(names(with(document::MODE_CMYK, {pixel_layer(1, {0, 0, 0, 65535})})),
            (std::vector<std::string>{"CMYK", "Cyan", "Magenta", "Yellow", "Black"}));
  EXPECT_TRUE(channels::rows(app::App{}).empty());
}

TEST(Channels, SaveTwiceThenDeleteTheFirst) {
  app::App a = with(document::MODE_RGB, {pixel_layer(1, {0, 0, 0, 65535})});
  select_all(a);
  app::Ui ui;
  channels::save_selection(a);
  channels::save_selection(a);
  // A reference to the live list, so the checks after the deletion see it shrink without fetching
  // it again.
  const auto& list = a.active->doc.content.channels;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Alpha 1");
  EXPECT_EQ(list[1].name, "Alpha 2");
  EXPECT_EQ(channels::viewed(*a.active), (Key{channels::ALPHA, 1}));
  EXPECT_TRUE(channels::state(a).show_tab);
  // Deleting the first: the second moves up and the composite is viewed again.
  channels::view(a, {channels::ALPHA, 0});
  // No index is passed: the viewed channel is the one deleted, which is why Alpha 1 is viewed
  // first.
  channels::delete_channel(a);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Alpha 2");
  EXPECT_EQ(channels::viewed(*a.active), (Key{channels::COMPOSITE, 0}));
  // Undo brings it back.
  a.run_command(ui, command::Command::Undo);
  EXPECT_EQ(a.active->doc.content.channels.size(), 2u);
}

// Viewing a mask turns mask editing on and viewing the composite turns it off, while an alpha
// channel leaves the flag as it was. The steps build on each other, so their order matters.
TEST(Channels, ViewingMovesTheEditTarget) {
  app::App a = with(document::MODE_RGB, {pixel_layer(1, {0, 0, 0, 65535}, true)});
  a.active->doc.content.channels = {{"Keep", raster::new_mask(8, 4, 0)}};
  channels::view(a, {channels::MASK, 0});
  EXPECT_TRUE(a.active->doc.editing_mask);
  channels::view(a, {channels::ALPHA, 0});  // an alpha channel leaves it
  EXPECT_TRUE(a.active->doc.editing_mask);
  // So does deleting that channel: the composite is viewed and the mask is still painted.
  channels::delete_channel(a);
  EXPECT_EQ(channels::viewed(*a.active), (Key{channels::COMPOSITE, 0}));
  EXPECT_TRUE(a.active->doc.editing_mask);
  channels::view(a, {channels::COMPOSITE, 0});
  EXPECT_FALSE(a.active->doc.editing_mask);
  EXPECT_FALSE(a.active->viewed_channel);
  channels::view(a, {channels::COLOUR, 2});
  // The field holds the colour channel's index, here the third of red, green and blue, and is
  // empty while the composite is viewed.
  EXPECT_EQ(a.active->viewed_channel, 2);

  // An adjustment layer has only its mask to edit, whatever channel is viewed.
  Layer adj;
  adj.id = 2;
  adj.name = "Adjust";
  adj.content = adjust::Adjustments{};
  adj.mask = raster::new_mask(8, 4, 65535);
  // The adjustment layer comes last in the list, so the helper makes it the active one.
  app::App b = with(document::MODE_RGB, {pixel_layer(1, {0, 0, 0, 65535}), adj});
  channels::view(b, {channels::COLOUR, 0});
  EXPECT_TRUE(b.active->doc.editing_mask);
}

// The two flags say how the channel meets the present selection: false, false replaces it, true,
// false adds to it, and true, true is the subtracting case.
TEST(Channels, LoadingAsASelection) {
  app::Ui ui;
  // Red of an opaque white image covers everything; of a transparent one nothing.
  app::App white = with(document::MODE_RGB, {pixel_layer(1, {65535, 65535, 65535, 65535})});
  channels::load_selection(white, ui, {channels::COLOUR, 0}, false, false);
  ASSERT_TRUE(white.active->doc.selection);
  const raster::MaskRaster m = selection::rasterize(*white.active->doc.selection, 8, 4, 1.0f);
  EXPECT_EQ(m.get(0, 0), 65535);
  EXPECT_EQ(m.get(7, 3), 65535);

  app::App clear = with(document::MODE_RGB, {pixel_layer(1, {65535, 65535, 65535, 0})});
  // Counted before the empty load, so the comparison further down shows that neither that load nor
  // the subtraction recorded a step.
  const auto steps = clear.active->doc.history.entries.size();
  channels::load_selection(clear, ui, {channels::COLOUR, 0}, false, false);
  EXPECT_FALSE(clear.active->doc.selection);
  ASSERT_FALSE(clear.toasts.empty());
  EXPECT_EQ(clear.toasts.back().text, clear.tr("channel.empty"));
  // Subtracting without a selection changes nothing and records no step.
  clear.active->doc.content.channels = {{"Full", raster::new_mask(8, 4, 65535)}};
  channels::load_selection(clear, ui, {channels::ALPHA, 0}, true, true);
  EXPECT_FALSE(clear.active->doc.selection);
  EXPECT_EQ(clear.active->doc.history.entries.size(), steps);
  // Adding without one makes it the selection; an index out of range does nothing.
  channels::load_selection(clear, ui, {channels::ALPHA, 0}, true, false);
  EXPECT_TRUE(clear.active->doc.selection);
  const auto after = clear.active->doc.history.entries.size();
  channels::load_selection(clear, ui, {channels::ALPHA, 5}, false, false);
  EXPECT_EQ(clear.active->doc.history.entries.size(), after);
}

TEST(Channels, ThumbnailSizeAndGrey) {
  EXPECT_EQ(channels::thumb_size(6000, 4000), (std::pair<std::uint64_t, std::uint64_t>{64, 42}));
  EXPECT_EQ(channels::thumb_size(10, 100000), (std::pair<std::uint64_t, std::uint64_t>{1, 64}));
  EXPECT_EQ(channels::channel_grey(0.0f, 1.0f), 0);
  EXPECT_EQ(channels::channel_grey(0.0f, 0.0f), 255);  // over white
  // Half of 255 is 127.5, which rounds up.
  EXPECT_EQ(channels::channel_grey(0.5f, 1.0f), 128);
  // A 40 x 30 photo's thumbnails are 64 x 48: its full-size composite serves them; a reduced
  // composite smaller than the thumbnails does not.
  EXPECT_TRUE(channels::composite_serves(40, 30, 40, 30, 64, 48));
  EXPECT_TRUE(channels::composite_serves(1500, 1000, 6000, 4000, 64, 42));
  EXPECT_FALSE(channels::composite_serves(50, 30, 6000, 4000, 64, 42));
}

}  // namespace
