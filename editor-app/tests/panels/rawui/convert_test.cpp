// Converting a RAW layer into an image layer and the black-and-white command, run as the window
// runs them (through the registered handlers) on a small document whose raw file is a few bytes
// in a scratch folder: the file is found by its fingerprint, never decoded.
#include "panels/rawui/convert.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/rawedit.hpp"
#include "app/state.hpp"
#include "catalog/db.hpp"
#include "catalog/statements.hpp"
#include "headless_ui.hpp"
#include "io/sidecar.hpp"
#include "panels/handlers.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/rawui/state.hpp"
#include "raw/source.hpp"
#include "session/mod.hpp"
#include "test_env.hpp"

namespace {

using app::App;
using app::Ui;
using C = command::Command;
namespace fs = std::filesystem;

// Tests write these bytes to disk and the fixture hashes the same string, so a file counts as the
// layer's own exactly when it holds this text. Changing what is written to disk without changing
// this string turns a found file into a foreign one.
const std::string RAW_BYTES = "camera file of the test";

// A 16 x 12 document of one RAW layer whose pixels show its settings, the raw file at `raw_path`
// recorded with the fingerprint of RAW_BYTES. Threads run inline and their names are kept.
struct Fixture {
  // The spawn hook stored in this app captures the fixture's own address, so a Fixture has to stay
  // where it was constructed and must not be moved or copied.
  App a;
  std::vector<std::string> threads;
  Ui ui;

  // With no path the layer still carries a fingerprint but records no location. With a path,
  // nothing is created there: the test writes the file itself, or leaves it out on purpose.
  explicit Fixture(const std::optional<fs::path>& raw_path) {
    document::DocumentContent c;
    c.width = 16;
    c.height = 12;
    document::Layer l;
    l.id = 1;
    l.name = "Photo";
    l.content = document::Pixels{raster::new_rgba16(16, 12, {20000, 40000, 60000, 65535})};
    l.raw.emplace();
    l.raw->name = "IMG_1.CR2";
    l.raw->decode = std::make_shared<document::DecodeSlot>();
    l.raw->decode->path = raw_path;
    l.raw->decode->fingerprint = raw::fingerprint(
        {reinterpret_cast<const std::uint8_t*>(RAW_BYTES.data()), RAW_BYTES.size()});
    l.raw->full_width = 16;
    // A placeholder. The real key is computed from the finished document, so it is filled in once
    // the document has been added.
    l.raw->key = 0;
    c.layers.push_back(std::move(l));
    c.next_layer_id = 2;
    a.settings.lang = settings::Lang::En;
    app::OpenDocument od;
    od.doc = document::make_document(1, "doc", std::move(c));
    a.add_document(std::move(od));
    // Gives each copy the key that belongs to its present settings, so that a test starts with
    // pixels that count as current. The full and the reduced content are stamped separately
    // because the key is computed from the content as well as the layer. This has to follow
    // add_document, since doc() reads the active document.
    for (document::DocumentContent* s : {&doc().content, &doc().reduced})
      for (document::Layer& layer : s->layers)
        if (layer.raw) layer.raw->key = session::current_key(*s, layer);
    handlers::register_all(a.handlers);
    // Runs the body before returning, so whatever a command hands to a thread is finished when
    // run_command returns, and tests can look at the disk without waiting. Returning true reports
    // the thread as started.
    a.hooks.spawn = [this](std::string name, std::function<void()> body) {
      threads.push_back(std::move(name));
      body();
      return true;
    };
  }
  // Follows the active tab: after select_tab, this, layer() and steps() all speak of the other
  // document.
  document::Document& doc() { return a.active->doc; }
  document::Layer& layer() { return doc().content.layers.front(); }
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& t : a.toasts) out.push_back(t.text);
    return out;
  }
  std::size_t steps() { return doc().history.entries.size(); }
};

using Toasts = std::vector<std::string>;

