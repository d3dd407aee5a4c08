#include "export/mod.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "cmyk/mod.hpp"
#include "command_run.hpp"
#include "document/build.hpp"
#include "io/decode.hpp"
#include "raster/build.hpp"
#include "raster/lanczos.hpp"
#include "raster/pack.hpp"
#include "raster/space.hpp"

namespace fs = std::filesystem;

namespace {

using document::CompositeError;
using document::DocumentContent;
using io::FileErrorKind;
using io::RasterFormat;
using raster::Rgba;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, so callers check the size before they take
// the first bytes.
Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Red is x / w and green is y / h, so a pixel's colour tells where it came from and a shifted crop
// shows up. The values stop short of 1: at width 600 the last column holds 599 / 600.
raster::RgbaRaster gradient(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<Rgba>(w, h, Rgba{}, [w, h](std::uint64_t x, std::uint64_t y) {
    return Rgba{static_cast<float>(x) / static_cast<float>(w),
                static_cast<float>(y) / static_cast<float>(h), 0.5f, 1.0f};
  });
}

// The mode is only set on the finished content; the opaque black 16-bit layer is the same for
// every mode, and a CMYK document gets no K plane here.
DocumentContent doc_of(std::uint64_t w, std::uint64_t h, std::uint8_t mode = document::MODE_RGB) {
  DocumentContent c = document::from_single_layer(raster::new_rgba16(w, h, {0, 0, 0, 65535}), "x");
  c.mode = mode;
  return c;
}

// A composite standing in for the GPU: a gradient of the document's size (with a K plane for
// CMYK documents), counting its calls.
struct FakeComposite {
  // The counter is shared: the function from fn() holds a copy of the pointer, so a test can read
  // the count here after the compositor itself was copied or moved. The failure is captured by
  // value and must be set before fn() is called.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::optional<CompositeError> failure;
  document::Compositor fn() const {
    return [calls = calls, failure = failure](
               const DocumentContent& c) -> std::expected<document::Composite, CompositeError> {
      // Counted before the failure is looked at, so a refused composite counts as a call too.
      ++*calls;
      if (failure) return std::unexpected(*failure);
      document::Composite out{gradient(c.width, c.height), std::nullopt};
      if (c.mode == document::MODE_CMYK)
        out.k = raster::new_rgba(c.width, c.height, Rgba{0.5f, 0.5f, 0.5f, 1});
      return out;
    };
  }
};

// Unavailable and Cancelled keep kinds of their own, while TooLarge and Failed both become
// Composite and can then be told apart only by the message.
TEST(ExportErrors, CompositeFailuresAsFileErrors) {
  const struct {
    CompositeError e;
    const char* message;
    FileErrorKind kind;
  } cases[] = {
      {CompositeError::Unavailable, "GPU composite: Unavailable", FileErrorKind::NoGpu},
      {CompositeError::TooLarge, "GPU composite: TooLarge", FileErrorKind::Composite},
      {CompositeError::Failed, "GPU composite: Failed", FileErrorKind::Composite},
      {CompositeError::Cancelled, "GPU composite: Cancelled", FileErrorKind::Cancelled},
  };
  for (const auto& c : cases)
    EXPECT_EQ(export_::render_error(c.e), (io::FileError{c.message, c.kind}));
}

// The longer side is brought down to 1024 and the other follows, rounded to nearest: 4000 * 1024 /
// 6000 = 682.67 gives 683, and 200 * 1024 / 5000 = 40.96 gives 41. A side never falls to zero: 1 x
// 90000 would give 0.01 and stays at 1. Images already within 1024 keep their size.
TEST(ExportPrepare, ReducedCopySizes) {
  const struct {
    std::uint64_t w, h, rw, rh;
  } cases[] = {
      {6000, 4000, 1024, 683}, {4000, 3000, 1024, 768}, {1024, 200, 1024, 200},
      {200, 5000, 41, 1024},   {1, 90000, 1, 1024},     {3000, 1, 1024, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(export_::reduced_size(c.w, c.h), (std::array<std::uint64_t, 2>{c.rw, c.rh}))
        << c.w << "x" << c.h;
}

TEST(ExportPrepare, SmallImagesShareTheirTilesAndLargeOnesShrink) {
  FakeComposite fake;
  int developed = 0;
  const export_::Developer develop = [&](DocumentContent&) -> std::expected<void, io::FileError> {
    ++developed;
    return {};
  };
  // 1024 is exactly the limit, so this is the widest image that must not be resampled.
  auto small = export_::prepare_source(doc_of(1024, 200), fake.fn(), develop);
  ASSERT_TRUE(small) << small.error().message;
  EXPECT_EQ(developed, 1);
  // Equal tile ids mean that the reduced copy refers to the same tiles as the full one, which
  // equal pixels alone would not prove.
  for (std::size_t s = 0; s < small->full->slot_count(); ++s)
    EXPECT_EQ(small->full->tile_id(s), small->reduced->tile_id(s));
  ASSERT_TRUE(small->snapshot);
  EXPECT_EQ(small->snapshot->width, 1024u);

  // A null developer is accepted and simply skips that step. The height comes from 700 * 1024 /
  // 2100 = 341.33, rounded to 341.
  auto large = export_::prepare_source(doc_of(2100, 700), fake.fn(), nullptr);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->full->width(), 2100u);
  EXPECT_EQ(large->reduced->width(), 1024u);
  EXPECT_EQ(large->reduced->height(), 341u);

  FakeComposite failing{.failure = CompositeError::TooLarge};
  auto failed = export_::prepare_source(doc_of(8, 8), failing.fn(), nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FileErrorKind::Composite);
  const export_::Developer broken = [](DocumentContent&) -> std::expected<void, io::FileError> {
    return std::unexpected(io::FileError{"develop failed", FileErrorKind::RawDevelop});
  };
  // The compositor works in this case, so the error can only come from the developer, and its kind
  // must arrive unchanged.
  auto undeveloped = export_::prepare_source(doc_of(8, 8), fake.fn(), broken);
  ASSERT_FALSE(undeveloped);
  EXPECT_EQ(undeveloped.error().kind, FileErrorKind::RawDevelop);
}

TEST(ExportPrepare, TheGradesSelectionViewStaysOnTheCanvas) {
  DocumentContent shown = doc_of(8, 8);
  shown.grade_selection_layer = shown.layers.front().id;
  // Starts with a value so that the test also fails if the compositor is never called: only a call
  // with the field cleared can empty it.
  std::optional<std::uint64_t> composited_with = 99;
  const document::Compositor composite =
      [&](const DocumentContent& c) -> std::expected<document::Composite, CompositeError> {
    composited_with = c.grade_selection_layer;
    return document::Composite{raster::new_rgba(c.width, c.height, Rgba{0, 0, 0, 1}), {}};
  };
  auto prepared = export_::prepare_source(shown, composite, nullptr);
  ASSERT_TRUE(prepared) << prepared.error().message;
  // The field must be gone both from the content that is composited and from the snapshot kept for
  // later writing; clearing just one would let the two disagree.
  EXPECT_FALSE(composited_with);
  EXPECT_FALSE(prepared->snapshot->grade_selection_layer);
}

io::SaveOptions options(RasterFormat f, std::uint64_t w, std::uint64_t h) {
  io::SaveOptions o;
  o.format = f;
  o.width = w;
  o.height = h;
  // The field is read according to the format: a quality for JPEG, a depth choice for PNG and
  // TIFF. Tests that need another value overwrite it afterwards.
  o.quality_or_depth = f == RasterFormat::Jpeg ? 90 : 0;
  o.to_srgb = true;
  return o;
}

TEST(ExportJob, PicksTheWriterByFormatAndMode) {
  scratch::Dir dir{"exportjob"};
  const auto cmyk_doc =
      std::make_shared<const DocumentContent>(doc_of(40, 30, document::MODE_CMYK));
  const auto prepared = std::make_shared<const raster::RgbaRaster>(gradient(40, 30));
  const struct {
    const char* name;
    RasterFormat format;
    bool cmyk;
    int composites;
    Bytes magic;
  } cases[] = {
      // A kept CMYK document goes through the CMYK writer, composited for its K plane.
      {"k.jpg", RasterFormat::Jpeg, true, 1, {0xFF, 0xD8, 0xFF, 0xE0}},
      {"k.tif", RasterFormat::Tiff, true, 1, {'I', 'I', 42, 0}},
      // As PNG it is written as RGB from the prepared copy, with no composite.
      {"k.png", RasterFormat::Png, false, 0, {0x89, 'P', 'N', 'G'}},
  };
  // Each case has its own compositor, so its call count starts from zero.
  for (const auto& c : cases) {
    FakeComposite fake;
    export_::ExportJob job;
    job.path = dir / c.name;
    // The output is half the document's 40 x 30, so every writer has to resize as well.
    job.options = options(c.format, 20, 15);
    job.document = cmyk_doc;
    job.prepared = prepared;
    job.cmyk = c.cmyk;
    auto r = export_::write_export(job, fake.fn());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*fake.calls, c.composites) << c.name;
    const Bytes b = slurp(job.path);
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), c.magic) << c.name;
  }
  // Reading the file back shows that the size asked for was used and that the black plane went
  // into the file as a fourth channel, not merged into the colours.
  auto d = io::decode_image(dir / "k.jpg");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels.width(), 20u);
  EXPECT_TRUE(d->black.has_value());
}

