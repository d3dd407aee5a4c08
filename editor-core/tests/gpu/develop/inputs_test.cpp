// The develop inputs: the frozen shot text, the run's develop record, active masks and their
// restriction to controls, the masks' key text and the white adaptation matrix.
#include "gpu/develop/inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace gpu::develop;

// Checks the helpers that prepare settings before a develop: the text forms used for shots and
// masks, the choice of active masks, the record a run works on and the white matrix. The mask
// builder here gives half amount, one radial part and just the controls listed as index and value,
// so each test can spoil one condition at a time. Results that point into the caller's data are
// compared by address, which shows that nothing was copied.
rawmask::Mask mask(std::initializer_list<std::pair<std::size_t, float>> controls) {
  rawmask::Mask m;
  m.name = "m";
  m.amount = 0.5f;
  m.parts.push_back(rawmask::Part{rawmask::Radial{}, rawmask::MaskMode::Add, false});
  for (auto [c, v] : controls) m.local[c] = v;
  return m;
}

TEST(ShotText, IsTheFrozenFormat) {
  Shot s;
  // An equals sign or line break inside a name would read as another field in this line-based
  // text. Each one becomes a space, giving "A B C" here and "EF 50" for the lens.
  s.camera = "A=B\nC";
  s.lens = "EF\r50";
  s.iso = 100.0f;
  s.shutter = 1.0f / 125.0f;
  s.aperture = 5.6f;
  s.focal = 50.0f;
  s.shot_temperature = 5003.0f;
  s.shot_tint = -2.5f;
  s.baseline_ev = 0.0f;
  EXPECT_EQ(raw::shot_text(s),
            "camera=A B C\nlens=EF 50\niso=100\nshutter=0.008\naperture=5.6\nfocal=50\n"
            "shot_temperature=5003\nshot_tint=-2.5\nbaseline_ev=0\n");
  // The mono line comes after the last field and appears only when the flag is set, so the text
  // for colour shots stays as it was.
  s.mono = true;
  EXPECT_TRUE(raw::shot_text(s).ends_with("baseline_ev=0\nmono=1\n"));
}

TEST(ShotText, NumbersAreShortestWithoutExponent) {
  // The fifth case prints the exact value of the float nearest to 1e20, with all its digits, and
  // the fourth spells out its zeros where an exponent would be shorter.
  const std::pair<float, const char*> cases[] = {
      {100.0f, "100"},
      {0.008f, "0.008"},
      {5.6f, "5.6"},
      {1e-7f, "0.0000001"},
      {1e20f, "100000002004087734272"},
      {-0.25f, "-0.25"},
      {0.1f, "0.1"},
      {16777216.0f, "16777216"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(raw::plain_float(v), text) << v;
}

TEST(ActiveMasks, NeedOnAmountPartsAndAControl) {
  auto on = mask({{2, 1.0f}});
  auto zero = mask({});
  auto off = mask({{2, 1.0f}});
  off.on = false;
  auto nan_amount = mask({{2, 1.0f}});
  nan_amount.amount = std::numeric_limits<float>::quiet_NaN();
  auto no_parts = mask({{2, 1.0f}});
  no_parts.parts.clear();
  // NaN works both ways: as a control it differs from zero and keeps the mask active, as an amount
  // it switches the mask off.
  auto nan_control = mask({{5, std::numeric_limits<float>::quiet_NaN()}});
  EXPECT_TRUE(is_active(on));
  EXPECT_FALSE(is_active(zero));
  EXPECT_FALSE(is_active(off));
  EXPECT_FALSE(is_active(nan_amount));
  EXPECT_FALSE(is_active(no_parts));
  EXPECT_TRUE(is_active(nan_control));
  const std::vector<rawmask::Mask> list = {on, zero, nan_control};
  const auto active = active_masks(list);
  ASSERT_EQ(active.size(), 2u);
  // The result points into the list, so the list must outlive it and must not be resized
  // meanwhile.
  EXPECT_EQ(active[0], &list[0]);
  EXPECT_EQ(active[1], &list[2]);
}

TEST(PrepareDevelop, LendsColourRecordsAndDropsWhiteOnlyMasksInBlackAndWhite) {
  ::develop::Develop d;
  // In black and white the controls at 0 and 1 are cleared. The first mask has nothing else and is
  // dropped; the second keeps its 0.5 at index 2 and becomes the only one left.
  d.masks.edit() = {mask({{0, 10.0f}, {1, 5.0f}}), mask({{1, 5.0f}, {2, 0.5f}})};
  const Prepared colour(d);
  EXPECT_FALSE(colour.owned());
  // Without a change to make, the wrapper refers to the caller's record, which must therefore
  // outlive it.
  EXPECT_EQ(&colour.get(), &d);

  d.bw = bw::Bw{};
  const Prepared mono(d);
  ASSERT_TRUE(mono.owned());
  const auto masks = mono.get().masks.list();
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0].local[1], 0.0f);           // tint cleared
  EXPECT_EQ(masks[0].local[2], 0.5f);           // exposure kept
  EXPECT_EQ(d.masks.list()[1].local[1], 5.0f);  // the caller's record is untouched
}

TEST(MasksKeyText, NamesStrokesByDigest) {
  const auto with_stroke = [](float x) {
    rawmask::Mask m = mask({{2, 1.0f}});
    rawmask::Brush b;
    b.strokes_mut().push_back(rawmask::Stroke{{{x, 0.5f}, {0.2f, 0.3f}}, 0.1f});
    m.parts[0].shape = b;
    return std::vector<rawmask::Mask>{m};
  };
  const auto a = masks_key_text(with_stroke(0.1f));
  EXPECT_EQ(a, masks_key_text(with_stroke(0.1f)));
  // The two values differ by about 1e-7, a few float steps, and the digest must still tell them
  // apart or two different strokes would share a key.
  EXPECT_NE(a, masks_key_text(with_stroke(0.1000001f)));
  EXPECT_NE(a.find("Stroke(2 points #"), std::string::npos);
}

TEST(WhiteAdaptation, SameWhiteIsTheIdentity) {
  const auto m = white_adaptation({0.3457f, 0.3585f}, {0.3457f, 0.3585f});
  // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix, hence the test on i % 4.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-5f) << i;
  // A warmer second white makes the colours it lit bluer.
  const auto warm = white_adaptation({0.3457f, 0.3585f}, {0.4476f, 0.4074f});
  EXPECT_GT(warm[8], 1.0f);
  EXPECT_LT(warm[0], 1.0f);
}

}  // namespace