// The direct path: the layer's key matches its settings and the raw file is at its recorded place,
// so the command neither asks nor waits. One undo step converts both copies, and the development
// goes into a sidecar.
TEST(ConvertToImage, CurrentPixelsConvertAtOnceAndTheDevelopmentIsKeptBesideTheFile) {
  testenv::TempDir dir;
  const fs::path raw_path = dir.path / "IMG_1.CR2";
  testenv::write_file(raw_path, RAW_BYTES);
  Fixture f(raw_path);
  f.layer().raw->develop.exposure = 0.5f;
  // Changing the exposure changes the key the settings ask for. Stamping both copies anew makes
  // the pixels stand for the new value; without it the layer would be stale and the command would
  // not convert at once.
  for (document::DocumentContent* s : {&f.doc().content, &f.doc().reduced})
    s->layers.front().raw->key = session::current_key(*s, s->layers.front());
  ASSERT_TRUE(f.a.command_enabled(C::RawToImage));
  f.a.run_command(f.ui, C::RawToImage);

  EXPECT_FALSE(rawui::state(f.a).convert_prompt);
  EXPECT_FALSE(rawui::state(f.a).conversion);
  ASSERT_EQ(f.steps(), 1u);
  EXPECT_EQ(f.doc().history.entries.back().label, "Convert RAW to image");
  EXPECT_FALSE(f.layer().raw);
  EXPECT_FALSE(f.doc().reduced.layers.front().raw);
  EXPECT_TRUE(f.layer().is_pixels());
  EXPECT_EQ(f.toasts(), Toasts{f.a.tr("raw.image.layer.done")});
  // The sidecar is written on one spawned thread, which the fixture has already run to its end, so
  // the file can be read straight away.
  EXPECT_EQ(f.threads, std::vector<std::string>{"developments"});
  const auto side = develop_text::read_sidecar(raw_path);
  ASSERT_TRUE(side);
  EXPECT_TRUE(side->has_develop);
  EXPECT_EQ(side->develop.exposure, 0.5f);
  EXPECT_EQ(side->size, (std::pair<std::uint64_t, std::uint64_t>{16, 12}));

  // Undo brings back the RAW layer together with its settings, not just the pixels.
  f.a.run_command(f.ui, C::Undo);
  ASSERT_TRUE(f.layer().raw);
  EXPECT_EQ(f.layer().raw->develop.exposure, 0.5f);
}

// Stale pixels must not be baked into an image layer. The command waits if a session can still
// develop the current settings, and otherwise reports failure. In neither case does it add an undo
// step or touch the layer.
TEST(ConvertToImage, StalePixelsWaitForTheSessionAndFailWhenNothingCanDevelopThem) {
  testenv::TempDir dir;
  const fs::path raw_path = dir.path / "IMG_1.CR2";
  testenv::write_file(raw_path, RAW_BYTES);
  struct Case {
    const char* name;
    bool session, key_failed;
    bool waits;
  };
  const Case cases[] = {
      {"no session: nothing can develop it", false, false, false},
      {"a session that can develop it", true, false, true},
      {"a session whose develop of these settings failed", true, true, false},
  };
  for (const Case& c : cases) {
    Fixture f(raw_path);
    session::DevelopSession s{session::Services{}};
    if (c.session) rawui::state(f.a).session = &s;
    f.layer().raw->develop.exposure = 1.0f;  // a slider moved: the pixels are stale
    // The failed key must be computed after the exposure is set: it marks exactly these settings
    // as failed. A key taken before the change would describe other settings and the command would
    // wait instead.
    if (c.key_failed)
      session::add_failed_key(s.failed_keys, session::current_key(f.doc().content, f.layer()));
    f.a.run_command(f.ui, C::RawToImage);
    EXPECT_EQ(f.steps(), 0u) << c.name;
    ASSERT_TRUE(f.layer().raw) << c.name;
    if (c.waits) {
      EXPECT_EQ(f.toasts(), Toasts{f.a.tr("raw.image.layer.wait")}) << c.name;
      ASSERT_TRUE(rawui::state(f.a).conversion) << c.name;
      EXPECT_EQ(s.full_size_for, std::optional<std::uint64_t>{1}) << c.name;
      // The session's full-size develop arrives: the next attempt converts.
      f.layer().raw->key = session::current_key(f.doc().content, f.layer());
      // Nothing converts by itself when the key becomes current; the waiting conversion is
      // completed by this poll.
      rawui::poll_conversion(f.a, f.ui);
      EXPECT_FALSE(f.layer().raw) << c.name;
      EXPECT_EQ(f.steps(), 1u) << c.name;
    } else {
      EXPECT_EQ(f.toasts(), Toasts{f.a.tr("raw.image.layer.failed")}) << c.name;
      EXPECT_TRUE(f.a.toasts.front().long_) << c.name;
      EXPECT_FALSE(rawui::state(f.a).conversion) << c.name;
    }
  }
}

