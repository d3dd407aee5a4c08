/*
 * Checks how development settings travel from one photo to others: copy fills the App's develop
 * clipboard with a list of group ids and a settings text, and paste applies only those groups.
 * Small in-memory documents stand for the editor's tabs, and the commands run either through the
 * App or directly on the develop_copy functions. The copy dialog counts as open while the groups
 * in its state hold a value. The library tests add photos known by path and fingerprint, whose
 * settings may come from an open document, a sidecar or the catalogue. Each test builds its own
 * App, so no clipboard, toast or history carries over.
 */
#include "dialogs/develop_copy.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <string>
#include <vector>

#include "develop/text.hpp"
#include "headless_ui.hpp"
#include "io/sidecar.hpp"
#include "panels/handlers.hpp"
#include "test_env.hpp"

namespace develop_copy_test {
namespace {

using app::App;
using app::Ui;
using C = command::Command;
using Ids = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Having a RawSource is what makes this a RAW layer for the tests; its develop settings start at
// their defaults. With scan set, the layer counts as developing a film scan, which paste passes
// over.
document::Layer raw_layer(std::uint64_t id, bool scan = false) {
  document::Layer l;
  l.id = id;
  l.name = "photo";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
  l.raw = document::RawSource{};
  l.raw->scan_attached = scan;
  return l;
}

document::Layer pixel_layer(std::uint64_t id) {
  document::Layer l;
  l.id = id;
  l.name = "pixels";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {100, 100, 100, 65535})};
  return l;
}

// Builds a 4 x 4 document whose last layer is the active one. It needs at least one layer, since
// the active index is the layer count minus one.
app::OpenDocument document_of(std::uint64_t id, std::vector<document::Layer> layers,
                              std::optional<fs::path> file = std::nullopt) {
  document::DocumentContent c;
  c.width = c.height = 4;
  // Read before the move below empties the vector. The tests number layers from 1, so count + 1 is
  // the first free id.
  c.next_layer_id = layers.size() + 1;
  c.layers = std::move(layers);
  c.active = c.layers.size() - 1;
  app::OpenDocument od;
  od.doc = document::make_document(id, "doc" + std::to_string(id), std::move(c));
  od.doc.file_path = std::move(file);
  return od;
}

// The language is fixed because the tests compare toast and history texts word for word, and the
// handlers are registered so that run_command has something to call.
App english() {
  App a;
  a.settings.lang = settings::Lang::En;
  handlers::register_all(a.handlers);
  return a;
}

std::vector<std::string> labels(const document::Document& d) {
  std::vector<std::string> out;
  for (const auto& e : d.history.entries) out.push_back(e.label);
  return out;
}

// The leading 0 is the kind of a develop clipboard; the paste test builds one of kind 1 by hand to
// show that it changes no setting.
develop::GroupedSettings clip(Ids groups, std::string text) {
  return {0, std::move(groups), std::move(text)};
}

TEST(DevelopCopy, DialogRemembersTheGroupsAndNamesThem) {
  App a = english();
  a.add_document(document_of(1, {raw_layer(1)}));
  a.active->doc.content.layers[0].raw->develop.exposure = 1.25f;
  Ui ui;
  ASSERT_TRUE(a.command_enabled(C::CopyDevelop));
  a.run_command(ui, C::CopyDevelop);
  ASSERT_TRUE(develop_copy::state(a).groups);
  // With no earlier choice the dialog starts with groups 0 to 4 ticked; group 5, the lens, has to
  // be chosen.
  EXPECT_EQ(*develop_copy::state(a).groups, (Ids{0, 1, 2, 3, 4}));
  EXPECT_FALSE(a.busy());  // the copy dialog alone blocks no command
  develop_copy::confirm(a, ui, Ids{1, 0}, std::nullopt);
  ASSERT_TRUE(a.develop_clipboard);
  EXPECT_EQ(a.develop_clipboard->groups, (Ids{1, 0}));
  EXPECT_EQ(a.develop_clipboard->kind, 0);
  EXPECT_EQ(develop_text::parse_fields(a.develop_clipboard->text).exposure, 1.25f);
  ASSERT_EQ(a.toasts.size(), 1u);
  // The names follow the order of the ids passed in: 1 is Tone and 0 is White balance.
  EXPECT_EQ(a.toasts[0].text, "Settings copied: Tone, White balance");
  EXPECT_FALSE(a.toasts[0].long_);
  // The next copy starts from that choice.
  develop_copy::set_develop_clipboard(a, std::nullopt);
  EXPECT_EQ(*develop_copy::state(a).groups, (Ids{1, 0}));

  // Without a RAW layer to copy from, confirming copies nothing and says nothing.
  App pixels = english();
  pixels.add_document(document_of(1, {pixel_layer(1)}));
  develop_copy::confirm(pixels, ui, Ids{1}, std::nullopt);
  EXPECT_FALSE(pixels.develop_clipboard);
  EXPECT_TRUE(pixels.toasts.empty());
}

