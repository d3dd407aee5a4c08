// The blur kernels' twins against the kernels.
#include <gtest/gtest.h>

#include "gpu/develop/filters.hpp"
#include "gpu/native/parity.hpp"

namespace {

using gpu::Format;
using parity::Out;

std::string dims(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

float as_float(std::uint32_t v) {
  return static_cast<float>(v);
}

// The Gaussian's two halves over planes and a four-channel source (its first channel), at the
// radii the develop takes (sigma 0.3 to 3), with NaN and infinities among the values; a block
// smaller than the textures, and a radius past the weights (the kernel caps it at 12). The twin
// adds the same products in the same order, so lavapipe's texels are equal to the bit; 1e-6
// leaves room only for a device that fuses a multiply and an add.
TEST(DetailTwins, GaussianHalvesMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Shape {
    std::uint32_t w, h;
    float sigma;
    Format format;
    std::size_t special;
  };
  const Shape shapes[] = {
      {1, 1, 1.0f, Format::R32Float, 0},     {37, 21, 0.3f, Format::R32Float, 0},
      {37, 21, 3.0f, Format::R32Float, 0},   {64, 16, 1.2f, Format::R32Float, 0},
      {130, 67, 2.0f, Format::R32Float, 13}, {19, 70, 3.0f, Format::Rgba32Float, 11},
      {5, 3, 3.0f, Format::R32Float, 0},
  };
  std::vector<parity::Case> cases;
  for (const auto& s : shapes) {
    const auto k = gpu::develop::gaussian_weights(s.sigma);
    const auto r = static_cast<std::uint32_t>(k.size() / 2);
    const std::string name = dims(s.w, s.h) + " sigma " + std::to_string(s.sigma);
    const auto in = parity::texture(s.format, s.w, s.h, -0.3f, 1.4f, s.w + s.h, s.special);
    const auto prm = parity::block(gpu::ScanPrm{as_float(s.w), as_float(s.h), as_float(r)});
    cases.push_back({"conv_h " + name,
                     "conv_h",
                     {in, Out{Format::R32Float, s.w, s.h}, prm, parity::floats(k)},
                     parity::g16((s.w + 3) / 4),
                     parity::g16(s.h),
                     {}});
    cases.push_back({"conv_v " + name,
                     "conv_v",
                     {in, Out{Format::R32Float, s.w, s.h}, prm, parity::floats(k)},
                     parity::g16(s.w),
                     parity::g16((s.h + 3) / 4),
                     {}});
  }
  // Only part of the textures: the block's size is what is blurred and written.
  const auto k = gpu::develop::gaussian_weights(2.0f);
  const auto part = parity::block(gpu::ScanPrm{23.0f, 9.0f, as_float(k.size() / 2)});
  const auto big = parity::texture(Format::R32Float, 40, 30, 0.0f, 1.0f, 5);
  for (const char* kernel : {"conv_h", "conv_v"})
    cases.push_back({std::string(kernel) + " part",
                     kernel,
                     {big, Out{Format::R32Float, 40, 30}, part, parity::floats(k)},
                     3,
                     2,
                     {}});
  // A radius past 12 with the weights of 12: the kernel takes 12.
  const auto wide = gpu::develop::gaussian_weights(3.0f);
  const auto capped = parity::block(gpu::ScanPrm{40.0f, 30.0f, 20.0f});
  for (const char* kernel : {"conv_h", "conv_v"})
    cases.push_back({std::string(kernel) + " capped radius",
                     kernel,
                     {big, Out{Format::R32Float, 40, 30}, capped, parity::floats(wide)},
                     3,
                     2,
                     {}});
  for (auto& c : cases) c.tolerance = c.relative = 1e-6f;
  parity::hold(ctx, cases);
}

// The pipeline constants the chain fixes on a CPU device for a scan of radius r: whole
// subgroups, no guide, the run length the window needs.
std::vector<std::int32_t> scan_fixed(std::uint32_t r, std::int32_t guide = 0) {
  return {1, guide, static_cast<std::int32_t>((std::min(256u + 2u * r, 1024u) + 255u) / 256u)};
}

// The means by running sums, each form at radii of every run length (1 to 4 values an
// invocation) and past the cap of 384, over sizes of one texel, of a part of a tile and of
// several tiles. Values far from zero make the mean a small difference of large sums, so any
// change in the order of additions shows; NaN and infinities spread as the sums carry them.
// The twin adds in the kernel's order on lavapipe's subgroups of eight, so the texels are equal
// to the bit; 1e-6 (relative above 1) is only the headroom of the other Gaussian's cases.
TEST(DetailTwins, RunningSumMeansMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Form {
    const char* kernel;
    Format format;
    bool rows;
  };
  const Form forms[] = {
      {"scan4_h", Format::Rgba32Float, true}, {"scan4_v", Format::Rgba32Float, false},
      {"scan2_h", Format::Rg32Float, true},   {"scan2_v", Format::Rg32Float, false},
      {"scan_ext_h", Format::R32Float, true}, {"scan_ext_v", Format::R32Float, false},
  };
  struct Shape {
    std::uint32_t w, h, r;
    float lo, hi;
    std::size_t special;
  };
  const Shape shapes[] = {
      {1, 1, 9, -1.0f, 1.0f, 0},           {37, 21, 12, -0.5f, 1.5f, 0},
      {300, 19, 100, 900.0f, 1100.0f, 0},  {19, 300, 200, 900.0f, 1100.0f, 0},
      {530, 9, 384, -2000.0f, 3000.0f, 0}, {9, 530, 300, -2000.0f, 3000.0f, 0},
      {260, 260, 40, 0.0f, 1.0f, 97},      {70, 50, 500, 0.0f, 1.0f, 0},
  };
  std::vector<parity::Case> cases;
  for (const auto& f : forms) {
    for (const auto& s : shapes) {
      const std::uint32_t along = f.rows ? s.w : s.h, lines = f.rows ? s.h : s.w;
      const std::uint32_t r = std::min(s.r, 384u);
      cases.push_back({std::string(f.kernel) + " " + dims(s.w, s.h) + " r " + std::to_string(s.r),
                       f.kernel,
                       {parity::texture(f.format, s.w, s.h, s.lo, s.hi, s.w * 7 + s.r, s.special),
                        Out{f.format, s.w, s.h},
                        parity::block(gpu::ScanPrm{as_float(s.w), as_float(s.h), as_float(s.r)})},
                       (along + 255) / 256,
                       lines,
                       scan_fixed(r)});
    }
  }
  for (auto& c : cases) c.tolerance = c.relative = 1e-6f;
  parity::hold(ctx, cases);
}

}  // namespace
