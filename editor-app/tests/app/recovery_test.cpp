#include "app/recovery.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/jobs.hpp"
#include "app/state.hpp"
#include "document/ops.hpp"
#include "files/openfile.hpp"
#include "hooks.hpp"
#include "session/mod.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;
using testenv::TempDir;
using testenv::write_file;

// A marker held by "another process": flock locks belong to the open file description, so a
// second open of the same file in this process conflicts with this one.
struct LiveOwner {
  int fd = -1;
  explicit LiveOwner(const fs::path& marker) {
    fd = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0666);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~LiveOwner() { ::close(fd); }
};

const std::string COPY = "4242-1-1700000000";

TEST(Recovery, ScanDecidesByOwnerSideFileAndName) {
  enum class Marker { None, Unlocked, Live };
  struct Case {
    const char* what;
    Marker marker;
    bool side;
    std::string side_text;
    bool offered;
    std::string name;
  };
  const Case cases[] = {
      {"live owner", Marker::Live, true, "name=Sunset\nfile=\n", false, ""},
      {"owner gone", Marker::Unlocked, true, "name=Sunset\nfile=/a/b.psd\n", true, "Sunset"},
      {"no marker", Marker::None, true, "name=Sunset\nfile=\n", true, "Sunset"},
      {"no side file", Marker::None, false, "", false, ""},
      {"no name line", Marker::None, true, "file=x\n", true, ""},
      {"name holds =", Marker::None, true, "name=a=b\nfile=\n", true, "a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto copy = dir.path / (COPY + ".psd");
    const auto marker = dir.path / "4242.running";
    write_file(copy, "8BPS");
    if (c.side) write_file(dir.path / (COPY + ".txt"), c.side_text);
    if (c.marker != Marker::None) write_file(marker, "");
    std::optional<LiveOwner> owner;
    if (c.marker == Marker::Live) owner.emplace(marker);

    const auto offers = recovery::leftover_copies(dir.path);
    ASSERT_EQ(offers.size(), c.offered ? 1u : 0u);
    if (c.offered) {
      EXPECT_EQ(offers[0].path, copy);
      EXPECT_EQ(offers[0].name, c.name);
      EXPECT_GT(offers[0].modified, 0u);
    }
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::exists(dir.path / (COPY + ".txt")), c.side);
    // Only a marker whose lock could be taken goes.
    EXPECT_EQ(fs::exists(marker), c.marker == Marker::Live);
  }
}

// Whatever stands by a side file's name but is not one skips its copy and nothing more: a folder
// (whose read would throw) or a file too large to be a side file.
TEST(Recovery, ASideFileThatIsNotOneSkipsItsCopy) {
  TempDir dir;
  const std::string big = "5151-1-1700000000", folder = "5252-1-1700000000";
  for (const std::string& c : {COPY, big, folder}) write_file(dir.path / (c + ".psd"), "8BPS");
  write_file(dir.path / (COPY + ".txt"), "name=Kept\n");
  write_file(dir.path / (big + ".txt"),
             "name=" + std::string(recovery::SIDE_FILE_MAX_BYTES, 'x') + "\n");
  fs::create_directory(dir.path / (folder + ".txt"));
  const auto offers = recovery::leftover_copies(dir.path);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "Kept");
  EXPECT_TRUE(fs::exists(dir.path / (folder + ".psd")));  // left in place
}

// A copy that is not a file of its own is not offered: a link (later copies would overwrite the
// file it leads to), a folder or a pipe. A pipe by a marker's name is no live owner, and the scan
// does not wait on it.
TEST(Recovery, OnlyPlainFilesAreCopiesAndAPipeMarkerIsNoOwner) {
  TempDir dir;
  const fs::path victim = dir.path / "victim.psd";
  write_file(victim, "8BPS");
  const std::string link = "6161-1-1700000000", folder = "6262-1-1700000000",
                    pipe = "6363-1-1700000000";
  fs::create_symlink(victim, dir.path / (link + ".psd"));
  fs::create_directory(dir.path / (folder + ".psd"));
  ASSERT_EQ(::mkfifo((dir.path / (pipe + ".psd")).c_str(), 0600), 0);
  write_file(dir.path / (COPY + ".psd"), "8BPS");
  ASSERT_EQ(::mkfifo((dir.path / "4242.running").c_str(), 0600), 0);
  for (const std::string& c : {COPY, link, folder, pipe})
    write_file(dir.path / (c + ".txt"), "name=" + c + "\n");
  const auto offers = recovery::leftover_copies(dir.path);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, COPY);
}

TEST(Recovery, NamesThatAreNotCopiesOrHaveNoOwner) {
  TempDir dir;
  write_file(dir.path / "notes.psd", "x");
  write_file(dir.path / "notes.txt", "name=Notes\n");
  write_file(dir.path / (COPY + ".PSD"), "x");
  write_file(dir.path / (COPY + ".txt"), "name=Upper\n");
  write_file(dir.path / ".psd", "x");
  write_file(dir.path / ".txt", "name=Dot\n");
  const auto offers = recovery::leftover_copies(dir.path);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "Notes");
}

TEST(Recovery, TwoCopiesOfOneDeadProcessAreBothOffered) {
  TempDir dir;
  for (const char* c : {"4242-1-1700000000", "4242-2-1700000001"}) {
    write_file(dir.path / (std::string(c) + ".psd"), "x");
    write_file(dir.path / (std::string(c) + ".txt"), std::string("name=") + c + "\n");
  }
  write_file(dir.path / "4242.running", "");
  EXPECT_EQ(recovery::leftover_copies(dir.path).size(), 2u);
  EXPECT_FALSE(fs::exists(dir.path / "4242.running"));
}

