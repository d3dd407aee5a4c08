#include "files/save.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "catalog/db.hpp"
#include "catalog/fingerprint.hpp"
#include "catalog/statements.hpp"
#include "psd/read.hpp"
#include "test_env.hpp"

namespace {

using app::App;
using app::OpenDocument;
using app::Ui;
namespace fs = std::filesystem;

OpenDocument make_open(std::uint64_t id, std::string title, std::optional<fs::path> file) {
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {1000, 2000, 3000, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  OpenDocument d;
  d.doc = document::make_document(id, std::move(title), std::move(c));
  // As a PSD opens without import warnings: it saves where it came from.
  if (file && file->extension() == ".psd") d.doc.save_path = file;
  d.doc.file_path = std::move(file);
  return d;
}

// A save whose worker runs when the test says so, with a scripted dialog.
struct Harness {
  testenv::TempDir dir;
  App app;
  Ui ui;
  save::Saving saving;
  std::vector<std::function<void()>> started;
  std::vector<std::function<void()>> rewritten;  // bodies of the "rewritten" threads
  std::vector<save::SaveDialog> asked;
  std::vector<std::optional<fs::path>> answers;

  Harness() {
    app.settings.lang = settings::Lang::En;
    app.hooks.save = [this](App& a, Ui& u, bool as) { return save::start(a, u, saving, as); };
    saving.spawn = [this](std::string name, std::function<void()> body) {
      if (name == save::REWRITTEN_THREAD) {
        rewritten.push_back(std::move(body));
        return true;
      }
      EXPECT_EQ(name, "save");
      started.push_back(std::move(body));
      return true;
    };
    saving.dialog = [this](const save::SaveDialog& d) -> std::optional<fs::path> {
      asked.push_back(d);
      if (answers.empty()) return std::nullopt;
      auto a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
  }
  void finish_worker() {
    for (auto& body : started) body();
    started.clear();
    save::poll(app, ui, saving);
  }
};

TEST(Save, ProposedNames) {
  EXPECT_EQ(save::proposed_name("photo.jpg", "Untitled"), "photo.psd");
  EXPECT_EQ(save::proposed_name("a.b.tif", "Untitled"), "a.b.psd");
  EXPECT_EQ(save::proposed_name("", "Untitled"), "Untitled.psd");
}

TEST(Save, ChosenNamesGetTheExtensionOnce) {
  testenv::TempDir dir;
  EXPECT_EQ(save::psd_choice(dir.path / "photo.PSD").path, dir.path / "photo.PSD");
  const auto plain = save::psd_choice(dir.path / "photo");
  EXPECT_EQ(plain.path, dir.path / "photo.psd");
  EXPECT_FALSE(plain.ask_again);
  std::ofstream(dir.path / "photo.psd") << "x";
  EXPECT_TRUE(save::psd_choice(dir.path / "photo").ask_again);
}

// A new document asks for a name, is written by the "save" worker and then counts as saved,
// under its new name, with its depth fixed from the settings.
TEST(Save, NewDocumentAsksAndIsWritten) {
  Harness h;
  h.app.settings.psd_16bit = false;
  h.app.add_document(make_open(1, "", std::nullopt));
  h.app.push_history("h.move");
  std::ofstream(h.dir.path / "photo.psd") << "x";
  // "photo" exists with the extension: the dialog asks again, proposing that name.
  h.answers = {h.dir.path / "photo", h.dir.path / "other"};
  h.app.run_command(h.ui, command::Command::Save);
  ASSERT_EQ(h.asked.size(), 2u);
  EXPECT_EQ(h.asked[0].title, "Save as…");
  EXPECT_EQ(h.asked[0].filter_name, "Photoshop (PSD)");
  EXPECT_EQ(h.asked[0].proposed, "Untitled.psd");
  EXPECT_EQ(h.asked[1].proposed, "photo.psd");
  ASSERT_TRUE(h.app.file_job);
  EXPECT_EQ(h.app.file_job->label, "Saving other.psd…");
  EXPECT_EQ(h.app.active->doc.psd_depth, document::PSD_DEPTH_8);
  // A second save while this one runs is refused.
  EXPECT_FALSE(save::start(h.app, h.ui, h.saving, false));
  EXPECT_EQ(h.started.size(), 1u);
  h.finish_worker();
  EXPECT_FALSE(h.app.file_job);
  const fs::path written = h.dir.path / "other.psd";
  ASSERT_TRUE(fs::exists(written));
  const auto back = psd::read_document(written, "x");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->sixteen_bit);
  EXPECT_EQ(h.app.active->doc.title, "other.psd");
  EXPECT_EQ(h.app.active->doc.file_path, written);
  EXPECT_FALSE(h.app.active->needs_saving());
}

// A PSD whose import left something out opens without a save path: a plain Save asks for a
// new name, and the original keeps what the import could not.
TEST(Save, APsdOpenedWithWarningsIsNotSavedOverItsOriginal) {
  Harness h;
  const fs::path original = h.dir.path / "layers.psd";
  std::ofstream(original) << "original";
  OpenDocument d = make_open(1, "layers.psd", original);
  d.doc.save_path.reset();
  h.app.add_document(std::move(d));
  h.app.push_history("h.move");
  h.app.run_command(h.ui, command::Command::Save);
  ASSERT_EQ(h.asked.size(), 1u);
  EXPECT_EQ(h.asked[0].proposed, "layers.psd");
  EXPECT_TRUE(h.started.empty());
  std::ifstream in(original);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "original");
}

// Save and export share one file-job slot: a save waits for a running export, naming it, and
// the save poller leaves the export's result to the export poller.
TEST(Save, RefusedWhileAnExportIsWritten) {
  Harness h;
  h.app.add_document(make_open(1, "a.psd", h.dir.path / "a.psd"));
  h.app.push_history("h.move");
  auto [tx, rx] = chan::make<filejob::ExportReply>();
  h.app.file_job =
      filejob::FileJob{filejob::Export{std::move(rx)}, "Exporting a.jpg…", "a.jpg", {}};
  EXPECT_FALSE(save::start(h.app, h.ui, h.saving, false));
  EXPECT_TRUE(h.started.empty());
  ASSERT_EQ(h.app.toasts.size(), 1u);
  EXPECT_TRUE(h.app.toasts[0].long_);
  EXPECT_EQ(h.app.toasts[0].text, "Wait until it finishes: Exporting a.jpg…");
  tx.send(filejob::ExportReply(std::string("a.jpg")));
  save::poll(h.app, h.ui, h.saving);
  ASSERT_TRUE(h.app.file_job);
  EXPECT_TRUE(std::holds_alternative<filejob::Export>(h.app.file_job->kind));
}

// An edit made while the save runs leaves the document unsaved.
TEST(Save, EditDuringTheSaveStaysUnsaved) {
  Harness h;
  const fs::path target = h.dir.path / "kept.psd";
  h.app.add_document(make_open(1, "kept.psd", target));
  h.app.push_history("h.move");
  h.app.run_command(h.ui, command::Command::Save);
  EXPECT_TRUE(h.asked.empty());  // a PSD of its own: saved in place
  h.app.push_history("h.move");
  h.finish_worker();
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(h.app.active->needs_saving());
}

// The save keeps what it wrote with the document: the next save to the same file copies the
// unchanged channels. A clean save removes the recovery copy; a save overtaken by an edit keeps
// it.
TEST(Save, SecondSaveReusesAndRecoveryCopyGoesWhenClean) {
  Harness h;
  const fs::path target = h.dir.path / "kept.psd";
  h.app.add_document(make_open(1, "kept.psd", target));
  const fs::path copy = h.dir.path / "1-1.psd";
  std::ofstream(copy) << "copy";
  h.app.active->doc.recovery_path = copy;
  h.app.push_history("h.move");
  h.app.run_command(h.ui, command::Command::Save);
  h.app.push_history("h.move");  // an edit while the save runs
  h.finish_worker();
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(h.app.active->doc.recovery_path, copy);
  ASSERT_EQ(h.saving.previous.count(1), 1u);
  EXPECT_EQ(h.saving.previous.at(1).reused, 0u);

  h.app.run_command(h.ui, command::Command::Save);
  EXPECT_EQ(h.saving.previous.count(1), 0u);  // handed to the running save
  h.finish_worker();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(h.app.active->doc.recovery_path);
  EXPECT_FALSE(h.app.active->needs_saving());
  ASSERT_EQ(h.saving.previous.count(1), 1u);
  // One pixel layer: its alpha and three colour channels come from the first file.
  EXPECT_EQ(h.saving.previous.at(1).reused, 4u);
}

// Saving over a photo the catalogue lists moves its row to the file's new contents, rating
// and label kept: without that the next look at the file took it for another photo and reset
// them.
TEST(Save, SavedFileKeepsItsCatalogueRow) {
  Harness h;
  const fs::path target = h.dir.path / "rated.psd";
  std::ofstream(target) << "the file before";
  const auto before = catalog::file_fingerprint(target);
  ASSERT_TRUE(before);
  {
    auto c = catalog::Catalog::open(h.dir.path / "catalog.sqlite");
    ASSERT_TRUE(c);
    const catalog::Locked locked = catalog::lock();
    catalog::Catalog& db = locked.catalog().emplace(std::move(*c));
    ASSERT_TRUE(catalog::register_photo(locked, db, target, *before, 100));
    ASSERT_TRUE(catalog::execute(locked, db, "UPDATE photos SET rating = 4, label = 'red'", {}));
  }
  h.app.add_document(make_open(1, "rated.psd", target));
  h.app.push_history("h.move");
  h.app.run_command(h.ui, command::Command::Save);
  h.finish_worker();
  ASSERT_EQ(h.rewritten.size(), 1u);
  for (auto& body : h.rewritten) body();
  const auto after = catalog::file_fingerprint(target);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);
  const catalog::Locked locked = catalog::lock();
  auto st = catalog::Statement::prepare(locked, *locked.catalog(),
                                        "SELECT fingerprint, rating, label FROM photos", {});
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0).value_or(""), *after);
  EXPECT_EQ(st->integer(1).value_or(-1), 4);
  EXPECT_EQ(st->text(2).value_or(""), "red");
  EXPECT_FALSE(st->step().value_or(true));  // still one photo
  locked.catalog().reset();
}

