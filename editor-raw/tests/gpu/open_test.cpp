// Opening camera raw files: the errors of a failed open, the settings of a new raw layer, and
// the Canon CR2 opened whole (documents, preview, log line) and through stored edits, and the
// one-step open developed at full size that placing a photo uses.
#include "open.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "../../../editor-core/tests/scratch.hpp"
#include "cfa_dng.hpp"
#include "develop/text.hpp"
#include "hooks.hpp"
#include "log_capture.hpp"
#include "pa_raw.hpp"
#include "raw/key.hpp"
#include "raw/source.hpp"
#include "reduced.hpp"

namespace {

namespace fs = std::filesystem;

const char* const OPEN_CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

editor_raw::OpenRequest request_for(fs::path path, std::uint64_t preview_size) {
  editor_raw::OpenRequest r;
  r.file_name = path.filename().string();
  r.source_name = r.file_name;
  r.path = std::move(path);
  r.layer_name = "Background";
  r.preview_size = preview_size;
  r.job = job::make_job();
  return r;
}

TEST(OpenErrors, CancelledOrCorruptWithTheLibraryCodeAndText) {
  const auto cancelled = editor_raw::open_error({pa_raw_cancelled_code(), "stopped"});
  EXPECT_EQ(cancelled.kind, io::FileErrorKind::Cancelled);
  EXPECT_EQ(cancelled.message, "LibRaw -100010: stopped");
  const auto corrupt = editor_raw::open_error({-4, "Corrupted data"});
  EXPECT_EQ(corrupt.kind, io::FileErrorKind::Corrupt);
  EXPECT_EQ(corrupt.message, "LibRaw -4: Corrupted data");
}

TEST(RawLayer, StoredSettingsOverTheDefaultsButNeverAScan) {
  raw::Decoded d;
  develop::DevelopDocument stored;
  stored.develop.exposure = 1.25f;
  stored.develop.scan = true;
  stored.develop.process = 0;
  const auto got = editor_raw::layer_develop(d, stored, 1);
  EXPECT_EQ(got.exposure, 1.25f);
  EXPECT_FALSE(got.scan);
  EXPECT_EQ(got.process, 1);
  EXPECT_EQ(editor_raw::layer_develop(d, std::nullopt, 4).process, 4);
}

TEST(OpenRaw, AFileTheRawLibraryRefusesIsUnsupported) {
  const scratch::Dir dir("raw-open");
  std::ofstream(dir / "IMG_1.CR2", std::ios::binary) << "II*\0 raw bytes";
  test_log::install();
  int reads = 0;
  auto req = request_for(dir / "IMG_1.CR2", 2560);
  req.on_read = [&](std::span<const std::uint8_t> bytes) {
    ++reads;
    EXPECT_FALSE(bytes.empty());
  };
  auto r = editor_raw::open_file(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, io::FileErrorKind::Unsupported);
  EXPECT_TRUE(r.error().message.starts_with("LibRaw ")) << r.error().message;
  EXPECT_EQ(reads, 1);  // the bytes were handed on before the metadata refused them
  // A file read is an open whose times are logged, failed or not; one never read is none.
  const auto times_logged = [] {
    const std::lock_guard lk(test_log::mutex());
    return std::ranges::count_if(test_log::lines(), [](const std::string& l) {
      return l.starts_with("RAW IMG_1.CR2: read ") && l.ends_with(" in all");
    });
  };
  EXPECT_EQ(times_logged(), 1);
  // A FIFO at the path is refused before anything is read from it.
  const fs::path fifo = dir / "pipe.cr2";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  req = request_for(fifo, 2560);
  req.on_read = [&](std::span<const std::uint8_t>) { ++reads; };
  auto p = editor_raw::open_file(req);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind, io::FileErrorKind::Read);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(times_logged(), 1);
}

