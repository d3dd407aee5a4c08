#include "app/jobs.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

#include "app/recovery.hpp"
#include "files/openfile.hpp"
#include "io/export.hpp"
#include "io/sidecar.hpp"
#include "raster/build.hpp"
#include "test_env.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Env {
  std::vector<std::string> spawned;
  std::vector<std::function<void()>> bodies;  // held, run by the test
  jobs::StartEnv start;
  jobs::Opening o;
  std::deque<jobs::OpenRequest> queue;
  Env() {
    start.next_document_id = 8;
    start.find_target = [](std::uint64_t id) -> std::optional<openjob::PlaceTarget> {
      if (id != 7) return std::nullopt;
      return openjob::PlaceTarget{7, 10, 10, 0, 0, 10, 10};
    };
    start.tr_fmt = [](std::string_view key, const std::string& name) {
      return std::string(key) + ":" + name;
    };
    start.layer_name = "Background";
    o.worker = openfile::load_worker(nullptr);  // the program's decoders
    o.spawn = [this](std::string name, std::function<void()> body) {
      spawned.push_back(name);
      bodies.push_back(std::move(body));
      return true;
    };
  }
  bool start_next() { return jobs::start_next(queue, o, start); }
  void push(const char* path, jobs::OpenTarget t = jobs::OpenTarget::Open, std::uint64_t id = 0,
            bool held = false) {
    queue.push_back(jobs::OpenRequest{path, t, id, held});
  }
};

TEST(OpenQueue, OneAtATimeInQueueOrderWithTheirLabels) {
  Env env;
  env.push("/p/a.png");
  env.push("/p/b.png", jobs::OpenTarget::PlaceIntoNewest);
  env.push("/p/c.png", jobs::OpenTarget::PlaceInto, 3);  // document 3 is gone
  EXPECT_TRUE(env.start_next());
  EXPECT_FALSE(env.start_next());  // the slot is busy
  EXPECT_EQ(env.o.slot->label, "busy.opening:a.png");
  EXPECT_EQ(env.spawned, (std::vector<std::string>{"load"}));

  env.bodies.back()();  // the worker: the program's decoder finds no such file
  auto done = jobs::poll_open(env.o, true, {});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->path, "/p/a.png");
  ASSERT_TRUE(std::holds_alternative<openjob::Failed>(done->result));
  EXPECT_EQ(std::get<openjob::Failed>(done->result).error.kind, openjob::FileErrorKind::NotFound);
  EXPECT_TRUE(env.start_next());
  EXPECT_EQ(env.o.slot->label, "busy.placing:b.png");  // newest = next id 8 - 1 = 7
  env.o.slot.reset();
  EXPECT_TRUE(env.start_next());
  EXPECT_EQ(env.o.slot->label, "busy.opening:c.png");  // the target is gone: opened instead
  EXPECT_TRUE(env.queue.empty());
}

TEST(OpenQueue, AHeldRequestKeepsItsPlaceAndTheOnesBehindIt) {
  Env env;
  env.push("/p/held.png", jobs::OpenTarget::Open, 0, true);
  env.push("/p/next.png");
  EXPECT_FALSE(env.start_next());
  EXPECT_EQ(env.queue.size(), 2u);
  env.queue.front().held = false;
  EXPECT_TRUE(env.start_next());
  EXPECT_EQ(env.o.slot->path, "/p/held.png");
}

TEST(OpenQueue, AWorkerThatNeverAnswersIsAFailureOfKindRead) {
  Env env;
  int repaints = 0;
  env.o.spawn = [](std::string, std::function<void()> body) {
    body = nullptr;  // could not start: the body is dropped unrun
    return false;
  };
  env.push("/p/a.png");
  ASSERT_TRUE(env.start_next());
  ASSERT_TRUE(env.o.slot);
  // Not idle: the result waits in the channel.
  EXPECT_FALSE(jobs::poll_open(env.o, false, [&](int ms) { repaints += ms == 100; }));
  auto done = jobs::poll_open(env.o, true, [&](int ms) { repaints += ms == 100; });
  ASSERT_TRUE(done);
  EXPECT_EQ(repaints, 2);
  const auto& f = std::get<openjob::Failed>(done->result);
  EXPECT_EQ(f.error.detail, "worker stopped");
  EXPECT_EQ(f.error.kind, openjob::FileErrorKind::Read);
  EXPECT_FALSE(env.o.slot);
}

