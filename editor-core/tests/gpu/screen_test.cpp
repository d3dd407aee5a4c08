/*
 * Checks the on-screen view at two levels: the parameter and row-packing helpers as plain
 * functions, then whole renders on the GPU read back as bytes. In the GPU tests a source wrapping
 * a raster, mask or texture goes to render_view together with a ScreenState, and read_view returns
 * the pixels that state last drew. The state carries the context, uploads and view texture from
 * one call to the next, so several tests draw repeatedly with one state to see what is reused.
 * Expected bytes come from hand calculation or from a CPU model of the sampling, and GPU tests
 * skip on a machine without a Vulkan device.
 */
#include "gpu/screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "color.hpp"
#include "gpu/composite.hpp"
#include "gpu/test_util.hpp"

namespace {

using gpu::screen::ScreenOptions;
using gpu::screen::ScreenState;
using gpu::screen::ScreenView;
using raster::Rgba;

// Splits the picture coordinates into a tile slot and an offset within that tile. The colour is
// stored with straight alpha, and x and y must lie inside the raster.
void screen_put(raster::RgbaRaster& r, std::uint64_t x, std::uint64_t y, const Rgba& v) {
  r.tile_mut(r.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = v;
}

// Renders and reads the view back as tight premultiplied RGBA8 rows.
std::vector<std::uint8_t> shown(ScreenState& st, const gpu::screen::ScreenSource& src,
                                const ScreenView& v, const ScreenOptions& o = {},
                                std::uint64_t generation = 1) {
  // The checks here are EXPECT because gtest's ASSERT macros need a function returning void. A
  // failed read gives an empty vector, so callers that index the result fail on its content or
  // size first only if they compare it whole.
  auto r = gpu::screen::render_view(st, src, generation, v, o, false);
  EXPECT_TRUE(r.has_value()) << (r ? "" : gpu::error_name(r.error()));
  auto bytes = gpu::screen::read_view(st);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// [SECTION] pure parts

TEST(ScreenSampling, ChosenBySpan) {
  using gpu::screen::Sampling;
  // The values sit close to both switches: Mean begins between 0.999998 and 0.9999995, so a span a
  // rounding error below 1 still counts as 100 percent, and 0.5 itself already belongs to Squares.
  const std::pair<double, Sampling> cases[] = {
      {4.0, Sampling::Mean},        {1.0, Sampling::Mean},    {0.9999995, Sampling::Mean},
      {0.999998, Sampling::Smooth}, {0.6, Sampling::Smooth},  {0.5000001, Sampling::Smooth},
      {0.5, Sampling::Squares},     {0.1, Sampling::Squares}, {0.0, Sampling::Squares},
      {-3.0, Sampling::Squares}};
  for (const auto& [span, mode] : cases) EXPECT_EQ(gpu::screen::sampling_for(span), mode) << span;
  // Zero and negative spans are raised to one millionth, so a screen pixel keeps a positive
  // footprint.
  EXPECT_EQ(gpu::screen::clamp_span(-1.0), 0.000001);
  EXPECT_EQ(gpu::screen::clamp_span(0.0), 0.000001);
}

TEST(ScreenParams, LayoutByWhatIsShown) {
  const ScreenView v{10, 10, -2.5, 3.0, 0.0};
  ScreenOptions o{gpu::screen::GAMUT_WARNING, gpu::screen::CLIP_BLACKS, 2};
  // The third argument says what is shown, 0 for colour here and 3 for a gray source below; the
  // last two are the size of the source, not of the view.
  auto p = gpu::screen::present_params(v, o, 0, 300, 200);
  EXPECT_EQ(p.convert, 1u);  // ProPhoto converts
  EXPECT_EQ(p.gamut_warning, 1u);
  EXPECT_EQ(p.clip_map, gpu::PRESENT_CLIP_BLACKS);
  const auto m = color::space_matrix(color::WorkingSpace::ProPhoto, color::WorkingSpace::Srgb);
  EXPECT_EQ(p.to_srgb, m.m);
  const auto fit = color::GamutFit::make(color::WorkingSpace::ProPhoto, color::WorkingSpace::Srgb);
  EXPECT_EQ(p.fit.reach, fit.limit);
  EXPECT_EQ(p.fit.scale, color::gamut_scale(fit.limit));
  // One element from each matrix, the first and the last, is enough to notice swapped matrices or
  // a shifted copy.
  EXPECT_EQ(p.fit.to_lms[0], fit.to_lms.m[0]);
  EXPECT_EQ(p.fit.from_lms[8], fit.from_lms.m[8]);
  EXPECT_EQ(p.origin_x, -2.5f);
  EXPECT_EQ(p.origin_y, 3.0f);
  // The view asks for span 0, so the clamped value must arrive here, while the sampling is
  // Squares.
  EXPECT_EQ(p.span, 0.000001f);
  EXPECT_EQ(p.width, 300.0f);
  EXPECT_EQ(p.height, 200.0f);
  EXPECT_EQ(p.sampling, gpu::PRESENT_SQUARES);
  EXPECT_EQ(p.what, 0);

  // Gray sources: no conversion, no warning, no clipping map, sRGB's identity matrix.
  auto g = gpu::screen::present_params(v, o, 3, 1, 1);
  EXPECT_EQ(g.convert, 0u);
  EXPECT_EQ(g.gamut_warning, 0u);
  EXPECT_EQ(g.clip_map, gpu::PRESENT_CLIP_NONE);
  EXPECT_EQ(g.what, 3);
  EXPECT_NEAR(g.to_srgb[0], 1.0f, 1e-6f);

  // sRGB and "none" are not converted; whites map is 1, none is 0.
  for (std::uint8_t space : {std::uint8_t{0}, gpu::screen::SPACE_NONE}) {
    auto s = gpu::screen::present_params({}, {0, gpu::screen::CLIP_WHITES, space}, 0, 1, 1);
    EXPECT_EQ(s.convert, 0u);
    EXPECT_EQ(s.clip_map, gpu::PRESENT_CLIP_WHITES);
    EXPECT_EQ(s.sampling, gpu::PRESENT_MEAN);
  }
  EXPECT_EQ(gpu::screen::present_params({}, {}, 0, 1, 1).clip_map, gpu::PRESENT_CLIP_NONE);
}

TEST(ScreenPackRows, CutsThePaddingOfEachRow) {
  // Two pixels of four bytes make 8 bytes a row, at a stride of 256. The last row ends without
  // padding, so the buffer holds 2 * 256 + 8 = 520 bytes, and reading a full stride for it would
  // run past the end.
  std::vector<std::byte> data(2 * 256 + 8);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i & 255);
  auto out = gpu::screen::pack_rows(data, 256, 2, 3);
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[7], 7);
  EXPECT_EQ(out[8], 0);  // row 1 starts at byte 256
  EXPECT_EQ(out[16], 0);
  EXPECT_EQ(out[23], 7);
}

// [SECTION] on the GPU

TEST(ScreenGpu, HundredPercentIsTheIdentity) {
  // Creates ctx, or leaves the test here, so it must stand directly in the test body.
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 300, h = 20;  // two tiles across
  auto r = raster::new_rgba(w, h, {0, 0, 0, 1});
  std::vector<std::uint8_t> want(w * h * 4);
  // The fixed seed gives the same picture on each run, so a failure can be repeated.
  std::srand(7);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* px = &want[(y * w + x) * 4];
      for (int k = 0; k < 3; ++k) px[k] = static_cast<std::uint8_t>(std::rand() & 255);
      px[3] = 255;
      // A byte n stored as n / 255 comes back as n plus the dither offset before the floor. An
      // offset strictly between 0 and 1 therefore leaves n as it was, which is why the comparison
      // can be exact.
      screen_put(r, x, y, {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, 1.0f});
    }
  ScreenState st;
  EXPECT_EQ(shown(st, gpu::screen::TilesSource{&r}, {w, h, 0.0, 0.0, 1.0}), want);
}

