/*
 * Runs the library's jobs for adding folders, exporting a batch and pasting develop settings
 * against real files in a scratch folder. Fakes supplies the services the jobs call, so loading a
 * photo gives a small black document and compositing it gives grey. JobsTest puts an open catalog
 * in the shared slot before each test and empties the slot afterwards; tests that need a missing
 * catalog call close() midway. Results are read from the returned message, the progress counters,
 * the files on disk and the catalog's row count.
 */
#include "library/jobs.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>

#include "document/build.hpp"
#include "io/sidecar.hpp"
#include "raster/build.hpp"
#include "raw/source.hpp"

namespace catalog_jobs_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using document::DocumentContent;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string print_of(const std::string& bytes) {
  return raw::fingerprint(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

DocumentContent doc_of(std::uint64_t w, std::uint64_t h) {
  return document::from_single_layer(raster::new_rgba16(w, h, {0, 0, 0, 65535}), "Background");
}

// Services standing in for the program's: camera RAW by extension, every file a small picture,
// a grey composite, thumbnails counted.
struct Fakes {
  // Held by pointer so that each set of services made from one Fakes adds to the same set, which
  // the test reads after the job. A path refreshed twice appears once.
  std::shared_ptr<std::set<fs::path>> thumbnails = std::make_shared<std::set<fs::path>>();
  library::JobServices services() const {
    library::JobServices s;
    s.lang = text::Lang::En;
    // Succeeds even for a path that doesn't exist. Of these services only is_raw looks at the
    // disk, so a deleted photo can be told apart there.
    s.load_document = [](const fs::path&) -> std::expected<DocumentContent, io::FileError> {
      return doc_of(60, 40);
    };
    s.develop_full = [](DocumentContent&) -> std::expected<void, io::FileError> { return {}; };
    s.composite = [](const DocumentContent& c)
        -> std::expected<document::Composite, document::CompositeError> {
      return document::Composite{raster::new_rgba(c.width, c.height, {0.5f, 0.5f, 0.5f, 1}),
                                 std::nullopt};
    };
    s.is_raw = [](const fs::path& p) {
      return fs::is_regular_file(p) && (p.extension() == ".nef" || p.extension() == ".CR2");
    };
    s.refresh_thumbnail = [t = thumbnails](const fs::path& p) { t->insert(p); };
    return s;
  }
};

class JobsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = catalog::Catalog::open(dir_ / "catalog.sqlite");
    ASSERT_TRUE(opened) << opened.error().debug();
    const catalog::Locked locked = catalog::lock();
    locked.catalog().emplace(std::move(*opened));
  }
  // Runs before dir_ is destroyed, so the catalog is closed while its folder is still there. A
  // test may already have called close(), as resetting an empty slot does nothing.
  void TearDown() override { close(); }
  static void close() {
    const catalog::Locked locked = catalog::lock();
    locked.catalog().reset();
  }
  // Call it only while a catalog is open, because it dereferences the slot. A query that fails
  // gives -1, which no real count can equal.
  static std::int64_t rows() {
    const catalog::Locked locked = catalog::lock();
    auto s = catalog::Statement::prepare(locked, *locked.catalog(), "SELECT COUNT(*) FROM photos");
    return s && s->step().value_or(false) ? *s->integer(0) : -1;
  }

  scratch::Dir dir_{"catalog-jobs"};
  Fakes fakes_;
};

TEST(AddBatches, SixtyFourPhotosOrTwoHundredMilliseconds) {
  const Clock::time_point t0{};
  // Either limit is enough alone: 63 photos at 199 ms are just under both, while 64 at 0 ms or 1
  // at 200 ms are due.
  const struct {
    std::size_t waiting;
    Clock::duration since;
    bool due;
  } cases[] = {
      {1, std::chrono::milliseconds(0), false},    {63, std::chrono::milliseconds(199), false},
      {64, std::chrono::milliseconds(0), true},    {1, std::chrono::milliseconds(200), true},
      {1, std::chrono::milliseconds(-500), false},  // a clock gone backwards counts as no time
  };
  for (const auto& c : cases)
    EXPECT_EQ(library::batch_due(c.waiting, t0 + std::chrono::hours(1),
                                 t0 + std::chrono::hours(1) + c.since),
              c.due)
        << c.waiting;
}

