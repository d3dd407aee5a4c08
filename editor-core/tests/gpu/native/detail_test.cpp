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
  // A block of part of the textures, and fewer workgroups than tiles and lines: only those
  // the dispatch starts write.
  for (const auto& f : forms) {
    const auto in = parity::texture(f.format, 600, 40, -1.0f, 1.0f, 9);
    const auto part = parity::block(gpu::ScanPrm{530.0f, 31.0f, 20.0f});
    cases.push_back({std::string(f.kernel) + " part",
                     f.kernel,
                     {in, Out{f.format, 600, 40}, part},
                     f.rows ? 3u : 1u,
                     f.rows ? 31u : 530u,
                     scan_fixed(20)});
    cases.push_back({std::string(f.kernel) + " fewer workgroups",
                     f.kernel,
                     {in, Out{f.format, 600, 40}, part},
                     f.rows ? 1u : 1u,
                     f.rows ? 12u : 300u,
                     scan_fixed(20)});
  }
  for (auto& c : cases) c.tolerance = c.relative = 1e-6f;
  parity::hold(ctx, cases);
}

// The square means' two passes (row sums, then column means) of four and two channels, the
// guide's row sums of its value and square, and the self-guided model on them: every radius
// the passes take (0 to 8, from the block or fixed into the pipeline; 9 caps at 8), sizes of
// one texel and no multiple of a workgroup, NaN and infinities among the values. A one-channel
// source reads as (v, 0, 0, 1), as the device fetches it. The sums are the kernel's, in its
// order, so the texels are equal to the bit; 1e-6 is headroom as above.
TEST(DetailTwins, SquareMeansMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Shape {
    std::uint32_t w, h, r;
    bool fixed;
    std::size_t special;
  };
  const Shape shapes[] = {
      {1, 1, 3, false, 0},    {37, 21, 0, false, 0},  {37, 21, 8, true, 0},
      {130, 67, 5, true, 17}, {23, 140, 9, false, 0}, {200, 9, 2, false, 0},
  };
  std::vector<parity::Case> cases;
  for (const auto& s : shapes) {
    const std::string name = dims(s.w, s.h) + " r " + std::to_string(s.r);
    const auto prm = parity::block(gpu::ScanPrm{as_float(s.w), as_float(s.h), as_float(s.r)});
    const std::int32_t fr = static_cast<std::int32_t>(std::min(s.r, 8u));
    auto rows_fixed = [&](std::int32_t guide) {
      return s.fixed ? std::vector<std::int32_t>{1, guide, fr}
                     : std::vector<std::int32_t>{1, guide};
    };
    const std::vector<std::int32_t> cols_fixed =
        s.fixed ? std::vector<std::int32_t>{0, 0, fr} : std::vector<std::int32_t>{};
    const std::uint32_t gx = parity::g16((s.w + 7) / 8), gy = parity::g16(s.h);
    const std::uint32_t cx = parity::g16(s.w), cy = parity::g16((s.h + 7) / 8);
    const auto rgba = parity::texture(Format::Rgba32Float, s.w, s.h, -0.2f, 1.3f, s.w, s.special);
    const auto rg = parity::texture(Format::Rg32Float, s.w, s.h, -0.2f, 1.3f, s.h, s.special);
    const auto plane = parity::texture(Format::R32Float, s.w, s.h, -0.2f, 1.3f, s.r, s.special);
    struct Pass {
      const char* label;
      std::string_view kernel;
      const parity::In& in;
      Format out;
      bool rows;
      std::int32_t guide;
    };
    const Pass passes[] = {
        {"box4_2d rows ", "box4_2d", rgba, Format::Rgba32Float, true, 0},
        {"box4_2d rows of a plane ", "box4_2d", plane, Format::Rgba32Float, true, 0},
        {"box4_2d columns ", "box4_2d", rgba, Format::Rgba32Float, false, 0},
        {"box2_2d rows ", "box2_2d", rg, Format::Rg32Float, true, 0},
        {"box2_2d rows of a guide ", "box2_2d", plane, Format::Rg32Float, true, 1},
        {"box2_2d columns ", "box2_2d", rg, Format::Rg32Float, false, 0},
    };
    for (const auto& p : passes)
      cases.push_back({p.label + name,
                       p.kernel,
                       {p.in, Out{p.out, s.w, s.h}, prm},
                       p.rows ? gx : cx,
                       p.rows ? gy : cy,
                       p.rows ? rows_fixed(p.guide) : cols_fixed});
    for (const float eps : {0.2f, 1e-4f})
      cases.push_back(
          {"gs_box2d " + name + " eps " + std::to_string(eps),
           "gs_box2d",
           {parity::texture(Format::Rg32Float, s.w, s.h, 0.0f, 1.0f, s.w + 3, s.special),
            Out{Format::Rg32Float, s.w, s.h},
            parity::block(gpu::GuidedSelfPrm{as_float(s.w), as_float(s.h), as_float(s.r), eps})},
           cx,
           cy,
           cols_fixed});
  }
  // A block of part of the textures, and fewer workgroups than the block needs.
  const auto big = parity::texture(Format::Rgba32Float, 300, 200, 0.0f, 1.0f, 4);
  const auto part = parity::block(gpu::ScanPrm{170.0f, 150.0f, 4.0f});
  for (const auto& [gx, gy] : {std::pair{2u, 10u}, std::pair{1u, 3u}}) {
    cases.push_back({"box4_2d rows part " + dims(gx, gy),
                     "box4_2d",
                     {big, Out{Format::Rgba32Float, 300, 200}, part},
                     gx,
                     gy,
                     {1}});
    cases.push_back({"box4_2d columns part " + dims(gx, gy),
                     "box4_2d",
                     {big, Out{Format::Rgba32Float, 300, 200}, part},
                     gx * 5,
                     gy / 3 + 1,
                     {}});
  }
  for (auto& c : cases) c.tolerance = c.relative = 1e-6f;
  parity::hold(ctx, cases);
}

