// The merge's raw side: the result DNG (matrix, neutral, private lines, preview), the HDR job on a
// bracket made from the Canon CR2 sample, the refusals in the order they are checked, and the
// "merge" thread's body with its publishing that never replaces a file.
#include "merge/job.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "../../editor-core/tests/scratch.hpp"
#include "bracket.hpp"
#include "raster/interleave.hpp"
#include "test_camera.hpp"

namespace {

using merge::Bytes;
using K = merge::MergeError::Kind;

// The preview's develop in these tests: a gray image of the reduced size, without a GPU.
std::expected<raster::RgbaRaster, std::string> gray_develop(const raw::Decoded& d,
                                                            const develop::Develop&, float) {
  return raster::new_rgba(d.width, d.height, {0.5f, 0.5f, 0.5f, 1.0f});
}
std::expected<raster::RgbaRaster, std::string> no_develop(const raw::Decoded&,
                                                          const develop::Develop&, float) {
  return std::unexpected(std::string("no GPU"));
}

camcolor::CameraColor test_colour(std::string model = "EOS Test") {
  return test_camera::colour(std::move(model));
}

// No lens: a lens name the profile database knows would send a panorama's photos through the
// GPU's lens pass, which this program does not use.
camcolor::AsShot test_shot(float shutter) {
  camcolor::AsShot s;
  s.camera = "Canon EOS Test";
  s.iso_speed = 100.0f;
  s.shutter = shutter;
  s.aperture = 4.0f;
  s.focal_len = 50.0f;
  return s;
}

// A small photo as our own DNG: a ramp times `gain`, clipped at 1.
Bytes small_dng(float gain, const camcolor::CameraColor& colour = test_colour(),
                std::uint64_t w = 48, std::uint64_t h = 32) {
  merge::Pixels px(w * h);
  for (std::uint64_t i = 0; i < px.size(); ++i) {
    const float v = 0.02f + 0.18f * static_cast<float>((i * 37) % 101) / 100.0f;
    px[i] = {std::min(v * gain, 1.0f), std::min(v * 0.9f * gain, 1.0f),
             std::min(v * 0.7f * gain, 1.0f)};
  }
  return *merge::encode_dng(colour, test_shot(0.01f * gain), 1.0f, "", px, w, h, nullptr);
}

TEST(MergeResult, OwnDngReadsBackWithItsCameraColour) {
  auto loaded = merge::load_raw(small_dng(1.0f), false);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->decoded.profile);
  const camcolor::CameraColor& c = loaded->decoded.profile->color;
  EXPECT_EQ(c.make, "Canon");
  EXPECT_EQ(c.model, "EOS Test");
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.white_gains[i], test_colour().white_gains[i], 1e-4f);
  EXPECT_FLOAT_EQ(loaded->shot.shutter, 0.01f);
  EXPECT_EQ(
      merge::exposure_value(loaded->shot.shutter, loaded->shot.iso_speed, loaded->shot.aperture),
      merge::exposure_value(0.01f, 100.0f, 4.0f));
}

TEST(MergeResult, MatrixNearestDaylight) {
  const auto with = [](std::initializer_list<float> temperatures) {
    camcolor::CameraColor c;
    float k = 1.0f;
    for (float t : temperatures) {
      camcolor::CameraProfile p;
      p.temperature = t;
      p.color_matrix.m.fill(k++);
      c.profiles.push_back(p);
    }
    return merge::colour_matrix(c)[0];
  };
  EXPECT_EQ(with({2856.0f, 6504.0f}), 2.0f);
  EXPECT_EQ(with({5000.0f, 8000.0f}), 2.0f);
  EXPECT_EQ(with({6504.0f, 6504.0f}), 1.0f);
  EXPECT_EQ(with({0.0f, 6000.0f}), 2.0f);
  EXPECT_EQ(merge::colour_matrix(camcolor::CameraColor{})[0], 0.4124564f);
}