// The kernel's arithmetic for one screen pixel of an sRGB picture, without conversion.
struct Reference {
  std::uint64_t w, h;
  // Row by row from the top, w * h entries with straight alpha.
  std::vector<Rgba> px;

  // Premultiplies before any averaging, so the colour hidden under a transparent pixel adds
  // nothing to its neighbours. There is no bounds check: callers clamp or clip the coordinates
  // first.
  std::array<float, 4> texel(std::int64_t x, std::int64_t y) const {
    const Rgba& p = px[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
    return {p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
  }

  // Computes one screen pixel in three steps: find its footprint in the picture, gather
  // premultiplied colour by the sampling mode, then quantize with dither. It has to follow the
  // kernel step for step, or the tolerance of one in the test below is exceeded.
  std::array<std::uint8_t, 4> at(const ScreenView& v, std::uint64_t gx, std::uint64_t gy) const {
    const float s = static_cast<float>(gpu::screen::clamp_span(v.span));
    const float sw = float(w), sh = float(h);
    const float x0 = float(v.origin_x) + float(gx) * s, y0 = float(v.origin_y) + float(gy) * s;
    std::array<float, 4> acc{};
    const auto add = [&](const std::array<float, 4>& t, float k) {
      for (int i = 0; i < 4; ++i) acc[i] += t[i] * k;
    };
    const auto mode = gpu::screen::sampling_for(v.span);
    if (mode == gpu::screen::Sampling::Mean) {
      // The footprint is cut to the image, and the part outside adds neither colour nor alpha.
      // With origin -1.25, -0.75 and span 2.5, the first pixel covers 1.25 by 1.75 of the image.
      const float ax = std::max(x0, 0.0f), ay = std::max(y0, 0.0f);
      const float bx = std::min(x0 + s, sw), by = std::min(y0 + s, sh);
      if (bx > ax && by > ay) {
        for (auto y = std::int64_t(std::floor(ay)); y < std::int64_t(std::ceil(by)); ++y) {
          // The weight is the overlap with this row. For a footprint from 0 to 1.75, row 0 weighs
          // 1 and row 1 weighs 0.75.
          const float wy = std::min(by, float(y + 1)) - std::max(ay, float(y));
          for (auto x = std::int64_t(std::floor(ax)); x < std::int64_t(std::ceil(bx)); ++x)
            add(texel(x, y), (std::min(bx, float(x + 1)) - std::max(ax, float(x))) * wy);
        }
      }
      // Divides by the whole footprint, not just the part inside, so edges fade out: 1.25 * 1.75 /
      // 6.25 gives opaque pixels an alpha of 0.35.
      for (auto& a : acc) a /= s * s;
    } else {
      // Below a span of 1 the pixel's centre decides alone: if it lies outside the image, the
      // pixel stays fully transparent, without a partial edge.
      const float cx = x0 + s / 2, cy = y0 + s / 2;
      if (cx >= 0 && cy >= 0 && cx < sw && cy < sh) {
        if (mode == gpu::screen::Sampling::Squares) {
          add(texel(std::min<std::int64_t>(std::int64_t(cx), w - 1),
                    std::min<std::int64_t>(std::int64_t(cy), h - 1)),
              1);
        } else {
          // Texel centres lie at half coordinates, hence the shift by 0.5. For cx = 0.25, ix is -1
          // and tx 0.75; clamping turns both columns into column 0, so the edge texel is repeated
          // rather than blended with nothing.
          const float px_ = cx - 0.5f, py = cy - 0.5f;
          const float ix = std::floor(px_), iy = std::floor(py);
          const float tx = px_ - ix, ty = py - iy;
          const auto cl = [](float v, std::uint64_t n) {
            return std::clamp<std::int64_t>(std::int64_t(v), 0, n - 1);
          };
          add(texel(cl(ix, w), cl(iy, h)), (1 - tx) * (1 - ty));
          add(texel(cl(ix + 1, w), cl(iy, h)), tx * (1 - ty));
          add(texel(cl(ix, w), cl(iy + 1, h)), (1 - tx) * ty);
          add(texel(cl(ix + 1, w), cl(iy + 1, h)), tx * ty);
        }
      }
    }
    const float alpha = std::clamp(acc[3], 0.0f, 1.0f);
    const float a8 = std::floor(alpha * 255 + 0.5f);
    // The offset depends on the screen pixel, not the picture's, so the pattern stays put when the
    // origin moves. Alpha is rounded plainly, without dither.
    const float t = color::dither_offset(gx, gy);
    std::array<std::uint8_t, 4> out{};
    for (int k = 0; k < 3; ++k) {
      // Colour is divided back to straight before quantizing, and zero alpha gives black instead
      // of a division by zero.
      const float c = acc[3] > 0 ? acc[k] / acc[3] : 0.0f;
      const float o = std::min(std::floor(std::clamp(c, 0.0f, 1.0f) * 255 + t), 255.0f);
      // Premultiplies the finished bytes. Colour 0.9 with alpha 0.5 and offset 1/32 gives o = 229
      // and a8 = 128, and 229 * 128 / 255 rounds to 115.
      out[k] = static_cast<std::uint8_t>(std::floor(o * a8 / 255 + 0.5f));
    }
    out[3] = static_cast<std::uint8_t>(a8);
    return out;
  }
};

TEST(ScreenGpu, EachSamplingMatchesTheReference) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Reference ref{23, 17, {}};
  auto r = raster::new_rgba(ref.w, ref.h, {0, 0, 0, 0});
  for (std::uint64_t y = 0; y < ref.h; ++y)
    for (std::uint64_t x = 0; x < ref.w; ++x) {
      // Mixes alpha 0, 0.5 and 1 in close neighbourhood while the transparent pixels keep a colour
      // of their own, so averaging straight instead of premultiplied values would show.
      const float a = (x + y) % 5 == 0 ? 0.0f : (x % 3 == 0 ? 0.5f : 1.0f);
      const Rgba p{float((x * 37 + y * 11) % 101) / 100.0f, float((x * 7 + y * 29) % 53) / 52.0f,
                   (x + y) % 2 ? 0.9f : 0.1f, a};
      ref.px.push_back(p);
      screen_put(r, x, y, p);
    }
  const ScreenView views[] = {
      {11, 9, -1.25, -0.75, 2.5},   // mean, footprints leaving the image on every side
      {24, 18, 0.5, 0.25, 1.0},     // mean over neighbours
      {35, 25, -0.4, 0.3, 0.75},    // smooth
      {100, 72, -1.0, -1.0, 0.25},  // squares, a border outside the image
      {8, 8, 3.0, 2.0, 0.0},        // span 0: the tiniest squares
  };
  ScreenState st;
  for (const auto& v : views) {
    const auto got = shown(st, gpu::screen::TilesSource{&r}, v);
    ASSERT_EQ(got.size(), v.width * v.height * 4);
    // Each difference is at most 1, so the sum counts the lanes that differ. The 11 x 9 view may
    // have 99 / 20 = 4 of them among its 396.
    int off_by_one = 0;
    for (std::uint64_t gy = 0; gy < v.height; ++gy)
      for (std::uint64_t gx = 0; gx < v.width; ++gx) {
        const auto want = ref.at(v, gx, gy);
        for (int k = 0; k < 4; ++k) {
          const int d = std::abs(int(got[(gy * v.width + gx) * 4 + k]) - int(want[k]));
          ASSERT_LE(d, 1) << "span " << v.span << " at " << gx << "," << gy << " lane " << k;
          off_by_one += d;
        }
      }
    // Rounding of the float sums may tip a value over a step now and then, never more.
    EXPECT_LE(off_by_one, int(v.width * v.height) / 20) << "span " << v.span;
  }
}

TEST(ScreenGpu, MidGrayOfAdobeRgbShowsAsSrgbMidGray) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto r = raster::new_rgba(16, 16, {0.5f, 0.5f, 0.5f, 1.0f});
  ScreenState st;
  const auto got =
      shown(st, gpu::screen::TilesSource{&r}, {16, 16, 0, 0, 1}, {0, gpu::screen::CLIP_NONE, 1});
  double sum = 0;
  for (std::size_t i = 0; i < got.size(); i += 4) {
    // 0.504 * 255 is about 128.5, so dither spreads the pixels over the two neighbouring bytes,
    // and only their mean shows the exact tone.
    EXPECT_TRUE(got[i] == 128 || got[i] == 129) << int(got[i]);
    EXPECT_EQ(got[i], got[i + 1]);
    EXPECT_EQ(got[i + 3], 255);
    sum += got[i];
  }
  EXPECT_NEAR(sum / 256 / 255, 0.504, 0.0005);  // (0.5^2.2) encoded as sRGB, dithered
}

