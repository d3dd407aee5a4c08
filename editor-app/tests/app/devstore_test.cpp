#include "app/devstore.hpp"
#include "app/state.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog/statements.hpp"
#include "develop/text.hpp"
#include "io/sidecar.hpp"
#include "shell/logfile.hpp"
#include "test_env.hpp"

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;
namespace fs = std::filesystem;

// A document opened from the raw file `path`: one developed raw layer of that name.
OpenDocument opened_raw(std::uint64_t id, const fs::path& path) {
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  document::Layer l;
  l.id = 1;
  l.name = "Background";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 0})};
  l.raw = document::RawSource{};
  l.raw->name = path.filename().string();
  l.raw->decode = std::make_shared<document::DecodeSlot>();
  l.raw->decode->path = path;
  l.raw->decode->fingerprint = "12 000000000000000" + std::to_string(id);
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  c.active = 0;
  c.space = 2;
  OpenDocument d;
  d.doc = document::make_document(id, path.filename().string(), std::move(c));
  document::set_source_path(d.doc, path);
  return d;
}

float& exposure_of(App& a, std::size_t tab) {
  return a.document_at(tab)->doc.content.layers.front().raw->develop.exposure;
}

// Waits until the writer has handled everything sent before.
void writer_done() {
  auto [reply, done] = chan::make<std::monostate>();
  library::DEVELOPMENTS().send({library::DevelopmentsMessage::Flush{std::move(reply)}});
  (void)done.recv();
}

std::optional<float> sidecar_exposure(const fs::path& photo) {
  const fs::path side = develop_text::sidecar_path(photo);
  if (!fs::exists(side)) return std::nullopt;
  const auto doc = develop_text::parse(testenv::read_file(side));
  if (!doc) return std::nullopt;
  return doc->develop.exposure;
}

Ui at(double t) {
  Ui ui;
  ui.time = t;
  return ui;
}

// Quick changes within one second are looked at once: the store made after the second carries
// the latest settings, and the frames in between ask for the frame at which it falls due.
TEST(DevelopStore, ChangesWithinASecondMakeOneStoreWithTheLatest) {
  const testenv::TempDir dir;
  const fs::path photo = dir.path / "IMG_1.CR2";
  App a;
  a.add_document(opened_raw(1, photo));
  exposure_of(a, 0) = 0.25f;
  Ui first = at(10.0);
  app::store_developments(a, first);
  writer_done();
  EXPECT_EQ(sidecar_exposure(photo), 0.25f);

  for (const auto& [t, e] : {std::pair{10.3, 0.5f}, std::pair{10.6, 0.75f}}) {
    exposure_of(a, 0) = e;
    Ui ui = at(t);
    app::store_developments(a, ui);
    ASSERT_TRUE(ui.repaint_ms);
    EXPECT_NEAR(*ui.repaint_ms, (11.0 - t) * 1000.0, 1.0);
  }
  writer_done();
  EXPECT_EQ(sidecar_exposure(photo), 0.25f) << "no store within the second";

  Ui due = at(11.0);
  app::store_developments(a, due);
  writer_done();
  EXPECT_EQ(sidecar_exposure(photo), 0.75f);
}

// With the sidecar's folder gone every failure reaches the log, but the notice (shown once) and
// the halt of further writes wait until the catalogue has lost the settings too.
TEST(DevelopStore, AFailedSidecarShowsOnceOnlyWhenKeptNowhere) {
  for (const bool catalogue : {false, true}) {
    SCOPED_TRACE(catalogue ? "listed in the catalogue" : "no catalogue");
    const testenv::TempDir dir;
    const fs::path photo = dir.path / "gone" / "IMG_2.CR2";
    if (catalogue) {
      auto db = catalog::Catalog::open(dir.path / "catalog.sqlite");
      ASSERT_TRUE(db);
      ASSERT_TRUE(catalog::register_photo(catalog::lock(), *db, photo, "12 0000000000000002", 1));
      const catalog::Locked locked = catalog::lock();
      locked.catalog().emplace(std::move(*db));
    }
    ASSERT_TRUE(logfile::open_in(dir.path / "log"));
    App a;
    a.settings.lang = settings::Lang::En;
    a.add_document(opened_raw(2, photo));
    double t = 0.0;
    for (const float e : {0.5f, 1.0f, 1.5f}) {
      exposure_of(a, 0) = e;
      Ui send = at(t);
      app::store_developments(a, send);
      writer_done();
      Ui shown = at(t + 0.1);
      app::store_developments(a, shown);
      t += 1.0;
    }
    logfile::close_file();
    {
      const catalog::Locked locked = catalog::lock();
      locked.catalog().reset();
    }
    const std::string log = testenv::read_file(dir.path / "log" / logfile::LOG_NAME);
    EXPECT_EQ(testenv::count(log, "development file of " + photo.string() + ": "),
              catalogue ? 3u : 1u);
    EXPECT_EQ(a.active->doc.sidecar_failed, !catalogue);
    const std::string notice =
        "Couldn\u2019t keep the settings next to IMG_2.CR2: the folder can\u2019t be written. "
        "Save the photo as a PSD to keep them.";
    std::size_t shown = 0;
    for (const app::Toast& toast : a.toasts) shown += toast.text == notice && toast.long_;
    EXPECT_EQ(shown, catalogue ? 0u : 1u);
  }
}