TEST(OpenRaw, TheCanonCr2OpensWithItsPreviewAndTheFullSizeToCome) {
  if (!fs::exists(OPEN_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  test_log::install();
  auto hand = editor_raw::open_file(request_for(OPEN_CR2_PATH, 2560));
  ASSERT_TRUE(hand) << hand.error().message;
  const document::DocumentContent& full = hand->doc;
  const document::DocumentContent& red = hand->reduced;
  EXPECT_EQ(full.space, 2);  // ProPhoto
  ASSERT_EQ(full.layers.size(), 1u);
  ASSERT_TRUE(full.layers[0].raw);
  EXPECT_EQ(full.layers[0].raw->key, 0u);  // developed later by the session
  EXPECT_EQ(full.layers[0].raw->develop.process, 4);
  EXPECT_EQ(full.layers[0].raw->name, "IMG_5952.CR2");
  EXPECT_EQ(full.layers[0].raw->decode->fingerprint.substr(0, 8), "7523286 ");
  EXPECT_EQ(std::max(red.width, red.height), 2560u);
  // The reduced copy is the full document at the preview's scale: the same layer, space and mode.
  const reduced::Size fit = reduced::fit(full.width, full.height, 2560);
  EXPECT_EQ(red.width, fit.width);
  EXPECT_EQ(red.height, fit.height);
  EXPECT_EQ(red.scale, fit.scale);
  ASSERT_EQ(red.layers.size(), 1u);
  EXPECT_EQ(red.layers[0].id, full.layers[0].id);
  EXPECT_EQ(red.layers[0].name, full.layers[0].name);
  EXPECT_EQ(red.next_layer_id, full.next_layer_id);
  EXPECT_EQ(red.space, full.space);
  EXPECT_EQ(red.mode, full.mode);
  ASSERT_TRUE(hand->decode.decoded);
  EXPECT_FALSE(hand->decode.running);  // 3 x 3504 < 10 x 2560: one step
  EXPECT_EQ(hand->decode.decoded->width, full.width);
  // The placeholder is mid-gray.
  EXPECT_EQ(full.layers[0].pixels()->get(10, 10), (raster::Rgba16{32768, 32768, 32768, 65535}));
  std::string opened;
  {
    const std::lock_guard lk(test_log::mutex());
    for (const auto& l : test_log::lines())
      if (l.starts_with("RAW opened: ")) opened = l;
  }
  ASSERT_FALSE(opened.empty());
  EXPECT_NE(opened.find(fmt::format(", preview ({}×{}) developed from the whole light in ",
                                    red.width, red.height)),
            std::string::npos)
      << opened;
  EXPECT_NE(opened.find(fmt::format(", full size ({}×{}) to come", full.width, full.height)),
            std::string::npos)
      << opened;
  // With a GPU the reduced copy holds the developed preview (a photo, not the gray).
  if (red.layers[0].raw->key != 0) {
    EXPECT_EQ(red.layers[0].raw->key, raw::settings_key(red.layers[0].raw->develop, {}, red.mode,
                                                        red.space, red.width, red.height));
    EXPECT_NE(red.layers[0].pixels()->get(red.width / 2, red.height / 2),
              (raster::Rgba16{32768, 32768, 32768, 65535}));
  }
}

TEST(OpenRaw, FirstPictureScaleFitsTheScreenWellBelowThePreview) {
  struct Case {
    std::uint64_t w, h, sw, sh;
    float reduced;
    std::optional<float> want;
  };
  const Case cases[] = {
      {3522, 2348, 1200, 700, 0.7269f, 700.0f / 2348},  // the fit, by the height
      {3522, 2348, 900, 2000, 0.7269f, 900.0f / 3522},  // a tall screen: by the width
      {3522, 2348, 200, 100, 0.7269f, 480.0f / 3522},   // at least the smallest live size
      {3522, 2348, 2400, 1600, 0.7269f, std::nullopt},  // not well below the preview
      {3522, 2348, 0, 800, 0.7269f, std::nullopt},      // the screen unknown
      {1000, 800, 1200, 800, 1.0f, std::nullopt},       // the photo fits the screen
  };
  for (const Case& c : cases) {
    const auto got = editor_raw::first_picture_scale(c.w, c.h, c.sw, c.sh, c.reduced);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.sw << "x" << c.sh;
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want) << c.sw << "x" << c.sh;
    }
  }
}