// A waiting conversion is of its own document's layer: with another raw document in front
// (whose layer has the same id) it waits, and it finishes once its document is back.
TEST(ConvertToImage, AWaitingConversionStaysWithItsDocument) {
  // Both documents hold a layer with id 1, because the second is built from the first one's
  // content. Only the document's own id, 1 against 2, tells them apart.
  testenv::TempDir dir;
  const fs::path raw_path = dir.path / "IMG_1.CR2";
  testenv::write_file(raw_path, RAW_BYTES);
  Fixture f(raw_path);
  session::DevelopSession s{session::Services{}};
  rawui::state(f.a).session = &s;
  f.layer().raw->develop.exposure = 1.0f;
  f.a.run_command(f.ui, C::RawToImage);
  ASSERT_TRUE(rawui::state(f.a).conversion);
  app::OpenDocument other;
  other.doc = document::make_document(2, "other", f.doc().content);
  f.a.add_document(std::move(other));
  f.a.select_tab(1);
  ASSERT_EQ(f.doc().id, 2u);
  // layer() is now the second document's layer. Its pixels are made current, so a poll that
  // matched on the layer id alone would convert the wrong document here.
  f.layer().raw->key = session::current_key(f.doc().content, f.layer());
  rawui::poll_conversion(f.a, f.ui);
  EXPECT_TRUE(f.layer().raw);
  EXPECT_EQ(f.steps(), 0u);
  ASSERT_TRUE(rawui::state(f.a).conversion);
  f.a.select_tab(0);
  // Back on the first document, its stale layer gets a current key, which is what the conversion
  // was waiting for.
  f.layer().raw->key = session::current_key(f.doc().content, f.layer());
  rawui::poll_conversion(f.a, f.ui);
  EXPECT_FALSE(f.layer().raw);
  EXPECT_EQ(f.steps(), 1u);
  f.a.select_tab(1);
  EXPECT_TRUE(f.layer().raw);
}

// When no file with the recorded fingerprint is found, the command asks first. Answer 0 cancels
// and leaves everything as it was; answer 1 converts in one step, but starts no thread and writes
// no sidecar, not even beside a different photo that lies at the recorded path.
TEST(ConvertToImage, AMissingOrForeignFileAsksAndConvertingAnywayWritesNothing) {
  testenv::TempDir dir;
  const fs::path raw_path = dir.path / "IMG_1.CR2";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // what lies at the recorded path
    std::uint8_t answer;
  };
  const Case cases[] = {
      {"gone, cancelled", std::nullopt, 0},
      {"gone, converted anyway", std::nullopt, 1},
      {"another photo there, converted anyway", "another camera file", 1},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so what the previous one left is cleared first. The error_code
    // form does not throw.
    std::error_code ec;
    fs::remove(raw_path, ec);
    if (c.file) testenv::write_file(raw_path, *c.file);
    Fixture f(raw_path);
    f.a.run_command(f.ui, C::RawToImage);
    ASSERT_TRUE(rawui::state(f.a).convert_prompt) << c.name;
    EXPECT_EQ(rawui::state(f.a).convert_prompt->name, "Photo");
    EXPECT_TRUE(f.a.module_modal()) << c.name << ": the question is modal";
    rawui::answer_convert_prompt(f.a, f.ui, c.answer);
    EXPECT_FALSE(rawui::state(f.a).convert_prompt) << c.name;
    EXPECT_EQ(bool(f.layer().raw), c.answer == 0) << c.name;
    EXPECT_EQ(f.steps(), c.answer == 1 ? 1u : 0u) << c.name;
    // A conversion without a file has its own message, distinct from the one shown when the
    // development was kept; cancelling shows none.
    EXPECT_EQ(f.toasts(), c.answer == 1 ? Toasts{f.a.tr("raw.image.layer.done.alone")} : Toasts{})
        << c.name;
    EXPECT_TRUE(f.threads.empty()) << c.name;
    EXPECT_FALSE(fs::exists(develop_text::sidecar_path(raw_path))) << c.name;
  }
}

