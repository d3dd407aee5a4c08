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

// The part is sampled as the picture beneath it: drawn nearest at every zoom, it was blocky at
// 150 % and the full size that replaced it smooth.
TEST(RawPart, SampledAsTheScreenSamplesThePicture) {
  const struct {
    float scale, zoom;
    shell::Filter filter;
  } cases[] = {
      {1.0f, 1.5f, shell::Filter::Linear},  {1.0f, 1.0f, shell::Filter::Nearest},
      {1.0f, 2.0f, shell::Filter::Nearest}, {1.0f, 4.0f, shell::Filter::Nearest},
      {0.5f, 0.7f, shell::Filter::Linear},  {1.0f, 0.0f, shell::Filter::Nearest},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rawsteps::part_filter(c.scale, c.zoom), c.filter) << c.scale << " at " << c.zoom;
}

}  // namespace
}  // namespace rawsteps_test