TEST(ScreenGpu, GamutWarningMarksOnlyVisibleColoursOutsideSrgb) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto r = raster::new_rgba(4, 1, {0, 1, 0, 1});  // ProPhoto's green lies far outside sRGB
  screen_put(r, 1, 0, {0, 1, 0, 0.5f});
  screen_put(r, 2, 0, {0, 1, 0, 0});
  screen_put(r, 3, 0, {0.5f, 0.5f, 0.5f, 1});
  ScreenState st;
  const ScreenView v{4, 1, 0, 0, 1};
  // The warning gray is 128 and follows the pixel's alpha: at half alpha 128 * 128 / 255 rounds to
  // 64, and the fully transparent pixel stays empty.
  const std::vector<std::uint8_t> warned = {128, 128, 128, 255, 64, 64, 64, 128, 0, 0, 0, 0};
  auto got = shown(st, gpu::screen::TilesSource{&r}, v,
                   {gpu::screen::GAMUT_WARNING, gpu::screen::CLIP_NONE, 2});
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 12), warned);
  EXPECT_NEAR(got[12], 147, 1);  // 0.5 in ProPhoto is sRGB 0.5755
  EXPECT_EQ(got[12], got[13]);

  // Without the warning the green is fitted into sRGB instead.
  got = shown(st, gpu::screen::TilesSource{&r}, v, {0, gpu::screen::CLIP_NONE, 2});
  EXPECT_GT(got[1], got[0] + 100);
  EXPECT_GT(got[1], got[2] + 100);
  EXPECT_EQ(got[3], 255);

  // An sRGB picture has nothing outside sRGB: only the dither applies.
  got = shown(st, gpu::screen::TilesSource{&r}, v,
              {gpu::screen::GAMUT_WARNING, gpu::screen::CLIP_NONE, 0}, 2);
  // Space 0 reads the same numbers as sRGB, where pure green lies on the boundary and so isn't
  // marked.
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 4),
            (std::vector<std::uint8_t>{0, 255, 0, 255}));
}