TEST_F(JobsTest, AddingFoldersRegistersInBatchesAndCountsKnownPhotos) {
  for (int i = 0; i < 150; ++i)
    write(dir_.path / "shots" / fmt::format("IMG_{:04}.jpg", i), fmt::format("photo {}", i));
  // Neither the text file nor the hidden picture below may be counted; the total stays at 150.
  write(dir_.path / "shots" / "notes.txt", "not a photo");
  write(dir_.path / "empty" / ".hidden.jpg", "hidden");
  library::LibraryProgress progress;
  const std::uint64_t before = catalog::REVISION.load();
  auto message =
      library::add_folders({dir_.path / "shots", dir_.path / "empty"}, progress, fakes_.services());
  EXPECT_EQ(message, (library::LibraryJobMessage{"150 photos in the catalog", false}));
  // With at most 64 photos in a batch, 150 need at least three: 64 + 64 + 22. A slow run may hit
  // the time limit and make more, so there is no upper bound.
  EXPECT_GE(catalog::REVISION.load() - before, 3u);
  EXPECT_EQ(rows(), 150);
  // Adding again counts the known photos too, and adds no rows.
  EXPECT_EQ(library::add_folders({dir_.path / "shots"}, progress, fakes_.services()).text,
            "150 photos in the catalog");
  EXPECT_EQ(rows(), 150);
  // The same progress object served both runs, so 150 and not 300 shows that a run starts its
  // counters afresh.
  EXPECT_EQ(progress.done.load(), 150u);
  EXPECT_EQ(progress.total.load(), 150u);
}

TEST_F(JobsTest, AddingStopsOnCancelAndOnAClosedCatalogue) {
  write(dir_.path / "a" / "x.jpg", "x");
  library::LibraryProgress progress;
  progress.cancel = true;
  EXPECT_EQ(library::add_folders({dir_.path / "a"}, progress, fakes_.services()).text,
            "0 photos in the catalog");
  close();
  // A new object, as cancel was set on the first; the failure must come from the closed catalog
  // alone.
  library::LibraryProgress fresh;
  EXPECT_EQ(library::add_folders({dir_.path / "a"}, fresh, fakes_.services()),
            (library::LibraryJobMessage{"Couldn’t use the catalog.", true}));
}

