// A real camera raw through the GPU develop: the Canon CR2 decoded here, developed at default
// settings into a 16-bit layer in one pass and in bands, which must agree pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <variant>
#include <vector>

#include "camcolor/mod.hpp"
#include "color.hpp"
#include "colorfacts.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/light.hpp"
#include "gpu/transfer.hpp"
#include "lib.hpp"

namespace {

using namespace gpu::develop;

const char* const CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

struct Photo {
  editor_raw::DecodedRaw decoded;
  RawAnalysis analysis;
  Shot shot;
  std::uint64_t generation = new_generation();
  RawInput input() const {
    return {raw::RawImage::from_f32(decoded.pixels, decoded.meta.width, decoded.meta.height),
            generation};
  }
};

// Decoded once per process: a full-size decode takes a few seconds.
const Photo* photo() {
  static const std::optional<Photo> p = []() -> std::optional<Photo> {
    std::ifstream in(CR2_PATH, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) return std::nullopt;
    RawInfo info{};
    std::uint8_t* data = nullptr;
    void* owner = nullptr;
    const std::int32_t code =
        pa_raw_decode(bytes.data(), bytes.size(), 0, 3, nullptr, &info, &data, &owner, nullptr);
    auto decoded = editor_raw::from_libraw_image(code, info, data, owner);
    if (!std::holds_alternative<editor_raw::DecodedRaw>(decoded)) return std::nullopt;
    Photo ph;
    ph.decoded = std::move(std::get<editor_raw::DecodedRaw>(decoded));
    const auto facts = editor_raw::color_facts(ph.decoded.meta);
    if (auto color = camcolor::CameraColor::from_meta(facts))
      ph.analysis.camera =
          std::make_shared<const raw::CameraProfile>(raw::CameraProfile{*color, {}});
    const auto as_shot = camcolor::as_shot(facts);
    ph.shot.camera = as_shot.camera;
    ph.shot.lens = as_shot.lens;
    ph.shot.iso = as_shot.iso_speed;
    ph.shot.shutter = as_shot.shutter;
    ph.shot.aperture = as_shot.aperture;
    ph.shot.focal = as_shot.focal_len;
    ph.shot.shot_temperature = as_shot.temperature;
    ph.shot.shot_tint = as_shot.tint;
    ph.shot.baseline_ev = as_shot.baseline_exposure;
    return ph;
  }();
  return p ? &*p : nullptr;
}

TEST(DevelopCr2, OnePassAndBandsAgree) {
  if (!std::filesystem::exists(CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  if (!gpu::context()) GTEST_SKIP() << "no GPU";
  const Photo* p = photo();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->analysis.camera);
  const std::uint64_t w = p->decoded.meta.width, h = p->decoded.meta.height;
  const ::develop::Develop d;
  // Limits of the test's own: one pass even where the device's memory is the host's.
  const DriverLimits one_pass{SINGLE_PASS_LIMIT, 16384};
  ASSERT_GT(one_pass.single_pass, w * h);
  auto one = render(p->input(), p->analysis, p->shot, d, 0, 1.0f, one_pass);
  ASSERT_TRUE(one.has_value()) << static_cast<int>(one.error());
  ASSERT_EQ(one->raster.width(), w);
  ASSERT_EQ(one->raster.height(), h);
  const DriverLimits banded_limits{2'000'000, std::nullopt};
  ASSERT_EQ(band_plan(w, h, 0, 16384, banded_limits.single_pass).kind, BandPlan::Kind::Bands);
  auto banded = render(p->input(), p->analysis, p->shot, d, 0, 1.0f, banded_limits);
  ASSERT_TRUE(banded.has_value());
  // The same bands run lean (in slices, capture sharpening's records dropped when it is done,
  // only the pairs carried from band to band) give the same bits, with capture sharpening and the
  // colour noise step at work, over the photo's top 1200 rows in bands of about a megapixel.
  {
    ::develop::Develop sharp;
    sharp.capture = 1.0f;
    RawAnalysis blurred = p->analysis;
    blurred.blur = capture::Blur{};
    const std::uint64_t top = 1200;
    const RawInput part{
        raw::RawImage::from_f32(std::span(p->decoded.pixels).first(w * top), w, top), 0};
    const DriverLimits kept_limits{1'000'000, std::nullopt};
    const DriverLimits lean_limits{1'000'000, std::nullopt, true};
    auto kept = render(part, blurred, p->shot, sharp, 0, 1.0f, kept_limits);
    auto lean = render(part, blurred, p->shot, sharp, 0, 1.0f, lean_limits);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(lean.has_value());
    for (std::uint64_t y = 0; y < top; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        ASSERT_EQ(lean->raster.get(x, y), kept->raster.get(x, y)) << x << "," << y;
  }
  // The tone curve's local model sums boxes by running sums, whose rounding depends on where a
  // band starts: a few pixels may differ by a unit or two of 65535, nothing more.
  std::uint64_t differ = 0;
  int worst = 0;
  double sum[3] = {0, 0, 0};
  for (std::uint64_t y = 0; y < h; y += 3)
    for (std::uint64_t x = 0; x < w; x += 3) {
      const auto a = one->raster.get(x, y);
      const auto b = banded->raster.get(x, y);
      differ += a != b;
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{a[c]} - int{b[c]}));
      for (int c = 0; c < 3; ++c) sum[c] += a[c];
    }
  EXPECT_LE(worst, 2) << differ << " samples differ";
  EXPECT_LE(differ, w * h / 9 / 1000);
  // A developed photograph: lit, not clipped wholesale.
  const double n = static_cast<double>(((w + 2) / 3) * ((h + 2) / 3));
  for (double s : sum) {
    EXPECT_GT(s / n, 0.01 * 65535);
    EXPECT_LT(s / n, 0.9 * 65535);
  }
}

// [SECTION] the two engines

// The whole chain on the native engine against the device's kernels, at default settings and
// with the detail steps at work (capture sharpening, noise reduction, sharpening, texture and
// clarity): the largest and the mean difference of the 16-bit samples.
TEST(DevelopCr2, NativeEngineMatchesTheDevicesKernels) {
  if (!std::filesystem::exists(CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  auto ctx = gpu::context();
  if (!ctx) GTEST_SKIP() << "no GPU";
  if (!(*ctx)->host_memory) GTEST_SKIP() << "the native engine needs a CPU device";
  const Photo* p = photo();
  ASSERT_NE(p, nullptr);
  // The photo's top 1200 rows: still developed in bands where the device's memory is the host's.
  const std::uint64_t w = p->decoded.meta.width, h = 1200;
  const RawInput part{raw::RawImage::from_f32(std::span(p->decoded.pixels).first(w * h), w, h), 0};
  ::develop::Develop detailed;
  detailed.capture = 1.0f;
  detailed.noise_luma = 0.3f;
  detailed.noise_color = 0.4f;
  detailed.sharpen = 1.2f;
  detailed.texture = 20.0f;
  detailed.clarity = 15.0f;
  struct Row {
    const char* name;
    ::develop::Develop develop;
    int worst;    // of 65535
    double mean;  // of 65535
  };
  // A record from outside, out of range and not finite where it can be: both engines clamp it
  // the same way.
  ::develop::Develop bad = detailed;
  bad.exposure = std::numeric_limits<float>::quiet_NaN();
  bad.contrast = 900.0f;
  bad.texture = -std::numeric_limits<float>::infinity();
  bad.sharpen = 40.0f;
  bad.noise_color = std::numeric_limits<float>::quiet_NaN();
  bad.whites = 1e30f;
  // The twins are the kernels' arithmetic in the same order, but the device's transcendental
  // functions differ from the C library's in their last bits, and the local steps (the tone
  // curve's guided filter, the noise's weights) can carry such a bit a long way in a few of
  // millions of samples: a few hundredths of a percent at most, and nearly all samples equal.
  const Row rows[] = {{"default", ::develop::Develop{}, 48, 0.01},
                      {"detailed", detailed, 48, 0.01},
                      {"out of range", bad, 48, 0.01}};
  const bool was = (*ctx)->native;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    (*ctx)->native = false;
    auto device = render(part, p->analysis, p->shot, r.develop, 0, 1.0f);
    (*ctx)->native = true;
    auto native = render(part, p->analysis, p->shot, r.develop, 0, 1.0f);
    (*ctx)->native = was;
    ASSERT_TRUE(device.has_value());
    ASSERT_TRUE(native.has_value());
    int worst = 0;
    double sum = 0;
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const auto a = device->raster.get(x, y), b = native->raster.get(x, y);
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(int{a[c]} - int{b[c]});
          worst = std::max(worst, d);
          sum += d;
        }
      }
    const double mean = sum / static_cast<double>(w * h * 3);
    std::printf("%s develop: native against device, largest difference %d, mean %.4f of 65535\n",
                r.name, worst, mean);
    EXPECT_LE(worst, r.worst);
    EXPECT_LE(mean, r.mean);
  }
}