TEST(MergeResult, PrivateLines) {
  EXPECT_EQ(merge::private_text("hdr", 3, 4.0f), "merge=hdr\nframes=3\nclip=4\n");
  EXPECT_EQ(merge::clip_text(2.5f), "2.5");
  EXPECT_EQ(merge::clip_text(0.1f), "0.1");
  EXPECT_EQ(merge::clip_text(1234567.0f), "1234567");
}

TEST(MergeResult, PreviewSizesAndTruncatedThumbnailMeans) {
  EXPECT_EQ(merge::preview_size(5000, 20), (std::array<std::uint64_t, 2>{1600, 6}));
  EXPECT_EQ(merge::preview_size(1200, 800), (std::array<std::uint64_t, 2>{1200, 800}));
  // 3 x 1 pixels of 0, 1 and 2: the thumbnail keeps them; 512 x 2 halves to 256 x 1 with each
  // pair's mean truncated (1 and 2 give 1).
  std::vector<std::uint8_t> rgb(512 * 2 * 3);
  for (std::size_t i = 0; i < 512 * 2; ++i)
    rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = (i % 2) + 1;
  const auto p = merge::dng_preview(raster::rgba_from_interleaved(512, 2, 3, rgb));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->jpeg_width, 512u);
  EXPECT_EQ(p->thumbnail_width, 256u);
  EXPECT_EQ(p->thumbnail_height, 1u);
  for (std::uint8_t v : p->thumbnail) ASSERT_EQ(v, 1);
  EXPECT_EQ(p->jpeg[0], 0xFF);
  EXPECT_EQ(p->jpeg[1], 0xD8);
}

TEST(MergeResult, WrittenDngCarriesClipAndPreview) {
  merge::MergedImage m;
  m.width = 40;
  m.height = 30;
  m.clip = 4.0f;
  m.pixels.assign(40 * 30, merge::Rgb{2.0f, 1.0f, 0.5f});
  for (const bool preview : {true, false}) {
    auto bytes = merge::write_result(
        m, test_colour(), test_shot(0.01f), "hdr", 3,
        preview ? merge::PreviewDevelop(gray_develop) : merge::PreviewDevelop(no_develop));
    ASSERT_TRUE(bytes);
    auto meta = editor_raw::read_info(*bytes);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->private_text, "merge=hdr\nframes=3\nclip=4\n");
    EXPECT_FLOAT_EQ(meta->baseline_exposure, 2.0f);
    EXPECT_EQ(editor_raw::thumbnail_of(*bytes).has_value(), preview);
    auto back = editor_raw::load_linear_dng(*bytes, false, true);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->pixels[7][0], 0.5f, 1e-3f);  // divided by the clip
  }
}

TEST(MergeJob, RefusalsInTheirOrder) {
  const job::JobPtr job = job::make_job();
  const Bytes a = small_dng(1.0f), b = small_dng(4.0f);
  const Bytes other = small_dng(2.0f, test_colour("EOS Other"));
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0};
  struct Case {
    std::vector<Bytes> photos;
    K kind;
    std::size_t index;
  };
  // A photo of another camera is refused once it is loaded, after the ones before it.
  for (const Case& c :
       {Case{{a}, K::TooFew, 0}, Case{{a, jpeg, b}, K::Decode, 1}, Case{{jpeg, a}, K::Decode, 0},
        Case{{a, other, jpeg}, K::CameraMismatch, 0}}) {
    auto r = merge::merge_hdr(c.photos, false, merge::GhostLevel::Off, job, no_develop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().index, c.index);
  }
  const job::JobPtr stopped = job::make_job();
  stopped->request_cancel();
  EXPECT_EQ(
      merge::merge_hdr(std::vector<Bytes>{a, b}, false, merge::GhostLevel::Off, stopped, no_develop)
          .error()
          .kind,
      K::Stopped);
  auto ok =
      merge::merge_hdr(std::vector<Bytes>{a, b}, true, merge::GhostLevel::Medium, job, no_develop);
  ASSERT_TRUE(ok);
  EXPECT_EQ(job->progress.load(), 1000u);
}