TEST(ExportJob, RefusedCmykSizeLeavesTheTargetAlone) {
  scratch::Dir dir{"exportjob"};
  const fs::path target = dir / "old.jpg";
  std::ofstream(target) << "old";
  FakeComposite fake;
  export_::ExportJob job;
  job.path = target;
  // The document is only 16 x 16: it is the requested output size that is refused, and the error's
  // message repeats that size.
  job.options = options(RasterFormat::Jpeg, 30001, 100);
  job.document = std::make_shared<const DocumentContent>(doc_of(16, 16, document::MODE_CMYK));
  job.cmyk = true;
  auto r = export_::write_export(job, fake.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (io::FileError{"30001x100", FileErrorKind::TooLarge}));
  EXPECT_EQ(slurp(target), (Bytes{'o', 'l', 'd'}));
  // One entry means that only the old file is there and no staging file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);

  FakeComposite failing{.failure = CompositeError::Failed};
  // With an acceptable size the same job gets as far as the composite and fails there, so the
  // target is checked against a later failure too.
  job.options = options(RasterFormat::Jpeg, 16, 16);
  auto g = export_::write_export(job, failing.fn());
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), (io::FileError{"GPU composite: Failed", FileErrorKind::Composite}));
  EXPECT_EQ(slurp(target), (Bytes{'o', 'l', 'd'}));
}