// The dialog in a headless window: with every group unticked Copy and Enter do nothing; Escape
// cancels and keeps the clipboard; Enter with a group ticked copies.
TEST(DevelopCopy, ThroughTheWindow) {
  // Must come before GetIO, which needs a current ImGui context.
  testenv::HeadlessUi headless(1400, 900);
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ESCAPE = 300, ENTER = 301;
  io.KeyMap[ImGuiKey_Escape] = ESCAPE;
  io.KeyMap[ImGuiKey_Enter] = ENTER;
  App a = english();
  a.add_document(document_of(1, {raw_layer(1)}));
  // The key is down for a single NewFrame and released after Render, so each call with a key is a
  // fresh press and not a held one.
  const auto frame = [&](int key = -1) {
    if (key >= 0) io.KeysDown[key] = true;
    ImGui::NewFrame();
    Ui ui;
    develop_copy::dialog(a, ui);
    ImGui::Render();
    if (key >= 0) io.KeysDown[key] = false;
  };
  Ui ui;
  a.run_command(ui, C::CopyDevelop);
  frame();
  // Empties the list but keeps the optional set: the dialog stays open with nothing ticked.
  develop_copy::state(a).groups->clear();
  frame();
  frame(ENTER);
  EXPECT_TRUE(develop_copy::state(a).groups);
  EXPECT_FALSE(a.develop_clipboard);
  frame(ESCAPE);
  EXPECT_FALSE(develop_copy::state(a).groups);
  EXPECT_FALSE(a.develop_clipboard);
  // Cancelling remembers no choice, which is why the next copy below starts from groups 0 to 4
  // again.
  EXPECT_FALSE(develop_copy::state(a).last);

  a.run_command(ui, C::CopyDevelop);
  frame();
  frame(ENTER);
  EXPECT_FALSE(develop_copy::state(a).groups);
  ASSERT_TRUE(a.develop_clipboard);
  EXPECT_EQ(a.develop_clipboard->groups, (Ids{0, 1, 2, 3, 4}));
}