TEST(Recovery, OffersSortNewestFirstStably) {
  std::vector<recovery::RecoveryOffer> v{
      {"a", "a", 5}, {"b", "b", 9}, {"c", "c", 5}, {"d", "d", 9}};
  recovery::sort_newest_first(v);
  std::string order;
  for (const auto& o : v) order += o.name;
  EXPECT_EQ(order, "bdac");
}

TEST(Recovery, OwnMarkerIsTakenOnceAndLocked) {
  // The marker is the process's, taken once: a copy written by an earlier test in this process
  // took it in that test's folder.
  if (recovery::own_marker_fd() >= 0) GTEST_SKIP() << "this process's marker is taken already";
  TempDir dir;
  const auto folder = dir.path / "data" / "recovery";
  recovery::own_marker(folder);
  const int fd = recovery::own_marker_fd();
  ASSERT_GE(fd, 0);
  const auto marker = folder / (std::to_string(::getpid()) + ".running");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  // A second open of the marker cannot take the lock while this process lives.
  const int other = ::open(marker.c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  recovery::own_marker(dir.path / "elsewhere");
  EXPECT_EQ(recovery::own_marker_fd(), fd);
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
  // A marker already locked by someone else is not taken.
  EXPECT_EQ(recovery::lock_marker(folder, static_cast<std::uint32_t>(::getpid())), -1);
  // This run's own copies are never offered, even with the marker unlocked.
  const auto copy = recovery::copy_path(folder, 7, 1700000000);
  write_file(copy, "x");
  write_file(recovery::side_path(copy), recovery::side_text("Mine", ""));
  EXPECT_EQ(recovery::leftover_copies(folder).size(), 1u);  // own pid: no owner test
  recovery::remove_own_marker(folder);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Recovery, PathsAndNames) {
  const auto p = recovery::copy_path("/r", 7, 1700000000);
  EXPECT_EQ(p.filename().string(), std::to_string(::getpid()) + "-7-1700000000.psd");
  EXPECT_EQ(recovery::side_path(p).filename().string(),
            std::to_string(::getpid()) + "-7-1700000000.txt");
  EXPECT_EQ(recovery::side_text("a\nb", "/x/y.psd"), "name=a b\nfile=/x/y.psd\n");
  EXPECT_EQ(recovery::side_text("a\nb.jpg", "/x/a\nb.jpg"), "name=a b.jpg\nfile=/x/a b.jpg\n");

  EXPECT_EQ(recovery::marker_name("file=x\nname=A=B\nname=C\n"), "A=B");
  EXPECT_EQ(recovery::marker_name("name=\n"), "");
  EXPECT_EQ(recovery::marker_name("name=a\r\n"), "a\r");
  EXPECT_EQ(recovery::marker_name("names=a\n"), std::nullopt);

  const auto env = testenv::env_of({{"XDG_DATA_HOME", "/d"}});
  EXPECT_EQ(recovery::folder(env), fs::path("/d/verdalux/recovery"));
  EXPECT_TRUE(recovery::is_recovery_file("/d/verdalux/recovery/1-2-3.psd", env));
  EXPECT_TRUE(recovery::is_recovery_file("/d//verdalux/recovery//1-2-3.psd", env));
  EXPECT_FALSE(recovery::is_recovery_file("/d/verdalux/recovery", env));
  EXPECT_FALSE(recovery::is_recovery_file("/d/verdalux/recovery/sub/1.psd", env));
  EXPECT_FALSE(recovery::is_recovery_file("1.psd", env));
  EXPECT_TRUE(recovery::is_in_folder("/r/x.psd", "/r/"));
}

TEST(Recovery, WriteCopyReplacesThroughHiddenFilesAndRemoves) {
  TempDir dir;
  const auto copy = dir.path / "1-2-3.psd";
  auto psd = [](std::string bytes) {
    return [bytes](io::AtomicFile& out) -> std::expected<void, std::string> {
      (void)out.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      return {};
    };
  };
  ASSERT_TRUE(recovery::write_copy(copy, psd("one"), recovery::side_text("Doc", "")));
  ASSERT_TRUE(recovery::write_copy(copy, psd("two"), recovery::side_text("Doc 2", "")));
  EXPECT_EQ(recovery::read_marker_name(copy), "Doc 2");
  std::ifstream in(copy);
  std::string got;
  in >> got;
  EXPECT_EQ(got, "two");

  // A failed document write leaves the earlier copy and no temporary file.
  const auto failed = recovery::write_copy(
      copy,
      [](io::AtomicFile& out) -> std::expected<void, std::string> {
        (void)out.write(std::span(reinterpret_cast<const std::uint8_t*>("partial"), 7));
        return std::unexpected(std::string("disk full"));
      },
      recovery::side_text("Doc 3", ""));
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(recovery::read_marker_name(copy), "Doc 2");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  EXPECT_EQ(files, 2u);

  recovery::remove_file(copy);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(recovery::side_path(copy)));
  EXPECT_EQ(recovery::read_marker_name(copy), std::nullopt);
}

document::DocumentContent two_layers() {
  document::DocumentContent d;
  d.width = 16;
  d.height = 12;
  document::Layer bg;
  bg.id = 1;
  bg.name = "Background";
  bg.content = document::Pixels{raster::new_rgba16(16, 12, {65535, 65535, 0, 65535})};
  document::Layer top = bg;
  top.id = 2;
  top.name = "Top";
  top.opacity = 0.25f;
  top.blend = document::BlendMode::Screen;
  top.mask = raster::new_mask(16, 12, 65535);
  d.layers = {std::move(bg), std::move(top)};
  return d;
}