TEST(ScreenGpu, ClippingMapsAreOpaquePerChannel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // The values bracket the limits: 0.999 counts as clipped white and 0.997 does not; below, 0.001
  // counts as clipped black and 0.0021 does not.
  auto r = raster::new_rgba(3, 1, {0.999f, 0.5f, 0.997f, 0.3f});
  screen_put(r, 1, 0, {0.001f, 0.5f, 0.0021f, 1});
  screen_put(r, 2, 0, {1, 1, 1, 0});
  ScreenState st;
  const ScreenView v{3, 1, 0, 0, 1};
  auto whites = shown(st, gpu::screen::TilesSource{&r}, v, {0, gpu::screen::CLIP_WHITES, 0});
  // Clipped channels light up on black here, while the map of blacks darkens them on white. Alpha
  // 0.3 still gives an opaque result, and a transparent pixel comes out black in both maps.
  EXPECT_EQ(whites, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  auto blacks = shown(st, gpu::screen::TilesSource{&r}, v, {0, gpu::screen::CLIP_BLACKS, 3});
  EXPECT_EQ(blacks,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255}));
}

TEST(ScreenGpu, PlaneShowsGrayAndUploadsChangedTilesAgain) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto m = raster::new_mask(260, 2, 0);  // two tiles across
  m.own_zero_tiles();
  m.tile_mut(1)[raster::MaskRaster::index_in_tile(259, 0)] = 65535;
  ScreenState st;
  // The origin at 256 puts just the four columns of the second tile in view, so column 259 is the
  // last pixel shown.
  const ScreenView v{4, 1, 256, 0, 1};
  // Gray sources ignore the warning and the clipping map.
  const ScreenOptions o{gpu::screen::GAMUT_WARNING, gpu::screen::CLIP_WHITES, 2};
  auto got = shown(st, gpu::screen::PlaneSource{&m}, v, o);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,
                                            255}));
  const auto first_tile = st.uploaded_tiles[0];
  // The generation stays 1 for both draws, so the change has to be noticed through the tile's
  // handle; the first tile must keep its own.
  m.tile_mut(1)[raster::MaskRaster::index_in_tile(256, 0)] = 65535;
  got = shown(st, gpu::screen::PlaneSource{&m}, v, o);
  EXPECT_EQ(got[0], 255);
  EXPECT_EQ(st.uploaded_tiles[0], first_tile);
  EXPECT_EQ(st.uploaded_tiles[1], m.tile_handle(1));
  EXPECT_FALSE(st.color_upload.has_value());
}