TEST(ExportJob, CompletedNameNeverReplacesAFileThatAppeared) {
  scratch::Dir dir{"exportjob"};
  FakeComposite fake;
  export_::ExportJob job;
  job.options = options(RasterFormat::Png, 8, 8);
  job.prepared = std::make_shared<const raster::RgbaRaster>(gradient(8, 8));
  job.replace = false;
  job.path = dir / "new.png";
  // With replace off a free name must still be written; the setting matters only when something
  // already holds the name.
  ASSERT_TRUE(export_::write_export(job, fake.fn()));
  // The PNG signature alone is 8 bytes, so a longer file holds more than its header mark.
  EXPECT_EQ(slurp(job.path).size() > 8, true);
  // A file created at the name after it was found free is kept, and nothing is left behind.
  job.path = dir / "taken.png";
  std::ofstream(job.path) << "theirs";
  auto r = export_::write_export(job, fake.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::Write);
  EXPECT_EQ(slurp(job.path), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
  // The entries are new.png and taken.png.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 2);
  // A name as long as the file system takes is written as well: the staging name is cut.
  job.path = dir / (std::string(247, 'n') + ".png");
  // The name is 247 + 4 = 251 bytes, and common file systems allow 255, so a staging name that
  // added more than four bytes to it could not be created.
  const auto long_name = export_::write_export(job, fake.fn());
  ASSERT_TRUE(long_name) << long_name.error().message;
  EXPECT_GT(slurp(job.path).size(), 8u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 3);
}

TEST(ExportJob, OutputsPassTheIndependentCheckers) {
  scratch::Dir dir{"exportjob"};
  const auto prepared = std::make_shared<const raster::RgbaRaster>(gradient(64, 48));
  const struct {
    const char* name;
    RasterFormat format;
    // Goes into quality_or_depth. For PNG and TIFF the value 1 belongs with the 16 bits per sample
    // in the expected text; for JPEG it is the quality.
    std::uint8_t option;
    const char* checker;  // run with the file's path; must exit 0
    const char* expect;   // in identify's "%m %w %h %z"
  } cases[] = {
      {"a.jpg", RasterFormat::Jpeg, 90, "exiftool -validate -warning -a", "JPEG 64 48 8"},
      {"a.png", RasterFormat::Png, 1, "pngcheck", "PNG 64 48 16"},
      {"a.tif", RasterFormat::Tiff, 1, "tiffinfo", "TIFF 64 48 16"},
      {"a.webp", RasterFormat::WebP, 0, "webpinfo", "WEBP 64 48 8"},
  };
  for (const auto& c : cases) {
    export_::ExportJob job;
    job.path = dir / c.name;
    job.options = options(c.format, 64, 48);
    job.options.quality_or_depth = c.option;
    job.options.resolution = 300.0f;
    job.prepared = prepared;
    // No compositor is passed: these jobs are not CMYK and bring prepared pixels, so nothing may
    // call it.
    ASSERT_TRUE(export_::write_export(job, nullptr)) << c.name;
    // The program is the first word of the command. For a command without a space find returns
    // npos, and substr then takes the whole string.
    const std::string tool = std::string(c.checker).substr(0, std::string(c.checker).find(' '));
    // A missing tool skips its check, so on such a machine the case shows only that the write
    // succeeded.
    if (fs::exists("/usr/bin/" + tool)) {
      const auto [out, rc] = testcmd::run(std::string(c.checker) + " " + job.path.string());
      EXPECT_EQ(rc, 0) << c.name << ": " << out;
    }
    if (fs::exists("/usr/bin/identify")) {
      const auto [out, rc] = testcmd::run("identify -format '%m %w %h %z' " + job.path.string());
      EXPECT_EQ(rc, 0) << out;
      // Only the end is compared, so text that the tool prints ahead of the format line does not
      // fail the case.
      EXPECT_TRUE(out.ends_with(c.expect)) << c.name << ": " << out;
    }
  }
  // A kept CMYK JPEG carries the built-in profile, which the independent profile reader takes.
  export_::ExportJob cmyk;
  cmyk.path = dir / "k.jpg";
  cmyk.options = options(RasterFormat::Jpeg, 64, 48);
  cmyk.document = std::make_shared<const DocumentContent>(doc_of(64, 48, document::MODE_CMYK));
  cmyk.cmyk = true;
  FakeComposite fake;
  ASSERT_TRUE(export_::write_export(cmyk, fake.fn()));
  if (fs::exists("/usr/bin/exiftool") && fs::exists("/usr/bin/iccdump")) {
    const fs::path icc = dir / "k.icc";
    const auto [x, xrc] =
        testcmd::run("exiftool -b -ICC_Profile " + cmyk.path.string() + " > " + icc.string());
    // Stops the test here on failure, because the size check and the profile reader below both
    // need the extracted file.
    ASSERT_EQ(xrc, 0) << x;
    EXPECT_EQ(fs::file_size(icc), cmyk::PROFILE_SIZE);
    const auto [out, rc] = testcmd::run("iccdump -v1 " + icc.string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("CMYK"), std::string::npos) << out;
  }
}

TEST(ExportJob, PsdReusesTheFlattenedCopyOnlyWhenItFits) {
  scratch::Dir dir{"exportjob"};
  // The prepared copy is reused only if its size equals the output's 24 x 16 and the mode is RGB
  // or Gray. Lab and CMYK composite again even when the size fits.
  const struct {
    std::uint8_t mode;
    std::uint64_t prepared_w;
    int composites;
  } cases[] = {
      {document::MODE_RGB, 24, 0}, {document::MODE_GRAY, 24, 0},
      {document::MODE_RGB, 12, 1},  // another size
      {document::MODE_LAB, 24, 1}, {document::MODE_CMYK, 24, 1},
  };
  for (const auto& c : cases) {
    FakeComposite fake;
    export_::ExportJob job;
    job.path = dir / "l.psd";
    // The format says PNG on purpose: the 8BPS signature checked below shows that the psd flag
    // decides, not the format.
    job.options = options(RasterFormat::Png, 24, 16);
    job.document = std::make_shared<const DocumentContent>(doc_of(24, 16, c.mode));
    job.prepared = std::make_shared<const raster::RgbaRaster>(gradient(c.prepared_w, 16));
    job.psd = true;
    auto r = export_::write_export(job, fake.fn());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*fake.calls, c.composites) << int(c.mode) << " " << c.prepared_w;
    const Bytes b = slurp(job.path);
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{'8', 'B', 'P', 'S'}));
  }
}

