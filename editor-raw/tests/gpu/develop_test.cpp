// A real camera raw through the GPU develop: the Canon CR2 decoded here, developed at default
// settings into a 16-bit layer in one pass and in bands, which must agree pixel for pixel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "camcolor/mod.hpp"
#include "colorfacts.hpp"
#include "gpu/develop/driver.hpp"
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
  auto one = render(p->input(), p->analysis, p->shot, d, 0, 1.0f);
  ASSERT_TRUE(one.has_value()) << static_cast<int>(one.error());
  ASSERT_EQ(one->raster.width(), w);
  ASSERT_EQ(one->raster.height(), h);
  const DriverLimits banded_limits{2'000'000, std::nullopt};
  ASSERT_EQ(band_plan(w, h, 0, 16384, banded_limits.single_pass).kind, BandPlan::Kind::Bands);
  auto banded = render(p->input(), p->analysis, p->shot, d, 0, 1.0f, banded_limits);
  ASSERT_TRUE(banded.has_value());
  std::uint64_t differ = 0;
  double sum[3] = {0, 0, 0};
  for (std::uint64_t y = 0; y < h; y += 3)
    for (std::uint64_t x = 0; x < w; x += 3) {
      const auto a = one->raster.get(x, y);
      differ += a != banded->raster.get(x, y);
      for (int c = 0; c < 3; ++c) sum[c] += a[c];
    }
  EXPECT_EQ(differ, 0u);
  // A developed photograph: lit, not clipped wholesale.
  const double n = static_cast<double>(((w + 2) / 3) * ((h + 2) / 3));
  for (double s : sum) {
    EXPECT_GT(s / n, 0.01 * 65535);
    EXPECT_LT(s / n, 0.9 * 65535);
  }
}

}  // namespace