TEST(OpenQueue, AThrowingDecoderOnARealLoadThreadIsReported) {
  Env env;
  env.o.spawn = bgop::default_spawner;
  auto d = std::make_shared<openfile::Decoders>();
  d->image = [](const fs::path&,
                const job::JobPtr&) -> std::expected<openfile::Decoded, openjob::FileError> {
    throw std::runtime_error("decoder crashed");
  };
  env.o.worker = openfile::load_worker(d);
  env.push("/p/a.png");
  env.start_next();
  std::optional<jobs::FinishedOpen> done;
  ASSERT_TRUE(testenv::poll_until([&] { return done.has_value(); },
                                  [&] { done = jobs::poll_open(env.o, true, {}); }));
  EXPECT_EQ(std::get<openjob::Failed>(done->result).error.detail, "worker stopped");
}

TEST(OpenQueue, AStoppedOpenFinishesBeforeTheNextStarts) {
  Env env;
  env.push("/p/a.png");
  env.push("/p/b.png");
  ASSERT_TRUE(env.start_next());
  auto first_job = env.o.slot->job;
  jobs::stop_open(env.o);
  EXPECT_FALSE(env.o.slot);
  EXPECT_TRUE(first_job->is_cancelled());
  EXPECT_FALSE(env.start_next());  // the stopped worker still runs
  env.bodies.front()();            // it ends; its answer is ignored
  EXPECT_FALSE(jobs::poll_open(env.o, true, {}));
  EXPECT_TRUE(env.start_next());
  EXPECT_EQ(env.o.slot->path, "/p/b.png");
}

// A FIFO named like an image or a camera RAW: taking the request never opens it on this thread,
// and the worker refuses it as no regular file.
TEST(OpenQueue, AFifoIsRefusedWithoutBlocking) {
  const testenv::TempDir dir;
  for (const char* name : {"x.png", "x.CR2"}) {
    Env env;
    const fs::path fifo = dir.path / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    env.push(fifo.c_str());
    bool started = false;
    EXPECT_TRUE(testenv::ends_in_time([&] { started = env.start_next(); }, fifo)) << name;
    ASSERT_TRUE(started) << name;
    EXPECT_TRUE(testenv::ends_in_time([&] { env.bodies.back()(); }, fifo)) << name;
    auto done = jobs::poll_open(env.o, true, {});
    ASSERT_TRUE(done) << name;
    ASSERT_TRUE(std::holds_alternative<openjob::Failed>(done->result)) << name;
    const auto& f = std::get<openjob::Failed>(done->result);
    EXPECT_EQ(f.error.kind, openjob::FileErrorKind::Read) << name;
    EXPECT_EQ(f.name, name);
  }
}

// Reopened recovery copies that fail are named as the prompt listed them, never by the copy's
// own file name, and four failures make one toast with a line each rather than four toasts of
// which the first is pushed out.
TEST(OpenQueue, FailedRecoveryReopensShareOneToastNamingTheListedDocuments) {
  const testenv::TempDir dir;
  const fs::path folder = dir.path / "recovery";
  app::App a;
  a.settings.lang = settings::Lang::En;
  const char* const names[] = {"Holiday", "", "Portrait", "Scan"};
  for (int i = 0; i < 4; ++i) {
    const fs::path copy = folder / ("4100003-" + std::to_string(i + 1) + "-1700000000.psd");
    testenv::write_file(copy, "8BPS damaged");
    testenv::write_file(recovery::side_path(copy), std::string("name=") + names[i] + "\nfile=\n");
    a.recovery_entries.push_back({copy, names[i], 100});
  }
  a.answer_recovery(true);
  jobs::Opening o;
  o.worker = openfile::load_worker();
  o.spawn = [](std::string, std::function<void()> body) {
    body();
    return true;
  };
  o.is_recovery_file = [&](const fs::path& p) { return p.parent_path() == folder; };
  for (int frame = 0; frame < 10; ++frame) {
    app::Ui ui;
    jobs::poll(a, ui, o);
  }
  EXPECT_EQ(a.tab_count(), 0u);
  ASSERT_EQ(a.toasts.size(), 1u);
  const std::string& text = a.toasts.front().text;
  for (const char* name :
       {"\u201cHoliday\u201d", "\u201cUntitled\u201d", "\u201cPortrait\u201d", "\u201cScan\u201d"})
    EXPECT_NE(text.find(name), std::string::npos) << name << " in " << text;
  EXPECT_EQ(text.find("4100003"), std::string::npos) << text;
  EXPECT_EQ(testenv::count(text, "\n"), 3u) << text;
}

