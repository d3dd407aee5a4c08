// The black-and-white panel's rules: types, the grade slider, density reset, toners, split grade,
// the orthochromatic filter and the value texts.
#include "bwui.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A real minus sign, U+2212, not the keyboard hyphen; as a std::string it can be joined to the
// digits with +.
const std::string MINUS = "\u2212";

TEST(BwPanel, ChoosingATypeReplacesTheRecordAndTheLegacyLook) {
  develop::Develop d;
  d.look = develop::Look::Monochrome;  // the monochrome of earlier versions
  bwui::choose_kind(d, bw::BwKind::Classic);
  ASSERT_TRUE(d.bw);
  // The old Monochrome look goes back to Standard, while Vivid outlives a choice at the end of
  // this test.
  EXPECT_EQ(d.look, develop::Look::Standard);
  EXPECT_EQ(d.bw->filter, bw::BwFilter::Yellow);
  EXPECT_EQ(d.bw->filter_strength, 100.0f);
  for (float m : d.bw->mix) EXPECT_EQ(m, 0.0f);
  // Free points, grade, split, zones, toner and paper tone all go with a new choice, also of the
  // same type.
  d.bw->points.push_back({40.0f, 20.0f});
  d.bw->grade = 4.0f;
  d.bw->split = std::pair{0.5f, -0.5f};
  d.bw->zones[3] = 0.4f;
  d.bw->toner = bw::Toner::Gold;
  d.bw->paper_tone = 30.0f;
  bwui::choose_kind(d, bw::BwKind::Classic);
  EXPECT_EQ(*d.bw, bw::kind_settings(bw::BwKind::Classic));
  d.look = develop::Look::Vivid;
  bwui::choose_kind(d, bw::BwKind::Sky);
  EXPECT_EQ(d.look, develop::Look::Vivid);
}

TEST(BwPanel, GradeFollowsTheTypeUntilMoved) {
  bw::Bw b = bw::kind_settings(bw::BwKind::Classic);
  EXPECT_NEAR(bwui::shown_grade(b), 2.24f, 0.005f);
  EXPECT_EQ(bwui::fmt_paper_grade(bwui::shown_grade(b)), "2.2");
  bwui::store_grade(b, 3.0f);
  ASSERT_TRUE(b.grade);
  EXPECT_EQ(*b.grade, 3.0f);
  // A value this close to the type's own grade clears the stored one instead of being saved, so
  // the slider follows the type again.
  bwui::store_grade(b, bw::kind_grade(bw::BwKind::Classic) + 0.00005f);
  EXPECT_FALSE(b.grade);
  EXPECT_EQ(bwui::fmt_paper_grade(-1.0f), "00");
  // The nearest float to -0.95 lies just above it, so plain one-decimal printing would give -0.9;
  // the text must already be 00 here.
  EXPECT_EQ(bwui::fmt_paper_grade(-0.95f), "00");
  EXPECT_EQ(bwui::fmt_paper_grade(-0.5f), MINUS + "0.5");
}

TEST(BwPanel, DensityResetAndOrthoRed) {
  bw::Bw b = bw::kind_settings(bw::BwKind::Rich);
  EXPECT_EQ(bwui::density_reset(b), 50.0f);
  b.filter = bw::BwFilter::Green;
  // With the type's own filter Rich resets to 50; changing nothing but the filter moves that to
  // 100.
  EXPECT_EQ(bwui::density_reset(b), 100.0f);
  b.emulsion = bw::Emulsion::Ortho;
  b.filter = bw::BwFilter::Red;
  // Orthochromatic film does not respond to red light, so the pair is undone by taking the filter
  // off; with Pan, Red stays.
  bwui::drop_ortho_red(b);
  EXPECT_EQ(b.filter, bw::BwFilter::None);
  b.emulsion = bw::Emulsion::Pan;
  b.filter = bw::BwFilter::Red;
  bwui::drop_ortho_red(b);
  EXPECT_EQ(b.filter, bw::BwFilter::Red);
}

TEST(BwPanel, TonerProgressAndSplit) {
  bw::Bw b;
  b.toning_reach = 70.0f;
  struct Case {
    std::uint8_t value;
    float reach;
  };
  // Sepia gives 100, every other choice 50; choosing the current toner keeps the user's value.
  for (const Case c : {Case{1, 100}, Case{2, 50}, Case{4, 50}, Case{3, 50}, Case{0, 50}}) {
    // 70 is neither 100 nor 50, so a reach left alone would show. Each value in the list differs
    // from the one before, since repeating the current toner would keep 70.
    b.toning_reach = 70.0f;
    bwui::choose_toner(b, c.value);
    EXPECT_EQ(bwui::toner_value(b), c.value);
    EXPECT_EQ(b.toning_reach, c.reach) << int(c.value);
  }
  b.toner = bw::Toner::Selenium;
  b.toning_reach = 70.0f;
  bwui::choose_toner(b, 2);
  EXPECT_EQ(b.toning_reach, 70.0f);
  b.split = std::pair{1.0f, -1.0f};
  bwui::set_split(b, false);
  EXPECT_FALSE(b.split);
  bwui::set_split(b, true);
  // Turning the split on again starts from zero; the earlier pair of 1 and -1 is not remembered.
  EXPECT_EQ(b.split, (std::pair{0.0f, 0.0f}));
}

TEST(BwPanel, ResponseNames) {
  EXPECT_EQ(bwui::emulsion_name(text::Lang::En, bw::Emulsion::Pan), "Panchromatic");
  EXPECT_EQ(bwui::emulsion_name(text::Lang::Es, bw::Emulsion::TriX400), "Kodak Tri-X 400");
  EXPECT_EQ(bwui::toner_name(4), "sepia_selenium");
  EXPECT_EQ(bwui::kind_name(bw::BwKind::HighKey), "high_key");
}

}  // namespace