TEST(ScreenGpu, ChannelsShowAgainstWhite) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto r = raster::new_rgba(2, 2, {0.2f, 0.6f, 0.9f, 0.5f});
  auto tex = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, 2, 2, gpu::Format::Rgba32Float));
  gpu::composite::upload_tiles(*ctx, *tex, r, std::vector<std::size_t>{0});
  ScreenState st;
  const ScreenView v{1, 1, 0, 0, 1};  // pixel (0, 0): dither offset 1/32
  // Straight colour over white at alpha 0.5: channel 0 gives 0.2 * 0.5 + 0.5 = 0.6, or 153.
  // Without a K image, channel 3 and the out-of-range 9 show the same as channel 2.
  const std::pair<std::uint64_t, std::uint8_t> cases[] = {
      {0, 153}, {1, 204}, {2, 242}, {3, 242}, {9, 242}};
  for (const auto& [channel, want] : cases) {
    auto got = shown(st, gpu::screen::ChannelSource{channel, tex, nullptr, ctx}, v);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{want, want, want, 255})) << channel;
  }
  // The K image of a CMYK picture for channel 3.
  auto k = raster::new_rgba(2, 2, {0.25f, 0.25f, 0.25f, 1.0f});
  auto ktex = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, 2, 2, gpu::Format::Rgba32Float));
  gpu::composite::upload_tiles(*ctx, *ktex, k, std::vector<std::size_t>{0});
  // 0.25 * 255 is 63.75, and adding 1/32 before the floor leaves 63, where plain rounding would
  // give 64.
  EXPECT_EQ(shown(st, gpu::screen::ChannelSource{3, tex, ktex, ctx}, v),
            (std::vector<std::uint8_t>{63, 63, 63, 255}));
  // The colour texture itself, straight alpha in, premultiplied out.
  EXPECT_EQ(shown(st, gpu::screen::TextureSource{tex, ctx}, v),
            (std::vector<std::uint8_t>{26, 77, 115, 128}));
}