// The self-guided filter's scans: the row means of the guide and its square, the guide the
// source's first channel or the tone level of its colour (norm or luminance, floored; colours
// with negative, zero and non-finite channels among them), then the column means made the
// model (a, b). The level is a log2, which the device takes by its own approximation, some
// 1e-7 from std::log2; carried through the means of g and of g squared (up to 256) that is
// within 1e-6, or 2e-6 of the larger value. The rest are equal to the bit (1e-6 headroom).
TEST(DetailTwins, SelfGuidedScansMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Shape {
    std::uint32_t w, h, r;
    std::size_t special;
  };
  const Shape shapes[] = {{1, 1, 9, 0}, {37, 21, 12, 0}, {300, 70, 62, 13}, {70, 300, 200, 0}};
  std::vector<parity::Case> cases;
  for (const auto& s : shapes) {
    const std::string name = dims(s.w, s.h) + " r " + std::to_string(s.r);
    const std::uint32_t r = std::min(s.r, 384u);
    for (const float eps : {0.2f, 1e-3f}) {
      const auto prm =
          parity::block(gpu::GuidedSelfPrm{as_float(s.w), as_float(s.h), as_float(s.r), eps});
      for (const std::int32_t guide : {0, gpu::GUIDE_LEVEL, gpu::GUIDE_LEVEL_MONO}) {
        auto in = parity::texture(guide == 0 ? Format::R32Float : Format::Rgba32Float, s.w, s.h,
                                  guide == 0 ? -2.0f : -0.1f, guide == 0 ? 2.0f : 4.0f, s.w + s.r,
                                  s.special);
        // Black and near-black colours, where the floor holds.
        for (std::size_t i = 0; guide != 0 && i < in.values.size(); i += 44)
          in.values[i] = in.values[i + 1] = in.values[i + 2] = i % 88 == 0 ? 0.0f : 1e-7f;
        parity::Case c{"gs_scan_h guide " + std::to_string(guide) + " " + name,
                       "gs_scan_h",
                       {in, Out{Format::Rg32Float, s.w, s.h}, prm},
                       (s.w + 255) / 256,
                       s.h,
                       scan_fixed(r, guide)};
        c.tolerance = 1e-6f;
        c.relative = guide == 0 ? 1e-6f : 2e-6f;
        if (eps == 0.2f) cases.push_back(c);
      }
      parity::Case v{"gs_scan_v eps " + std::to_string(eps) + " " + name,
                     "gs_scan_v",
                     {parity::texture(Format::Rg32Float, s.w, s.h, 0.0f, 1.0f, s.h, s.special),
                      Out{Format::Rg32Float, s.w, s.h}, prm},
                     (s.h + 255) / 256,
                     s.w,
                     scan_fixed(r)};
      v.tolerance = v.relative = 1e-6f;
      cases.push_back(v);
    }
  }
  parity::hold(ctx, cases);
}