// The copy is a real layered PSD that the start-up scan of a later run offers.
TEST(Recovery, CopyJobWritesThePsdAndItsSideTextOnItsThread) {
  TempDir dir;
  const auto folder = dir.path / "recovery";
  fs::create_directories(folder);
  const auto copy = folder / "99999997-3-1700000000.psd";
  std::vector<std::string> names;
  std::vector<std::thread> threads;
  const recovery::Spawner spawn = [&](std::string name, std::function<void()> body) {
    names.push_back(name);
    threads.emplace_back(std::move(body));
    return true;
  };
  for (const bool sixteen : {false, true}) {
    auto rx = recovery::start_copy({two_layers(), job::make_job(), copy,
                                    recovery::side_text("My\nPicture", ""), sixteen, std::nullopt},
                                   spawn);
    for (auto& t : threads) t.join();
    threads.clear();
    auto got = rx.try_recv();
    ASSERT_EQ(got.status, chan::Status::Message);
    ASSERT_TRUE(*got.value) << got.value->error();
    const std::string bytes = [&] {
      std::ifstream in(copy, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes.substr(0, 4), "8BPS");
    EXPECT_EQ(static_cast<unsigned char>(bytes[23]), sixteen ? 16 : 8);
    EXPECT_NE(bytes.find("8BIMscrn"), std::string::npos);
    if (fs::exists("/usr/bin/identify")) {
      FILE* p = ::popen(("identify " + copy.string() + " 2>&1").c_str(), "r");
      char buf[512];
      std::string out;
      while (p && std::fgets(buf, sizeof buf, p)) out += buf;
      EXPECT_EQ(p ? ::pclose(p) : -1, 0) << out;
      EXPECT_NE(out.find("PSD 16x12"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"recovery", "recovery"}));
  const auto offers = recovery::leftover_copies(folder);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "My Picture");
}

TEST(Recovery, CancelledCopyFailsAndLeavesNoSideText) {
  TempDir dir;
  const auto copy = dir.path / "1-2-3.psd";
  auto job = job::make_job();
  job->request_cancel();
  chan::Receiver<recovery::CopyOutcome> rx =
      recovery::start_copy({two_layers(), job, copy, recovery::side_text("x", ""), false, {}},
                           [](std::string, std::function<void()> body) {
                             body();
                             return true;
                           });
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  ASSERT_FALSE(*got.value);
  EXPECT_EQ(got.value->error(), "cancelled");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(recovery::side_path(copy)));

  // A thread that cannot start shows as a closed channel.
  rx = recovery::start_copy({two_layers(), job::make_job(), copy, "", false, {}},
                            [](std::string, std::function<void()>) { return false; });
  EXPECT_EQ(rx.try_recv().status, chan::Status::Disconnected);
}

TEST(Recovery, LargeDocumentsFromTwentyFourMillionPixels) {
  EXPECT_TRUE(recovery::large_document(6000, 4000));
  EXPECT_FALSE(recovery::large_document(5999, 4000));
}

// The logic pass's step with a clock of its own: copies run when the test lets them.
struct StepRig {
  TempDir dir;
  app::App a;
  std::vector<std::function<void()>> bodies;  // started copies, not yet run
  app::Ui ui;

  StepRig() {
    a.settings.autosave_minutes = 1;
    a.recovery_writer.folder = [this] { return std::optional<fs::path>(dir.path / "recovery"); };
    a.recovery_writer.spawn = [this](std::string, std::function<void()> body) {
      bodies.push_back(std::move(body));
      return true;
    };
    a.recovery_writer.clock = [] { return 1700000000.0; };
  }
  // Adds a document with one change, `w` x `h` pixels.
  app::OpenDocument& add(std::uint64_t id, std::string title, std::uint64_t w = 16,
                         std::uint64_t h = 12) {
    document::DocumentContent c = two_layers();
    c.width = w;
    c.height = h;
    if (w != 16 || h != 12) c.layers.clear();
    app::OpenDocument d;
    d.doc = document::make_document(id, std::move(title), std::move(c));
    d.doc.history.current_serial = 5;
    a.add_document(std::move(d));
    return *a.document_at(a.tab_count() - 1);
  }
  // A frame of the logic pass: a held pointer is interaction, noted before the step runs.
  void frame(double t, bool pointer = false) {
    ui = app::Ui{};
    ui.time = t;
    ui.pointer_held = pointer;
    ui.interacting = pointer;
    if (ui.interacting) a.last_interaction = t;
    recovery::step(a, ui);
  }
  void run_copies() {
    for (auto& b : std::exchange(bodies, {})) b();
  }
  // One changed document whose first copy has started and not run yet.
  document::Document& first_copy_started() {
    add(1, "Doc");
    frame(0.0);
    frame(2.0);
    EXPECT_EQ(bodies.size(), 1u);
    return a.document_at(0)->doc;
  }
  std::size_t files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path / "recovery", ec))
      n += e.path().extension() != ".running";
    return n;
  }
};