TEST(ScreenGpu, ViewTextureIsReusedUntilTheSizeChanges) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto r = raster::new_rgba(8, 8, {1, 1, 1, 1});
  ScreenState st;
  const gpu::screen::TilesSource src{&r};
  // The result tells whether a new view texture was made: true on the first draw, false when the
  // existing one was drawn into again. A caller holding the old texture must fetch it anew after
  // true.
  EXPECT_EQ(gpu::screen::render_view(st, src, 1, {8, 8, 0, 0, 1}, {}, false), true);
  EXPECT_EQ(st.context, ctx);
  const auto* upload = &*st.color_upload;
  const auto handle = upload->handle();
  EXPECT_EQ(gpu::screen::render_view(st, src, 1, {8, 8, 0, 0, 1}, {}, false), false);
  EXPECT_EQ(st.color_upload->handle(), handle);  // same generation: nothing uploaded anew
  EXPECT_EQ(gpu::screen::render_view(st, src, 1, {0, 3, 0, 0, 1}, {}, false),
            true);  // width 0 draws 1
  EXPECT_EQ(st.width, 1u);
  EXPECT_EQ(st.height, 3u);
  EXPECT_EQ(st.color_upload->handle(), handle);  // the upload outlives a size change

  // Too large: an error, and the state stays as it was.
  const auto view = st.view;
  EXPECT_EQ(
      gpu::screen::render_view(st, src, 1, {ctx->max_texture_side + 1ull, 1, 0, 0, 1}, {}, false),
      std::unexpected(gpu::GpuError::TooLarge));
  EXPECT_EQ(st.view, view);
  // Our own device is not the interface renderer's: no direct hand-over.
  if (!ctx->shared) {
    EXPECT_EQ(gpu::screen::render_view(st, src, 1, {1, 3, 0, 0, 1}, {}, true),
              std::unexpected(gpu::GpuError::Unavailable));
  }
  // An image of another context is refused.
  auto other = gpu::GpuContext::make(nullptr, {}, false);
  // Neither the texture nor its context has a device behind it, so the refusal must come before
  // either is used.
  auto tex = std::make_shared<gpu::Texture>();
  EXPECT_EQ(gpu::screen::render_view(st, gpu::screen::TextureSource{tex, other}, 1, {1, 3, 0, 0, 1},
                                     {}, false),
            std::unexpected(gpu::GpuError::Failed));

  st.release();
  EXPECT_FALSE(st.built);
  EXPECT_FALSE(gpu::screen::read_view(st).has_value());
  // The size equals that of the last good draw, so true here shows that the release dropped the
  // view texture.
  EXPECT_EQ(gpu::screen::render_view(st, src, 1, {1, 3, 0, 0, 1}, {}, false), true);
}