// The means by sliding sums, each form at radii of every segment length the chain picks (one
// output an invocation below 7, up to 16 from 65) and with the window past the line, over a
// plane and a four-channel source (a plane read as four channels too), NaN and infinities
// among the values, and a block smaller than the textures. Each segment's sums are the
// kernel's, added and taken in its order, so the texels are equal to the bit (1e-6 headroom).
TEST(DetailTwins, SlidingMeansMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Form {
    const char* kernel;
    Format in, out;
    bool rows;
  };
  const Form forms[] = {
      {"box_mean_h", Format::R32Float, Format::R32Float, true},
      {"box_mean_v", Format::R32Float, Format::R32Float, false},
      {"box_ext_h", Format::R32Float, Format::R32Float, true},
      {"box_ext_v", Format::R32Float, Format::R32Float, false},
      {"box4_h", Format::Rgba32Float, Format::Rgba32Float, true},
      {"box4_v", Format::Rgba32Float, Format::Rgba32Float, false},
      {"box4_h", Format::R32Float, Format::Rgba32Float, true},
      {"box4_v", Format::R32Float, Format::Rgba32Float, false},
  };
  struct Shape {
    std::uint32_t w, h, r;
    std::size_t special;
  };
  const Shape shapes[] = {{1, 1, 2, 0},    {37, 21, 0, 0},   {37, 21, 6, 0},   {90, 70, 24, 23},
                          {70, 90, 40, 0}, {150, 33, 70, 0}, {33, 150, 70, 0}, {20, 20, 30, 0}};
  std::vector<parity::Case> cases;
  for (const auto& f : forms) {
    for (const auto& s : shapes) {
      const std::uint32_t seg = gpu::segment_of(s.r);
      const std::uint32_t gx = f.rows ? ((s.w + seg - 1) / seg + 63) / 64 : (s.w + 63) / 64;
      const std::uint32_t gy = f.rows ? s.h : (s.h + seg - 1) / seg;
      parity::Case c{
          std::string(f.kernel) + " " + dims(s.w, s.h) + " r " + std::to_string(s.r) +
              (f.in != f.out ? " of a plane" : ""),
          f.kernel,
          {parity::texture(f.in, s.w, s.h, -0.5f, 1.5f, s.w + s.r, s.special), Out{f.out, s.w, s.h},
           parity::block(gpu::BoxPrm{as_float(s.w), as_float(s.h), as_float(s.r), as_float(seg)})},
          gx,
          gy,
          {}};
      c.tolerance = c.relative = 1e-6f;
      cases.push_back(c);
    }
    // A block of part of the textures.
    parity::Case part{std::string(f.kernel) + " part",
                      f.kernel,
                      {parity::texture(f.in, 40, 30, 0.0f, 1.0f, 3), Out{f.out, 40, 30},
                       parity::block(gpu::BoxPrm{25.0f, 17.0f, 9.0f, 4.0f})},
                      f.rows ? 1u : 1u,
                      f.rows ? 17u : 5u,
                      {}};
    part.tolerance = part.relative = 1e-6f;
    cases.push_back(part);
  }
  parity::hold(ctx, cases);
}

}  // namespace