// What the file gets is what the user did, never a live preview: a pending move is committed
// first (one history step, the document then saved), a filter dialog's preview stays out of the
// file, and before a save that closes the document the sessions that would keep it unsaved end.
// (A save wrote the layers with the preview in them and left the session open, so a quit's
// Save All saved the same document again every frame.)
TEST(Save, PendingEditsGoInAndPreviewsStayOut) {
  Harness h;
  const fs::path target = h.dir.path / "edited.psd";
  h.app.add_document(make_open(1, "edited.psd", target));
  app::OpenDocument& od = *h.app.active;
  app::MoveSession move;
  move.snapshot = document::snapshot(od.doc);
  move.layer_ids = {1};
  move.dx = 1;
  od.move = std::move(move);
  h.app.run_command(h.ui, command::Command::Save);
  EXPECT_FALSE(od.move);
  EXPECT_EQ(od.doc.history.entries.size(), 1u);
  h.finish_worker();
  EXPECT_FALSE(h.app.active->needs_saving());
  auto back = psd::read_document(target, "x");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->doc.layers[0].pixels()->get(0, 0)[3], 0);  // moved one pixel to the right
  EXPECT_EQ(back->doc.layers[0].pixels()->get(1, 0), (raster::Rgba16{1000, 2000, 3000, 65535}));

  // A filter dialog shows its preview in the document's layers.
  app::FilterDialog dlg;
  dlg.snapshot = document::snapshot(h.app.active->doc);
  h.app.active->filter = std::move(dlg);
  document::Layer& l = h.app.active->doc.content.layers[0];
  l.content = document::Pixels{raster::new_rgba16(4, 4, {9, 9, 9, 65535})};
  int cancelled = 0;
  h.app.hooks.cancel_filter = [&cancelled](App& a) {
    ++cancelled;
    a.active->filter.reset();
  };
  h.app.push_history("h.move");
  h.app.run_command(h.ui, command::Command::Save);
  h.finish_worker();
  back = psd::read_document(target, "x");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->doc.layers[0].pixels()->get(1, 0), (raster::Rgba16{1000, 2000, 3000, 65535}));
  EXPECT_EQ(cancelled, 0);  // a plain save leaves the dialog open
  EXPECT_TRUE(h.app.active->filter);

  // Saving a document that then closes ends its sessions.
  h.app.active->fill.emplace();
  h.app.active->perspective.emplace();
  h.app.close_after_save = h.app.active->doc.id;
  h.app.push_history("h.move");
  EXPECT_TRUE(save::start(h.app, h.ui, h.saving, false));  // as the close prompt's Save does
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(h.app.active->fill);
  EXPECT_FALSE(h.app.active->perspective);
  EXPECT_FALSE(h.app.active->filter);
}