// A raw photo opened again while its tab is open: its changed develop settings reach the
// sidecar before the new open starts, so that the new tab reads them.
TEST(OpenQueue, OpeningAnOpenRawAgainStoresItsSettingsFirst) {
  const testenv::TempDir dir;
  const fs::path photo = dir.path / "IMG_2.CR2";
  document::DocumentContent c;
  c.width = 4;
  c.height = 4;
  c.space = 2;
  document::Layer l;
  l.id = 1;
  l.name = "Background";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
  l.raw = document::RawSource{};
  l.raw->name = "IMG_2.CR2";
  l.raw->decode = std::make_shared<document::DecodeSlot>();
  l.raw->decode->fingerprint = "12 00000000000000ab";
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::App a;
  app::OpenDocument d;
  d.doc = document::make_document(1, "IMG_2.CR2", std::move(c));
  document::set_source_path(d.doc, photo);
  a.add_document(std::move(d));
  a.active->doc.content.layers.front().raw->develop.exposure = 1.5f;
  a.open_requests.push_back(jobs::OpenRequest{photo, jobs::OpenTarget::Open, 0, false});
  std::vector<std::string> started;
  jobs::Opening o;
  o.worker = openfile::load_worker();
  o.spawn = [&](std::string name, std::function<void()>) {
    // The sidecar is there when the worker would start reading the file.
    started.push_back(name);
    EXPECT_TRUE(fs::exists(develop_text::sidecar_path(photo)));
    return true;
  };
  app::Ui ui;
  jobs::poll(a, ui, o);
  EXPECT_EQ(started, std::vector<std::string>{"load"});
  const auto side = develop_text::read_sidecar(photo);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->develop.exposure, 1.5f);
  EXPECT_EQ(side->fingerprint, "12 00000000000000ab");
}

// A PSD header of the given depth and colour mode (the rest is never read).
std::string psd_header(std::uint16_t depth, std::uint16_t mode) {
  std::string h = "8BPS";
  const auto be16 = [&h](std::uint16_t v) {
    h += static_cast<char>(v >> 8);
    h += static_cast<char>(v & 0xff);
  };
  be16(1);
  h += std::string(6, '\0');
  be16(3);
  for (int i = 0; i < 2; ++i) be16(0), be16(64);  // height and width
  be16(depth);
  be16(mode);
  return h + std::string(64, '\0');
}

// A PSD the reader refuses for one of its features is refused with the reader's own reason, not
// with the text of a format the program does not know.
TEST(OpenQueue, ARefusedPsdSaysWhatTheReaderCannotRead) {
  const testenv::TempDir dir;
  app::App a;
  a.settings.lang = settings::Lang::En;
  struct Case {
    const char* name;
    std::uint16_t depth, mode;
    const char* reason;
  };
  for (const Case& c :
       {Case{"deep.psd", 32, 3, "32 bits"}, Case{"duo.psd", 8, 8, "color mode 8"}}) {
    testenv::write_file(dir.path / c.name, psd_header(c.depth, c.mode));
    const auto read = openfile::read_psd(dir.path / c.name, "Background");
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().detail, c.reason);
    EXPECT_EQ(
        jobs::file_error_text(a, read.error()),
        fmt::format("\u201c{}\u201d: this PSD uses something this program can\u2019t read ({}).",
                    c.name, c.reason));
  }
  // A file that is no PSD at all, named as one, is a format the program does not open.
  testenv::write_file(dir.path / "photo.psd", "\x89PNG\r\n\x1a\n" + std::string(64, '\0'));
  const auto read = openfile::read_psd(dir.path / "photo.psd", "Background");
  ASSERT_FALSE(read);
  EXPECT_EQ(jobs::file_error_text(a, read.error()),
            "\u201cphoto.psd\u201d: that format can\u2019t be opened. Use PSD, JPEG, PNG, TIFF, "
            "WebP or a camera RAW.");
}

