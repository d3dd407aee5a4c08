// Feeds arbitrary bytes to the .cube reader. Besides crashes and sanitizer reports it checks
// that every accepted table is well formed, can be sampled anywhere, and that a written copy of
// a 3-D table reads back.
#include "cube.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "cube_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)cube::parse_triplet(text.substr(0, 256));

  const auto parsed = cube::parse_cube(text);
  if (!parsed) {
    require(!parsed.error().detail.empty(), "an error without a description");
    return 0;
  }
  const cube::Cube& c = *parsed;
  const std::uint64_t n = c.size;
  require(n >= 2, "size below 2");
  require(c.is_3d ? n <= cube::MAX_SIZE_3D && c.entries.size() == n * n * n
                  : n <= cube::MAX_SIZE_1D && c.entries.size() == n,
          "entry count does not match the size");
  require(c.id != 0, "id 0");
  for (std::size_t k = 0; k < 3; ++k)
    require(std::isfinite(c.domain_min[k]) && std::isfinite(c.domain_max[k]) &&
                c.domain_min[k] < c.domain_max[k],
            "bad domain");

  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  const cube::Rgb probes[] = {c.domain_min, c.domain_max,     {0.5f, 0.25f, 0.75f},
                              {nan, 0, 1},  {-inf, inf, nan}, {1e30f, -1e30f, 0}};
  for (const cube::Rgb& p : probes) (void)cube::sample(c, p);

  if (c.is_3d && n <= 17) {
    const auto again = cube::parse_cube(cube::format_cube(c.title, n, c.entries));
    require(again.has_value(), "a written table does not read back");
    require(again->size == n && again->is_3d, "a written table changed its size");
  }
  return 0;
}
