// Copying the active layer out of its document (into a new tab or another open one), and the
// side panel's rename that undo and redo close.
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;
using C = command::Command;

document::Layer layer(std::uint64_t id, std::string name,
                      std::optional<std::uint64_t> parent = {}) {
  document::Layer l;
  l.id = id;
  l.name = std::move(name);
  l.parent = parent;
  l.content = document::Pixels{raster::new_rgba16(6, 4, {1000, 2000, 3000, 65535})};
  return l;
}

// Bottom to top: "base", then the group "trees" (id 9) holding "oak" and "pine".
OpenDocument grouped(std::uint64_t id, std::string title) {
  document::DocumentContent c;
  c.width = 6;
  c.height = 4;
  c.layers = {layer(1, "base"), layer(7, "oak", 9), layer(8, "pine", 9), layer(9, "trees")};
  c.layers[3].content = document::Group{};
  c.active = 3;
  c.next_layer_id = 10;
  OpenDocument d;
  d.doc = document::make_document(id, std::move(title), std::move(c));
  return d;
}

App two_tabs() {
  App a;
  a.settings.lang = settings::Lang::En;
  a.next_document_id = 3;
  a.add_document(grouped(1, "first"));
  a.add_document(grouped(2, "second"));
  a.select_tab(0);
  return a;
}

std::vector<std::string> names(const document::Document& d) {
  std::vector<std::string> out;
  for (const auto& l : d.content.layers) out.push_back(l.name);
  return out;
}

TEST(DuplicateLayerTo, ANewDocumentGetsTheGroupWithFreshIdsAndItsName) {
  App a = two_tabs();
  a.tool = app::Tool::Hand;
  Ui ui;
  ASSERT_TRUE(a.command_enabled(C::DuplicateToNewDocument));
  a.run_command(ui, C::DuplicateToNewDocument);
  ASSERT_EQ(a.tabs.size(), 3u);
  EXPECT_EQ(a.active_tab, 2u);
  const document::Document& d = a.active->doc;
  EXPECT_EQ(d.title, "trees");
  EXPECT_EQ(d.id, 3u);
  EXPECT_EQ(names(d), (std::vector<std::string>{"oak", "pine", "trees"}));
  const auto& ls = d.content.layers;
  EXPECT_EQ(ls[0].id, 1u);
  EXPECT_EQ(ls[2].id, 3u);
  EXPECT_EQ(ls[0].parent, std::optional<std::uint64_t>(3));
  EXPECT_EQ(ls[1].parent, std::optional<std::uint64_t>(3));
  EXPECT_FALSE(ls[2].parent);
  EXPECT_EQ(d.content.active, 2u);
  EXPECT_EQ(d.content.width, 6u);
  EXPECT_TRUE(a.active->needs_saving());  // nobody saved the copy yet
  EXPECT_EQ(a.tool, app::Tool::Brush);    // the Hand gives way, as for an opened file
  // The source stays as it was, without a step.
  const OpenDocument* src = a.document_at(0);
  ASSERT_TRUE(src);
  EXPECT_EQ(names(src->doc), (std::vector<std::string>{"base", "oak", "pine", "trees"}));
  EXPECT_TRUE(src->doc.history.entries.empty());
}

TEST(DuplicateLayerTo, AnOpenDocumentGetsOneImportStep) {
  struct Case {
    const char* what;
    std::size_t target;
    bool copied;
  };
  const Case cases[] = {
      {"the other tab", 1, true},
      {"the active tab itself", 0, false},
      {"a tab that is gone", 5, false},
  };
  for (const Case& c : cases) {
    App a = two_tabs();
    a.active->doc.content.active = 1;  // "oak", a plain layer inside the group
    Ui ui;
    a.duplicate_layer_to(ui, true, c.target);
    const OpenDocument* other = a.document_at(1);
    ASSERT_TRUE(other) << c.what;
    EXPECT_EQ(other->doc.content.layers.size(), c.copied ? 5u : 4u) << c.what;
    EXPECT_EQ(other->doc.history.entries.size(), c.copied ? 1u : 0u) << c.what;
    EXPECT_TRUE(a.active->doc.history.entries.empty()) << c.what;
    EXPECT_EQ(a.tabs.size(), 2u) << c.what;
    EXPECT_EQ(a.active_tab, 0u) << c.what;
    if (!c.copied) {
      EXPECT_TRUE(a.toasts.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(other->doc.history.entries.back().label, "Import layer");
    const document::Layer* top = other->doc.content.active_layer();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, "oak");
    EXPECT_EQ(top->id, 10u);  // the target's next id
    EXPECT_FALSE(other->doc.editing_mask);
    ASSERT_EQ(a.toasts.size(), 1u);
    EXPECT_EQ(a.toasts[0].text, "\u201coak\u201d copied to \u201csecond\u201d");
  }
}

TEST(DuplicateLayerTo, WaitsForANegativeStillDeveloping) {
  App a = two_tabs();
  document::Layer& l = a.active->doc.content.layers[0];
  l.raw.emplace();
  l.raw->key = 12345;  // developed for other settings
  l.scan = scan::Scan{};
  a.active->doc.content.active = 0;
  Ui ui;
  a.run_command(ui, C::DuplicateToNewDocument);
  EXPECT_EQ(a.tabs.size(), 2u);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, a.tr("scan.raw.developing"));
  // A hidden conversion never holds the copy back.
  a.toasts.clear();
  a.active->doc.content.layers[0].scan_shown = false;
  a.run_command(ui, C::DuplicateToNewDocument);
  EXPECT_EQ(a.tabs.size(), 3u);
}

TEST(Rename, UndoAndRedoDropTheRenameInProgress) {
  App a = two_tabs();
  int dropped = 0;
  a.handlers.history_moved.emplace_back([&](App&) { ++dropped; });
  a.push_history("h.move");
  Ui ui;
  a.run_command(ui, C::Undo);
  EXPECT_EQ(dropped, 1);
  a.run_command(ui, C::Redo);
  EXPECT_EQ(dropped, 2);
  // Undo inside a liquify session takes back a stroke and leaves the rename alone.
  a.active->liquify = app::LiquifySession{};
  a.active->liquify->undo.emplace_back();
  a.run_command(ui, C::Undo);
  EXPECT_EQ(dropped, 2);
  EXPECT_TRUE(a.active->liquify->undo.empty());
}

}  // namespace