TEST(MergeJob, ProgressMovesOnThroughThePreviewAndTheWrite) {
  // The preview's develop and the encoding take much of a job: the bar must not stand at 80 %
  // through them. The develop sees how far the job has come when it starts.
  const job::JobPtr job = job::make_job();
  std::vector<std::uint32_t> seen;
  const merge::PreviewDevelop watching = [&](const raw::Decoded& d, const develop::Develop& s,
                                             float k) {
    seen.push_back(job->progress.load());
    return gray_develop(d, s, k);
  };
  auto ok = merge::merge_hdr(std::vector<Bytes>{small_dng(1.0f), small_dng(4.0f)}, false,
                             merge::GhostLevel::Off, job, watching);
  ASSERT_TRUE(ok);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_GT(seen[0], 800u);
  EXPECT_LT(seen[0], 1000u);
  EXPECT_EQ(job->progress.load(), 1000u);
}

TEST(MergeJob, TwoCopiesOfTheCameraFileGiveItBack) {
  const merge_bracket::Photo* p = merge_bracket::cr2_photo();
  if (!p) GTEST_SKIP() << "no " << merge_bracket::CR2;
  merge::BracketFrame f{p->frame, p->width, p->height, 1.0f};
  const std::vector<merge::BracketFrame> frames = {f, f};
  auto off = merge::merge_bracket(frames, true, merge::GhostLevel::Off, {});
  auto on = merge::merge_bracket(frames, true, merge::GhostLevel::Medium, {});
  ASSERT_TRUE(off && on);
  EXPECT_EQ(off->ratios, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(off->clip, 1.0f);
  EXPECT_EQ(off->offsets, (std::vector<merge::Offset>(2, merge::Offset{0, 0})));
  ASSERT_EQ(off->pixels.size(), on->pixels.size());
  EXPECT_EQ(0, std::memcmp(off->pixels.data(), on->pixels.data(),
                           off->pixels.size() * sizeof(merge::Rgb)));
  for (std::size_t i = 0; i < p->frame.size(); i += 997)
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(off->pixels[i][c], p->frame[i][c], 1e-6f * std::max(1.0f, p->frame[i][c]));
}

TEST(MergeJob, SyntheticBracketOfTheCameraFile) {
  const merge_bracket::Photo* p = merge_bracket::cr2_photo();
  if (!p) GTEST_SKIP() << "no " << merge_bracket::CR2;
  // The middle of the frame: plenty of pixels for the ratios, and quick on two cores.
  const std::vector<Bytes> photos = {merge_bracket::bracket_dng(*p, 0.25f, 768, 512),
                                     merge_bracket::bracket_dng(*p, 1.0f, 768, 512),
                                     merge_bracket::bracket_dng(*p, 4.0f, 768, 512)};
  // The frames as the job makes them: each DNG read back gives its camera colour.
  std::vector<merge::BracketFrame> frames;
  for (const Bytes& b : photos) {
    auto l = merge::load_raw(b, false);
    ASSERT_TRUE(l && l->decoded.profile);
    frames.push_back(
        {merge::frame_pixels(l->decoded, merge::white_gains(l->decoded.profile->color.white_gains)),
         l->decoded.width, l->decoded.height,
         merge::exposure_value(l->shot.shutter, l->shot.iso_speed, l->shot.aperture)});
  }
  auto m = merge::merge_bracket(frames, true, merge::GhostLevel::Medium, {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ratios, (std::vector<float>{0.25f, 1.0f, 4.0f}));
  EXPECT_EQ(m->clip, 4.0f);
  EXPECT_EQ(m->reference, 1u);

  const auto run = [&](unsigned threads) {
    return job::run_on(job::make_job(), threads,
                       [&] {
                         return merge::merge_hdr(photos, true, merge::GhostLevel::Medium,
                                                 job::current(), gray_develop);
                       })
        .value;
  };
  const auto one = run(1), four = run(4);
  ASSERT_TRUE(one && four);
  EXPECT_TRUE(*one == *four);
  auto meta = editor_raw::read_info(*one);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->private_text, "merge=hdr\nframes=3\nclip=4\n");
  EXPECT_FLOAT_EQ(meta->baseline_exposure, 2.0f);
  EXPECT_EQ(meta->make, p->prepared.decoded.profile->color.make);
}

TEST(MergeWorker, PublishesBesideTheFirstPhotoWithoutReplacing) {
  scratch::Dir dir("merge-worker");
  const auto write = [](const std::filesystem::path& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  write(dir / "a.dng", small_dng(1.0f));
  write(dir / "b.dng", small_dng(4.0f));
  write(dir / "j.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0});
  merge::MergeRequest r;
  r.files = {dir / "a.dng", dir / "b.dng"};
  r.language = text::Lang::En;
  r.job = job::make_job();
  r.target = dir / "a-HDR.dng";
  // A file made under the chosen name after the dialog chose it is kept.
  write(dir / "a-HDR.dng", Bytes{1, 2, 3});
  // A umask that lets the group write, as many desktops set it.
  const mode_t mask = ::umask(002);
  auto done = merge::merge_worker(r, no_develop);
  ::umask(mask);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, dir / "a-HDR-2.dng");
  EXPECT_EQ(std::filesystem::file_size(dir / "a-HDR.dng"), 3u);
  // Made as any file the user saves: 0666 less the umask.
  struct stat st {};
  ASSERT_EQ(::stat(done->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_TRUE(editor_raw::read_info(merge_bracket::file_bytes(done->c_str())));

  // A Stop pressed once the photos are blended, while the file is being made, comes too late:
  // the merge is saved whole.
  r.target = dir / "late.dng";
  auto late =
      merge::merge_worker(r, [&](const raw::Decoded& d, const develop::Develop& dev, float clip) {
        r.job->request_cancel();
        return gray_develop(d, dev, clip);
      });
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(*late, dir / "late.dng");
  EXPECT_TRUE(editor_raw::read_info(merge_bracket::file_bytes(late->c_str())));
  r.job = job::make_job();

  struct Case {
    std::vector<std::filesystem::path> files;
    merge::MergeMode mode;
    std::string text;
  };
  const std::string missing = (dir / "gone.cr2").string();
  const std::string latin = (dir / "gon").string() + "\uFFFD.cr2";
  // A pipe (or a link to a device) is never read to its end.
  ASSERT_EQ(::mkfifo((dir / "pipe.cr2").c_str(), 0600), 0);
  const std::string pipe = (dir / "pipe.cr2").string();
  for (const Case& c : {
           Case{{dir / "a.dng"}, merge::MergeMode::Hdr, "At least two photos are needed."},
           Case{{dir / "a.dng", dir / "gone.cr2"},
                merge::MergeMode::Hdr,
                "Couldn't read " + missing + ": No such file or directory"},
           Case{{dir / "a.dng", dir / "gon\xE9.cr2"},
                merge::MergeMode::Hdr,
                "Couldn't read " + latin + ": No such file or directory"},
           Case{{dir / "a.dng", dir / "pipe.cr2"},
                merge::MergeMode::Hdr,
                "Couldn't read " + pipe + ": not a regular file"},
           Case{{dir / "a.dng", dir / "j.jpg"},
                merge::MergeMode::Hdr,
                "Couldn't open j.jpg as a RAW."},
           Case{
               {dir / "a.dng", dir / "b.dng"},
               merge::MergeMode::Panorama,
               "The photos don't overlap enough to join them (about a third in common is needed)."},
       }) {
    r.files = c.files;
    r.mode = c.mode;
    r.target = dir / "x-out.dng";
    auto failed = merge::merge_worker(r, no_develop);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.text);
  }
  // Nothing was written for the failures, and no temporary file is left.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
    ++files;
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
  EXPECT_EQ(files, 7u);
}

}  // namespace