TEST_F(JobsTest, ExportCountsFailuresAndNeverEnlarges) {
  write(dir_.path / "in" / "a.nef", "raw");
  write(dir_.path / "in" / "b.nef", "raw");
  const fs::path out = dir_.path / "out";
  fs::create_directories(out);
  write(out / "a.jpg", "taken");
  const library::LibraryExportOptions options{out, 2048, 1, 90};
  // The cases run in order and share the out folder. a.nef finds a.jpg taken and goes to a-1.jpg,
  // b.nef gets b.jpg, and deleted.nef was never written, so it fails without undoing the export of
  // b.nef.
  const struct {
    std::vector<std::string> files;
    library::LibraryJobMessage message;
  } cases[] = {
      {{}, {"0 photos exported", false}},
      {{"a.nef"}, {"1 photo exported", false}},
      {{"b.nef", "deleted.nef"}, {"1 photos exported; 1 failed.", true}},
  };
  for (const auto& c : cases) {
    std::vector<library::ExportItem> items;
    for (const auto& f : c.files) items.emplace_back(library::ExportFile{dir_.path / "in" / f});
    library::LibraryProgress progress;
    EXPECT_EQ(library::export_batch(std::move(items), options, progress, fakes_.services()),
              c.message);
    // Failed files count in the total: the last case gives 2.
    EXPECT_EQ(progress.total.load(), c.files.size());
  }
  EXPECT_TRUE(fs::exists(out / "a-1.jpg"));
  EXPECT_TRUE(fs::exists(out / "b.jpg"));
  std::ifstream taken(out / "a.jpg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "taken");
  // An open document's copy goes out under its photo's name.
  std::vector<library::ExportItem> open;
  // c.nef is not on disk. The document travels with the item, so the path only supplies the name.
  open.emplace_back(library::ExportOpen{dir_.path / "in" / "c.nef", doc_of(30, 20)});
  library::LibraryProgress progress;
  EXPECT_EQ(library::export_batch(std::move(open), options, progress, fakes_.services()).text,
            "1 photo exported");
  EXPECT_TRUE(fs::exists(out / "c.jpg"));
}

TEST_F(JobsTest, PasteReachesRawPhotosOnlyThroughSidecarAndCatalogue) {
  const fs::path a = dir_.path / "a.nef", b = dir_.path / "b.CR2", c = dir_.path / "c.jpg";
  write(a, "first raw");
  write(b, "second raw");
  write(c, "a jpeg");
  develop::GroupedSettings clip;
  clip.kind = 0;
  std::vector<library::SelectedPhoto> photos{
      {a.string(), "", 1}, {c.string(), "", 2}, {b.string(), "", 3}};
  library::LibraryProgress progress;
  EXPECT_EQ(library::paste_develop(photos, clip, 0, progress, fakes_.services()),
            (library::LibraryJobMessage{"Settings pasted on 2 photos", false}));
  EXPECT_EQ(*fakes_.thumbnails, (std::set<fs::path>{a, b}));
  EXPECT_FALSE(fs::exists(develop_text::sidecar_path(c)));
  auto side = develop_text::read_sidecar(a);
  ASSERT_TRUE(side);
  EXPECT_TRUE(side->has_develop);
  EXPECT_EQ(side->fingerprint, print_of("first raw"));
  // All three photos count as done, the skipped JPEG included.
  EXPECT_EQ(progress.done.load(), 3u);
  // Open documents pasted by the browser count in the message.
  EXPECT_EQ(library::paste_develop({}, clip, 2, progress, fakes_.services()).text,
            "Settings pasted on 2 photos");
}

// A raw never opened took the text defaults (process 1, no lens profile, no automatic
// aberration) under the pasted groups, unlike the same photo pasted on after being opened.
TEST_F(JobsTest, PasteOnARawNeverOpenedStartsFromTheNewRawDefaults) {
  const fs::path fresh = dir_.path / "fresh.nef";
  write(fresh, "never opened");
  develop::GroupedSettings clip;
  clip.kind = static_cast<std::uint8_t>(develop::PresetKind::Develop);
  // Only this group is pasted, so the temperature from the text changes and the rest must keep the
  // starting values.
  clip.groups = {static_cast<std::uint8_t>(develop::PresetGroup::Balance)};
  clip.text = "temperature=4800\n";
  library::LibraryProgress progress;
  ASSERT_FALSE(
      library::paste_develop({{fresh.string(), "", 1}}, clip, 0, progress, fakes_.services())
          .failed);
  const auto side = develop_text::read_sidecar(fresh);
  ASSERT_TRUE(side && side->has_develop);
  develop::Develop expected = develop::Develop::defaults_for_raw({});
  expected.temperature = 4800;
  EXPECT_EQ(side->develop, expected);
  // The comparison above would pass whatever defaults_for_raw returned, so these lines pin the
  // values themselves.
  EXPECT_EQ(side->develop.process, 4);
  EXPECT_TRUE(side->develop.lens_profile);
  EXPECT_TRUE(side->develop.ca_auto);
}

TEST_F(JobsTest, PasteSkipsFilmScansAndFailsOnlyWhenBothStoresFail) {
  const fs::path scan = dir_.path / "scan.nef";
  write(scan, "negative");
  develop::DevelopDocument film;
  // The sidecar counts only with the file's own fingerprint.
  film.fingerprint = print_of("negative");
  // Marks the stored settings as a film scan, which the paste must pass over: the photo is neither
  // pasted nor counted as failed.
  film.develop.scan = true;
  film.has_develop = true;
  ASSERT_TRUE(develop_text::write_sidecar(scan, film));
  library::LibraryProgress progress;
  EXPECT_EQ(
      library::paste_develop({{scan.string(), "", 1}}, {}, 0, progress, fakes_.services()).text,
      "Settings pasted on 0 photos");

  // No catalogue, and a sidecar name one longer than a file name may be (the photo's own fits):
  // the photo fails with the sidecar's error.
  const fs::path longest = dir_.path / (std::string(246, 'a') + ".nef");
  write(longest, "raw");
  // Takes away the second store. With the sidecar unwritable as well, the settings have nowhere to
  // go and the photo is reported as failed.
  close();
  EXPECT_EQ(
      library::paste_develop({{longest.string(), "", 1}}, {}, 0, progress, fakes_.services()),
      (library::LibraryJobMessage{"Settings pasted on 0 photos; 1 couldn’t be changed.", true}));
}

}  // namespace catalog_jobs_test