// A worker that vanished without answering is a failed write, and a pending quit is dropped.
TEST(Save, VanishedWorkerIsAFailedWrite) {
  Harness h;
  h.app.add_document(make_open(1, "a.psd", h.dir.path / "a.psd"));
  h.app.push_history("h.move");
  h.app.run_command(h.ui, command::Command::Save);
  h.app.quit_after_file_job = true;
  h.started.clear();  // the body and its sender are dropped unrun
  save::poll(h.app, h.ui, h.saving);
  EXPECT_FALSE(h.app.file_job);
  EXPECT_FALSE(h.app.quit_after_file_job);
  ASSERT_FALSE(h.app.toasts.empty());
  EXPECT_EQ(h.app.toasts.back().text, "“a.psd”: the file couldn’t be saved.");
  EXPECT_TRUE(h.app.active->needs_saving());
}

// The quit prompt's "Save All" with two unsaved documents, the second one new: the first is
// written, then the dialog asks for the second; cancelling it leaves the program open.
TEST(Save, SaveAllStopsAtACancelledDialog) {
  Harness h;
  h.app.hooks.poll_jobs = [&h](App& a, Ui& u) { save::poll(a, u, h.saving); };
  h.app.add_document(make_open(1, "first.psd", h.dir.path / "first.psd"));
  h.app.push_history("h.move");
  h.app.add_document(make_open(2, "new", std::nullopt));
  h.app.push_history("h.move");
  h.app.run_command(h.ui, command::Command::Quit);
  ASSERT_TRUE(h.app.dialogs.quit_prompt);
  h.app.quit_save_all(h.ui);
  ASSERT_EQ(h.started.size(), 1u);
  EXPECT_TRUE(h.asked.empty());
  for (auto& body : h.started) body();
  h.started.clear();
  h.app.logic(h.ui);  // the save finishes; the next document needs the dialog
  h.app.logic(h.ui);
  EXPECT_TRUE(fs::exists(h.dir.path / "first.psd"));
  EXPECT_EQ(h.asked.size(), 1u);
  EXPECT_FALSE(h.app.save_all_then_quit);
  EXPECT_FALSE(h.app.quit_allowed);
  EXPECT_FALSE(h.ui.close);
}

}  // namespace
