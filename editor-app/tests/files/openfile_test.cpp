/*
 * Runs the opening of files from path to result, with lambdas in place of the decoders, so most
 * cases need only empty files or paths that do not exist. The tests build a job with job_for and
 * either call open_file, which returns its result, or worker, which sends it through the job's
 * channel. The camera preview tests check the turning, limiting and packing of the early picture,
 * then its delivery over a channel of its own. In both channel cases, Disconnected means that the
 * last sender is gone and no further message can come, so the tests must not keep a sender of
 * their own alive.
 */
#include "files/openfile.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <array>

#include <cerrno>
#include <fstream>

#include <sys/stat.h>

#include "document/build.hpp"
#include "raster/pack.hpp"
#include "raster/sample_image.hpp"
#include "test_env.hpp"

namespace {

using openjob::FileErrorKind;
namespace fs = std::filesystem;

// value() throws when make gives no raster, so a refused size ends the test there instead of
// letting it go on with an empty image.
raster::Rgba16Raster uniform(std::uint64_t w, std::uint64_t h, raster::Rgba16 v) {
  return raster::Rgba16Raster::make(w, h, v).value();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// caller opens the file. A file already there is truncated.
void touch(const fs::path& p, std::string_view bytes = "") {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The sender may be left out for open_file, whose result comes back as its return value; worker
// needs one to deliver its answer.
openjob::OpenJob job_for(fs::path path, chan::Sender<openjob::OpenResult> tx = {}) {
  openjob::OpenJob j;
  j.result = std::move(tx);
  // The name is read before the path is moved on the next line; in the other order it would come
  // from a moved-from path.
  j.file_name = openjob::file_name_of(path);
  j.path = std::move(path);
  j.layer_name = "Background";
  j.job = job::make_job();
  return j;
}

TEST(OpenWorker, DispatchesRawThenPsdThenRaster) {
  testenv::TempDir dir;
  touch(dir.path / "a.cr2");
  touch(dir.path / "b.png", "8BPS");  // a PSD by signature despite its name
  touch(dir.path / "c.png");
  std::vector<std::string> called;
  openfile::Decoders d;
  d.raw = [&](const openjob::OpenJob&) -> openjob::OpenResult {
    called.push_back("raw");
    return openjob::Failed{};
  };
  d.psd = [&](const fs::path&,
              const std::string&) -> std::expected<openfile::PsdRead, openjob::FileError> {
    called.push_back("psd");
    return std::unexpected(openjob::FileError{});
  };
  d.image = [&](const fs::path&,
                const job::JobPtr&) -> std::expected<openfile::Decoded, openjob::FileError> {
    called.push_back("image");
    return std::unexpected(openjob::FileError{"c.png", "bad", FileErrorKind::Corrupt});
  };
  for (const char* name : {"a.cr2", "b.png", "c.png"})
    openfile::open_file(job_for(dir.path / name), d);
  EXPECT_EQ(called, (std::vector<std::string>{"raw", "psd", "image"}));
  // This second open of c.png adds another entry to the list, so it has to come after the
  // comparison above.
  auto r = openfile::open_file(job_for(dir.path / "c.png"), d);
  ASSERT_TRUE(std::holds_alternative<openjob::Failed>(r));
  EXPECT_EQ(std::get<openjob::Failed>(r).error.kind, FileErrorKind::Corrupt);
  EXPECT_EQ(openjob::family_of(dir.path / "a.cr2"), openjob::Family::Raw);
  EXPECT_EQ(openjob::family_of(dir.path / "b.png"), openjob::Family::Psd);  // by its signature
  EXPECT_EQ(openjob::family_of(dir.path / "c.png"), openjob::Family::Raster);
}

// Files that are not regular (FIFOs named like an image or a camera RAW, a folder) are refused
// before a decoder, or anything else, opens them.
TEST(OpenWorker, NoRegularFileIsRefusedBeforeAnyDecoder) {
  testenv::TempDir dir;
  int calls = 0;
  openfile::Decoders d;
  d.raw = [&](const openjob::OpenJob&) -> openjob::OpenResult {
    ++calls;
    return openjob::Failed{};
  };
  d.psd = [&](const fs::path&,
              const std::string&) -> std::expected<openfile::PsdRead, openjob::FileError> {
    ++calls;
    return std::unexpected(openjob::FileError{});
  };
  d.image = [&](const fs::path&,
                const job::JobPtr&) -> std::expected<openfile::Decoded, openjob::FileError> {
    ++calls;
    return std::unexpected(openjob::FileError{});
  };
  // Opening a FIFO for reading blocks until something opens it for writing. A stray open would
  // hang here rather than fail, which is why the calls below run inside ends_in_time.
  ASSERT_EQ(::mkfifo((dir.path / "x.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path / "x.CR2").c_str(), 0600), 0);
  fs::create_directory(dir.path / "d.psd");
  for (const char* name : {"x.png", "x.CR2", "d.psd"}) {
    const fs::path path = dir.path / name;
    openjob::OpenResult r;
    EXPECT_TRUE(testenv::ends_in_time([&] { r = openfile::open_file(job_for(path), d); }, path))
        << name;
    ASSERT_TRUE(std::holds_alternative<openjob::Failed>(r)) << name;
    EXPECT_EQ(std::get<openjob::Failed>(r).error.kind, FileErrorKind::Read) << name;
  }
  EXPECT_EQ(calls, 0);
  // The signature check is also called directly: reading the first bytes of a FIFO without a
  // writer would block just as a decoder would.
  EXPECT_TRUE(testenv::ends_in_time([&] { EXPECT_FALSE(openjob::is_psd_path(dir.path / "x.png")); },
                                    dir.path / "x.png"));
}

// The image decoder returned here ignores its path and yields a red picture of the given size. It
// captures the sizes by value because it outlives this call.
openfile::Decoders decoding(std::uint64_t w, std::uint64_t h) {
  openfile::Decoders d;
  d.image = [w, h](const fs::path&,
                   const job::JobPtr&) -> std::expected<openfile::Decoded, openjob::FileError> {
    openfile::Decoded out;
    out.pixels = uniform(w, h, {65535, 0, 0, 65535});
    out.ppi = 300.0f;
    out.depth = 1;
    return out;
  };
  return d;
}

// The path does not exist, yet the job has to reach the decoder: the refusal of files that are not
// regular must let a missing one through, or this case fails.
TEST(OpenWorker, RasterFileAsANewDocument) {
  auto r = openfile::open_file(job_for("/nowhere/photo.png"), decoding(300, 200));
  ASSERT_TRUE(std::holds_alternative<openjob::Image>(r));
  const auto& img = std::get<openjob::Image>(r);
  EXPECT_EQ(img.name, "photo.png");
  EXPECT_EQ(img.depth, 1);
  EXPECT_EQ(img.doc.width, 300u);
  ASSERT_EQ(img.doc.layers.size(), 1u);
  EXPECT_EQ(img.doc.layers[0].name, "Background");
  ASSERT_TRUE(img.doc.resources);
  EXPECT_EQ(img.doc.resources->size(), 1u);
  // At 300 pixels wide the picture is small enough for its reduced copy to keep the full width.
  EXPECT_EQ(img.reduced.width, 300u);
}

// Nothing else set in the decoded picture says CMYK, so the mode follows from the second raster
// being present.
TEST(OpenWorker, CmykFileKeepsItsSecondPlane) {
  openfile::Decoded d;
  d.pixels = uniform(4, 4, {1, 2, 3, 65535});
  d.second = uniform(4, 4, {9, 9, 9, 65535});
  auto c = openfile::raster_document(std::move(d), "Background");
  EXPECT_EQ(c.mode, document::MODE_CMYK);
  EXPECT_TRUE(c.layers[0].k_plane);
}

TEST(OpenWorker, PlacingShrinksAndCentresWithoutEnlarging) {
  struct Case {
    std::uint64_t w, h, cw, ch, fw, fh;
    std::int64_t ox, oy;
  };
  // The sizes of the fit; the pixel test below uses a small case.
  for (const Case& c :
       {Case{4000, 3000, 2000, 2000, 2000, 1500, 0, 250},
        Case{100, 100, 2000, 2000, 100, 100, 950, 950},
        Case{1000, 500, 4000, 3000, 1000, 500, 1500, 1250},
        Case{6000, 4000, 3000, 3000, 3000, 2000, 0, 500}, Case{5, 5000, 100, 100, 1, 100, 49, 0}}) {
    // The smaller of the two side ratios is used, capped at 1, and the spare space is halved. For
    // 4000 x 3000 on 2000 x 2000 the ratio is 0.5, giving 2000 x 1500 and an offset of (2000 -
    // 1500) / 2 = 250. For 5 x 5000 on 100 x 100 the width would be 0.1, so it is held at 1, and
    // the offset 99 / 2 rounds down to 49.
    const auto f = raster::canvas_fit(c.w, c.h, c.cw, c.ch);
    EXPECT_EQ(f.width, c.fw);
    EXPECT_EQ(f.height, c.fh);
    EXPECT_EQ(f.ox, c.ox);
    EXPECT_EQ(f.oy, c.oy);
  }
  auto [tx, rx] = chan::make<openjob::OpenResult>();
  auto job = job_for("/nowhere/over.png", tx);
  job.target = openjob::PlaceTarget{42, 20, 20, 0, 0, 20, 20};
  // The 40 x 30 picture is halved to 20 x 15 and starts at row 5 / 2 = 2, so rows 2 to 16 are
  // opaque. The layer itself still spans the full 20 x 20, with the rows outside the picture
  // transparent.
  openfile::worker(std::move(job), decoding(40, 30));
  // The job holds a copy of this sender. Unless the test drops its own, the last try_recv could
  // not report Disconnected.
  tx.reset();
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  ASSERT_TRUE(std::holds_alternative<openjob::Placed>(*got.value));
  const auto& p = std::get<openjob::Placed>(*got.value);
  EXPECT_EQ(p.doc_id, 42u);
  EXPECT_EQ(p.name, "over.png");
  EXPECT_EQ(p.layer.pixels.width(), 20u);
  EXPECT_EQ(p.layer.pixels.height(), 20u);
  EXPECT_FALSE(p.layer.k_plane);
  EXPECT_EQ(p.layer.pixels.get(10, 1)[3], 0);  // above the 20 x 15 image at (0, 2)
  EXPECT_EQ(p.layer.pixels.get(10, 2)[3], 65535);
  EXPECT_EQ(p.layer.pixels.get(10, 16)[3], 65535);
  EXPECT_EQ(p.layer.pixels.get(10, 17)[3], 0);
  EXPECT_EQ(rx.try_recv().status, chan::Status::Disconnected);  // exactly one answer
}

}  // namespace

namespace {

// Flip 3 is a half turn, 5 a quarter turn anticlockwise, counted as three clockwise, and 6 one
// clockwise; the other values tried leave the picture as it is. The limit applies to the longer
// side: 4000 x 2560 / 6000 = 1706.7 rounds to 1707, while 10 x 2560 / 100000 = 0.256 is held at 1
// so that no side vanishes.
TEST(CameraPreview, TurnsSizesAndPacking) {
  for (auto [flip, turns] :
       std::vector<std::pair<int, unsigned>>{{0, 0}, {3, 2}, {5, 3}, {6, 1}, {1, 0}, {-1, 0}})
    EXPECT_EQ(openfile::quarter_turns(flip), turns) << flip;
  EXPECT_EQ(openfile::limited_size(6000, 4000, 2560),
            (std::pair<std::uint64_t, std::uint64_t>{2560, 1707}));
  EXPECT_EQ(openfile::limited_size(1616, 1080, 2560),
            (std::pair<std::uint64_t, std::uint64_t>{1616, 1080}));
  EXPECT_EQ(openfile::limited_size(100000, 10, 2560),
            (std::pair<std::uint64_t, std::uint64_t>{2560, 1}));
  auto p = openfile::pack_preview({2, 1, {1, 2, 3, 4, 5, 6}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  // A 2 x 2 picture needs 12 bytes of RGB, so packing must check the length before it reads.
  EXPECT_FALSE(openfile::pack_preview({2, 2, {1, 2, 3}}));  // too few bytes
}

// camera_preview runs on the calling thread here, so try_recv can look at the outcome as soon as
// it returns. Without a picture the sender is dropped unused, which the receiver sees as
// Disconnected.
TEST(CameraPreview, AtMostOneMessageAndARepaintOnlyWithIt) {
  for (bool has_picture : {true, false}) {
    auto [tx, rx] = chan::make<openjob::PreviewImage>();
    int repaints = 0;
    openfile::camera_preview(
        {std::move(tx), {1, 2, 3}, [&] { ++repaints; }},
        [has_picture](std::span<const std::uint8_t>) -> std::optional<openfile::RgbImage> {
          if (!has_picture) return std::nullopt;
          return openfile::RgbImage{1, 1, {9, 8, 7}};
        });
    auto got = rx.try_recv();
    EXPECT_EQ(got.status, has_picture ? chan::Status::Message : chan::Status::Disconnected);
    EXPECT_EQ(repaints, has_picture ? 1 : 0);
  }
}

// A failure inside the embedded picture's decoding ends its own thread only: the open goes on
// without the early picture.
TEST(CameraPreview, AnExceptionInTheDecodeEndsOnlyItsThread) {
  // An exception that leaves a thread's function calls std::terminate, which would end the whole
  // test run. recv waits for a message or for the last sender to go, so a sender kept alive after
  // the failure would make this test hang.
  auto [tx, rx] = chan::make<openjob::PreviewImage>();
  openfile::start_camera_preview(
      {std::move(tx), {1, 2, 3}, nullptr},
      [](std::span<const std::uint8_t>) -> std::optional<openfile::RgbImage> {
        throw std::runtime_error("damaged picture");
      });
  EXPECT_FALSE(rx.recv());  // the sender went with the thread
}

// The camera's picture stands upright: each quarter turn moves the top-left pixel clockwise
// round the corners, and the sides swap on odd turns.
TEST(CameraPreview, TurnsClockwise) {
  // 3 x 2: pixel i holds the value i in every channel.
  openfile::RgbImage img{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) img.rgb.insert(img.rgb.end(), {i, i, i});
  struct Case {
    unsigned turns;
    std::uint64_t w, h;
    std::vector<std::uint8_t> order;  // the source index of each output pixel
  };
  // One turn takes the rows 0 1 2 / 3 4 5 to 3 0 / 4 1 / 5 2: the left column, read upwards,
  // becomes the top row. Five turns must equal one, so the count is taken modulo 4.
  const Case cases[] = {{0, 3, 2, {0, 1, 2, 3, 4, 5}},
                        {1, 2, 3, {3, 0, 4, 1, 5, 2}},
                        {2, 3, 2, {5, 4, 3, 2, 1, 0}},
                        {3, 2, 3, {2, 5, 1, 4, 0, 3}},
                        {5, 2, 3, {3, 0, 4, 1, 5, 2}}};
  for (const auto& c : cases) {
    const auto got = openfile::turn_clockwise(img, c.turns);
    EXPECT_EQ(got.width, c.w) << c.turns;
    EXPECT_EQ(got.height, c.h) << c.turns;
    std::vector<std::uint8_t> order;
    // One channel is enough to identify the source pixel, since all three hold its index.
    for (std::size_t i = 0; i < got.rgb.size(); i += 3) order.push_back(got.rgb[i]);
    EXPECT_EQ(order, c.order) << c.turns;
  }
}

// A picture above the limit comes down to limited_size; the core's area average keeps flat
// colours flat and averages fine detail.
TEST(CameraPreview, LimitedByTheAreaAverage) {
  // The width is exactly twice the limit, so both sides halve, 5120 x 4 to 2560 x 2.
  openfile::RgbImage flat{5120, 4, {}};
  for (std::size_t i = 0; i < 5120 * 4; ++i) flat.rgb.insert(flat.rgb.end(), {200, 100, 7});
  const auto got = openfile::limit_picture(flat, 2560);
  ASSERT_EQ(got.width, 2560u);
  ASSERT_EQ(got.height, 2u);
  for (std::size_t i = 0; i < got.rgb.size(); i += 3)
    ASSERT_EQ((std::array{got.rgb[i], got.rgb[i + 1], got.rgb[i + 2]}),
              (std::array<std::uint8_t, 3>{200, 100, 7}));
  // Alternate black and white columns average to mid-gray.
  openfile::RgbImage stripes{6000, 1, {}};
  for (std::size_t x = 0; x < 6000; ++x) {
    const std::uint8_t v = x % 2 ? 255 : 0;
    stripes.rgb.insert(stripes.rgb.end(), {v, v, v});
  }
  const auto mid = openfile::limit_picture(stripes, 2560);
  ASSERT_EQ(mid.width, 2560u);
  // Each pixel averages three or four whole columns: never black or white, mid-gray overall.
  double sum = 0;
  for (std::size_t x = 0; x < mid.width; ++x) {
    // The bounds come from groups of three columns: one white in three gives 255 / 3 = 85, two
    // give 170. Four columns hold two of each and land between them.
    ASSERT_GE(mid.rgb[x * 3], 85) << x;
    ASSERT_LE(mid.rgb[x * 3], 170) << x;
    sum += mid.rgb[x * 3];
  }
  EXPECT_NEAR(sum / static_cast<double>(mid.width), 127.5, 2.0);
  // A picture that fits is left alone.
  EXPECT_EQ(openfile::limit_picture(flat, 6000).rgb, flat.rgb);
}

TEST(CameraPreview, JpegBytesThatDoNotDecodeGiveNothing) {
  // The junk begins with the JPEG start marker, so looking at the first bytes alone would accept
  // it; the decoder itself has to fail, and report that as an empty result.
  const std::vector<std::uint8_t> junk{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
  EXPECT_FALSE(openfile::decode_jpeg_rgb(junk).has_value());
}

}  // namespace
