#include "app/liquify.hpp"

#include <gtest/gtest.h>

#include "app/state.hpp"

namespace app_liquify_test {
namespace {

// A liquify warps the colour or K channel in view alone, and the whole layer otherwise: an
// alpha channel in view is no plane of the layer, as for every other edit (its warp once did
// nothing and still made a step).
TEST(LiquifyChannels, TheChannelInViewOrTheWholeLayer) {
  struct Case {
    std::optional<std::uint8_t> colour;
    bool alpha;
    std::array<bool, 4> want;
  };
  for (const Case& c : {
           Case{std::nullopt, false, {true, true, true, true}},
           Case{1, false, {false, true, false, false}},
           Case{3, false, {false, false, false, true}},
           Case{std::nullopt, true, {true, true, true, true}},
       }) {
    app::OpenDocument od;
    od.viewed_channel = c.colour;
    od.alpha_channel_viewed = c.alpha;
    EXPECT_EQ(app::liquify_channels(od), c.want) << int{c.colour.value_or(9)} << c.alpha;
  }
}

}  // namespace
}  // namespace app_liquify_test
