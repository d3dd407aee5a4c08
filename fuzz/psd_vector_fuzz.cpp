// Feeds arbitrary path records to the PSD vector-mask reader: the first four bytes are the
// canvas size. Checks the limits: every polygon is whole Bézier segments of 16 points, and the
// polygons handed on never cost more to fill than allowed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "hooks.hpp"
#include "psd/vector.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "psd_vector_fuzz: %s\n", what);
  std::abort();
}

void quiet(std::string_view) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = hooks::set_log_hook(&quiet);
  (void)hooked;
  if (size < 4) return 0;
  const std::uint64_t w = (data[0] << 8 | data[1]) + 1u, h = (data[2] << 8 | data[3]) + 1u;
  const auto polys = psd::read_vector_mask(std::span(data + 4, size - 4), w, h);
  for (const auto& p : polys)
    require(p.size() >= 2 * psd::CURVE_STEPS && p.size() % psd::CURVE_STEPS == 0,
            "a polygon of partial segments");
  require(psd::vector_mask_cost(polys, h) <= psd::VECTOR_MASK_MAX_COST, "over the fill cost");
  return 0;
}
