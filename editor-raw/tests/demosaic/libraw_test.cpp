// The program's demosaic through the LibRaw layer, against LibRaw's own interpolation of the
// same files: synthetic CFA DNGs at odd sizes and, when installed, a real camera file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cfa_dng.hpp"
#include "demosaic/mod.hpp"
#include "job.hpp"
#include "pa_raw.hpp"
#include "pa_threads.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const CR2 = "/usr/share/doc/rawtran/IMG_5952.CR2";

struct Decoded {
  std::int32_t code = -1;
  int width = 0, height = 0;
  std::vector<std::uint16_t> pixels;
  RawInfo info{};
};

Decoded decode(const Bytes& file, const DemosaicHooks* hooks, std::int32_t quality = 3) {
  Decoded d;
  std::uint8_t* data = nullptr;
  void* owner = nullptr;
  d.code =
      pa_raw_decode(file.data(), file.size(), 0, quality, hooks, &d.info, &data, &owner, nullptr);
  if (d.code != 0) return d;
  std::int32_t kind, colors, bits;
  const std::uint8_t* bytes;
  std::uint32_t size;
  pa_raw_image_info(owner, &kind, &d.width, &d.height, &colors, &bits, &bytes, &size);
  d.pixels.resize(size / 2);
  std::memcpy(d.pixels.data(), bytes, size);
  pa_raw_free_image(owner);
  return d;
}

// The same decode with the layer's threads and the project's pool both held to `threads`.
Decoded decode_on(unsigned threads, const Bytes& file, const DemosaicHooks* hooks) {
  pa::override_hardware_threads(threads);
  auto done = job::run_on(job::make_job(), threads, [&] { return decode(file, hooks); });
  pa::override_hardware_threads(0);
  return std::move(done.value);
}

// How far two bitmaps of one file lie apart, in parts of the full scale.
struct Difference {
  double mean = 0;      // mean absolute difference over all samples
  double beyond_5 = 0;  // share of samples more than 5 % of full scale apart
};

Difference difference(const Decoded& a, const Decoded& b) {
  Difference d;
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return {1, 1};
  double sum = 0;
  std::size_t far = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    const double diff = std::abs(double(a.pixels[i]) - double(b.pixels[i])) / 65535.0;
    sum += diff;
    if (diff > 0.05) ++far;
  }
  d.mean = sum / static_cast<double>(a.pixels.size());
  d.beyond_5 = static_cast<double>(far) / static_cast<double>(a.pixels.size());
  return d;
}

Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Two interpolations of one scene differ mostly at its hard edges and in its noise. Where the
// program's own passes reach, it stays on average within 0.5 % of full scale of LibRaw's, with at
// most 1 % of the samples more than 5 % apart (measured: 0.04 % on the camera file, 0.09 % on
// the synthetic Bayer scenes, 0.14 % on the large X-Trans one). X-Trans images a few dozen pixels
// high are mostly the twelve-pixel border fill, a plain window mean, against LibRaw's VNG: there
// 3 % on average and 15 % of the samples (measured 1.3 % and 7 % at 22 x 22).
struct Tolerance {
  double mean, far_share;
};
constexpr Tolerance CLOSE{0.005, 0.01};
constexpr Tolerance MOSTLY_BORDER{0.03, 0.15};

TEST(DemosaicThroughLibRaw, SyntheticMosaicsStayCloseToLibRaw) {
  struct Case {
    int w, h;
    bool xtrans;
    Tolerance tolerance;
  };
  // LibRaw refuses sides under 22 pixels; below 512 its X-Trans pass is VNG (quality 1).
  const Case cases[] = {{22, 22, false, CLOSE},         {513, 29, false, CLOSE},
                        {101, 67, false, CLOSE},        {22, 22, true, MOSTLY_BORDER},
                        {513, 29, true, MOSTLY_BORDER}, {600, 520, true, CLOSE}};
  for (const auto& c : cases) {
    cfa_dng::Options o;
    o.width = c.w;
    o.height = c.h;
    o.xtrans = c.xtrans;
    const Bytes file = cfa_dng::make(o);
    const bool small_xtrans = c.xtrans && (c.w < 512 || c.h < 512);
    const Decoded libraw = decode(file, nullptr, small_xtrans ? 1 : 3);
    const Decoded own = decode(file, &demosaic::FULL_HOOKS);
    ASSERT_EQ(libraw.code, 0) << c.w << "x" << c.h;
    ASSERT_EQ(own.code, 0) << c.w << "x" << c.h;
    const Difference d = difference(own, libraw);
    EXPECT_LT(d.mean, c.tolerance.mean) << c.w << "x" << c.h << (c.xtrans ? " X-Trans" : " Bayer");
    EXPECT_LT(d.beyond_5, c.tolerance.far_share) << c.w << "x" << c.h;
    // The large X-Trans image takes the threaded path: LibRaw's pass blended with the job.
    if (!small_xtrans && c.xtrans) {
      EXPECT_GT(own.info.libraw_bands_ms, 0.0f);
      EXPECT_GT(own.info.hook_demosaic_ms, 0.0f);
    }
  }
}

TEST(DemosaicThroughLibRaw, OneAndEightThreadsGiveTheSameBits) {
  struct Case {
    int w, h;
    bool xtrans;
    const DemosaicHooks* hooks;
  };
  const Case cases[] = {{513, 29, false, &demosaic::ONE_SHOT_HOOKS},
                        {513, 29, true, &demosaic::ONE_SHOT_HOOKS},
                        {600, 520, true, &demosaic::FULL_HOOKS}};
  for (const auto& c : cases) {
    cfa_dng::Options o;
    o.width = c.w;
    o.height = c.h;
    o.xtrans = c.xtrans;
    const Bytes file = cfa_dng::make(o);
    const Decoded one = decode_on(1, file, c.hooks);
    const Decoded eight = decode_on(8, file, c.hooks);
    ASSERT_EQ(one.code, 0);
    EXPECT_TRUE(one.pixels == eight.pixels) << c.w << "x" << c.h;
  }
}

TEST(DemosaicThroughLibRaw, CameraFileStaysCloseToLibRawOnAnyThreadCount) {
  if (!std::filesystem::exists(CR2))
    GTEST_SKIP() << CR2 << " is missing (Debian package rawtran-doc; scripts/setup.sh installs it)";
  const Bytes file = read_file(CR2);
  const Decoded libraw = decode(file, nullptr);
  const Decoded eight = decode_on(8, file, &demosaic::FULL_HOOKS);
  ASSERT_EQ(libraw.code, 0);
  ASSERT_EQ(eight.code, 0);
  const Difference d = difference(eight, libraw);
  EXPECT_LT(d.mean, CLOSE.mean);
  EXPECT_LT(d.beyond_5, CLOSE.far_share);
  RecordProperty("mean_difference", std::to_string(d.mean));
  const Decoded one = decode_on(1, file, &demosaic::FULL_HOOKS);
  EXPECT_TRUE(one.pixels == eight.pixels);
}

}  // namespace
