// Feeds arbitrary bytes to the linear DNG loader, full and half size, with and without pixels.
// Besides crashes and sanitizer reports it checks that an accepted file gives a pixel buffer of
// the size its metadata states, with no negative, NaN or infinite value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "linear_dng_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const auto meta = editor_raw::load_linear_dng(file, false, false);
  for (bool half : {false, true}) {
    const auto d = editor_raw::load_linear_dng(file, half, true);
    if (!d) continue;
    require(meta.has_value(), "pixels without metadata");
    require(d->pixels.size() == d->meta.width * d->meta.height, "pixel count");
    require(!d->extra || d->extra->size() == d->pixels.size(), "fourth-sample plane size");
    for (const auto& p : d->pixels)
      for (float v : p) require(std::isfinite(v) && v >= 0, "a negative or non-finite value");
  }
  return 0;
}