// Each case prepares the layer with before, pastes its clip through the command and inspects the
// result with check.
TEST(DevelopPaste, OnlyTheChosenGroupsInOneStep) {
  const struct {
    std::string what;
    develop::GroupedSettings clip;
    std::function<void(develop::Develop&)> before;
    std::function<void(const develop::Develop&)> check;
  } cases[] = {
      {"white balance alone", clip({0}, "temperature=4000\ntint=10\nexposure=2\n"),
       [](develop::Develop& d) { d.exposure = 0.5f; },
       [](const develop::Develop& d) {
         EXPECT_EQ(d.temperature, 4000.0f);
         EXPECT_EQ(d.tint, 10.0f);
         // The pasted text also says exposure=2, but group 0 covers only temperature and tint, so
         // the layer keeps its own 0.5.
         EXPECT_EQ(d.exposure, 0.5f);
       }},
      {"detail without a capture line keeps capture sharpening", clip({4}, "sharpen=1.25\n"),
       [](develop::Develop& d) { d.capture = 1.0f; },
       [](const develop::Develop& d) {
         EXPECT_EQ(d.sharpen, 1.25f);
         // A setting whose line is absent from the text keeps the layer's value; it isn't reset to
         // the default.
         EXPECT_EQ(d.capture, 1.0f);
       }},
      {"lens never changes which lens",
       clip({5},
            [] {
              // The text is written from full settings so that it does carry lens 77; the paste
              // must switch the profile on and still leave the layer's lens 5.
              develop::Develop d;
              d.lens_profile = true;
              d.lens_id = 77;
              return develop_text::write(d);
            }()),
       [](develop::Develop& d) { d.lens_id = 5; },
       [](const develop::Develop& d) {
         EXPECT_EQ(d.lens_id, 5u);
         EXPECT_TRUE(d.lens_profile);
       }},
      {"an editing clipboard changes nothing",
       {1, {0, 1}, "temperature=4000\n"},
       [](develop::Develop&) {},
       [](const develop::Develop& d) { EXPECT_EQ(d.temperature, 0.0f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    App a = english();
    a.add_document(document_of(1, {raw_layer(1)}));
    c.before(a.active->doc.content.layers[0].raw->develop);
    a.develop_clipboard = c.clip;
    Ui ui;
    ASSERT_TRUE(a.command_enabled(C::PasteDevelop));
    a.run_command(ui, C::PasteDevelop);
    c.check(a.active->doc.content.layers[0].raw->develop);
    // Exactly one history step per paste, however many settings it changes. The editing clipboard
    // gets its step too, although no value differs.
    EXPECT_EQ(labels(a.active->doc), (std::vector<std::string>{"Paste development settings"}));
    EXPECT_TRUE(a.gesture_step_taken);
    EXPECT_TRUE(a.toasts.empty());
  }
}

TEST(DevelopPaste, FilmScansAreSkippedAndEveryTabCounted) {
  // The active layer develops a film scan: the lowest RAW layer that does not takes the paste.
  App a = english();
  // The second layer is both the scan and the active one, so the paste has to look past it to the
  // first.
  a.add_document(document_of(1, {raw_layer(1), raw_layer(2, true)}));
  a.develop_clipboard = clip({1}, "exposure=1\n");
  Ui ui;
  a.run_command(ui, C::PasteDevelop);
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.exposure, 1.0f);
  EXPECT_EQ(a.active->doc.content.layers[1].raw->develop.exposure, 0.0f);

  const struct {
    std::vector<bool> raw;  // per tab
    std::string text;
    bool long_;
  } cases[] = {{{true, false, true}, "Settings pasted on 2 photos", false},
               {{false}, "Settings pasted on 0 photos", true}};
  for (const auto& c : cases) {
    App t = english();
    // Ids run from 1 so that each tab is a document of its own.
    for (std::size_t i = 0; i < c.raw.size(); ++i)
      t.add_document(document_of(i + 1, {c.raw[i] ? raw_layer(1) : pixel_layer(1)}));
    t.develop_clipboard = clip({1}, "exposure=1\n");
    t.toasts.clear();
    // The last argument extends the paste from the active document to all open tabs.
    develop_copy::paste_develop(t, ui, true);
    ASSERT_EQ(t.toasts.size(), 1u);
    EXPECT_EQ(t.toasts[0].text, c.text);
    EXPECT_EQ(t.toasts[0].long_, c.long_);
    for (std::size_t i = 0; i < c.raw.size(); ++i) {
      const app::OpenDocument* od = t.document_at(i);
      // A tab without a RAW layer isn't counted in the toast and gets no history step either.
      EXPECT_EQ(od->doc.history.entries.size(), c.raw[i] ? 1u : 0u) << i;
    }
  }
}

// Where a copy from a library photo finds its settings, in order.
TEST(LibraryCopy, SourcesInOrder) {
  testenv::TempDir tmp;
  const fs::path cr2 = tmp.path / "IMG_1.CR2", jpg = tmp.path / "IMG_2.jpg";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // sidecar is written for it.
  std::ofstream(cr2) << "raw";
  std::ofstream(jpg) << "jpeg";
  develop::DevelopDocument side;
  side.fingerprint = "fp-side";
  side.has_develop = true;
  side.develop.exposure = 1.5f;
  ASSERT_TRUE(develop_text::write_sidecar(cr2, side));
  develop::DevelopDocument stored;
  stored.has_develop = true;
  stored.develop.exposure = -1.0f;
  // Stands in for the catalogue: it knows one fingerprint and answers nullopt for the rest, which
  // sends the search on to the defaults or to the toast.
  const develop_copy::CatalogDevelop catalogue = [&](const std::string& fp) {
    return fp == "fp-stored" ? std::optional(stored) : std::nullopt;
  };
  const struct {
    std::string what;
    fs::path path;
    std::string fingerprint;
    std::optional<float> exposure;  // none: nothing to copy
  } cases[] = {
      {"the sidecar of the same photo", cr2, "fp-side", 1.5f},
      {"a sidecar of another fingerprint gives way to the catalogue", cr2, "fp-stored", -1.0f},
      {"a RAW file never developed", cr2, "fp-new",
       develop::Develop::defaults_for_raw({}).exposure},
      {"an offline RAW photo never developed (its drive is away)", tmp.path / "away" / "IMG_3.CR2",
       "fp-away", develop::Develop::defaults_for_raw({}).exposure},
      {"a JPEG without settings", jpg, "fp-jpeg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    App a = english();
    Ui ui;
    // The sidecar beside IMG_1.CR2 counts only when its fingerprint matches: fp-side gives 1.5,
    // fp-stored falls through to the catalogue's -1, and fp-new matches neither and gets the RAW
    // defaults. The photo on the absent drive has no file to read, so its path alone must show
    // that it is RAW.
    develop_copy::copy_from_photo(a, ui, {c.path, c.fingerprint, 1}, catalogue);
    const auto& s = develop_copy::state(a);
    ASSERT_EQ(s.groups.has_value(), c.exposure.has_value());
    if (c.exposure) {
      ASSERT_TRUE(s.source);
      EXPECT_EQ(s.source->exposure, *c.exposure);
      EXPECT_TRUE(a.toasts.empty());
    } else {
      ASSERT_EQ(a.toasts.size(), 1u);
      EXPECT_EQ(a.toasts[0].text, "This photo has no development settings.");
      EXPECT_TRUE(a.toasts[0].long_);
    }
  }
  // Open in the editor: the document's current settings, not the sidecar's.
  App a = english();
  // The document has the same path as the photo, which is how the copy finds it open. The matching
  // sidecar still says 1.5, so 0.25 can only come from the layer.
  a.add_document(document_of(1, {raw_layer(1)}, cr2));
  a.active->doc.content.layers[0].raw->develop.exposure = 0.25f;
  Ui ui;
  develop_copy::copy_from_photo(a, ui, {cr2, "fp-side", 1}, catalogue);
  ASSERT_TRUE(develop_copy::state(a).source);
  EXPECT_EQ(develop_copy::state(a).source->exposure, 0.25f);
}

TEST(LibraryPaste, OpenPhotosNowTheRestForTheWorker) {
  testenv::TempDir tmp;
  const fs::path one = tmp.path / "1.CR2", two = tmp.path / "2.CR2", three = tmp.path / "3.CR2";
  App a = english();
  a.add_document(document_of(1, {raw_layer(1)}, two));
  const develop_copy::Photo selection[] = {{one, "a", 1}, {two, "b", 2}, {three, "c", 3}};
  // Without a develop clipboard there is no job at all.
  EXPECT_FALSE(develop_copy::paste_on_photos(a, selection));
  a.develop_clipboard = clip({1}, "exposure=1\n");
  const auto job = develop_copy::paste_on_photos(a, selection);
  ASSERT_TRUE(job);
  // Photo two is open, so it is pasted at once and left out of the job; only the closed ones
  // remain, in selection order.
  ASSERT_EQ(job->photos.size(), 2u);
  EXPECT_EQ(job->photos[0].path, one);
  EXPECT_EQ(job->photos[1].path, three);
  EXPECT_EQ(job->changed_open, 1u);
  // The status counts the whole selection: one photo already changed plus two waiting make 3.
  EXPECT_EQ(job->status, "Pasting settings on 3 photos\u2026");
  EXPECT_EQ(job->clipboard.groups, (Ids{1}));
  EXPECT_EQ(labels(a.active->doc), (std::vector<std::string>{"Paste development settings"}));
  EXPECT_EQ(a.active->doc.content.layers[0].raw->develop.exposure, 1.0f);

  // In the library view the commands go to the browser's own copy and paste.
  int copies = 0, pastes = 0;
  // The hooks only count their calls, which shows that the commands reach them and not the open
  // document, although that has a RAW layer.
  develop_copy::library_hooks(a).copy = [&](App&, Ui&) { ++copies; };
  develop_copy::library_hooks(a).paste = [&](App&, Ui&) { ++pastes; };
  a.library.shown = true;
  a.library.focused_photo = true;
  Ui ui;
  develop_copy::run_command(a, ui, C::CopyDevelop);
  develop_copy::run_command(a, ui, C::PasteDevelop);
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(pastes, 1);
}

}  // namespace
}  // namespace develop_copy_test
