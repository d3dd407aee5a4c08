#include "panels/rawui/steps.hpp"

#include <gtest/gtest.h>

#include "app/state.hpp"

namespace rawsteps_test {
namespace {

// The develop's part on screen is its colour picture: it is drawn over the view only while the
// view shows the composite, never over one channel, the layer's mask or an alpha channel.
TEST(RawPart, DrawnOnlyOverTheComposite) {
  struct Case {
    std::optional<std::uint8_t> channel;
    bool mask, alpha, drawn;
  };
  for (const Case& c :
       {Case{std::nullopt, false, false, true}, Case{0, false, false, false},
        Case{std::nullopt, true, false, false}, Case{std::nullopt, false, true, false}}) {
    app::OpenDocument od;
    od.viewed_channel = c.channel;
    od.layer_mask_viewed = c.mask;
    od.alpha_channel_viewed = c.alpha;
    EXPECT_EQ(rawsteps::part_over_view(od), c.drawn) << c.mask << c.alpha;
  }
}

}  // namespace
}  // namespace rawsteps_test