TEST(ExportPreview, CropCopiesTheRegion) {
  const auto src = gradient(600, 300);
  // The region covers columns 250 to 269 and rows 10 to 289. The probes take its two far corners
  // and the source pixels (255, 255) and (256, 256), on either side of 256 in both directions.
  const auto r = export_::preview_raster(src, 250, 10, 20, 280);
  ASSERT_EQ(r.width(), 20u);
  ASSERT_EQ(r.height(), 280u);
  for (const auto& [x, y] :
       {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {19, 279}, {5, 245}, {6, 246}})
    EXPECT_EQ(r.get(x, y), src.get(250 + x, 10 + y));
}

// Leaves the view at its defaults and sets neither a reduced copy nor estimate options, so a test
// that wants an estimate has to add both.
export_::PreviewRequest request(RasterFormat f, std::uint64_t W, std::uint64_t H,
                                std::shared_ptr<const raster::RgbaRaster> full) {
  export_::PreviewRequest req;
  req.options = options(f, W, H);
  req.full = std::move(full);
  return req;
}

TEST(ExportPreview, LosslessAtFullSizeIsTheSourceItself) {
  const auto full = std::make_shared<const raster::RgbaRaster>(gradient(300, 200));
  auto req = request(RasterFormat::Png, 300, 200, full);
  req.view_x = 100;
  req.view_y = 50;
  req.view_w = 120;
  req.view_h = 400;  // taller than what remains: limited to the image
  const auto a = export_::render_preview(req);
  ASSERT_EQ(a.image.width, 120u);
  ASSERT_EQ(a.image.height, 150u);
  for (const auto& [x, y] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {119, 149}, {60, 70}}) {
    const Rgba s = full->get(100 + x, 50 + y);
    // The returned buffer is indexed by the view's width of 120, not by the image's 300, with four
    // bytes a pixel.
    const std::size_t at = static_cast<std::size_t>((y * 120 + x) * 4);
    // Rounds to nearest by adding a half before the cast: at view pixel (119, 149) the source
    // column is 219, red is 0.73, and 0.73 * 255 + 0.5 = 186.65 gives 186.
    EXPECT_EQ(a.image.rgba[at], static_cast<std::uint8_t>(s[0] * 255.0f + 0.5f));
    EXPECT_EQ(a.image.rgba[at + 3], 255);
  }
  EXPECT_FALSE(a.estimate);
}