TEST(RecoveryStep, CopiesTheFirstChangedDocumentOnceItRests) {
  StepRig r;
  r.add(7, "First");
  r.add(8, "Second");
  r.frame(0.0);  // the first copy waits for no interval, only for the rest
  EXPECT_TRUE(r.bodies.empty());
  ASSERT_TRUE(r.ui.repaint_ms);
  EXPECT_NEAR(*r.ui.repaint_ms, 1300.0, 1e-6);
  r.frame(1.3);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.run_copies();
  r.frame(1.4);
  const fs::path first = r.dir.path / "recovery" / fmt::format("{}-7-1700000000.psd", ::getpid());
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(recovery::read_marker_name(first), "First");
  EXPECT_EQ(r.a.document_at(0)->doc.recovery_path, first);
  // The second document waits for the interval.
  EXPECT_TRUE(r.bodies.empty());
  ASSERT_TRUE(r.ui.repaint_ms);
  EXPECT_NEAR(*r.ui.repaint_ms, (60.0 - 0.1 + 0.1) * 1000.0, 1e-3);
  r.frame(61.4);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.run_copies();
  r.frame(61.5);
  EXPECT_EQ(r.files(), 4u);  // two copies, two side texts

  // The same revision is not copied again; a new change is, to the same file.
  r.frame(200.0);
  EXPECT_TRUE(r.bodies.empty());
  r.a.document_at(0)->doc.history.current_serial = 6;
  r.frame(300.0);
  r.frame(301.5);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.run_copies();
  r.frame(302.0);
  EXPECT_EQ(r.a.document_at(0)->doc.recovery_path, first);
  EXPECT_EQ(r.files(), 4u);
}

TEST(RecoveryStep, NormalExitLeavesNothingOfThisRun) {
  StepRig r;
  recovery::own_marker(r.dir.path / "recovery");
  r.add(1, "One");
  r.add(2, "Two");
  r.frame(0.0);
  r.frame(2.0);
  r.run_copies();
  r.frame(2.1);
  ASSERT_TRUE(r.a.document_at(0)->doc.recovery_path);
  r.frame(100.0);  // the second copy is still being written when the window closes
  ASSERT_EQ(r.bodies.size(), 1u);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    r.run_copies();
  });
  recovery::clean_up_at_exit(r.a);
  late.join();
  EXPECT_EQ(r.files(), 0u);
  EXPECT_FALSE(fs::exists(r.dir.path / "recovery" / (std::to_string(::getpid()) + ".running")));
}

TEST(RecoveryStep, NothingWhenTurnedOffOrWithoutFolder) {
  StepRig r;
  r.a.settings.autosave_minutes = 0;
  r.add(1, "Doc");
  for (const double t : {0.0, 100.0, 1000.0}) r.frame(t);
  EXPECT_TRUE(r.bodies.empty());
  EXPECT_FALSE(r.ui.repaint_ms);
  r.a.settings.autosave_minutes = 1;
  r.a.recovery_writer.folder = nullptr;
  for (const double t : {0.0, 100.0, 1000.0}) r.frame(t);
  EXPECT_TRUE(r.bodies.empty());
}

TEST(RecoveryStep, SavedMeanwhileRemovesTheCopy) {
  StepRig r;
  auto& doc = r.first_copy_started();
  doc.saved_serial = doc.history.current_serial;
  r.run_copies();
  r.frame(2.1);
  EXPECT_FALSE(r.a.document_at(0)->doc.recovery_path);
  EXPECT_EQ(r.files(), 0u);
}

// Undone back to its saved state, a document's kept copy goes at once: after a crash it would
// offer the undone work as unsaved, also when copies were turned off since. A reopened recovery
// copy is never at a saved state, and keeps its copy.
TEST(RecoveryStep, UndoneToTheSavedStateTheKeptCopyGoes) {
  StepRig r;
  auto& doc = r.first_copy_started();
  r.run_copies();
  r.frame(2.1);
  ASSERT_TRUE(doc.recovery_path);
  ASSERT_EQ(r.files(), 2u);
  // Also with copies turned off since the copy was made.
  r.a.settings.autosave_minutes = 0;
  doc.history.current_serial = doc.saved_serial;
  r.frame(2.2);
  EXPECT_FALSE(doc.recovery_path);
  EXPECT_EQ(r.files(), 0u);
  r.a.settings.autosave_minutes = 1;

  doc.history.current_serial = 5;
  r.frame(100.0);
  r.frame(101.5);
  r.run_copies();
  r.frame(101.6);
  ASSERT_TRUE(doc.recovery_path);
  doc.saved_serial = document::NEVER_SAVED;
  r.frame(200.0);
  EXPECT_TRUE(doc.recovery_path) << "a reopened copy";
  EXPECT_EQ(r.files(), 2u);
}

