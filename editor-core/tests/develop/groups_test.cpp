#include "develop/groups.hpp"

#include <gtest/gtest.h>

#include "adjust/groups.hpp"
#include "adjust/text.hpp"
#include "develop/text.hpp"

namespace {

using develop::Develop;
using develop::GroupedSettings;

Develop edited() {
  Develop d;
  d.temperature = 5000;
  d.exposure = 1;
  d.capture = 1.5f;
  d.capture_radius = 0.8f;
  d.lens_id = 77;
  d.process = 4;
  d.defringe.view = true;
  return d;
}

TEST(ApplyGroups, DevelopGroupsCarryOnlyTheirFields) {
  const std::string text = "temperature=3000\nexposure=-2\nsharpen=1.2\nlens_id=5\nprocess=2\n";
  const Develop cur = edited();
  EXPECT_EQ(develop::apply_groups({0, {}, text}, cur), cur);
  EXPECT_EQ(develop::apply_groups({0, {8, 9, 10, 11, 12}, text}, cur), cur);
  EXPECT_EQ(develop::apply_groups({1, {0, 1}, text}, cur), cur);
  EXPECT_EQ(develop::apply_groups({7, {0, 1}, text}, cur), cur);
  const Develop r = develop::apply_groups({0, {0, 0}, text}, cur);
  EXPECT_EQ(r.temperature, 3000.0f);
  EXPECT_EQ(r.exposure, 1.0f);
  // Detail without a capture line keeps capture; with an indented one it copies it.
  const Develop detail = develop::apply_groups({0, {4}, text}, cur);
  EXPECT_EQ(detail.sharpen, 1.2f);
  EXPECT_EQ(detail.capture, 1.5f);
  EXPECT_EQ(detail.capture_radius, 0.8f);
  const Develop with = develop::apply_groups({0, {4}, text + "  capture=0.5\n"}, cur);
  EXPECT_EQ(with.capture, 0.5f);
  EXPECT_EQ(with.capture_radius, 0.0f);
  // Lens never moves the lens id; aberration clears the view flag even when nothing differs.
  EXPECT_EQ(develop::apply_groups({0, {5}, text}, cur).lens_id, 77u);
  Develop same = cur;
  same.defringe.view = true;
  EXPECT_FALSE(develop::apply_groups({0, {6}, develop_text::write(Develop{})}, same).defringe.view);
  // Process, scan and dust travel with no group.
  std::vector<std::uint8_t> all(13);
  for (std::uint8_t i = 0; i < 13; ++i) all[i] = i;
  EXPECT_EQ(develop::apply_groups({0, all, text + "scan=1\n"}, cur).process, 4);
  EXPECT_FALSE(develop::apply_groups({0, all, text + "scan=1\n"}, cur).scan);
  // Masks are shared as read.
  const Develop masked = develop::apply_groups({0, {7}, "mask=name:m\n"}, cur);
  ASSERT_EQ(masked.masks.size(), 1u);
  EXPECT_EQ(masked.masks.list()[0].name, "m");
}

TEST(ApplyGroups, AdjustmentGroupsFollowTheDocumentMode) {
  adjust::Adjustments src;
  src.exposure = 1;
  src.temperature = 10;
  src.grade.contrast = 0.5f;
  src.film.stock = 3;
  src.levels[0] = {0.25f, 0.75f, 2.0f, 0.0f, 1.0f};
  const std::string text = "mode=rgb\n" + adjust_text::write(src);
  const std::vector<std::uint8_t> all = {8, 9, 10, 11, 12, 0, 3};
  using color::ColorMode;
  const adjust::Adjustments cur;
  EXPECT_EQ(adjust::apply_groups({1, {}, text}, cur, ColorMode::Rgb), cur);
  EXPECT_EQ(adjust::apply_groups({0, all, text}, cur, ColorMode::Rgb), cur);
  const struct {
    ColorMode mode;
    bool grade, film;
  } modes[] = {{ColorMode::Rgb, true, true},
               {ColorMode::Gray, false, true},
               {ColorMode::Lab, true, true},
               {ColorMode::Cmyk, false, false}};
  for (const auto& m : modes) {
    const auto r = adjust::apply_groups({1, all, text}, cur, m.mode);
    EXPECT_EQ(r.exposure, 1.0f);
    EXPECT_EQ(r.temperature, 10.0f);
    EXPECT_EQ(r.grade.contrast == 0.5f, m.grade);
    EXPECT_EQ(r.film.stock.has_value(), m.film);
  }
  // RGB master levels turned around for CMYK; the other levels neutral.
  const auto cmyk = adjust::apply_groups({1, {10}, text}, cur, ColorMode::Cmyk);
  EXPECT_EQ(cmyk.levels[0], (adjust::LevelsChannel{0.25f, 0.75f, 0.5f, 0.0f, 1.0f}));
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(cmyk.levels[i], adjust::LevelsChannel{});
  // Made in Lab: level 1 is the master and lands in level 0 for RGB.
  adjust::Adjustments lab;
  lab.levels[1].gamma = 1.5f;
  const auto rgb =
      adjust::apply_groups({1, {10}, "mode=lab\n" + adjust_text::write(lab)}, cur, ColorMode::Rgb);
  EXPECT_EQ(rgb.levels[0].gamma, 1.5f);
  EXPECT_EQ(rgb.levels[1], adjust::LevelsChannel{});
  // An unknown mode name (or a second mode line) converts nothing.
  const auto as_is = adjust::apply_groups(
      {1, {10}, "mode=xyz\nmode=lab\n" + adjust_text::write(lab)}, cur, ColorMode::Rgb);
  EXPECT_EQ(as_is.levels[1].gamma, 1.5f);
}

}  // namespace
