// Opening files into the application record: the open queue polled in the jobs phase with the
// real decoders, dropped files, the file commands and the operation slot of the record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/bgop.hpp"
#include "app/create.hpp"
#include "app/jobs.hpp"
#include "app/state.hpp"
#include "canvas/canvas.hpp"
#include "document/build.hpp"
#include "files/openfile.hpp"
#include "headless_ui.hpp"
#include "io/encode.hpp"
#include "panels/palette.hpp"
#include "reduced.hpp"
#include "shell/logfile.hpp"
#include "test_env.hpp"
#include "ui/widgets.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A flat PNG of the given size, of 8 or 16 bits a sample.
void write_png(const fs::path& p, std::uint64_t w, std::uint64_t h, bool sixteen = false) {
  const auto img = raster::RgbaRaster::make(w, h, raster::Rgba{0.2f, 0.6f, 0.3f, 1.0f}).value();
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(io::encode_image(img, nullptr, io::RasterFormat::Png, sixteen ? 1 : 0, std::nullopt,
                               {1, 1, 1}, std::nullopt, false, bytes));
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

app::App english_app() {
  app::App a;
  a.settings.lang = settings::Lang::En;
  // The App's own workers (the scan hint after an open) run at once too, so that none outlives
  // the test.
  a.hooks.spawn = [](std::string, std::function<void()> body) {
    body();
    return true;
  };
  return a;
}

// Workers run at once on the calling thread, so one poll starts an open and the next applies it.
jobs::Opening inline_opening() {
  jobs::Opening o;
  o.worker = openfile::load_worker();
  o.spawn = [](std::string, std::function<void()> body) {
    body();
    return true;
  };
  return o;
}

std::vector<std::string> toast_texts(const app::App& a) {
  std::vector<std::string> out;
  for (const auto& t : a.toasts) out.push_back(t.text);
  return out;
}

void poll_frames(app::App& a, jobs::Opening& o, int frames, bool pointer_held = false) {
  for (int i = 0; i < frames; ++i) {
    app::Ui ui;
    ui.pointer_held = pointer_held;
    jobs::poll(a, ui, o);
  }
}

// A small one-layer document as the active tab.
void add_small_document(app::App& a) {
  app::OpenDocument d{};
  d.doc = document::make_document(
      a.next_document_id++, "doc",
      document::from_single_layer(raster::Rgba16Raster::make(4, 4, {}).value(), "L"));
  a.add_document(std::move(d));
}

TEST(OpeningFiles, APngPathBecomesTheActiveDocumentInANewTab) {
  testenv::TempDir dir;
  const fs::path png = dir.path / "leaf.png";
  write_png(png, 30, 20);
  app::App a = english_app();
  jobs::Opening o = inline_opening();
  a.open_path(png);
  poll_frames(a, o, 1, true);  // started; a held pointer keeps the result waiting
  EXPECT_EQ(a.tab_count(), 0u);
  poll_frames(a, o, 1);
  ASSERT_EQ(a.tab_count(), 1u);
  ASSERT_TRUE(a.active);
  EXPECT_EQ(a.active->doc.title, "leaf.png");
  EXPECT_EQ(a.active->doc.content.width, 30u);
  EXPECT_EQ(a.active->doc.content.layers.at(0).name, "Background");
  EXPECT_EQ(a.active->doc.file_path, png);
  EXPECT_FALSE(a.active->doc.save_path);  // a flat file is saved under a new name
  EXPECT_EQ(a.settings.recent.size(), 1u);
  EXPECT_EQ(toast_texts(a), (std::vector<std::string>{"Opened: leaf.png \u00b7 30 \u00d7 20 px"}));
  EXPECT_FALSE(a.toasts[0].long_);
  // Opening the same path again selects its tab instead.
  a.open_path(png);
  EXPECT_TRUE(a.open_requests.empty());
}

// A file that is not a PSD has no PSD depth of its own, of 8 bits a sample or 16: its first PSD
// save takes the depth setting, as the setting says. A 16-bit one kept 16 whatever it said.
TEST(OpeningFiles, AFileNotFromAPsdHasNoPsdDepthOfItsOwn) {
  testenv::TempDir dir;
  for (const bool sixteen : {false, true}) {
    const fs::path png = dir.path / (sixteen ? "deep.png" : "flat.png");
    write_png(png, 8, 6, sixteen);
    app::App a = english_app();
    jobs::Opening o = inline_opening();
    a.open_path(png);
    poll_frames(a, o, 2);
    ASSERT_TRUE(a.active);
    EXPECT_EQ(a.active->doc.psd_depth, document::PSD_DEPTH_UNSET) << sixteen;
  }
}

TEST(OpeningFiles, FailuresAreLongToastsNamingTheFile) {
  testenv::TempDir dir;
  std::ofstream(dir.path / "layers.psd", std::ios::binary) << "8BPS and more";
  app::App a = english_app();
  jobs::Opening o = inline_opening();
  std::ofstream(dir.path / "notes.txt", std::ios::binary) << "plain text";
  a.open_path(dir.path / "missing.png");
  a.open_path(dir.path / "notes.txt");
  poll_frames(a, o, 3);
  EXPECT_EQ(a.tab_count(), 0u);
  ASSERT_EQ(a.toasts.size(), 2u);
  EXPECT_EQ(a.toasts[0].text, "\u201cmissing.png\u201d: the file no longer exists.");
  EXPECT_EQ(a.toasts[1].text,
            "\u201cnotes.txt\u201d: that format can\u2019t be opened. Use PSD, JPEG, PNG, TIFF, "
            "WebP or a camera RAW.");
  EXPECT_TRUE(a.toasts[0].long_ && a.toasts[1].long_);
  EXPECT_TRUE(a.settings.recent.empty());
}

// A file named as a camera RAW reaches the raw reader, which refuses bytes the raw library does
// not take as a format it can open. A PSD, by its name or its signature, reaches the PSD reader,
// which finds these few bytes cut short.
TEST(OpeningFiles, RawReachesTheRawReaderAndPsdReachesItsReader) {
  testenv::TempDir dir;
  std::ofstream(dir.path / "IMG_1.CR2", std::ios::binary) << "II*\0 raw bytes";
  std::ofstream(dir.path / "layers.psd", std::ios::binary) << "8BPS and more";
  std::ofstream(dir.path / "no-extension", std::ios::binary) << "8BPS by its signature";
  const struct {
    const char* file;
    settings::Lang lang;
    const char* want;
  } cases[] = {
      {"IMG_1.CR2", settings::Lang::En,
       "\u201cIMG_1.CR2\u201d: that format can\u2019t be opened. Use PSD, JPEG, PNG, TIFF, WebP or "
       "a camera RAW."},
      {"layers.psd", settings::Lang::En,
       "\u201clayers.psd\u201d: the file is damaged or incomplete."},
      {"no-extension", settings::Lang::En,
       "\u201cno-extension\u201d: the file is damaged or incomplete."},
      {"IMG_1.CR2", settings::Lang::Es,
       "\u00abIMG_1.CR2\u00bb: ese formato no se puede abrir. Usa PSD, JPEG, PNG, TIFF, WebP o "
       "un RAW de c\u00e1mara."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    app::App a;
    a.settings.lang = k.lang;
    jobs::Opening o = inline_opening();
    a.open_path(dir.path / k.file);
    poll_frames(a, o, 2);
    EXPECT_EQ(a.tab_count(), 0u);
    EXPECT_EQ(toast_texts(a), (std::vector<std::string>{k.want}));
  }
}

TEST(OpeningFiles, FoldersDroppedOnTheLibraryAreAddedAndRefusedInTheEditor) {
  testenv::TempDir dir;
  fs::create_directories(dir.path / "shoot");
  fs::create_directories(dir.path / "more");
  app::App a = english_app();
  std::vector<std::vector<fs::path>> added;
  a.hooks.add_library_folders = [&](app::App&, std::vector<fs::path> folders) {
    added.push_back(std::move(folders));
  };
  app::Ui ui;
  a.library.shown = true;
  jobs::drop_files(a, ui, {dir.path / "shoot", dir.path / "more"});
  EXPECT_TRUE(toast_texts(a).empty());
  EXPECT_EQ(added, (std::vector<std::vector<fs::path>>{{dir.path / "shoot", dir.path / "more"}}));
  a.library.shown = false;
  jobs::drop_files(a, ui, {dir.path / "shoot"});
  EXPECT_EQ(added.size(), 1u);
  EXPECT_EQ(toast_texts(a).size(), 1u);
  EXPECT_TRUE(a.open_requests.empty());
}

TEST(OpeningFiles, DroppedOnAnEmptyEditorTheFirstOpensAndTheRestArePlacedIntoIt) {
  testenv::TempDir dir;
  write_png(dir.path / "a.png", 40, 30);
  write_png(dir.path / "b.png", 80, 60);  // larger than the document: shrunk to fit
  write_png(dir.path / "c.png", 10, 10);
  app::App a = english_app();
  a.library.shown = false;
  jobs::Opening o = inline_opening();
  app::Ui ui;
  jobs::drop_files(a, ui,
                   {dir.path / "a.png", dir.path / "notes.txt", dir.path / "b.png",
                    dir.path / ".psd", dir.path / "c.png"});
  EXPECT_EQ(
      toast_texts(a),
      (std::vector<std::string>{
          "That file type can\u2019t be opened. Use PSD, JPEG, PNG, TIFF, WebP or a camera RAW."}));
  // The drop goes through the record's one open queue.
  ASSERT_EQ(a.open_requests.size(), 3u);
  EXPECT_EQ(a.open_requests[0].target, app::OpenTarget::Open);
  EXPECT_EQ(a.open_requests[1].target, app::OpenTarget::PlaceIntoNewest);
  EXPECT_EQ(a.open_requests[2].target, app::OpenTarget::PlaceIntoNewest);
  a.toasts.clear();
  poll_frames(a, o, 4);
  ASSERT_EQ(a.tab_count(), 1u);
  const auto& doc = a.active->doc;
  ASSERT_EQ(doc.content.layers.size(), 3u);
  for (const auto& l : doc.content.layers) {
    EXPECT_EQ(l.pixels()->width(), 40u);
    EXPECT_EQ(l.pixels()->height(), 30u);
  }
  EXPECT_EQ(doc.history.entries.size(), 2u);  // one step per placed file
  EXPECT_EQ(toast_texts(a),
            (std::vector<std::string>{"Opened: a.png \u00b7 40 \u00d7 30 px",
                                      "Added as a layer: b.png", "Added as a layer: c.png"}));
  EXPECT_EQ(a.settings.recent.size(), 1u);  // placed files are not remembered
}

TEST(OpeningFiles, OpenableByExtensionOnly) {
  for (const char* yes : {"a.png", "B.JPG", "dir/c.tiff", "x.3fr", "shot.Cr2", "d.e.webp"})
    EXPECT_TRUE(openjob::is_openable_path(yes)) << yes;
  for (const char* no : {".psd", "notes.txt", "png", "dir/", "a.png.bak", ""})
    EXPECT_FALSE(openjob::is_openable_path(no)) << no;
}

TEST(OpeningFiles, HeldBytesCountEachTileOfADocumentOnce) {
  app::App a = english_app();
  EXPECT_EQ(jobs::held_bytes(a), 0u);
  add_small_document(a);  // one pixel tile, shared by its reduced copy
  EXPECT_EQ(jobs::held_bytes(a), 524'288u);
  add_small_document(a);  // another document: its own tiles count again
  EXPECT_EQ(jobs::held_bytes(a), 2 * 524'288u);
}

TEST(OpeningFiles, APlaceWhoseDocumentClosedOpensAsItsOwnDocument) {
  app::App a = english_app();
  openjob::Placed placed;
  placed.doc_id = 42;
  placed.name = "late.png";
  placed.layer.pixels = raster::Rgba16Raster::make(8, 6, raster::Rgba16{1, 2, 3, 65535}).value();
  app::Ui ui;
  jobs::apply(a, ui, jobs::FinishedOpen{"/x/late.png", std::move(placed)}, jobs::Opening{});
  ASSERT_TRUE(a.active);
  EXPECT_EQ(a.active->doc.content.width, 8u);
  EXPECT_EQ(a.active->doc.content.layers.at(0).name, "Background");
  EXPECT_TRUE(a.toasts.empty());
}

// A name on the command line that names nothing is passed over without a message: a typo or a
// file gone since is no open that failed.
TEST(OpeningFiles, CommandLineFilesGoThroughTheQueueAndAMissingOneIsPassedOver) {
  testenv::TempDir dir;
  write_png(dir.path / "given.png", 12, 8);
  ASSERT_TRUE(logfile::open_in(dir.path));
  app::Created made;
  made.command_line = app::parse_command_line(
      {(dir.path / "gone.png").string(), (dir.path / "given.png").string()});
  app::App a = english_app();
  app::adopt(a, made);
  ASSERT_EQ(a.open_requests.size(), 1u);
  jobs::Opening o = inline_opening();
  poll_frames(a, o, 4);
  logfile::close_file();
  ASSERT_EQ(a.tab_count(), 1u);
  EXPECT_EQ(a.active->doc.title, "given.png");
  EXPECT_EQ(toast_texts(a), (std::vector<std::string>{"Opened: given.png \u00b7 12 \u00d7 8 px"}));
  EXPECT_EQ(testenv::count(testenv::read_file(dir.path / "editor.log"), "gone.png: "), 0u);
}

TEST(OpeningFiles, AStoppedOpenLeavesNoTabAndTheQueueGoesOn) {
  testenv::TempDir dir;
  write_png(dir.path / "a.png", 10, 10);
  write_png(dir.path / "b.png", 20, 10);
  app::App a = english_app();
  std::vector<std::function<void()>> bodies;  // the "load" workers, run when the test says
  jobs::Opening o;
  o.worker = openfile::load_worker();
  o.spawn = [&](std::string, std::function<void()> body) {
    bodies.push_back(std::move(body));
    return true;
  };
  a.open_path(dir.path / "a.png");
  a.open_path(dir.path / "b.png");
  poll_frames(a, o, 1);
  ASSERT_TRUE(o.slot);
  EXPECT_EQ(a.open_requests.size(), 1u);
  jobs::stop_open(o);
  poll_frames(a, o, 2);
  EXPECT_EQ(bodies.size(), 1u);  // b waits for the stopped worker to end
  bodies[0]();
  poll_frames(a, o, 1);  // a's late answer is dropped and b starts
  ASSERT_EQ(bodies.size(), 2u);
  bodies[1]();
  poll_frames(a, o, 1);
  ASSERT_EQ(a.tab_count(), 1u);
  EXPECT_EQ(a.active->doc.title, "b.png");
  EXPECT_TRUE(a.open_requests.empty());
}

// The reduced copy the load thread made is the document's: the interface thread scales nothing.
TEST(OpeningFiles, TheLoadThreadsReducedCopyIsKept) {
  testenv::TempDir dir;
  write_png(dir.path / "wide.png", 3000, 12);
  const std::thread::id ui_thread = std::this_thread::get_id();
  std::atomic<int> on_ui{0}, elsewhere{0};
  const reduced::Downscalers base = reduced::box_downscalers();
  reduced::Downscalers counting = base;
  counting.resized = [&, base](const raster::Rgba16Raster& r, std::uint64_t w, std::uint64_t h) {
    ++(std::this_thread::get_id() == ui_thread ? on_ui : elsewhere);
    return base.resized(r, w, h);
  };
  reduced::set_downscalers(counting);
  reduced_cache::clear();

  app::App a = english_app();
  jobs::Opening o;
  o.worker = openfile::load_worker();
  o.spawn = bgop::default_spawner;  // a real "load" thread
  a.open_path(dir.path / "wide.png");
  testenv::poll_until([&] { return a.tab_count() != 0; }, [&] { poll_frames(a, o, 1); });
  reduced::set_downscalers(base);
  ASSERT_EQ(a.tab_count(), 1u);
  const document::Document& d = a.active->doc;
  EXPECT_EQ(d.reduced.width, reduced::limit());
  EXPECT_EQ(d.reduced_limit, reduced::limit());
  EXPECT_EQ(elsewhere.load(), 1);
  EXPECT_EQ(on_ui.load(), 0);

  // Applied directly: the very tiles of the result's copy end up in the document.
  openjob::Image img;
  img.doc = d.content;
  img.reduced = document::scaled_to_fit(img.doc, reduced::limit());
  img.name = "again.png";
  const auto tile = img.reduced.layers[0].pixels()->tile_id(0);
  app::Ui ui;
  jobs::apply(a, ui, jobs::FinishedOpen{dir.path / "again.png", std::move(img)}, o);
  ASSERT_EQ(a.tab_count(), 2u);
  EXPECT_EQ(a.active->doc.reduced.layers[0].pixels()->tile_id(0), tile);
}

// The canvas sets the one limit that the open worker and new documents read.
TEST(OpeningFiles, TheCanvasSetsTheReducedCopyLimitOfNewDocuments) {
  testenv::TempDir dir;
  write_png(dir.path / "long.png", 5000, 8);
  const struct {
    float w, h, ppp;
    std::uint64_t want;
  } cases[] = {{2200, 1400, 2.0f, 4096}, {1500, 700, 2.0f, 3000}, {1200, 800, 1.0f, 2560}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    {
      testenv::HeadlessUi headless(k.w, k.h);
      canvas::State st;
      st.view.pixels_per_point = k.ppp;
      ui::MemoryTextures textures;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({k.w, k.h});
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
      ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
      canvas::show(st, nullptr, textures);
      ImGui::End();
      ImGui::PopStyleVar();
      ImGui::Render();
    }
    EXPECT_EQ(reduced::limit(), k.want);
    app::App a = english_app();
    jobs::Opening o = inline_opening();
    a.open_path(dir.path / "long.png");
    poll_frames(a, o, 2);
    ASSERT_EQ(a.tab_count(), 1u);
    EXPECT_EQ(a.active->doc.reduced.width, k.want);
    EXPECT_EQ(a.active->doc.reduced_limit, k.want);
  }
  reduced::set_limit(reduced::MIN_LIMIT);
}

TEST(FileCommands, DialogsQueueTheirChoicesInOrder) {
  app::App a = english_app();
  a.library.shown = false;
  std::vector<std::string> titles;
  a.hooks.open_file_dialog = [&](const app::App&, std::string_view key) {
    titles.emplace_back(key);
    return std::vector<fs::path>{"/p/1.jpg", "/p/2.png", "/p/3.tif"};
  };
  app::Ui ui;
  a.run_command(ui, command::Command::PlaceImage);  // no document to place into: unavailable
  a.run_command(ui, command::Command::OpenPhoto);
  ASSERT_EQ(a.open_requests.size(), 3u);
  EXPECT_EQ(a.open_requests[2].path, "/p/3.tif");
  EXPECT_EQ(a.open_requests[0].target, app::OpenTarget::Open);

  a.open_requests.clear();
  add_small_document(a);
  const std::uint64_t id = a.active->doc.id;
  a.run_command(ui, command::Command::PlaceImage);
  ASSERT_EQ(a.open_requests.size(), 3u);
  EXPECT_EQ(a.open_requests[0].target, app::OpenTarget::PlaceInto);
  EXPECT_EQ(a.open_requests[0].doc_id, id);
  EXPECT_EQ(titles, (std::vector<std::string>{"open.photo", "place.image"}));
}

TEST(FileCommands, SampleTabAndApplicationWindows) {
  app::App a = english_app();
  app::Ui ui;
  a.run_command(ui, command::Command::Sample);
  ASSERT_TRUE(a.active);
  EXPECT_EQ(a.active->doc.title, "Sample");
  EXPECT_EQ(a.active->doc.content.width, 3600u);
  EXPECT_EQ(a.active->doc.content.height, 2400u);
  EXPECT_EQ(a.active->doc.content.layers.at(0).name, "Background");
  EXPECT_FALSE(a.library.shown);

  // The library opens over the tab, asking for the catalogue list, and closes again. The about
  // window opens on its page.
  a.toasts.clear();
  a.library.reload = false;
  a.run_command(ui, command::Command::ToggleLibrary);
  EXPECT_TRUE(a.toasts.empty());
  EXPECT_TRUE(a.library.shown);
  EXPECT_TRUE(a.library.reload);
  a.run_command(ui, command::Command::ToggleLibrary);
  EXPECT_FALSE(a.library.shown);
  EXPECT_FALSE(a.busy());
  a.run_command(ui, command::Command::About);
  EXPECT_EQ(a.dialogs.settings_page, app::SettingsPage::About);
  a.dialogs.settings_page.reset();
  // The palette is drawn: it opens empty, with its field to be focused.
  palette::register_handlers(a.handlers);
  a.toasts.clear();
  a.run_command(ui, command::Command::SearchActions);
  EXPECT_TRUE(a.toasts.empty());
  ASSERT_TRUE(palette::current(a));
  EXPECT_TRUE(palette::current(a)->query.empty());
  EXPECT_TRUE(palette::current(a)->focus_pending);
}

// A document without a depth of its own is converted from the depth the setting gave it, with
// its own history step, and undo brings that depth back whatever the setting says by then.
TEST(FileCommands, DepthSwitchConvertsTheDocumentAndFlipsTheDefault) {
  app::App a = english_app();
  add_small_document(a);
  a.settings.psd_16bit = true;  // the document has no depth of its own
  app::Ui ui;
  const auto settle = [&] {
    return testenv::poll_until([&] { return !a.operation; },
                               [&] {
                                 app::Ui frame;
                                 frame.time = 1.0;
                                 a.logic(frame);
                               });
  };
  a.run_command(ui, command::Command::PsdDepth);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a.settings.psd_16bit);
  EXPECT_EQ(a.active->doc.psd_depth, document::PSD_DEPTH_8);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  a.run_command(ui, command::Command::PsdDepth);
  EXPECT_TRUE(a.settings.psd_16bit);
  EXPECT_EQ(a.active->doc.psd_depth, document::PSD_DEPTH_16);
  EXPECT_EQ(a.active->doc.history.entries.size(), 2u);
  EXPECT_EQ(toast_texts(a),
            (std::vector<std::string>{"New PSD files will be saved with 8 bits per channel.",
                                      "New PSD files will be saved with 16 bits per channel."}));
  a.settings.psd_16bit = false;
  a.run_command(ui, command::Command::Undo);
  a.run_command(ui, command::Command::Undo);
  ASSERT_TRUE(settle());
  EXPECT_EQ(a.active->doc.psd_depth, document::PSD_DEPTH_16);
}

// ---- the record's operation slot ----

// A small document with one history step taken, as an operation takes it before it starts.
app::App app_with_step() {
  app::App a = english_app();
  add_small_document(a);
  a.push_history("op.image");
  return a;
}

bool frames_until_empty(app::App& a) {
  return testenv::poll_until([&] { return !a.operation; },
                             [&] {
                               app::Ui ui;
                               ui.time = 1.0;
                               a.logic(ui);
                             });
}

using Body = std::function<bgop::Applier<app::App>()>;

TEST(RecordOperationSlot, ThrowingWorkerAndRefusedThreadEachLogOnceAndRestore) {
  const std::string failed = "The operation couldn\u2019t be completed; the document is as it was.";
  struct Case {
    const char* name;
    const char* logged;
    bool refuse;
  };
  for (const Case& c : {Case{"throwing worker", "PANIC in thread 'operation'", false},
                        Case{"refused thread", "could not start thread operation", true}}) {
    SCOPED_TRACE(c.name);
    testenv::TempDir dir;
    ASSERT_TRUE(logfile::open_in(dir.path));
    app::App a = app_with_step();
    const std::uint64_t key = a.active->doc.content.layers[0].pixels()->content_key();
    const std::uint64_t id = a.active->doc.id;
    bgop::Spawner spawn = bgop::default_spawner;
    if (c.refuse)
      spawn = [](std::string name, std::function<void()>) {
        logfile::log(
            fmt::format("could not start thread {}: {}", name, "Resource temporarily unavailable"));
        return false;
      };
    Body body = []() -> bgop::Applier<app::App> { throw std::runtime_error("broken body"); };
    bgop::start_on(a, "busy", std::move(body), bgop::drop_last_step<app::App>(id), spawn);
    ASSERT_TRUE(a.operation);
    ASSERT_TRUE(frames_until_empty(a));
    logfile::close_file();
    EXPECT_EQ(testenv::count(testenv::read_file(dir.path / "editor.log"), c.logged), 1u);
    EXPECT_EQ(toast_texts(a), (std::vector<std::string>{failed}));
    EXPECT_TRUE(a.toasts[0].long_);
    EXPECT_TRUE(a.active->doc.history.entries.empty());
    EXPECT_EQ(a.active->doc.content.layers[0].pixels()->content_key(), key);
  }
}

TEST(RecordOperationSlot, AnswerAppliedAndCancelDropsTheLateOne) {
  app::App a = app_with_step();
  const std::uint64_t id = a.active->doc.id;
  Body quick = [] {
    return bgop::Applier<app::App>([](app::App& app) { app.active->doc.title = "done"; });
  };
  bgop::start_on(a, "busy", std::move(quick), bgop::drop_last_step<app::App>(id));
  ASSERT_TRUE(frames_until_empty(a));
  EXPECT_EQ(a.active->doc.title, "done");
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);  // an answer keeps the step

  // Shared with the thread, which outlives the test if a check below fails.
  const auto release = std::make_shared<std::atomic<bool>>(false);
  const auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  Body slow = [release, finished] {
    while (!*release) std::this_thread::sleep_for(1ms);
    *finished = true;
    return bgop::Applier<app::App>([](app::App& app) { app.active->doc.title = "late"; });
  };
  bgop::start_on(a, "busy", std::move(slow), bgop::drop_last_step<app::App>(id),
                 testenv::telling_end(bgop::Spawner(bgop::default_spawner), ended));
  app::Ui ui;
  ui.time = 5.0;
  a.logic(ui);
  auto view = bgop::busy_view_on(a, 5.2);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->shown);
  EXPECT_TRUE(bgop::busy_view_on(a, 5.3)->shown);
  bgop::cancel_on(a);
  EXPECT_FALSE(a.operation);
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  *release = true;
  // The thread has answered, or dropped its answer, before the next frames look.
  ASSERT_TRUE(testenv::poll_until([&] { return ended->load(); }));
  EXPECT_TRUE(finished->load());
  for (int i = 0; i < 3; ++i) a.logic(ui);
  EXPECT_EQ(a.active->doc.title, "done");
  EXPECT_TRUE(a.toasts.empty());
}

}  // namespace