// The view's pixels are those of the whole image resized, the file's, wherever the view lies:
// shrunk, and enlarged by a factor that is no whole number (where a view resized on its own
// drifted by pixels towards its edges).
TEST(ExportPreview, ResizedViewIsTheWholeResizeExactly) {
  // Red jumps from pixel to pixel, so a view that is off by even a fraction of a source pixel
  // differs clearly; a smooth ramp would hide a small drift.
  const auto detail =
      raster::build_tiles<Rgba>(300, 200, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u);
        return Rgba{static_cast<float>(h % 251) / 250.0f, static_cast<float>(x) / 300.0f,
                    static_cast<float>(y) / 200.0f, 1};
      });
  const auto full = std::make_shared<const raster::RgbaRaster>(detail);
  struct Case {
    std::uint64_t W, H, x, y, w, h;
  };
  const Case cases[] = {
      {150, 100, 0, 40, 60, 50},           // shrunk, at the left edge
      {2900, 1933, 1150, 732, 600, 470},   // enlarged 9.67 times, in the middle
      {2900, 1933, 2400, 1600, 600, 470},  // enlarged, cut by the right and bottom edges
  };
  for (const Case& c : cases) {
    // The reference resizes the whole image first and crops afterwards, so its sampling positions
    // cannot depend on the view.
    const auto whole = raster::resample_image(*full, c.W, c.H);
    auto req = request(RasterFormat::Png, c.W, c.H, full);
    req.view_x = c.x;
    req.view_y = c.y;
    req.view_w = c.w;
    req.view_h = c.h;
    const auto a = export_::render_preview(req);
    // The view is cut to what remains of the output: in the last case 2900 - 2400 = 500 and 1933 -
    // 1600 = 333, so 600 x 470 becomes 500 x 333.
    const std::uint64_t w = std::min(c.w, c.W - c.x), h = std::min(c.h, c.H - c.y);
    ASSERT_EQ(a.image.width, w) << c.W;
    ASSERT_EQ(a.image.height, h) << c.W;
    const auto expected = raster::export_rows(export_::preview_raster(whole, c.x, c.y, w, h));
    ASSERT_TRUE(expected);
    EXPECT_EQ(a.image.rgba, expected->bytes) << c.W << " at " << c.x << "," << c.y;
  }
}

