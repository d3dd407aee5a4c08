// Feeds arbitrary bytes as a file's embedded ICC profile through what an open does with one:
// the engine's parse, the working-space match, the gamut test and the conversion into the
// chosen space (the matrix-shaper path or the engine's), and the Gray table. Besides crashes and
// sanitizer reports it checks that every converted sample stays in range and alpha is kept.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>

#include "icc.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "icc_fuzz: %s\n", what);
  std::abort();
}

// Samples a conversion meets: the ends, a near-black, greys and saturated colours.
constexpr std::size_t PIXELS = 6;
constexpr std::array<std::uint16_t, 4 * PIXELS> SAMPLES = {
    0,     0,     0,     0,     65535, 65535, 65535, 65535, 1, 2,     3,     40000,
    32768, 32768, 32768, 12345, 65535, 0,     0,     1,     0, 65535, 30000, 65535};

void convert(const icc::Profile& from, const icc::Profile& to) {
  const auto t = icc::Transform::make(from, to, icc::Layout::Rgba);
  if (!t) return;
  std::array<std::uint16_t, 4 * PIXELS> out{};
  require(t->run_clamped(SAMPLES, out, PIXELS), "a 16-bit run refused");
  for (std::size_t i = 0; i < PIXELS; ++i) require(out[4 * i + 3] == SAMPLES[4 * i + 3], "alpha");
  std::array<float, 4 * PIXELS> in{}, fout{};
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(SAMPLES[i]) / 65535.0f;
  in[0] = std::numeric_limits<float>::quiet_NaN();
  in[1] = std::numeric_limits<float>::infinity();
  require(t->run_clamped(in, fout, PIXELS), "a float run refused");
  for (std::size_t i = 0; i < PIXELS; ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      const float v = fout[4 * i + c];
      require(std::isnan(v) || (v >= 0.0f && v <= 1.0f), "a clamped sample out of range");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto table = icc::gray_profile_table(bytes)) {
    require(table->size() == icc::GRAY_TABLE_LEN, "a gray table of another length");
    for (const float v : *table) require(v >= 0.0f && v <= 1.0f, "a gray value out of range");
  }
  const auto embedded = icc::Profile::parse(bytes);
  if (!embedded) {
    require(!embedded.error().message.empty(), "an error without a message");
    return 0;
  }
  (void)embedded->colorants();
  if (icc::match_builtin_space(*embedded) || embedded->data_space() != icc::DataSpace::Rgb)
    return 0;
  const auto target = icc::Profile::working_space(icc::conversion_target(*embedded));
  require(target.has_value(), "no profile of the target space");
  convert(*embedded, *target);
  return 0;
}
