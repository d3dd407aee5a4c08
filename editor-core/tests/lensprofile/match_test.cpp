// Lens matching: the token pipeline, camera bodies, lenses by name and by mount, the answer cache
// and the chosen lens, on small inline databases and on the embedded one.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lensprofile/mod.hpp"

namespace {

using namespace lensprofile;

TEST(Tokens, Pipeline) {
  const struct {
    const char* text;
    Tokens expected;
  } cases[] = {
      {"EF24-70mm f/2.8L II USM", {"ef24-70mm", "f2.8l", "ii", "usm"}},
      {"EF 24-70mm f/2.8L II USM", {"ef", "24-70mm", "f2.8l", "ii", "usm"}},
      {"18.0-55.0 mm f/3.5-5.6", {"18-55mm", "f3.5-5.6"}},
      {"50.0 mm", {"50mm"}},
      {"mm 50", {"mm", "50"}},  // a lone mm joins only a number before it
      {"Lens mm", {"lens", "mm"}},
      {"Nikon (AF-S), [DX]\u00a0Zoom", {"nikon", "af-s", "dx", "zoom"}},
      {"  ", {}},
      {"1.0", {"1"}},
      {".0", {""}},  // the whole piece ".0" goes
  };
  for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

constexpr const char* DB_TEXT =
    "C|Canon|Canon EOS 5D Mark IV|EOS 5D Mark IV|Canon EF|1\n"
    "C|Canon|Canon PowerShot G5 X|PowerShot G5 X (3:2)|canonG5X|2.73\n"
    "C|Fujifilm|X-T4||Fujifilm X|1.534\n"
    "C|Nikon|Nikon D850||Nikon F AF|1\n"
    "C|Canon|Canon EOS 30D|EOS 30D|Canon EF-S|1.5\n"
    "C|Sony|DSC-R1||sonyR1|1.68\n"
    "L|Canon|Canon EF 24-70mm f/2.8L II USM|Canon EF|1|1.5|rectilinear\n"
    "D|24|poly3|-0.02\n"
    "L|Canon|PowerShot G5 X & compatibles|canonG5X|2.73|1.5|rectilinear\n"
    "D|9|poly3|0.01\n"
    "L|Canon|PowerShot G5 X & compatibles|canonG5X|2.5|1.5|rectilinear\n"
    "D|9|poly3|0.02\n"
    "L|Sony|Sony DSC-R1|sonyR1|1.68|1.5|rectilinear\n"
    "D|20|poly3|0.01\n"
    "L|Sony|Sony DSC-R1 other|sonyR1|1.68|1.5|rectilinear\n"
    "D|20|poly3|0.01\n"
    "L|Tamron|Tamron 17-50mm f/2.8 XR Di II|Sony Alpha|1.6|1.5|rectilinear\n"
    "D|17|poly3|0.01\n"
    "L|Tamron|Tamron 17-50mm f/2.8 XR Di II|Sony Alpha|1|1.5|rectilinear\n"
    "D|17|poly3|0.01\n"
    "L|Tamron|Tamron 17-50mm f/2.8 XR Di II|Sony Alpha|1.5|1.5|rectilinear\n"
    "D|17|poly3|0.01\n"
    "L|Tamron|Tamron 17-50mm f/2.8 XR Di II|Sony Alpha|1.51|1.5|rectilinear\n"
    "D|17|poly3|0.01\n";

class Matching : public ::testing::Test {
 protected:
  LensDatabase db = parse(DB_TEXT);
  Matcher m{db};
  const LensEntry* lens(std::string_view cam, std::string_view text, std::uint64_t id = 0) {
    auto f = m.find(cam, text, id);
    return f ? f->lens : nullptr;
  }
};

TEST_F(Matching, Cameras) {
  const struct {
    const char* text;
    int camera;  // -1: none
  } cases[] = {
      {"Canon EOS 5D Mark IV", 0},
      {"Canon PowerShot G5 X (3:2)", 1},  // maker word and variant
      {"Fujifilm X-T4", -1},              // neither x-t4 nor fujifilm equals fujifilm x-t4
      {"Nikon D850", 3},
      {"canon eos 30d", 4},
      {"", -1},
      {"Sony", 5},  // the maker word with an empty variant
  };
  for (const auto& c : cases) {
    const CameraEntry* cam = m.camera(c.text);
    EXPECT_EQ(cam ? cam - db.cameras.data() : -1, c.camera) << c.text;
  }
}

TEST_F(Matching, ByName) {
  const LensEntry* ef = &db.lenses[0];
  // The model's tokens lack ef24-70mm, which this entry requires.
  EXPECT_EQ(lens("Canon EOS 5D Mark IV", "EF24-70mm f/2.8L II USM"), nullptr);
  EXPECT_EQ(lens("Canon EOS 5D Mark IV", "EF 24-70mm f/2.8L II USM"), ef);
  EXPECT_EQ(lens("", "EF 24-70mm f/2.8L II USM"), ef);
  EXPECT_EQ(lens("", "Sigma"), nullptr);         // only a stop word
  EXPECT_EQ(lens("", "EF 24-70mm"), nullptr);    // 2 of 5 tokens: 0.4, below 0.45
  EXPECT_EQ(lens("", "EF 24-70mm f/2.8L"), ef);  // 3 of 5: 0.6
}

TEST_F(Matching, CropPenaltyOrdersEqualScores) {
  // Camera crop 1.5: 1.51 (−0.01) beats 1.5 (0) beats 1 (0.5) beats 1.6 (10.1).
  const LensEntry* best = lens("Canon EOS 30D", "Tamron 17-50mm f/2.8 XR Di II");
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->crop, 1.51f);
  LensDatabase less = parse(DB_TEXT);
  less.lenses.pop_back();
  EXPECT_EQ(Matcher(less).find("Canon EOS 30D", "17-50mm f/2.8 XR Di II", 0)->lens->crop, 1.5f);
  less.lenses.pop_back();
  EXPECT_EQ(Matcher(less).find("Canon EOS 30D", "17-50mm f/2.8 XR Di II", 0)->lens->crop, 1.0f);
  less.lenses.pop_back();
  EXPECT_EQ(Matcher(less).find("Canon EOS 30D", "17-50mm f/2.8 XR Di II", 0)->lens->crop, 1.6f);
}

TEST_F(Matching, BuiltInLensByMount) {
  // One model on the body's mount: the closest crop (2.73 on a 2.73 body).
  auto g5 = m.find("Canon PowerShot G5 X (3:2)", "-", 0);
  ASSERT_TRUE(g5);
  EXPECT_EQ(g5->lens, &db.lenses[1]);
  EXPECT_EQ(g5->camera_crop, 2.73f);
  EXPECT_EQ(lens("Canon PowerShot G5 X (3:2)", "  "), &db.lenses[1]);
  // Two models on the mount: none. No camera: none.
  EXPECT_EQ(lens("Sony DSC-R1", ""), nullptr);
  EXPECT_EQ(lens("Unknown", "-"), nullptr);
}

TEST_F(Matching, ChosenLensOverridesTheNames) {
  const std::uint64_t id = lens_id(db.lenses[2]);
  EXPECT_EQ(lens("Canon EOS 5D Mark IV", "nothing like it", id), &db.lenses[2]);
  EXPECT_EQ(lens("Canon EOS 5D Mark IV", "EF 24-70mm f/2.8L II USM", 12345), nullptr);
  // No camera: no crop.
  auto f = m.find("nobody", "EF 24-70mm f/2.8L II USM", 0);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->camera_crop);
}