TEST(ExportPreview, JpegShowsItsArtefactsAndTheEstimateScales) {
  // Noise compresses badly: quality 10 visibly changes it.
  const auto noise =
      raster::build_tiles<Rgba>(256, 256, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u);
        return Rgba{static_cast<float>(h % 251) / 250.0f, static_cast<float>(h % 241) / 240.0f,
                    0.5f, 1};
      });
  const auto full = std::make_shared<const raster::RgbaRaster>(noise);
  auto req = request(RasterFormat::Jpeg, 256, 256, full);
  req.options.quality_or_depth = 10;
  req.view_w = req.view_h = 256;
  req.reduced = full;
  // Copied after the quality was set, so both use quality 10. Only the copy's size changes: the
  // view is shown at 256 x 256 while the estimate is for 4000 x 3000.
  req.estimate = req.options;
  req.estimate->width = 4000;
  req.estimate->height = 3000;
  const auto a = export_::render_preview(req);
  ASSERT_EQ(a.image.rgba.size(), 256u * 256u * 4u);
  double diff = 0;
  // The mean difference of the red channel over all pixels, in 8-bit levels. Showing the source
  // without encoding it would leave only rounding, under one level.
  for (std::uint64_t y = 0; y < 256; ++y)
    for (std::uint64_t x = 0; x < 256; ++x)
      diff += std::abs(a.image.rgba[(y * 256 + x) * 4] - noise.get(x, y)[0] * 255.0);
  EXPECT_GT(diff / (256.0 * 256.0), 10.0);
  ASSERT_TRUE(a.estimate);
  Bytes bytes;
  // Encodes the reduced copy with the same settings. The estimate must be this size scaled by the
  // pixel counts, here 12000000 / 65536, about 183 times.
  ASSERT_TRUE(io::encode_image(noise, nullptr, RasterFormat::Jpeg, 10, std::nullopt, {1, 1, 1},
                               std::nullopt, false, bytes));
  EXPECT_EQ(*a.estimate, export_::scale_estimate(bytes.size(), 4000, 3000, 256, 256));
}

