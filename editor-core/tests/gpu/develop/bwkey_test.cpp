// The reduced settings of the black-and-white model and its cache key.
#include "gpu/develop/bwkey.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "develop/text.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/framemap.hpp"
#include "hash.hpp"

namespace {

using gpu::develop::BwModelKey;

// Makes a mask with one default part and sets only the listed controls; the others keep their
// defaults.
rawmask::Mask mask_with(std::initializer_list<std::pair<std::size_t, float>> controls) {
  rawmask::Mask m;
  m.parts.emplace_back();
  for (const auto& [i, v] : controls) m.local[i] = v;
  return m;
}

// Hashes the settings as they stand after the reduction. The other fields are fixed, so two keys
// can differ only through the develop text.
std::uint64_t key_of(const develop::Develop& d) {
  BwModelKey k;
  k.content = 42;
  k.width = 4000;
  k.height = 3000;
  k.develop_text = develop_text::write(gpu::develop::bw_model_settings(d));
  k.shot_text = "camera=x";
  return BwModelKey::hash(k);
}

TEST(BwModelSettings, LaterControlsLeaveTheKey) {
  const develop::Develop base;
  const std::uint64_t k0 = key_of(base);
  using Edit = void (*)(develop::Develop&);
  // Moving one of these must give the same key, so that a cached model is found again instead of
  // being made anew.
  const Edit neutral[] = {
      [](develop::Develop& d) { d.contrast = 30; },
      [](develop::Develop& d) { d.shadows = 1; },
      [](develop::Develop& d) { d.whites = -20; },
      [](develop::Develop& d) { d.blacks = 5; },
      [](develop::Develop& d) { d.texture = 40; },
      [](develop::Develop& d) { d.clarity = 9; },
      [](develop::Develop& d) { d.sharpen = 2; },
      [](develop::Develop& d) { d.noise_luma = 1; },
      [](develop::Develop& d) { d.capture = 1; },
      [](develop::Develop& d) { d.vibrance = 7; },
      [](develop::Develop& d) { d.saturation = -7; },
      [](develop::Develop& d) { d.hsl[3][1] = 50; },
      [](develop::Develop& d) { d.defringe.purple.amount = 60; },
      [](develop::Develop& d) { d.sharpen_radius = 2; },
  };
  for (std::size_t i = 0; i < std::size(neutral); ++i) {
    // Each edit starts from fresh settings, so a failure belongs to the edit with the printed
    // index alone.
    develop::Develop d;
    neutral[i](d);
    EXPECT_EQ(key_of(d), k0) << i;
  }
  // These must stay in the key: if one were dropped, a changed setting would find the model made
  // for the old one.
  const Edit kept[] = {
      [](develop::Develop& d) { d.exposure = 0.5f; },
      [](develop::Develop& d) { d.highlights = 1; },
      [](develop::Develop& d) { d.temperature = 5000; },
      [](develop::Develop& d) { d.dehaze = 10; },
      [](develop::Develop& d) { d.lens_profile = true; },
  };
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    develop::Develop d;
    kept[i](d);
    EXPECT_NE(key_of(d), k0) << i;
  }
}

TEST(BwModelSettings, MasksKeepOnlyTheLightControls) {
  develop::Develop d;
  // Neither control of this mask survives the reduction, so the whole mask goes. The next one
  // stays for its exposure, with its shadows set back to 0.
  d.masks.edit().push_back(mask_with({{gpu::develop::CONTRAST, 20}, {gpu::develop::SHADOWS, 1}}));
  d.masks.edit().push_back(mask_with({{gpu::develop::EXPOSURE, 1}, {gpu::develop::SHADOWS, 1}}));
  const auto r = gpu::develop::bw_model_settings(d);
  // Stops the test on a wrong count, since the lines below index the first mask.
  ASSERT_EQ(r.masks.size(), 1u);
  EXPECT_EQ(r.masks.list()[0].local[gpu::develop::EXPOSURE], 1.0f);
  EXPECT_EQ(r.masks.list()[0].local[gpu::develop::SHADOWS], 0.0f);
}