TEST_F(Matching, CacheKeepsSixteenNewestFirst) {
  for (int i = 0; i < 16; ++i) m.find(fmt::format("cam {}", i), "lens", 0);
  auto c = m.cached();
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(c.front().first, "cam 15");
  EXPECT_EQ(c.back().first, "cam 0");
  // A hit does not move the entry, so it does not protect it from eviction.
  m.find("cam 0", "lens", 0);
  EXPECT_EQ(m.cached().back().first, "cam 0");
  m.find("cam 16", "lens", 0);
  c = m.cached();
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(c.front().first, "cam 16");
  EXPECT_EQ(c.back().first, "cam 1");
}

TEST_F(Matching, CachedAnswerStillHonoursTheChosenLens) {
  EXPECT_EQ(lens("Canon EOS 5D Mark IV", "EF 24-70mm f/2.8L II USM"), &db.lenses[0]);
  EXPECT_EQ(lens("Canon EOS 5D Mark IV", "EF 24-70mm f/2.8L II USM", lens_id(db.lenses[3])),
            &db.lenses[3]);
}

TEST(RealData, CanonEos30DFromItsMetadata) {
  // IMG_5952.CR2's metadata: make Canon, model EOS 30D; LibRaw names no lens for it.
  const CameraEntry* cam = lensprofile::camera("Canon EOS 30D");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->model, "Canon EOS 30D");
  EXPECT_EQ(cam->mount, "Canon EF-S");
  EXPECT_FLOAT_EQ(cam->crop, 1.6f);
  develop::Develop d;
  // No lens text: the EF-S mount carries many lens models, so nothing is applied.
  EXPECT_FALSE(lensprofile::find("Canon EOS 30D", "", d));
  // A kit lens named the way the camera writes it is found.
  auto f = lensprofile::find("Canon EOS 30D", "EF-S 17-85mm f/4-5.6 IS USM", d);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->lens->model, "Canon EF-S 17-85mm f/4-5.6 IS USM");
  EXPECT_EQ(f->camera_crop, cam->crop);
}

TEST(RealData, BodiesNamedWithoutTheirMakerWordAreFound) {
  const CameraEntry* cam = lensprofile::camera("Fujifilm X-T4");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->mount, "Fujifilm X");
}

}  // namespace