// A Gray document's file holds one channel: its estimate is of that file, not of an RGB one.
TEST(ExportPreview, AGrayEstimateIsOfTheOneChannelFile) {
  // All three channels are equal, so the gray and the RGB file show the same picture and differ
  // only in how much they store.
  const auto ramp =
      raster::build_tiles<Rgba>(128, 96, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const float v = static_cast<float>((x * 7 + y * 13) % 256) / 255.0f;
        return Rgba{v, v, v, 1};
      });
  const auto full = std::make_shared<const raster::RgbaRaster>(ramp);
  auto req = request(RasterFormat::Tiff, 128, 96, full);
  req.options.quality_or_depth = 8;
  req.options.gray = true;
  req.reduced = full;
  req.estimate = req.options;
  const auto a = export_::render_preview(req);
  ASSERT_TRUE(a.estimate);
  Bytes gray, rgb;
  ASSERT_TRUE(io::encode_image(ramp, nullptr, RasterFormat::Tiff, 8, std::nullopt, {1, 1, 1},
                               std::nullopt, true, gray));
  ASSERT_TRUE(io::encode_image(ramp, nullptr, RasterFormat::Tiff, 8, std::nullopt, {1, 1, 1},
                               std::nullopt, false, rgb));
  // Makes sure that the two files differ enough in size for the next check to tell them apart.
  ASSERT_LT(gray.size() * 2, rgb.size());
  EXPECT_EQ(*a.estimate, export_::scale_estimate(gray.size(), 128, 96, 128, 96));
}

TEST(ExportPreview, JpegViewIsOneWholeEncodeAndDecodeOfIt) {
  // The view as one JPEG of itself, decoded and brought to the screen, must be what the preview
  // shows byte for byte, for a view whose rows and columns are not whole blocks.
  const auto noise =
      raster::build_tiles<Rgba>(300, 220, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        const std::uint32_t h = static_cast<std::uint32_t>(x * 73856093u ^ y * 19349663u);
        // Every pixel whose hash divides by 5 is mostly transparent, so the matte takes part in
        // the result and a wrong one is noticed.
        return Rgba{static_cast<float>(h % 251) / 250.0f, static_cast<float>(h % 241) / 240.0f,
                    static_cast<float>(x) / 300.0f, (h % 5) == 0 ? 0.25f : 1.0f};
      });
  const auto full = std::make_shared<const raster::RgbaRaster>(noise);
  struct Case {
    bool gray, to_srgb;
    color::WorkingSpace space;
  };
  const Case cases[] = {
      {false, true, color::WorkingSpace::Srgb},
      {false, true, color::WorkingSpace::AdobeRgb},
      {false, false, color::WorkingSpace::ProPhoto},
      {true, false, color::WorkingSpace::Srgb},
  };
  for (const Case& c : cases) {
    auto req = request(RasterFormat::Jpeg, 300, 220, full);
    req.options.quality_or_depth = 35;
    req.options.matte = {0.9f, 0.2f, 0.4f};
    req.options.gray = c.gray;
    req.options.to_srgb = c.to_srgb;
    req.options.space = c.space;
    // JPEG works in blocks of 8 x 8 pixels. 203 is 25 * 8 + 3 and 197 is 24 * 8 + 5, so partly
    // filled blocks lie at the right and bottom, and the start at 41, 7 is on no block edge of the
    // full image either.
    req.view_x = 41;
    req.view_y = 7;
    req.view_w = 203;
    req.view_h = 197;
    const auto a = export_::render_preview(req);

    raster::RgbaRaster view = export_::preview_raster(noise, 41, 7, 203, 197);
    const bool convert = c.space != color::WorkingSpace::Srgb;
    // With to_srgb the file itself holds sRGB, so the conversion comes before the encoder and its
    // losses arise in sRGB.
    if (!c.gray && c.to_srgb && convert)
      view = raster::convert_space_rgba(view, c.space, color::WorkingSpace::Srgb, false);
    Bytes bytes;
    ASSERT_TRUE(io::encode_image(view, nullptr, RasterFormat::Jpeg, 35, std::nullopt,
                                 io::output_matte(req.options), std::nullopt, c.gray, bytes));
    auto decoded = io::rgba_from_image_bytes(bytes);
    ASSERT_TRUE(decoded);
    view = *decoded;
    // Without it the file stays in its own space, and the conversion is only for the screen, after
    // decoding. Swapping the two orders would change the bytes, since JPEG loses different detail
    // in each space.
    if (!c.gray && !c.to_srgb && convert)
      view = raster::convert_space_rgba(view, c.space, color::WorkingSpace::Srgb, false);
    if (c.gray)
      view = raster::build_tiles<Rgba>(203, 197, Rgba{}, [&](std::uint64_t x, std::uint64_t y) {
        return io::gray_to_srgb_pixel(view.get(x, y));
      });
    const auto expected = raster::export_rows(view);
    ASSERT_TRUE(expected);
    ASSERT_EQ(a.image.width, 203u);
    ASSERT_EQ(a.image.height, 197u);
    // Compared inside EXPECT_TRUE, so a mismatch prints the case and not two buffers of 203 * 197
    // * 4 = 159964 bytes.
    EXPECT_TRUE(a.image.rgba == expected->bytes)
        << "gray " << c.gray << ", to sRGB " << c.to_srgb << ", space " << int(c.space);
  }
}