// Rebuilds the hashed bytes by hand, so a change of field order, width or terminator shows up
// here. The fields come to 24 + 4 + 5 + 4 + 10 + 1 = 48 bytes.
TEST(BwModelKey, BytesInFieldOrder) {
  BwModelKey k{7, 2, 3, "dev", "shot", 1.5f, "[1, 1, 1]", true};
  std::vector<std::byte> b;
  const auto u64 = [&](std::uint64_t v) {
    // Lowest byte first, whatever the machine's own order: 7 becomes 07 followed by seven zero
    // bytes.
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::byte>(v >> (8 * i)));
  };
  const auto text = [&](std::string_view s) {
    for (char c : s) b.push_back(static_cast<std::byte>(c));
    // The end mark keeps neighbouring texts apart: without it "ab", "c" and "a", "bc" would give
    // the same bytes. 0xFF does not occur in UTF-8.
    b.push_back(std::byte{0xFF});
  };
  u64(7);
  u64(2);
  u64(3);
  text("dev");
  text("shot");
  // The float goes in by its bit pattern, not as text: 1.5 is 0x3FC00000, so the bytes are 00 00
  // C0 3F.
  const auto bits = std::bit_cast<std::uint32_t>(1.5f);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::byte>(bits >> (8 * i)));
  text("[1, 1, 1]");
  b.push_back(std::byte{1});
  EXPECT_EQ(BwModelKey::hash(k), hash::siphash13(b));
  // Different white levels or a haze model make a different key.
  BwModelKey other = k;
  other.white_levels = "[1, 1.5, 1]";
  EXPECT_NE(BwModelKey::hash(other), BwModelKey::hash(k));
  // Starts again from k, so that haze is the only difference.
  other = k;
  other.haze = false;
  EXPECT_NE(BwModelKey::hash(other), BwModelKey::hash(k));
}

TEST(BwModelKey, HeadroomAndLevels) {
  gpu::develop::RawAnalysis a;
  a.white = {2.5f, 1.25f, 3.0f};
  EXPECT_EQ(gpu::develop::headroom_of(a), 1.0f);  // no camera colour
  // Numbers are written in short form, 3.0 as "3"; the text is part of the key, so another format
  // would change the keys.
  EXPECT_EQ(gpu::develop::white_levels_text(a), "[2.5, 1.25, 3]");
}

TEST(ModelSizes, FrameAndModel) {
  using gpu::develop::Size;
  struct Case {
    std::uint64_t w, h;
    Size frame, model;
  };
  // The frame comes from halving: 6000 goes to 3000 and then 1500, while 4000 stops at 2000, and
  // 2049 rounds up to 1025. The model then brings the long side down to 1024 and rounds the other:
  // 1000 * 1024 / 1500 = 682.7 gives 683. Smaller images are not enlarged.
  for (const Case c :
       {Case{6000, 4000, {1500, 1000}, {1024, 683}}, Case{3000, 2000, {1500, 1000}, {1024, 683}},
        Case{4000, 3000, {2000, 1500}, {1024, 768}}, Case{2049, 1000, {1025, 500}, {1024, 500}},
        Case{1024, 700, {1024, 700}, {1024, 700}}, Case{1000, 800, {1000, 800}, {1000, 800}},
        Case{1, 1, {1, 1}, {1, 1}}}) {
    const auto frame = gpu::develop::reduced_size(c.w, c.h);
    EXPECT_EQ((Size{frame.width, frame.height}), c.frame) << c.w;
    // Takes the full size, not the reduced frame's, and must arrive at the model size by itself.
    EXPECT_EQ(gpu::develop::model_size(c.w, c.h), c.model) << c.w;
  }
}

}  // namespace