TEST(OpenQueue, RememberedOnlyForNewDocumentsOutsideTheRecoveryFolder) {
  auto in_recovery = [](const fs::path& p) { return p.parent_path() == "/data/recovery"; };
  EXPECT_TRUE(jobs::remembered({"/p/a.png", openjob::Image{}}, in_recovery));
  EXPECT_FALSE(jobs::remembered({"/data/recovery/1-2-3.psd", openjob::Document{}}, in_recovery));
  EXPECT_FALSE(jobs::remembered({"/p/a.png", openjob::Failed{}}, in_recovery));
  EXPECT_FALSE(jobs::remembered({"/p/a.png", openjob::Placed{}}, in_recovery));
}

// A photo that opens as a new document is handed to the catalogue; a failed open is not. The
// Hand chosen before it gives way to the Brush in the new tab.
TEST(OpenQueue, OpenedPhotosAreHandedToTheCatalogue) {
  const testenv::TempDir dir;
  const fs::path good = dir.path / "a.png", bad = dir.path / "b.png";
  io::SaveOptions png;
  png.width = 4;
  png.height = 3;
  ASSERT_TRUE(io::save_image(raster::new_rgba(4, 3, {0.5f, 0.2f, 0.1f, 1}), good, png));
  testenv::write_file(bad, "not a picture");
  app::App a;
  a.tool = app::Tool::Hand;
  jobs::Opening o;
  o.worker = openfile::load_worker();
  o.spawn = [](std::string, std::function<void()> body) {
    body();
    return true;
  };
  std::vector<fs::path> remembered;
  o.remember = [&](const fs::path& p) { remembered.push_back(p); };
  a.open_requests.push_back(jobs::OpenRequest{bad, jobs::OpenTarget::Open, 0, false});
  a.open_requests.push_back(jobs::OpenRequest{good, jobs::OpenTarget::Open, 0, false});
  for (int frame = 0; frame < 10 && a.tab_count() == 0; ++frame) {
    app::Ui ui;
    jobs::poll(a, ui, o);
  }
  EXPECT_EQ(a.tab_count(), 1u);
  EXPECT_EQ(remembered, std::vector<fs::path>{good});
  EXPECT_EQ(a.tool, app::Tool::Brush);
}

// Opening a camera RAW as a document makes the camera-preview slot; its picture shows while that
// open runs and goes with its answer. Placing a RAW, or opening another file, makes none.
// A file named like a camera RAW (only a file that exists is taken for one).
std::string raw_file(const testenv::TempDir& dir, const char* name) {
  const fs::path p = dir.path / name;
  std::ofstream(p) << "raw";
  return p.string();
}

TEST(OpenQueue, ACameraRawShowsItsPictureWhileItOpens) {
  Env env;
  const testenv::TempDir dir;
  const std::string one = raw_file(dir, "IMG_1.CR2"), two = raw_file(dir, "IMG_2.CR2");
  env.push(one.c_str());
  ASSERT_TRUE(env.start_next());
  ASSERT_TRUE(env.o.camera.has_value());
  EXPECT_EQ(env.o.camera->path, one);
  EXPECT_EQ(jobs::camera_picture(env.o), nullptr);  // nothing sent yet
  // The worker is held by the test; a picture sent on the job's channel shows.
  auto [tx, rx] = chan::make<openjob::PreviewImage>();
  env.o.camera->receiver = std::move(rx);
  tx.send(openjob::PreviewImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}});
  const auto* pic = jobs::camera_picture(env.o);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->width, 2u);
  EXPECT_EQ(jobs::camera_picture(env.o), pic);  // kept while the open runs
  const std::uint64_t camera_generation = env.o.camera->generation;
  // The photo developed at the screen's size takes its place, and a late camera picture does
  // not take it back.
  auto [dtx, drx] = chan::make<openjob::PreviewImage>();
  env.o.camera->developed_receiver = std::move(drx);
  dtx.send(openjob::PreviewImage{3, 1, std::vector<std::uint8_t>(12, 9)});
  pic = jobs::camera_picture(env.o);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->width, 3u);
  EXPECT_GT(env.o.camera->generation, camera_generation);
  auto [late_tx, late_rx] = chan::make<openjob::PreviewImage>();
  env.o.camera->receiver = std::move(late_rx);
  late_tx.send(openjob::PreviewImage{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}});
  EXPECT_EQ(jobs::camera_picture(env.o)->width, 3u);
  // The open answers: the picture goes.
  env.bodies.back()();
  ASSERT_TRUE(jobs::poll_open(env.o, true, {}));
  EXPECT_EQ(jobs::camera_picture(env.o), nullptr);
  EXPECT_FALSE(env.o.camera.has_value());

  for (const auto& [path, target] : {std::pair{two.c_str(), jobs::OpenTarget::PlaceInto},
                                     std::pair{"/p/a.png", jobs::OpenTarget::Open}}) {
    env.o.slot.reset();
    env.push(path, target, 7);
    ASSERT_TRUE(env.start_next());
    EXPECT_FALSE(env.o.camera.has_value()) << path;
  }
}