TEST(ConvertToImage, EnterAndEscapeCancelTheQuestionAndItsButtonsAnswer) {
  testenv::HeadlessUi headless;
  Fixture f(std::nullopt);
  // Input is set before NewFrame because the toolkit works out key presses there. The frame is
  // ended without rendering, as only the state of the question matters.
  const auto frame = [&](auto&& input) {
    ImGuiIO& io = ImGui::GetIO();
    input(io);
    ImGui::NewFrame();
    rawui::convert_prompt(f.a, f.ui);
    ImGui::EndFrame();
  };
  int index = 100;
  // Each key gets its own slot in KeysDown (101, 102, 103), so the state of one key cannot be
  // taken for another's. Every one of them cancels, Enter included, so the layer stays RAW and the
  // same fixture can ask again on the next turn.
  for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_Escape, ImGuiKey_KeyPadEnter}) {
    ImGui::GetIO().KeyMap[key] = ++index;
    f.a.run_command(f.ui, C::RawToImage);
    ASSERT_TRUE(rawui::convert_prompt_open(f.a));
    // A frame without input must leave the question open; otherwise the check after the key press
    // would prove nothing.
    frame([](ImGuiIO&) {});
    EXPECT_TRUE(rawui::convert_prompt_open(f.a));
    frame([&](ImGuiIO& io) { io.KeysDown[index] = true; });
    frame([&](ImGuiIO& io) { io.KeysDown[index] = false; });
    EXPECT_FALSE(rawui::convert_prompt_open(f.a)) << key;
    EXPECT_TRUE(f.layer().raw);
  }
  // Another tab's document drops the question unshown.
  f.a.run_command(f.ui, C::RawToImage);
  // The active document has id 1, so a question for document 99 belongs to another one and the
  // next frame closes it.
  rawui::state(f.a).convert_prompt->document = 99;
  frame([](ImGuiIO&) {});
  EXPECT_FALSE(rawui::convert_prompt_open(f.a));
}

// The development is kept in the catalogue too, so a sidecar that cannot be written loses
// nothing (it was written beside the file only).
TEST(ConvertToImage, TheCatalogueKeepsTheDevelopmentAsWell) {
  testenv::TempDir dir;
  const fs::path raw_path = dir.path / "IMG_1.CR2";
  testenv::write_file(raw_path, RAW_BYTES);
  // A folder with something in it stands at the sidecar's path, so the write there fails and the
  // catalogue is the only place left to hold the development.
  fs::create_directories(develop_text::sidecar_path(raw_path) / "inside");  // no sidecar
  const std::string print =
      raw::fingerprint({reinterpret_cast<const std::uint8_t*>(RAW_BYTES.data()), RAW_BYTES.size()});
  {
    auto c = catalog::Catalog::open(dir.path / "catalog.sqlite");
    ASSERT_TRUE(c);
    // The catalogue is shared by the whole process. The lock ends with this block, before the
    // conversion, which runs inline on this thread and stores into the catalogue too.
    const catalog::Locked locked = catalog::lock();
    catalog::Catalog& db = locked.catalog().emplace(std::move(*c));
    ASSERT_TRUE(catalog::register_photo(locked, db, raw_path, print, 100));
  }
  Fixture f(raw_path);
  f.layer().raw->develop.exposure = 0.75f;
  for (document::DocumentContent* s : {&f.doc().content, &f.doc().reduced})
    s->layers.front().raw->key = session::current_key(*s, s->layers.front());
  f.a.run_command(f.ui, C::RawToImage);
  EXPECT_FALSE(f.layer().raw);
  const catalog::Locked locked = catalog::lock();
  // Looked up by the file's fingerprint rather than its path. The result is tested twice: once for
  // the query having worked, once for a development being there.
  const auto stored = catalog::develop_by_fingerprint(locked, *locked.catalog(), print);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->develop.exposure, 0.75f);
  // Closes the shared catalogue so that later tests do not find it, and before the temporary
  // folder holding its database goes away.
  locked.catalog().reset();
}