// [SECTION] against an independent developer

struct Image {
  std::uint64_t w = 0, h = 0;
  std::vector<std::array<float, 3>> px;
};

// dcraw_emu's linear 16-bit sRGB with the camera's white balance, as linear ProPhoto.
std::optional<Image> dcraw_emu_prophoto() {
  FILE* f = popen("dcraw_emu -w -o 1 -4 -Z - /usr/share/doc/rawtran/IMG_5952.CR2 2>/dev/null", "r");
  if (!f) return std::nullopt;
  std::vector<unsigned char> bytes;
  unsigned char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    bytes.insert(bytes.end(), buf, buf + n);
  pclose(f);
  unsigned w = 0, h = 0, max = 0;
  int header = 0;
  if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %u %u %u%n", &w, &h, &max,
                  &header) != 3 ||
      max != 65535)
    return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(header) + 1;
  if (bytes.size() < at + std::size_t{w} * h * 6) return std::nullopt;
  const auto m = color::space_matrix(color::WorkingSpace::Srgb, color::WorkingSpace::ProPhoto);
  Image img{w, h, std::vector<std::array<float, 3>>(std::size_t{w} * h)};
  for (std::size_t i = 0; i < img.px.size(); ++i) {
    color::Rgb c;
    for (int k = 0; k < 3; ++k) {
      const std::size_t b = at + i * 6 + k * 2;
      c[k] = static_cast<float>((bytes[b] << 8) | bytes[b + 1]) / 65535.0f;
    }
    img.px[i] = m.apply(c);
  }
  return img;
}

