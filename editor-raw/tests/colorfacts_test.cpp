/*
 * Checks the step from the decoder's metadata to the colour facts that the camera colour code
 * works from. One test fills the metadata by hand and looks for single values in the result; the
 * other takes a real camera file through decoding, colour facts, as-shot white and develop
 * transform, each stage feeding the next. The second needs the sample file and is skipped without
 * it.
 */
#include "colorfacts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "camcolor/mod.hpp"
#include "camcolor/transform.hpp"

namespace {

const char* const COLORFACTS_CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

// A file that cannot be opened gives an empty vector, not an error, so the caller checks that it
// exists first.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The matrix values differ from each other so that a transposed copy would show: row 0, column 1
// holds 2 and must land in m[1], row 1, column 0 holds 4 and must land in m[3]. The 0.25 in row 1,
// column 2 belongs in m[5], not m[7].
TEST(ColorFacts, CarriesTheDngProfileRowByRow) {
  editor_raw::RawMeta meta;
  meta.make = "Canon";
  meta.model = "EOS 30D";
  editor_raw::DngProfile p;
  p.color_matrix[1] = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  p.illuminant = {17, 21};
  p.analog_balance = {1.0f, 0.5f, 2.0f};
  meta.profile = p;
  meta.rgb_cam = {{{0.5f, 0, 0}, {0, 1, 0.25f}, {0, 0, 1}}};
  meta.post_mul = {2.0f, 1.0f, 1.5f};
  meta.raw_color = true;

  const camcolor::MetaFacts f = editor_raw::color_facts(meta);
  ASSERT_TRUE(f.profile.has_value());
  EXPECT_EQ(f.profile->color_matrix[1].m[1], 2.0f);
  EXPECT_EQ(f.profile->color_matrix[1].m[3], 4.0f);
  EXPECT_EQ(f.profile->illuminant[1], 21);
  EXPECT_EQ(f.profile->analog_balance[2], 2.0f);
  EXPECT_EQ(f.rgb_cam.m[5], 0.25f);
  EXPECT_EQ(f.post_mul[2], 1.5f);
  EXPECT_TRUE(f.raw_color);
  EXPECT_EQ(f.model, "EOS 30D");
}

// The camera file through the decoder: its colour and as-shot white must be usable, and the
// develop transform must map the as-shot white to grey.
TEST(ColorFacts, CanonRawGivesItsAsShotWhite) {
  if (!std::filesystem::exists(COLORFACTS_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  const auto bytes = read_file(COLORFACTS_CR2_PATH);
  RawInfo info{};
  std::uint8_t* data = nullptr;
  void* owner = nullptr;
  const std::int32_t code =
      pa_raw_decode(bytes.data(), bytes.size(), 1, 0, nullptr, &info, &data, &owner, nullptr);
  auto decoded = editor_raw::from_libraw_image(code, info, data, owner);
  ASSERT_TRUE(std::holds_alternative<editor_raw::DecodedRaw>(decoded));
  // A reference into decoded, which therefore has to outlive it. The check above keeps std::get
  // from throwing when decoding failed.
  const auto& meta = std::get<editor_raw::DecodedRaw>(decoded).meta;
  const camcolor::MetaFacts f = editor_raw::color_facts(meta);

  // The printed values are not compared with anything; nine significant digits are enough to
  // recover each float exactly.
  std::printf("make=%s model=%s raw_color=%d\n", f.make.c_str(), f.model.c_str(), f.raw_color);
  std::printf("cam_mul=%.9g %.9g %.9g\n", f.cam_mul[0], f.cam_mul[1], f.cam_mul[2]);
  std::printf("pre_mul=%.9g %.9g %.9g\n", f.pre_mul[0], f.pre_mul[1], f.pre_mul[2]);
  std::printf("post_mul=%.9g %.9g %.9g\n", f.post_mul[0], f.post_mul[1], f.post_mul[2]);
  std::printf("rgb_cam=");
  for (float v : f.rgb_cam.m) std::printf("%.9g ", v);
  std::printf("\niso=%.9g shutter=%.9g aperture=%.9g focal=%.9g lens=%s\n", f.iso_speed, f.shutter,
              f.aperture, f.focal_len, f.lens.c_str());

  const camcolor::AsShot s = camcolor::as_shot(f);
  std::printf("as shot: %s %.9g K tint %.9g\n", s.camera.c_str(), s.temperature, s.tint);
  EXPECT_EQ(s.camera, "Canon EOS 30D");
  // Broad plausibility bounds rather than the file's exact white, so small changes in the estimate
  // do not fail the test.
  EXPECT_GT(s.temperature, 2000.0f);
  EXPECT_LT(s.temperature, 10000.0f);
  EXPECT_LT(std::abs(s.tint), 150.0f);

  const auto color = camcolor::CameraColor::from_meta(f);
  // Stops the test here when there is no usable colour, because the next line dereferences it.
  ASSERT_TRUE(color.has_value());
  const camcolor::Transform t = camcolor::develop_transform(*color, camcolor::WhiteChoice::shot());
  // Decoded samples are camera RGB times the as-shot multipliers, so the as-shot white decodes
  // as equal channels.
  const color::Rgb white = t.apply({1.0f, 1.0f, 1.0f});
  // Green is the reference for both comparisons, so red and blue may differ from each other by up
  // to 4e-3.
  EXPECT_NEAR(white[0], white[1], 2e-3f);
  EXPECT_NEAR(white[2], white[1], 2e-3f);
}