// A raw file moved since the document recorded it is found where the catalogue saw it: the
// development goes beside it there, without the question.
TEST(ConvertToImage, AMovedFileIsFoundThroughTheCatalogue) {
  testenv::TempDir dir;
  const fs::path moved = dir.path / "moved" / "IMG_1.CR2";
  fs::create_directories(moved.parent_path());
  testenv::write_file(moved, RAW_BYTES);
  {
    auto c = catalog::Catalog::open(dir.path / "catalog.sqlite");
    ASSERT_TRUE(c);
    const catalog::Locked locked = catalog::lock();
    catalog::Catalog& db = locked.catalog().emplace(std::move(*c));
    ASSERT_TRUE(catalog::register_photo(
        locked, db, moved,
        raw::fingerprint(
            {reinterpret_cast<const std::uint8_t*>(RAW_BYTES.data()), RAW_BYTES.size()}),
        100));
  }
  Fixture f(dir.path / "IMG_1.CR2");  // recorded where it no longer is
  f.a.run_command(f.ui, C::RawToImage);
  EXPECT_FALSE(rawui::state(f.a).convert_prompt);
  EXPECT_FALSE(f.layer().raw);
  // The sidecar lies next to the file in its new folder, not at the path the document recorded.
  EXPECT_TRUE(develop_text::read_sidecar(moved));
  catalog::lock().catalog().reset();
}

TEST(ConvertToImage, AFailedSidecarWriteIsLoggedAndTheLayerStaysConverted) {
  testenv::TempDir dir;
  const fs::path raw_path = dir.path / "IMG_1.CR2";
  testenv::write_file(raw_path, RAW_BYTES);
  // A folder where the sidecar should go cannot be replaced by a file.
  fs::create_directories(develop_text::sidecar_path(raw_path) / "inside");
  Fixture f(raw_path);
  f.a.run_command(f.ui, C::RawToImage);
  EXPECT_FALSE(f.layer().raw);
  // The user sees the ordinary message: a sidecar that cannot be written does not undo or hold
  // back the conversion.
  EXPECT_EQ(f.toasts(), Toasts{f.a.tr("raw.image.layer.done")});
  EXPECT_TRUE(fs::is_directory(develop_text::sidecar_path(raw_path) / "inside"));

  // A file there that is not ours (not even text) is kept aside, never overwritten.
  fs::remove_all(develop_text::sidecar_path(raw_path));
  testenv::write_file(develop_text::sidecar_path(raw_path), std::string("\xff\xfe foreign"));
  // A second fixture is needed because the first one's layer is no longer RAW.
  Fixture g(raw_path);
  g.a.run_command(g.ui, C::RawToImage);
  EXPECT_FALSE(g.layer().raw);
  // The suffix is appended to the whole file name, so the sidecar's own extension stays in front
  // of it.
  fs::path kept = develop_text::sidecar_path(raw_path);
  kept += ".kept";
  EXPECT_EQ(testenv::read_file(kept), std::string("\xff\xfe foreign"));
  EXPECT_TRUE(develop_text::read_sidecar(raw_path));
}