// The light stage alone on the whole photo at default settings: linear ProPhoto.
std::optional<Image> light_of(const Photo& p) {
  auto ctx = gpu::context();
  if (!ctx) return std::nullopt;
  const std::uint64_t w = p.decoded.meta.width, h = p.decoded.meta.height;
  gpu::BatchTextures textures;
  textures.context = *ctx;
  textures.frame_width = textures.whole_width = w;
  textures.frame_height = textures.whole_height = h;
  auto src = gpu::new_texture(*(*ctx)->device, w, h, gpu::Format::Rgba32Float);
  gpu::upload_rgba(**ctx, src, p.decoded.pixels);
  gpu::Batch batch(*ctx);
  auto out = light(batch, textures, false, 0, src, p.shot, ::develop::Develop{}, p.analysis, false,
                   nullptr, nullptr);
  batch.submit();
  auto rgb = gpu::read_back(**ctx, out.image, 0, h, 0, w);
  if (!rgb) return std::nullopt;
  return Image{w, h, std::move(*rgb)};
}

// Means of the channels, clipped to 0..1 as both 16-bit outputs are, over a share of the frame.
std::array<double, 3> mean(const Image& img, double x0, double y0, double x1, double y1) {
  std::array<double, 3> s{};
  std::size_t n = 0;
  for (auto y = std::uint64_t(y0 * img.h); y < std::uint64_t(y1 * img.h); y += 2)
    for (auto x = std::uint64_t(x0 * img.w); x < std::uint64_t(x1 * img.w); x += 2, ++n)
      for (int c = 0; c < 3; ++c) s[c] += std::clamp(img.px[y * img.w + x][c], 0.0f, 1.0f);
  for (auto& v : s) v /= static_cast<double>(std::max<std::size_t>(n, 1));
  return s;
}

// A quarter-size picture for a person to look at (gamma 2.2 over linear ProPhoto), as PNG when
// ImageMagick is there.
void keep_picture(const Image& img, const std::string& name) {
  const auto dir = std::filesystem::current_path() / "develop_pictures";
  std::filesystem::create_directories(dir);
  const auto ppm = dir / (name + ".ppm");
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (!f) return;
  const std::uint64_t w = img.w / 4, h = img.h / 4;
  std::fprintf(f, "P6\n%llu %llu\n255\n", static_cast<unsigned long long>(w),
               static_cast<unsigned long long>(h));
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const float v = std::clamp(img.px[(y * 4) * img.w + x * 4][c], 0.0f, 1.0f);
        std::fputc(static_cast<int>(std::pow(v, 1.0f / 2.2f) * 255.0f + 0.5f), f);
      }
  std::fclose(f);
  const auto png = dir / (name + ".png");
  if (std::system(("convert " + ppm.string() + " " + png.string() + " 2>/dev/null").c_str()) == 0)
    std::filesystem::remove(ppm);
}