// Closing the tab before the failure arrives does not swallow its notice, and no other tab is
// marked.
TEST(DevelopStore, ANoticeForAClosedDocumentStillShows) {
  App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(opened_raw(3, "/photos/IMG_3.CR2"));
  a.develop_store.notices_tx.send(app::SidecarNotice{99, "IMG_9.CR2"});
  Ui ui = at(0.0);
  app::store_developments(a, ui);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_NE(a.toasts.front().text.find("IMG_9.CR2"), std::string::npos);
  EXPECT_FALSE(a.active->doc.sidecar_failed);
}

// The completion sends a notice (and wakes the interface) only when neither store kept the
// settings.
TEST(DevelopStore, CompletionNotifiesOnlyWhenKeptNowhere) {
  const io::FileError failed{"No such file or directory", io::FileErrorKind::NotFound};
  const struct {
    bool sidecar, stored, notified;
  } cases[] = {
      {true, true, false}, {true, false, false}, {false, true, false}, {false, false, true}};
  for (const auto& c : cases) {
    auto [tx, rx] = chan::make<app::SidecarNotice>();
    int woken = 0;
    app::on_sidecar_written(
        app::SidecarWritten{tx, "/p/IMG_4.CR2", 4, "IMG_4.CR2", [&] { ++woken; }, fs::path{}},
        c.sidecar ? library::SidecarResult{} : std::unexpected(failed),
        c.stored ? library::StoreResult{} : std::unexpected(catalog::CatalogError::closed()));
    auto got = rx.try_recv();
    EXPECT_EQ(got.status == chan::Status::Message, c.notified) << c.sidecar << c.stored;
    EXPECT_EQ(woken, c.notified ? 1 : 0);
    if (got.value) {
      EXPECT_EQ(got.value->doc_id, 4u);
      EXPECT_EQ(got.value->file_name, "IMG_4.CR2");
    }
  }
}

// A sidecar that could not be written over is still there, and an open reads it before the
// catalogue: the catalogue's newer settings would be lost, so the user hears of it.
TEST(DevelopStore, CompletionNotifiesWhenAnOlderSidecarIsLeft) {
  const fs::path dir = fs::temp_directory_path() / ("devstore-stale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path photo = dir / "IMG_5.CR2";
  std::ofstream(develop_text::sidecar_path(photo)) << "older settings\n";
  const io::FileError failed{"Operation not permitted", io::FileErrorKind::Permission};
  auto [tx, rx] = chan::make<app::SidecarNotice>();
  app::SidecarWritten captured{tx, photo.string(), 5, "IMG_5.CR2", [] {}, photo};
  app::on_sidecar_written(std::move(captured), std::unexpected(failed), library::StoreResult{});
  EXPECT_EQ(rx.try_recv().status, chan::Status::Message);
  fs::remove_all(dir);
}

// Tab thumbnails are asked for after 1.2 s without input and with no button held; before that the
// frame asks to be woken when the rest is long enough.
TEST(DevelopStore, TabThumbnailsAfterARestWithNoButtonHeld) {
  const struct {
    const char* what;
    double rested;  // seconds since the last input
    bool held, made;
    std::optional<double> wake_ms;
  } cases[] = {
      {"rested", 1.2, false, true, std::nullopt},
      {"long rested", 30.0, false, true, std::nullopt},
      {"input a second ago", 1.0, false, false, 200.0},
      {"button held", 30.0, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    App a;
    std::vector<fs::path> made;
    a.hooks.library_thumbnail = [&](document::DocumentContent, fs::path p) { made.push_back(p); };
    OpenDocument d = opened_raw(5, "/photos/IMG_5.png");
    d.doc.content.layers.front().raw.reset();  // a picture with nothing left to develop
    a.add_document(std::move(d));
    a.develop_store.last_input = 101.0 - c.rested;
    Ui ui = at(101.0);
    ui.pointer_held = c.held;
    app::store_developments(a, ui);
    EXPECT_EQ(made.size(), c.made ? 1u : 0u) << c.what;
    if (c.wake_ms) {
      ASSERT_TRUE(ui.repaint_ms) << c.what;
      EXPECT_NEAR(*ui.repaint_ms, *c.wake_ms, 1.0) << c.what;
    }
  }
}

}  // namespace