// One command switches both ways. A layer counts as black and white if it has the mixer settings
// or the earlier Monochrome look. Going to colour drops the mixer and turns Monochrome into
// Standard, while another look such as Vivid is kept. Film scans, and monochrome sensors already
// in black and white, refuse the command.
TEST(DevelopBlackAndWhite, TogglesColourAndTheClassicTypeOneStepEach) {
  struct Case {
    const char* name;
    bool bw = false;
    develop::Look look = develop::Look::Standard;
    bool scan = false, mono = false;
    bool enabled = true;
    bool bw_after = false;
    develop::Look look_after = develop::Look::Standard;
  };
  const Case cases[] = {
      {"colour to black and white", false, develop::Look::Vivid, false, false, true, true,
       develop::Look::Vivid},
      {"black and white to colour", true, develop::Look::Vivid, false, false, true, false,
       develop::Look::Vivid},
      {"the earlier monochrome look to colour", false, develop::Look::Monochrome, false, false,
       true, false, develop::Look::Standard},
      {"a film scan", false, develop::Look::Standard, true, false, false, false,
       develop::Look::Standard},
      {"a monochrome sensor, colour", false, develop::Look::Standard, false, true, true, true,
       develop::Look::Standard},
      {"a monochrome sensor once black and white", true, develop::Look::Standard, false, true,
       false, true, develop::Look::Standard},
  };
  for (const Case& c : cases) {
    Fixture f(std::nullopt);
    develop::Develop& d = f.layer().raw->develop;
    if (c.bw) d.bw = bw::Bw{};
    if (c.bw) d.bw->mix[0] = 40.0f;
    d.look = c.look;
    f.layer().raw->scan_attached = c.scan;
    d.scan = c.scan;
    f.layer().raw->shot.no_color = c.mono;
    // Copied after all the edits, so both copies start from the same record and the check on the
    // reduced one measures the command alone.
    f.doc().reduced.layers.front().raw = f.layer().raw;
    EXPECT_EQ(f.a.command_enabled(C::RawBw), c.enabled) << c.name;
    // Called directly instead of through run_command, so in the disabled cases the function itself
    // has to refuse and leave no undo step.
    rawui::develop_black_and_white(f.a);
    const develop::Develop& after = f.layer().raw->develop;
    EXPECT_EQ(after.bw.has_value(), c.bw_after) << c.name;
    EXPECT_EQ(after.look, c.look_after) << c.name;
    EXPECT_EQ(f.doc().reduced.layers.front().raw->develop.bw.has_value(), c.bw_after) << c.name;
    if (!c.enabled) {
      EXPECT_EQ(f.steps(), 0u) << c.name;
      continue;
    }
    ASSERT_EQ(f.steps(), 1u) << c.name;
    EXPECT_EQ(f.doc().history.entries.back().label, "Develop in Black & White") << c.name;
    // Only a change from colour starts a new mixer, and it must equal a default one. The two
    // checks that follow pin the defaults themselves, which the comparison alone would let drift.
    if (c.bw_after && !c.bw) {
      bw::Bw classic;
      EXPECT_EQ(*after.bw, classic) << c.name;
      EXPECT_EQ(after.bw->filter, bw::BwFilter::Yellow);
      EXPECT_EQ(after.bw->toning_reach, 50.0f);
    }
  }
}

TEST(SetDevelop, PixelsThatStoodForStoredSettingsTestStaleOnceTheSettingsChange) {
  Fixture f(std::nullopt);
  for (document::DocumentContent* s : {&f.doc().content, &f.doc().reduced})
    s->layers.front().raw->key = document::NO_DEVELOP_KEY;
  // Computed from the settings as they are now, not read from the layer, whose stored key is
  // NO_DEVELOP_KEY at this point.
  const std::uint64_t before = session::current_key(f.doc().content, f.layer());
  develop::Develop d = f.layer().raw->develop;
  app::set_develop(f.a, d, "h.raw");  // the same settings: the pixels still stand for them
  EXPECT_EQ(f.layer().raw->key, document::NO_DEVELOP_KEY);
  d.exposure = 1.0f;
  app::set_develop(f.a, d, "h.raw");
  // On a real change the special key is replaced by the key of the old settings. The pixels then
  // stand for the old exposure while the current key asks for 1.0, so the two differ and both
  // copies test stale. Had NO_DEVELOP_KEY stayed, the pixels would have gone on standing for
  // whatever was set.
  EXPECT_EQ(f.layer().raw->key, before);
  EXPECT_TRUE(session::is_stale(f.doc().content, f.layer()));
  EXPECT_TRUE(session::is_stale(f.doc().reduced, f.doc().reduced.layers.front()));
}

// Both copies get the whole record: the reduced one, which the screen's previews develop, keeps
// the local masks and the mixer's points too.
TEST(SetDevelop, TheReducedCopyGetsTheMasksAndPointsToo) {
  Fixture f(std::nullopt);
  develop::Develop d = f.layer().raw->develop;
  d.exposure = 1.0f;
  // One mask and one mixer point, left at their defaults, are enough: the test counts them in each
  // copy and does not look inside. The exposure checks that the plain values travel along with the
  // lists.
  d.masks.edit().emplace_back();
  d.bw = bw::Bw{};
  d.bw->points.push_back({});
  app::set_develop(f.a, d, "h.raw");
  for (const document::DocumentContent* s : {&f.doc().content, &f.doc().reduced}) {
    const develop::Develop& got = s->layers.front().raw->develop;
    EXPECT_EQ(got.masks.size(), 1u);
    ASSERT_TRUE(got.bw.has_value());
    EXPECT_EQ(got.bw->points.size(), 1u);
    EXPECT_EQ(got.exposure, 1.0f);
  }
}

}  // namespace