// The light stage's scene light next to dcraw_emu's on the same file: the camera's colour and
// white balance must agree region by region within 3 % (the demosaicing and the handling of
// clipped light differ).
TEST(DevelopCr2, LightAgreesWithDcrawEmu) {
  if (!std::filesystem::exists(CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  if (!std::filesystem::exists("/usr/bin/dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  if (!gpu::context()) GTEST_SKIP() << "no GPU";
  const Photo* p = photo();
  ASSERT_NE(p, nullptr);
  const auto ours = light_of(*p);
  const auto theirs = dcraw_emu_prophoto();
  ASSERT_TRUE(ours.has_value());
  ASSERT_TRUE(theirs.has_value());
  ASSERT_EQ(ours->w, theirs->w);
  ASSERT_EQ(ours->h, theirs->h);
  keep_picture(*ours, "IMG_5952-light");
  keep_picture(*theirs, "IMG_5952-dcraw_emu");
  const std::array<std::array<double, 4>, 5> regions = {{{0, 0, 1, 1},
                                                         {0.1, 0.1, 0.4, 0.4},
                                                         {0.6, 0.1, 0.9, 0.4},
                                                         {0.35, 0.35, 0.65, 0.65},
                                                         {0.1, 0.6, 0.9, 0.9}}};
  for (const auto& r : regions) {
    const auto a = mean(*ours, r[0], r[1], r[2], r[3]);
    const auto b = mean(*theirs, r[0], r[1], r[2], r[3]);
    for (int c = 0; c < 3; ++c) {
      std::printf("region (%.2f %.2f %.2f %.2f) channel %d: ours %.4f dcraw_emu %.4f\n", r[0], r[1],
                  r[2], r[3], c, a[c], b[c]);
      EXPECT_NEAR(a[c], b[c], 0.03 * b[c] + 0.001)
          << "region " << r[0] << "," << r[1] << " channel " << c;
    }
  }
}

// The finished develop (every stage at default settings) next to dcraw_emu. The default tone
// curve and finish lift and shape the tones, so levels are not compared; what must hold is that
// the photograph keeps its colour balance and its light: region by region the red/green and
// blue/green ratios agree within 10 %, and the regions keep their order of brightness.
TEST(DevelopCr2, FinishedRenderKeepsTheColourOfDcrawEmu) {
  if (!std::filesystem::exists(CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  if (!std::filesystem::exists("/usr/bin/dcraw_emu")) GTEST_SKIP() << "libraw-bin is not installed";
  if (!gpu::context()) GTEST_SKIP() << "no GPU";
  const Photo* p = photo();
  ASSERT_NE(p, nullptr);
  auto out = render(p->input(), p->analysis, p->shot, ::develop::Develop{}, 0, 1.0f);
  ASSERT_TRUE(out.has_value()) << static_cast<int>(out.error());
  const auto theirs = dcraw_emu_prophoto();
  ASSERT_TRUE(theirs.has_value());
  Image ours{out->raster.width(), out->raster.height(), {}};
  ASSERT_EQ(ours.w, theirs->w);
  ASSERT_EQ(ours.h, theirs->h);
  // The layer is sRGB-encoded; both sides are compared as linear ProPhoto.
  const auto to_pro = color::space_matrix(color::WorkingSpace::Srgb, color::WorkingSpace::ProPhoto);
  ours.px.resize(ours.w * ours.h);
  for (std::uint64_t y = 0; y < ours.h; ++y)
    for (std::uint64_t x = 0; x < ours.w; ++x) {
      const auto v = out->raster.get(x, y);
      color::Rgb c{v[0] / 65535.0f, v[1] / 65535.0f, v[2] / 65535.0f};
      ours.px[y * ours.w + x] = to_pro.apply(color::to_linear_rgb(c, color::WorkingSpace::Srgb));
    }
  keep_picture(ours, "IMG_5952-finished");
  const std::array<std::array<double, 4>, 5> regions = {{{0, 0, 1, 1},
                                                         {0.1, 0.1, 0.4, 0.4},
                                                         {0.6, 0.1, 0.9, 0.4},
                                                         {0.35, 0.35, 0.65, 0.65},
                                                         {0.1, 0.6, 0.9, 0.9}}};
  std::vector<std::pair<double, double>> light;  // (ours, theirs) green means
  for (const auto& r : regions) {
    const auto a = mean(ours, r[0], r[1], r[2], r[3]);
    const auto b = mean(*theirs, r[0], r[1], r[2], r[3]);
    std::printf("region (%.2f %.2f %.2f %.2f): ours %.4f %.4f %.4f dcraw_emu %.4f %.4f %.4f\n",
                r[0], r[1], r[2], r[3], a[0], a[1], a[2], b[0], b[1], b[2]);
    for (int c : {0, 2}) {
      const double ra = a[c] / std::max(a[1], 1e-6), rb = b[c] / std::max(b[1], 1e-6);
      EXPECT_NEAR(ra, rb, 0.10 * rb) << "region " << r[0] << "," << r[1] << " channel " << c;
    }
    light.emplace_back(a[1], b[1]);
  }
  for (std::size_t i = 0; i < light.size(); ++i)
    for (std::size_t j = 0; j < light.size(); ++j) {
      if (light[i].second > 1.15 * light[j].second) {
        EXPECT_GT(light[i].first, light[j].first) << "regions " << i << " and " << j;
      }
    }
}

}  // namespace