// A copy that went because the document was clean for a moment (undone to its saved state while
// the copy was written, or saved and then undone) leaves the revisions it held without a copy;
// an undo or redo that brings one of them back is unsaved work and is copied again.
TEST(RecoveryStep, ARevisionWhoseCopyWentIsCopiedAgainWhenItComesBack) {
  struct Case {
    const char* name;
    // Runs the written copy in a state of the document that makes it go; leaves the document
    // back at the revision the copy held (5).
    std::function<void(StepRig&, document::Document&)> copy_goes;
  };
  const Case cases[] = {
      {"undone to the saved state while being written, then redone",
       [](StepRig& r, document::Document& doc) {
         doc.history.current_serial = doc.saved_serial;
         r.run_copies();
         r.frame(2.1);
         doc.history.current_serial = 5;
       }},
      {"kept, then saved one change later, then undone",
       [](StepRig& r, document::Document& doc) {
         r.run_copies();
         r.frame(2.1);
         ASSERT_TRUE(doc.recovery_path);
         doc.history.current_serial = 6;
         if (const auto copy = document::after_save(doc, 6, r.dir.path / "Doc.psd"))
           recovery::remove_file(*copy);
         doc.history.current_serial = 5;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepRig r;
    auto& doc = r.first_copy_started();
    c.copy_goes(r, doc);
    ASSERT_EQ(r.files(), 0u);
    ASSERT_TRUE(document::has_unsaved_changes(doc));
    r.frame(100.0);
    r.frame(101.5);
    ASSERT_EQ(r.bodies.size(), 1u) << "the unsaved revision has no copy and gets none";
    r.run_copies();
    r.frame(101.6);
    EXPECT_TRUE(doc.recovery_path);
    EXPECT_EQ(r.files(), 2u);
  }
}

// A photo from a folder of an old archive whose names are Latin-1, not UTF-8: the next start
// reads side texts as UTF-8 only, so the copy must still be offered, under a readable name.
TEST(RecoveryStep, ACopyOfAFileWhoseNameIsNotUtf8IsOfferedAtTheNextStart) {
  StepRig r;
  app::OpenDocument& d = r.add(1, "caf\xE9.png");
  d.doc.file_path = r.dir.path / "Fotos \xC1" / "caf\xE9.png";
  r.frame(0.0);
  r.frame(2.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.run_copies();
  r.frame(2.1);
  ASSERT_EQ(r.files(), 2u);
  const auto offers = recovery::leftover_copies(r.dir.path / "recovery");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "caf\uFFFD.png");
}

// A raw photo whose develop settings changed needs no saving (they go beside the photo when it
// closes), but a crash before that would lose them: it gets its copy like unsaved work.
TEST(RecoveryStep, ARawPhotoWithChangedSettingsIsCopied) {
  StepRig r;
  const fs::path photo = r.dir.path / "IMG_1.CR2";
  document::DocumentContent c;
  c.width = 8;
  c.height = 6;
  c.space = 2;
  document::Layer l;
  l.id = 1;
  l.name = "Background";
  l.content = document::Pixels{raster::new_rgba16(8, 6, {1000, 2000, 3000, 65535})};
  l.raw = document::RawSource{};
  l.raw->name = "IMG_1.CR2";
  l.raw->decode = std::make_shared<document::DecodeSlot>();
  l.raw->decode->path = photo;
  l.raw->decode->fingerprint = "12 0123456789abcdef";
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument d;
  d.doc = document::make_document(3, "IMG_1.CR2", std::move(c));
  document::set_source_path(d.doc, photo);
  r.a.add_document(std::move(d));
  auto& doc = r.a.document_at(0)->doc;
  for (const double t : {0.0, 2.0, 100.0}) r.frame(t);
  EXPECT_TRUE(r.bodies.empty()) << "nothing changed yet";
  ++doc.history.current_serial;  // the develop change's history step
  doc.content.layers.front().raw->develop.exposure = 0.8f;
  ASSERT_FALSE(document::has_unsaved_changes(doc));
  r.frame(200.0);
  r.frame(202.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.run_copies();
  r.frame(202.1);
  const fs::path copy = r.dir.path / "recovery" / fmt::format("{}-3-1700000000.psd", ::getpid());
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(r.a.document_at(0)->doc.recovery_path, copy);
  EXPECT_EQ(recovery::read_marker_name(copy), "IMG_1.CR2");
}

TEST(RecoveryStep, FailedRevisionIsNotRetried) {
  StepRig r;
  static std::vector<std::string> log;
  hooks::set_log_hook([](std::string_view line) { log.emplace_back(line); });
  r.add(1, "Huge", 30001, 10);  // refused by the PSD writer
  r.a.document_at(0)->recovery_reuse = recovery::Reuse{};
  r.frame(0.0);
  r.frame(2.0);
  r.run_copies();
  r.frame(2.1);
  EXPECT_FALSE(r.a.document_at(0)->recovery_reuse);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "recovery copy failed: 30001\u00d710 px (PSD allows 30000)");
  r.frame(100.0);
  r.frame(200.0);
  EXPECT_TRUE(r.bodies.empty());
  r.a.document_at(0)->doc.history.current_serial = 9;
  r.frame(300.0);
  r.frame(302.0);
  EXPECT_EQ(r.bodies.size(), 1u);
}

TEST(RecoveryStep, LargeDocumentWaitsLongerAndGivesWayToInteraction) {
  StepRig r;
  r.add(1, "Big", 6000, 4000);
  r.frame(0.0);
  r.frame(19.0);
  EXPECT_TRUE(r.bodies.empty());
  r.frame(20.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.frame(20.1, true);  // the user works: the copy is cancelled
  r.run_copies();
  r.frame(20.2, true);
  EXPECT_FALSE(r.a.recovery_writer.slot);
  EXPECT_TRUE(r.a.recovery_writer.failed.empty());
  EXPECT_EQ(r.files(), 0u);
  // A cancelled copy waits for no interval, only for the rest again.
  r.frame(21.0);
  r.frame(41.0);
  EXPECT_EQ(r.bodies.size(), 1u);
}

// The interaction that makes a large document's copy give way is the last one the logic pass saw,
// not only a button held in the frame of the step.
TEST(RecoveryStep, LargeDocumentGivesWayForHalfASecondAfterTheLastInteraction) {
  StepRig r;
  r.add(1, "Big", 6000, 4000);
  r.frame(0.0);
  r.frame(20.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  const job::JobPtr job = r.a.recovery_writer.slot->job;
  r.a.last_interaction = 20.1;
  r.frame(20.65);  // 0.55 s later: the copy goes on
  EXPECT_FALSE(job->is_cancelled());
  r.a.last_interaction = 20.3;
  r.frame(20.7);  // 0.4 s later, no button in this frame: it gives way
  EXPECT_TRUE(job->is_cancelled());
  r.run_copies();
  r.frame(20.8);
  EXPECT_FALSE(r.a.recovery_writer.slot);
  EXPECT_TRUE(r.a.recovery_writer.failed.empty());
}

// A large document waits for twenty seconds of rest, which a user at work seldom leaves; the
// documents behind it in tab order rest sooner and get their copies meanwhile.
TEST(RecoveryStep, ALargeDocumentWaitingForItsRestDoesNotHoldBackTheOthers) {
  StepRig r;
  r.add(1, "Big", 6000, 4000);
  r.add(2, "Small");
  // A click every ten seconds, with the rest of each ten seconds quiet.
  for (double t = 0.0; t < 300.0 && r.bodies.empty(); t += 10.0) {
    r.frame(t, true);
    r.frame(t + 2.0);
  }
  ASSERT_EQ(r.bodies.size(), 1u) << "no copy while the large document waits for its rest";
  r.run_copies();
  r.frame(r.ui.time + 0.1);
  EXPECT_FALSE(r.a.document_at(0)->doc.recovery_path);
  EXPECT_TRUE(r.a.document_at(1)->doc.recovery_path);
}

// The second copy of a document whose pixels did not change copies its channels from the first
// file instead of encoding them; a copy of another depth encodes everything again.
TEST(RecoveryStep, SecondCopyTakesTheUnchangedChannelsFromTheFirst) {
  struct Case {
    const char* what;
    bool record_sixteen;  // the depth the record says the first copy has
    bool reused;
  };
  const Case cases[] = {
      {"same depth", true, true},
      {"8-bit record, 16-bit copy", false, false},
  };
  for (const Case& c : cases) {
    StepRig r;
    r.add(1, "Doc").doc.psd_depth = document::PSD_DEPTH_16;
    r.frame(0.0);
    r.frame(2.0);
    r.run_copies();
    r.frame(2.1);
    app::OpenDocument& d = *r.a.document_at(0);
    ASSERT_TRUE(d.recovery_reuse) << c.what;
    EXPECT_EQ(d.recovery_reuse->reused, 0u) << c.what;
    d.recovery_reuse->sixteen_bit = c.record_sixteen;
    // A change that leaves the pixels alone (a new revision), copied after the interval.
    ++d.doc.history.current_serial;
    r.frame(100.0);
    r.frame(102.0);
    ASSERT_EQ(r.bodies.size(), 1u) << c.what;
    r.run_copies();
    r.frame(102.1);
    const app::OpenDocument& after = *r.a.document_at(0);
    ASSERT_TRUE(after.recovery_reuse) << c.what;
    EXPECT_EQ(after.recovery_reuse->reused > 0, c.reused) << c.what;
    EXPECT_EQ(recovery::read_marker_name(*after.doc.recovery_path), "Doc") << c.what;
  }
}

// A copy never holds a live preview: the layers a session saved when it began are copied.
TEST(RecoveryStep, CopiesTheLayersTheSessionsSavedNotTheirPreviews) {
  auto named = [](std::string name) {
    document::DocumentSnapshot s;
    s.image = two_layers();
    s.image.layers[0].name = std::move(name);
    return s;
  };
  struct Case {
    bool filter, transform, liquify, gradient;
    const char* copied;
  };
  // A laid gradient is rendered into the layer too: a copy made while it lay held it, and a
  // cancelled gradient came back after a crash in place of the photo.
  const Case cases[] = {
      {true, true, true, false, "filter"},    {false, true, true, false, "transform"},
      {false, false, true, false, "liquify"}, {false, false, false, false, "Background"},
      {true, false, false, false, "filter"},  {false, false, false, true, "gradient"},
  };
  for (const Case& c : cases) {
    app::OpenDocument d;
    d.doc = document::make_document(1, "Doc", two_layers());
    d.doc.content.layers[0].name = "preview";
    if (c.filter) {
      d.filter.emplace();
      d.filter->snapshot = named("filter");
    }
    if (c.transform) {
      d.transform.emplace();
      d.transform->snapshot = named("transform");
    }
    if (c.liquify) {
      d.liquify.emplace();
      d.liquify->snapshot = named("liquify");
    }
    if (c.gradient) {
      d.gradient.emplace();
      d.gradient->snapshot = named("gradient");
    }
    const document::DocumentContent got = recovery::copy_content(d);
    ASSERT_EQ(got.layers.size(), 2u);
    const bool session = c.filter || c.transform || c.liquify || c.gradient;
    EXPECT_EQ(got.layers[0].name, session ? c.copied : "preview");
    EXPECT_EQ(got.width, 16u);
  }
}

// While a raw layer still develops, its document's copy waits and looks again in half a second,
// in a tab left before the develop came too: its copy would hold the pixels of settings the user
// had left, under a develop record that says otherwise.
TEST(RecoveryStep, ADocumentWaitsWhileARawLayerDevelops) {
  session::install_develop_key();  // the program's key of a raw layer's settings
  for (const bool behind : {false, true}) {
    StepRig r;
    document::DocumentContent c;
    c.width = 8;
    c.height = 6;
    document::Layer l;
    l.id = 1;
    l.name = "Background";
    l.content = document::Pixels{raster::new_rgba16(8, 6, {1000, 2000, 3000, 65535})};
    l.raw = document::RawSource{};
    l.raw->name = "IMG_2.CR2";
    c.layers.push_back(std::move(l));
    c.next_layer_id = 2;
    app::OpenDocument d;
    d.doc = document::make_document(4, "IMG_2.CR2", std::move(c));
    d.doc.history.current_serial = 5;
    r.a.add_document(std::move(d));
    if (behind) {
      // A saved photo opened after it takes the active tab and needs no copy.
      app::OpenDocument other;
      other.doc = document::make_document(9, "b.png", r.a.active->doc.content);
      r.a.add_document(std::move(other));
      ASSERT_FALSE(document::has_unsaved_changes(r.a.active->doc));
    }
    bool developing = true;
    r.a.hooks.raw_outstanding = [&](std::span<const document::Layer>, std::size_t, std::uint64_t) {
      return developing;
    };
    r.frame(0.0);
    r.frame(5.0);
    EXPECT_TRUE(r.bodies.empty()) << behind;
    ASSERT_TRUE(r.ui.repaint_ms) << behind;
    EXPECT_EQ(*r.ui.repaint_ms, recovery::POLL_MS) << behind;
    developing = false;
    r.frame(5.5);
    EXPECT_EQ(r.bodies.size(), 1u) << behind;
  }
}

// Quitting while a copy is written cancels it before waiting for it: the wait is for its thread
// to stop, not for a large file to be finished that is removed right after.
TEST(RecoveryStep, ExitCancelsTheRunningCopyBeforeItWaits) {
  StepRig r;
  r.add(1, "Doc");
  r.frame(0.0);
  r.frame(2.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  const job::JobPtr job = r.a.recovery_writer.slot->job;
  std::atomic<bool> saw_cancel{false};
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!job->is_cancelled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    saw_cancel = job->is_cancelled();
    r.run_copies();
  });
  recovery::clean_up_at_exit(r.a);
  writer.join();
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(r.files(), 0u);
}

// The copies are private pictures: the folder and every file in it are the owner's alone,
// whatever the umask and however an earlier run left the folder.
TEST(Recovery, FolderAndFilesAreTheOwnersAlone) {
  TempDir dir;
  const auto folder = dir.path / "data" / "recovery";
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  const mode_t old_mask = ::umask(0);  // the most open umask: nothing is taken away by it
  const int fd = recovery::lock_marker(folder, 99999996);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "99999996.running"), 0600u);
  const auto copy = folder / "99999996-1-1700000000.psd";
  auto rx = recovery::start_copy(
      {two_layers(), job::make_job(), copy, recovery::side_text("Doc", ""), false, std::nullopt},
      [](std::string, std::function<void()> body) {
        body();
        return true;
      });
  const auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  ASSERT_TRUE(*got.value) << got.value->error();
  EXPECT_EQ(mode(copy), 0600u);
  EXPECT_EQ(mode(recovery::side_path(copy)), 0600u);
  // A folder an earlier run left open is closed.
  fs::permissions(folder, fs::perms(0755));
  EXPECT_TRUE(recovery::make_folder(folder));
  EXPECT_EQ(mode(folder), 0700u);
  ::umask(old_mask);
}

// A side text that cannot be written takes its copy with it: a copy without one is never
// offered, and nothing would ever remove it.
TEST(Recovery, ACopyWhoseSideTextFailsIsRemoved) {
  TempDir dir;
  const auto copy = dir.path / "1-2-3.psd";
  // A folder with something in it where the side text goes: the rename over it fails.
  fs::create_directories(recovery::side_path(copy) / "x");
  auto rx = recovery::start_copy(
      {two_layers(), job::make_job(), copy, recovery::side_text("Doc", ""), false, std::nullopt},
      [](std::string, std::function<void()> body) {
        body();
        return true;
      });
  const auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  EXPECT_FALSE(*got.value);
  EXPECT_FALSE(fs::exists(copy));
  std::size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(dir.path))
    temporaries += e.path().filename().string().starts_with(".");
  EXPECT_EQ(temporaries, 0u);
}