// With the screen's size known, the open hands over the photo developed at the size it is shown
// before the preview's develop: the same picture as the preview, smaller, with its screen form.
TEST(OpenRaw, TheCr2IsFirstDevelopedAtTheScreensSize) {
  if (!fs::exists(OPEN_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  editor_raw::OpenRequest req = request_for(OPEN_CR2_PATH, 2560);
  req.screen_width = 1200;
  req.screen_height = 700;
  std::vector<raster::ByteImage> handed;
  req.on_first_picture = [&](const raster::ByteImage& b) { handed.push_back(b); };
  auto hand = editor_raw::open_file(req);
  ASSERT_TRUE(hand) << hand.error().message;
  const document::DocumentContent& red = hand->reduced;
  if (red.layers[0].raw->key == 0) {
    GTEST_SKIP() << "no GPU";
  }
  ASSERT_TRUE(hand->first);
  ASSERT_EQ(handed.size(), 1u);
  const session::ScreenPart& first = *hand->first;
  const std::uint64_t fw = first.pixels.width(), fh = first.pixels.height();
  EXPECT_EQ(fh, 700u);
  EXPECT_EQ(fw, session::scaled_side(hand->doc.width, 700.0f / float(hand->doc.height)));
  EXPECT_EQ(first.region, (session::Region{0, 0, fw, fh}));
  EXPECT_EQ(handed[0].width, fw);
  EXPECT_EQ(handed[0].height, fh);
  ASSERT_TRUE(first.display);
  EXPECT_EQ(first.display->bytes, handed[0].bytes);
  // The mean of each channel agrees with the preview's within 2 %: the same develop.
  const auto mean = [](const raster::Rgba16Raster& r) {
    std::array<double, 3> m{};
    for (std::uint64_t y = 0; y < r.height(); ++y)
      for (std::uint64_t x = 0; x < r.width(); ++x) {
        const raster::Rgba16 p = r.get(x, y);
        m[0] += p[0], m[1] += p[1], m[2] += p[2];
      }
    for (double& v : m) v /= double(r.width() * r.height()) * 65535.0;
    return m;
  };
  const auto a = mean(first.pixels), b = mean(*red.layers[0].pixels());
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 0.02) << c;
}

// A sidecar's crop and quarter turn are replayed at the open: the document has the edited size,
// and the preview is developed through the edits at the preview's scale.
TEST(OpenRaw, StoredEditsGiveTheEditedSizeAndPreview) {
  if (!fs::exists(OPEN_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  const scratch::Dir dir("raw-open-stored");
  const fs::path copy = dir / "IMG_5952.CR2";
  fs::copy_file(OPEN_CR2_PATH, copy);
  std::ifstream in(copy, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  develop::DevelopDocument stored;
  stored.fingerprint = raw::fingerprint(bytes);
  stored.has_develop = true;
  stored.geometry = {develop::GeomOp{develop::Crop{100, 200, 2000, 1000}},
                     develop::GeomOp{develop::Rotate{true}}};
  std::ofstream(dir / "IMG_5952.CR2.verdalux")
      << develop_text::write_document(stored, "IMG_5952.CR2", 0);

  auto hand = editor_raw::open_file(request_for(copy, 1000));
  ASSERT_TRUE(hand) << hand.error().message;
  const document::DocumentContent& full = hand->doc;
  const document::DocumentContent& red = hand->reduced;
  EXPECT_EQ(full.width, 1000u);
  EXPECT_EQ(full.height, 2000u);
  EXPECT_EQ(full.layers[0].raw->geometry, stored.geometry);
  EXPECT_EQ(red.width, 500u);
  EXPECT_EQ(red.height, 1000u);
  if (red.layers[0].raw->key != 0) {
    EXPECT_EQ(red.layers[0].raw->key,
              raw::settings_key(red.layers[0].raw->develop, stored.geometry, red.mode, red.space,
                                red.width, red.height));
    const auto px = red.layers[0].pixels();
    EXPECT_EQ(px->width(), 500u);
    EXPECT_NE(px->get(250, 500), (raster::Rgba16{32768, 32768, 32768, 65535}));
  }
}

std::string last_log_line_starting(std::string_view start) {
  const std::lock_guard lk(test_log::mutex());
  std::string found;
  for (const auto& l : test_log::lines())
    if (l.starts_with(start)) found = l;
  return found;
}

// The one-step open develops the whole photo at once: the layer holds the developed picture
// (not the placeholder) under the key of that picture, through the stored edits when a sidecar
// has them; without raw bytes it fails as the staged open does.
TEST(OpenDocument, DevelopedAtFullSizeWithItsKeyAndStoredEdits) {
  test_log::install();
  const scratch::Dir dir("raw-open-document");
  const std::vector<std::uint8_t> bytes = cfa_dng::make({});  // 64 x 48
  const fs::path plain = dir / "plain.dng";
  std::ofstream(plain, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const fs::path cropped = dir / "cropped.dng";
  fs::copy_file(plain, cropped);
  develop::DevelopDocument stored;
  stored.fingerprint = raw::fingerprint(bytes);
  stored.has_develop = true;
  stored.geometry = {develop::GeomOp{develop::Crop{8, 4, 40, 28}}};  // 40 x 28 at (8, 4)
  std::ofstream(dir / "cropped.dng.verdalux")
      << develop_text::write_document(stored, "cropped.dng", 0);

  struct Case {
    fs::path path;
    std::uint64_t width, height;
    std::vector<develop::GeomOp> geometry;
  };
  for (const Case& c : {Case{plain, 64, 48, {}}, Case{cropped, 40, 28, stored.geometry}}) {
    auto doc = editor_raw::open_document(c.path, bytes, "Layer", job::make_job());
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->width, c.width) << c.path;
    EXPECT_EQ(doc->height, c.height) << c.path;
    EXPECT_EQ(doc->space, 2);  // ProPhoto
    EXPECT_EQ(doc->mode, document::MODE_RGB);
    ASSERT_EQ(doc->layers.size(), 1u);
    const document::Layer& l = doc->layers[0];
    EXPECT_EQ(l.name, "Layer");
    ASSERT_TRUE(l.raw);
    EXPECT_EQ(l.raw->name, c.path.filename().string());  // not the layer's name
    EXPECT_EQ(l.raw->geometry, c.geometry) << c.path;
    EXPECT_EQ(l.raw->key, raw::settings_key(l.raw->develop, c.geometry, doc->mode, doc->space,
                                            c.width, c.height))
        << c.path;
    const auto px = l.pixels();
    ASSERT_EQ(px->width(), c.width);
    EXPECT_NE(px->get(c.width / 2, c.height / 2), (raster::Rgba16{32768, 32768, 32768, 65535}));
    const std::string line = last_log_line_starting("RAW opened: decoded in ");
    EXPECT_NE(line.find(fmt::format(" ms, developed at full size ({}×{}) in ", c.width, c.height)),
              std::string::npos)
        << line;
    EXPECT_TRUE(line.ends_with(" ms")) << line;
  }
  const std::vector<std::uint8_t> junk{'I', 'I', '*', 0, 1, 2, 3};
  auto bad = editor_raw::open_document(dir / "junk.dng", junk, "Layer", job::make_job());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, io::FileErrorKind::Unsupported);
}

}  // namespace
