// The program's linear DNGs read back through its own reader: every sample as the binary16 the
// writer stored, the description as it was given. Files with a colour profile come back balanced
// by the as-shot neutral, one fixed factor per channel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dng_configs.hpp"
#include "dngwrite.hpp"
#include "lib.hpp"

namespace {

// What the reader should give for a written value: the binary16 the writer stored, widened; the
// reader hands on light only, so negative, NaN and infinite samples come back as 0.
std::uint32_t stored_bits(float v) {
  const float h = static_cast<float>(std::bit_cast<_Float16>(dngwrite::to_binary16(v)));
  if (!std::isfinite(h) || h < 0.0f) return 0;
  return std::bit_cast<std::uint32_t>(h);
}

class RoundTrip : public testing::TestWithParam<dng_configs::Config> {};

TEST_P(RoundTrip, TheReaderGivesBackWhatTheWriterStored) {
  const auto& c = GetParam();
  const auto image = dng_configs::image(c);
  const auto preview = dng_configs::preview(c.width, c.height);
  const auto desc = dng_configs::description(c, &preview);
  std::optional<dngwrite::DngColor> color;
  if (c.color) color = dng_configs::color();
  const auto bytes = dngwrite::write(desc, image.pixels(), color);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;

  const auto read = editor_raw::load_linear_dng(*bytes, false, true);
  if (c.kind == dngwrite::PixelKind::Rgb && !c.color) {
    // Three samples without colour tags cannot be placed in any colour: the file goes to LibRaw.
    EXPECT_FALSE(read.has_value());
    return;
  }
  ASSERT_TRUE(read.has_value()) << "the program's own DNG was not taken as a linear DNG";
  const auto& m = read->meta;
  EXPECT_EQ(m.width, c.width);
  EXPECT_EQ(m.height, c.height);
  EXPECT_EQ(m.make, desc.make);
  EXPECT_EQ(m.model, desc.model);
  EXPECT_EQ(m.lens, desc.lens);
  EXPECT_EQ(m.private_text, desc.private_text);
  EXPECT_FLOAT_EQ(m.iso_speed, desc.iso);
  EXPECT_FLOAT_EQ(m.baseline_exposure, desc.baseline_exposure);
  EXPECT_EQ(m.profile.has_value(), c.color);
  EXPECT_EQ(m.raw_color, c.color);

  const std::size_t n = std::size_t{c.width} * c.height;
  ASSERT_EQ(read->pixels.size(), n);
  // Each channel's balance factor, learnt from the first finite non-zero sample and then
  // required of every other one; without a profile it must be exactly 1.
  std::array<std::optional<double>, 3> factor;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < n && mismatches < 5; ++i) {
    for (unsigned s = 0; s < 3; ++s) {
      const float written = image.pixels().sample(i, c.kind == dngwrite::PixelKind::Rgb ? s : 0);
      const std::uint32_t want = stored_bits(written);
      const float got = read->pixels[i][s];
      const float want_f = std::bit_cast<float>(want);
      if (!c.color || std::isnan(want_f) || want_f == 0.0f || std::isinf(want_f)) {
        if (!c.color && std::bit_cast<std::uint32_t>(got) != want) {
          ++mismatches;
          ADD_FAILURE() << "pixel " << i << " sample " << s << ": wrote " << written << ", read "
                        << got << ", want " << want_f;
        }
        continue;
      }
      const double f = static_cast<double>(got) / want_f;
      if (!factor[s]) factor[s] = f;
      if (std::abs(f / *factor[s] - 1.0) > 1e-6) {
        ++mismatches;
        ADD_FAILURE() << "pixel " << i << " sample " << s << ": factor " << f << " vs "
                      << *factor[s];
      }
    }
  }
  if (c.color) {
    // The neutral's largest channel (green, 1.0) keeps its values exactly.
    ASSERT_TRUE(factor[1].has_value());
    EXPECT_DOUBLE_EQ(*factor[1], 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Configs, RoundTrip, testing::ValuesIn(dng_configs::all()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