// Regression: a later copy whose side text could not be written removed the copy and the side
// text of the earlier one with it, and the document was left with no copy at all until its
// next change.
TEST(RecoveryStep, ALaterCopyWhoseSideTextFailsKeepsTheDocumentsCopy) {
  StepRig r;
  r.add(1, "Doc");
  r.frame(0.0);
  r.frame(2.0);
  r.run_copies();
  r.frame(2.1);
  const fs::path copy = r.dir.path / "recovery" / fmt::format("{}-1-1700000000.psd", ::getpid());
  ASSERT_TRUE(fs::exists(copy));
  ++r.a.document_at(0)->doc.history.current_serial;
  r.frame(100.0);
  r.frame(102.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  // Every hidden name the side text's writer would try is taken (as a killed run with this
  // process id could have left them): the PSD goes in, its side text cannot.
  const std::uint64_t n = io::peek_temp_counter();
  for (std::uint64_t i = 0; i < 300; ++i)
    write_file(copy.parent_path() /
                   io::temp_name(recovery::side_path(copy), static_cast<long>(::getpid()), n + i),
               "");
  r.run_copies();
  r.frame(102.1);
  // Failed at that revision (and logged), not retried until the next change.
  const std::uint64_t rev = r.a.document_at(0)->doc.history.current_serial;
  EXPECT_EQ(r.a.recovery_writer.failed,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, rev}}));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(recovery::read_marker_name(copy), "Doc");
  EXPECT_EQ(r.a.document_at(0)->doc.recovery_path, copy);
}

}  // namespace
namespace {

// The prompt lists eight names, an empty one as untitled, and counts the rest; its answer
// reopens the copies in list order or removes them, and the offers are gone either way.
TEST(RecoveryPrompt, ListsEightNamesAndAnswersReopenOrDiscard) {
  TempDir dir;
  std::vector<recovery::RecoveryOffer> offers;
  for (int i = 0; i < 10; ++i) {
    const fs::path p = dir.path / fmt::format("4242-{}-1.psd", i);
    write_file(p, "8BPS");
    offers.push_back({p, i == 1 ? std::string() : fmt::format("doc {}", i), 100u - i});
  }
  const auto listed = recovery::prompt_names(offers, "Untitled");
  ASSERT_EQ(listed.names.size(), 8u);
  EXPECT_EQ(listed.names[0], "doc 0");
  EXPECT_EQ(listed.names[1], "Untitled");
  EXPECT_EQ(listed.more, 2u);

  app::App reopen;
  reopen.recovery_entries = offers;
  reopen.answer_recovery(true);
  EXPECT_TRUE(reopen.recovery_entries.empty());
  ASSERT_EQ(reopen.open_requests.size(), 10u);
  for (std::size_t i = 0; i < offers.size(); ++i)
    EXPECT_EQ(reopen.open_requests[i].path, offers[i].path);
  EXPECT_TRUE(fs::exists(offers[0].path));

  app::App discard;
  discard.recovery_entries = offers;
  discard.answer_recovery(false);
  EXPECT_TRUE(discard.recovery_entries.empty());
  EXPECT_TRUE(discard.open_requests.empty());
  for (const auto& o : offers) EXPECT_FALSE(fs::exists(o.path));
}

// After a crash the next run offers the copy and Reopen brings the work back through the open
// queue with the program's own decoders: the layers as they were, titled with the side file's
// name, unsaved, and the copy kept as the new document's recovery copy.
TEST(RecoveryPrompt, ReopenReadsTheCopyBackIntoATab) {
  TempDir dir;
  const auto folder = dir.path / "recovery";
  fs::create_directories(folder);
  const auto copy = folder / "99999996-7-1700000000.psd";
  // A copy whose side file names no document is listed as untitled, and its tab says so too
  // (it had an empty title).
  struct Case {
    bool sixteen;
    const char* stored;
    const char* title;
  };
  for (const Case& c : {Case{false, "My\nPicture", "My Picture"},
                        Case{true, "My\nPicture", "My Picture"}, Case{false, "", "Untitled"}}) {
    const bool sixteen = c.sixteen;
    SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
    SCOPED_TRACE(c.title);
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() != ".running") fs::remove(e.path());
    const document::DocumentContent before = two_layers();
    const auto written = recovery::write_copy(copy, recovery::psd_writer(before, sixteen),
                                              recovery::side_text(c.stored, "/home/me/pic.psd"));
    ASSERT_TRUE(written) << written.error();

    app::App a;
    a.settings.lang = settings::Lang::En;
    a.recovery_entries = recovery::leftover_copies(folder);
    ASSERT_EQ(a.recovery_entries.size(), 1u);
    a.answer_recovery(true);
    jobs::Opening o;
    o.worker = openfile::load_worker();
    o.spawn = [](std::string, std::function<void()> body) {
      body();
      return true;
    };
    o.is_recovery_file = [&](const fs::path& p) { return p.parent_path() == folder; };
    for (int frame = 0; frame < 4; ++frame) {
      app::Ui ui;
      jobs::poll(a, ui, o);
    }
    for (const auto& t : a.toasts) EXPECT_TRUE(!t.long_) << t.text;
    ASSERT_EQ(a.tab_count(), 1u);
    ASSERT_TRUE(a.active);
    const auto& doc = a.active->doc;
    EXPECT_EQ(doc.title, c.title);
    EXPECT_EQ(doc.saved_serial, document::NEVER_SAVED);
    // The copy is this run's now, its side file with it: under the name of the run that made it,
    // another instance would find that run gone and offer it, and its Discard would delete it.
    ASSERT_TRUE(doc.recovery_path);
    const fs::path& taken = *doc.recovery_path;
    EXPECT_EQ(taken.parent_path(), folder);
    EXPECT_TRUE(taken.filename().string().starts_with(fmt::format("{}-{}-", ::getpid(), doc.id)))
        << taken;
    EXPECT_TRUE(fs::exists(taken));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(recovery::side_path(copy)));
    EXPECT_EQ(recovery::read_marker_name(taken), std::string(c.stored) == "" ? "" : "My Picture");
    // The copy holds the state it opened in: no new copy of it is due.
    EXPECT_NE(
        std::ranges::find(a.recovery_writer.copied, std::pair{doc.id, doc.history.current_serial}),
        a.recovery_writer.copied.end());
    EXPECT_FALSE(doc.save_path);
    EXPECT_EQ(doc.psd_depth, sixteen ? document::PSD_DEPTH_16 : document::PSD_DEPTH_8);
    const auto& layers = doc.content.layers;
    ASSERT_EQ(layers.size(), before.layers.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
      EXPECT_EQ(layers[i].name, before.layers[i].name);
      EXPECT_EQ(layers[i].blend, before.layers[i].blend);
      EXPECT_NEAR(layers[i].opacity, before.layers[i].opacity, 0.5 / 255);  // stored as a byte
      EXPECT_EQ(layers[i].mask.has_value(), before.layers[i].mask.has_value());
      ASSERT_TRUE(layers[i].pixels());
      EXPECT_EQ(layers[i].pixels()->get(15, 11), before.layers[i].pixels()->get(15, 11));
    }
    EXPECT_TRUE(a.settings.recent.empty());  // a recovery copy is not a recent file
  }
}

}  // namespace