TEST(ScreenGpu, ALostDeviceRebuildsOnTheNewContext) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto r = raster::new_rgba(4, 4, {1, 0, 0, 1});
  ScreenState st;
  const gpu::screen::TilesSource src{&r};
  EXPECT_EQ(gpu::screen::render_view(st, src, 1, {4, 4, 0, 0, 1}, {}, false), true);
  // Made before the device is destroyed, so it belongs to the old context and can serve below as
  // the image to be refused.
  auto tex = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, 1, 1, gpu::Format::Rgba32Float));
  // This ends the context shared by the whole process; tests that run later get another one
  // through gpu::context().
  ctx->device->destroy();
  ASSERT_TRUE(ctx->is_lost());
  // Everything is made again on the next context, the upload included; an image of the old one
  // is refused.
  EXPECT_EQ(gpu::screen::render_view(st, src, 1, {4, 4, 0, 0, 1}, {}, false), true);
  EXPECT_NE(st.context, ctx);
  const auto got = gpu::screen::read_view(st);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(got->begin(), got->begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(gpu::screen::render_view(st, gpu::screen::TextureSource{tex, ctx}, 1, {4, 4, 0, 0, 1},
                                     {}, false),
            std::unexpected(gpu::GpuError::Failed));
}

}  // namespace