// A stopped open drops its picture at once.
TEST(OpenQueue, StoppingAnOpenDropsItsPicture) {
  Env env;
  const testenv::TempDir dir;
  const std::string raw = raw_file(dir, "IMG_1.NEF");
  env.push(raw.c_str());
  ASSERT_TRUE(env.start_next());
  ASSERT_TRUE(env.o.camera.has_value());
  jobs::stop_open(env.o);
  EXPECT_FALSE(env.o.camera.has_value());
}

// The PSD import toast counts in the singular for one and in the plural for more, in both
// languages; artboards have no count and nothing is said when every count is zero.
TEST(PsdWarnings, OneIsSingularAndMoreArePlural) {
  std::array<std::uint32_t, openjob::PSD_WARNING_COUNT> w{};
  EXPECT_FALSE(jobs::psd_warning_text(text::Lang::En, w));
  w[7] = 1;   // text layers
  w[12] = 2;  // masks with density or feather
  w[6] = 1;   // artboards
  const std::string en = *jobs::psd_warning_text(text::Lang::En, w);
  EXPECT_NE(en.find("1 text layer (now pixels)"), std::string::npos) << en;
  EXPECT_NE(en.find("2 masks with density"), std::string::npos) << en;
  EXPECT_NE(en.find("artboards, shown as groups"), std::string::npos) << en;
  const std::string es = *jobs::psd_warning_text(text::Lang::Es, w);
  EXPECT_NE(es.find("1 capa de texto (ahora es de píxeles)"), std::string::npos) << es;
  EXPECT_NE(es.find("2 máscaras con densidad"), std::string::npos) << es;
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::array<std::uint32_t, openjob::PSD_WARNING_COUNT> one{};
    one[i] = 1;
    for (const text::Lang lang : {text::Lang::En, text::Lang::Es}) {
      const std::string t = *jobs::psd_warning_text(lang, one);
      EXPECT_EQ(t.find('?'), std::string::npos) << i << ": " << t;  // every key exists
    }
  }
}

}  // namespace

namespace {

// A placed file's pixels were made for the document as it was when the file was asked for: a
// document turned to Grayscale meanwhile gets the layer converted into its mode.
TEST(PlaceLayers, PixelsOfAnotherModeAreConvertedIntoTheDocuments) {
  app::App a;
  app::OpenDocument od;
  document::DocumentContent c;
  c.width = 4;
  c.height = 2;
  c.mode = document::MODE_GRAY;
  od.doc = document::make_document(1, "doc", std::move(c));
  a.add_document(std::move(od));
  openjob::Placed placed;
  placed.doc_id = 1;
  placed.name = "red";
  placed.layer.pixels = raster::new_rgba16(4, 2, {65535, 0, 0, 65535});
  placed.layer.mode = color::ColorMode::Rgb;
  placed.layer.space = color::WorkingSpace::Srgb;
  jobs::place_layers(a, 0, std::move(placed));
  const auto& layers = a.active->doc.content.layers;
  ASSERT_EQ(layers.size(), 1u);
  const auto px = layers[0].pixels()->get(1, 1);
  // Gray keeps its value in all three lanes: not the red of the RGB pixels.
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
  EXPECT_GT(px[0], 0);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
}

}  // namespace
