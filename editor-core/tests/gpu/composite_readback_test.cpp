// A plane of a mapped read-back buffer into a float raster: the layout (planes, padded rows),
// the fill beyond the image and beyond a short mapping.
#include "gpu/composite_readback.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using gpu::composite::raster_from_readback;
using gpu::composite::ReadbackView;

// Two planes of w x h pixels, rows padded to `stride` bytes; pixel (x, y) of plane p holds
// (x, y, p, 0.5).
std::vector<std::byte> two_planes(std::uint64_t w, std::uint64_t h, std::uint64_t stride) {
  std::vector<std::byte> b(2 * h * stride, std::byte{0xEE});
  for (std::uint64_t p = 0; p < 2; ++p)
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const float v[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(p),
                            0.5f};
        std::memcpy(b.data() + p * h * stride + y * stride + x * 16, v, 16);
      }
  return b;
}

TEST(RasterFromReadback, ReadsThePlaneAndKeepsTheFillOutside) {
  const std::uint64_t w = 300, h = 3, stride = 4864;  // 304 pixels' worth of bytes
  const auto bytes = two_planes(w, h, stride);
  const raster::Rgba fill{9.0f, 9.0f, 9.0f, 1.0f};
  for (const std::uint64_t plane : {0u, 1u}) {
    SCOPED_TRACE(plane);
    const ReadbackView view{plane, h * stride, stride, bytes};
    const auto r = raster_from_readback(w, h, fill, view);
    ASSERT_EQ(r.width(), w);
    ASSERT_EQ(r.height(), h);
    for (const std::uint64_t x : {0u, 255u, 256u, 299u})
      for (std::uint64_t y = 0; y < h; ++y)
        EXPECT_EQ(r.get(x, y), (raster::Rgba{static_cast<float>(x), static_cast<float>(y),
                                             static_cast<float>(plane), 0.5f}));
    // Beyond the image the edge tiles hold the fill, not the padding.
    EXPECT_EQ(r.tile(1)[3 * 256 + 0], fill);
    EXPECT_EQ(r.tile(1)[0 * 256 + 60], fill);
  }
}

TEST(RasterFromReadback, NeverReadsPastAShortMapping) {
  const std::uint64_t w = 10, h = 2, stride = 160;
  auto bytes = two_planes(w, h, stride);
  // The mapping ends inside pixel (3, 1) of plane 0.
  const std::span<const std::byte> mapped(bytes.data(), stride + 3 * 16 + 8);
  const raster::Rgba fill{0.0f, 0.0f, 0.0f, 0.0f};
  const auto r = raster_from_readback(w, h, fill, ReadbackView{0, h * stride, stride, mapped});
  EXPECT_EQ(r.get(2, 1), (raster::Rgba{2.0f, 1.0f, 0.0f, 0.5f}));
  EXPECT_EQ(r.get(3, 1), fill);
  EXPECT_EQ(r.get(9, 1), fill);
  EXPECT_EQ(r.get(9, 0), (raster::Rgba{9.0f, 0.0f, 0.0f, 0.5f}));
}

}  // namespace
