// The blend list the layer strip and the new-layer dialog share.
#include "app/blendlist.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "document/mod.hpp"

namespace {

// `next` advances only on slots that are not separators, so the modes must run from 0 to 25
// without a gap: 26 modes and 5 separators make 31 slots.
TEST(BlendList, SlotsSeparatorsAndGreyedModes) {
  const auto& s = app::blend_slots();
  std::vector<std::size_t> seps;
  std::uint8_t next = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].separator)
      seps.push_back(i);
    else
      EXPECT_EQ(s[i].mode, next++) << i;
  }
  EXPECT_EQ(seps, (std::vector<std::size_t>{1, 7, 13, 21, 26}));
  EXPECT_EQ(next, 26);
  for (std::uint8_t m = 0; m < 26; ++m) {
    // Modes 5, 10 and 22 to 25 are greyed in Lab and CMYK. RGB, or no mode at all, greys nothing.
    const bool rgb_only = m == 5 || m == 10 || m >= 22;
    EXPECT_EQ(app::blend_greyed(m, document::MODE_LAB), rgb_only) << int(m);
    EXPECT_EQ(app::blend_greyed(m, document::MODE_CMYK), rgb_only) << int(m);
    EXPECT_FALSE(app::blend_greyed(m, document::MODE_RGB));
    EXPECT_FALSE(app::blend_greyed(m, std::nullopt));
  }
  // 255 lies outside the listed modes and still has a name.
  EXPECT_EQ(app::blend_value_key(255), "blend.pass_through");
  EXPECT_EQ(app::blend_value_key(2), "blend.multiply");
}

}  // namespace