TEST(ExportPreview, GrayJpegMatteMatchesTheExport) {
  // A transparent gray image over a red matte: the preview and the written file both show the
  // matte's luminance, not its green channel (which is zero).
  scratch::Dir dir{"exportpreview"};
  const auto full =
      std::make_shared<const raster::RgbaRaster>(raster::new_rgba(32, 32, Rgba{0, 0, 0, 0}));
  auto req = request(RasterFormat::Jpeg, 32, 32, full);
  req.options.gray = true;
  req.options.matte = {1, 0, 0};
  req.view_w = req.view_h = 32;
  const auto a = export_::render_preview(req);
  ASSERT_EQ(a.image.rgba.size(), 32u * 32u * 4u);
  const fs::path path = dir / "g.jpg";
  // The file is written from the same options object as the preview, so a difference can only come
  // from how the two paths treat it.
  ASSERT_TRUE(io::save_image(*full, path, req.options));
  const Bytes bytes = slurp(path);
  auto decoded = io::rgba_from_image_bytes(bytes);
  ASSERT_TRUE(decoded);
  const Rgba shown = io::gray_to_srgb_pixel(decoded->get(16, 16));
  EXPECT_GT(a.image.rgba[(16 * 32 + 16) * 4], 60);
  // Allows two levels, as the two results are compared after separate encodes and roundings.
  EXPECT_NEAR(a.image.rgba[(16 * 32 + 16) * 4], shown[0] * 255.0f, 2.0f);
}

// The encoded size is multiplied by the ratio of pixel counts and rounded down: 1000 * 12000000 /
// 786432 = 15258.8 gives 15258. Products too large for 64 bits stop at the maximum, and a copy of
// zero size gives the maximum too instead of dividing by zero.
TEST(ExportPreview, EstimateScaling) {
  // 4000 x 3000 from a 1024 x 768 copy: about 15.26 times the encoded size.
  EXPECT_EQ(export_::scale_estimate(1000, 4000, 3000, 1024, 768), 15258u);
  EXPECT_EQ(export_::scale_estimate(0, 4000, 3000, 1024, 768), 0u);
  EXPECT_EQ(export_::scale_estimate(~std::uint64_t{0}, 30000, 30000, 1, 1), ~std::uint64_t{0});
  EXPECT_EQ(export_::scale_estimate(5, 1, 1, 0, 0), ~std::uint64_t{0});
}

}  // namespace
