/*
 * Works out the numbers a negative's export runs by and packs the finished grey plane into a DNG.
 * negative_dng checks the develop first, sums the margins, has negative_grid cut the image into
 * cells and divides negative_gain out of the samples. The same gain must reach negative_bytes
 * through NegativeInfo, because it becomes the file's baseline exposure; a different one would
 * shift the brightness when the file is opened again. The functions share no state, and the bytes
 * are complete before negative_write is called.
 */
#include "negative.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "develop/text.hpp"
#include "gpu/develop/full.hpp"
#include "io/encode.hpp"

namespace gpu::develop {

std::expected<void, io::FileError> negative_check(const ::develop::Develop& d) {
  // negative_dng later dereferences the black-and-white settings without testing them again, so it
  // relies on this check.
  if (!d.bw)
    return std::unexpected(io::FileError{"not in black and white", io::FileErrorKind::RawDevelop});
  if (d.scan) return std::unexpected(io::FileError{"a film scan", io::FileErrorKind::RawDevelop});
  return {};
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, GpuError> negative_grid(
    std::uint64_t width, std::uint64_t height, std::uint64_t side, std::uint64_t margin) {
  (void)height;
  // What a cell may measure inside its margins on both sides, with 64 pixels to spare; 0 rather
  // than a wrapped unsigned value when the margins use up the texture.
  const auto room = [&]() -> std::uint64_t {
    const std::uint64_t used = 2 * margin + 64;
    return side > used ? side - used : 0;
  };
  std::uint64_t cw = width;
  // An image no wider than the texture stays one column, whose margins are clipped away at the
  // image's edges. A wider one needs columns of at least 512 pixels beside the margins, or the
  // grid is refused.
  if (width > side) {
    const std::uint64_t a = room();
    if (a < std::min<std::uint64_t>(512, width)) return std::unexpected(GpuError::TooLarge);
    cw = std::min<std::uint64_t>(a, 8192);
  }
  // Cells of about 16,777,216 pixels with their margins, never fewer than 64 or 4m rows.
  const std::uint64_t t = std::min(width, cw + 2 * margin);
  const std::uint64_t per = t > 0 ? 16'777'216 / t : 0;
  const std::uint64_t r =
      std::max({std::uint64_t{64}, 4 * margin, per > 2 * margin ? per - 2 * margin : 0});
  // The texture limit wins over the 64 and 4m row minimum, and at least 1 row keeps the caller's
  // loop advancing. Width 6000, margin 20, side 16384: t = 6000, per = 2796, r = 2756, room 16280,
  // so rh = 2756.
  const std::uint64_t rh = std::max<std::uint64_t>(1, std::min(room(), r));
  return std::pair{cw, rh};
}

std::uint64_t fringe_margin(bool on, float reach) {
  if (!on) return 0;
  // NaN is replaced first, as clamp would let it through and its cast to an integer is undefined.
  const float r = std::isnan(reach) ? 1.0f : std::clamp(reach, 1.0f, 12.0f);
  const auto n = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(r)));
  // The integer halving rounds down: reach 1 gives 6 - 0 + 1 = 7, reach 3 gives 18 - 1 + 1 = 18.
  return 6 * n - n / 2 + 1;
}

std::uint64_t brush_margin(bool auto_brush, std::uint64_t width, std::uint64_t height) {
  if (!auto_brush) return 0;
  // Grows with the long side: 6000 pixels give 2.4, rounded to 2, so a margin of 6. Small images
  // still get 4.
  const double k = std::round(static_cast<double>(std::max(width, height)) * 0.0004);
  return 2 + 2 * std::max<std::uint64_t>(1, static_cast<std::uint64_t>(k));
}

float negative_gain(float baseline_ev, float exposure) {
  // A baseline of exactly 0 means none and skips the half stop. With baseline 1.0 and exposure
  // 0.7, b = 0.5, c = 1.2 and the gain is about 2.30; negative_baseline writes 1.7, which reads
  // back as 1.2.
  const float b = baseline_ev == 0.0f ? 0.0f : std::clamp(baseline_ev - 0.5f, -1.0f, 3.0f);
  const float e = std::isnan(exposure) ? 0.0f : exposure;
  // Opened again, the file's baseline exposure is all that brings the divided-out gain back, and
  // the light stage takes a baseline only within -1 .. +3 EV, as a camera's: the gain is held
  // there and the rest of the exposure stays in the gray's values. A gain whose baseline would
  // read 0 counts as none, so 2^-0.5 is left in the values too.
  float c = std::clamp(b + e, -1.0f, 3.0f);
  if (negative_baseline(std::exp2(c)) == 0.0f) c = 0.0f;
  return std::exp2(c);
}

float negative_gray(float red, float gain) {
  const float g = red / gain;
  return std::isfinite(g) && g > 0.0f ? g : 0.0f;
}

float negative_baseline(float gain) {
  return std::log2(gain) + 0.5f;
}

std::string negative_private_text(const bw::Bw& b) {
  return "negative=bw\n" + develop_text::write_bw(b);
}

namespace {

// One side of `side` scaled by f, rounded, at least 1.
std::uint64_t scaled(std::uint64_t side, double f) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(side * f)));
}

// The image box-averaged to tw x th (each not above the image's side) as 8-bit RGB rows.
std::vector<std::uint8_t> box_thumbnail(const raster::RgbaRaster& image, std::uint64_t tw,
                                        std::uint64_t th) {
  const std::uint64_t w = image.width(), h = image.height();
  std::vector<std::uint8_t> out(tw * th * 3);
  for (std::uint64_t ty = 0; ty < th; ++ty) {
    // Neighbouring boxes share their integer edges, so no row is skipped or counted twice: 10 rows
    // into 4 give edges 0, 2, 5, 7, 10.
    const std::uint64_t y0 = ty * h / th, y1 = std::max((ty + 1) * h / th, y0 + 1);
    for (std::uint64_t tx = 0; tx < tw; ++tx) {
      const std::uint64_t x0 = tx * w / tw, x1 = std::max((tx + 1) * w / tw, x0 + 1);
      double sum[3] = {0, 0, 0};
      for (std::uint64_t y = y0; y < std::min(y1, h); ++y)
        for (std::uint64_t x = x0; x < std::min(x1, w); ++x) {
          const raster::Rgba p = image.get(x, y);
          // A sample that is not finite adds 0 but still counts in n, so it darkens its box
          // instead of spoiling the whole average.
          for (int c = 0; c < 3; ++c) sum[c] += std::isfinite(p[c]) ? p[c] : 0.0f;
        }
      const double n = static_cast<double>((std::min(y1, h) - y0) * (std::min(x1, w) - x0));
      for (int c = 0; c < 3; ++c)
        out[(ty * tw + tx) * 3 + c] = io::pack8(static_cast<float>(sum[c] / n));
    }
  }
  return out;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> negative_preview_size(std::uint64_t width,
                                                              std::uint64_t height) {
  // The 1 keeps the division defined for an empty image.
  const std::uint64_t longest = std::max<std::uint64_t>({width, height, 1});
  const double f = std::min(1.0, 1600.0 / static_cast<double>(longest));
  // 6000 x 4000 becomes 1600 x 1067.
  return {scaled(width, f), scaled(height, f)};
}

std::expected<dngwrite::DngPreview, io::FileError> dng_previews(const raster::RgbaRaster& image) {
  const std::uint64_t w = image.width(), h = image.height();
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX)
    return std::unexpected(io::gpu_error(GpuError::Failed));
  dngwrite::DngPreview p;
  if (auto ok = io::encode_image(image, nullptr, io::RasterFormat::Jpeg, 85, std::nullopt,
                                 {1, 1, 1}, std::nullopt, false, p.jpeg);
      !ok)
    return std::unexpected(ok.error());
  p.jpeg_width = static_cast<std::uint32_t>(w);
  p.jpeg_height = static_cast<std::uint32_t>(h);
  const double f = std::min(1.0, 256.0 / static_cast<double>(std::max(w, h)));
  // box_thumbnail needs sides no larger than the image's, or its boxes would overlap.
  const std::uint64_t tw = std::min(scaled(w, f), w), th = std::min(scaled(h, f), h);
  p.thumbnail = box_thumbnail(image, tw, th);
  p.thumbnail_width = static_cast<std::uint32_t>(tw);
  p.thumbnail_height = static_cast<std::uint32_t>(th);
  return p;
}

std::expected<std::vector<std::uint8_t>, io::FileError> negative_bytes(
    const NegativeInfo& info, std::uint32_t width, std::uint32_t height,
    std::span<const float> gray, const dngwrite::DngPreview* preview) {
  // Widened before multiplying, so the product is not cut to 32 bits.
  if (width == 0 || height == 0 || gray.size() != static_cast<std::size_t>(width) * height)
    return std::unexpected(io::gpu_error(GpuError::Failed));
  dngwrite::LinearDng d;
  d.make = info.make;
  d.model = info.model;
  d.lens = info.lens;
  d.software = std::string(NEGATIVE_SOFTWARE);
  d.private_text = negative_private_text(info.bw);
  d.width = width;
  d.height = height;
  // May be null: negative_dng goes on without previews when they could not be made.
  d.preview = preview;
  d.baseline_exposure = negative_baseline(info.gain);
  d.iso = info.iso;
  d.exposure_time = info.shutter;
  d.f_number = info.aperture;
  d.focal_length = info.focal;
  return dngwrite::write(d, dngwrite::DngPixels::from_mono(gray), std::nullopt);
}

std::expected<void, io::FileError> negative_write(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  bool cancelled) {
  // The flag is the caller's reading from just before the call; a cancel that comes during the
  // write is not seen here.
  if (cancelled) return std::unexpected(io::FileError{"cancelled", io::FileErrorKind::Cancelled});
  return io::write_atomic(path, bytes);
}

std::string negative_file_name(std::string_view stem, std::string_view suffix) {
  return fmt::format("{}-{}.dng", stem, suffix);
}

std::filesystem::path with_dng_extension(const std::filesystem::path& chosen) {
  std::string ext = chosen.extension().string();
  // Taken as unsigned char because tolower is undefined for negative values, which bytes outside
  // ASCII can be.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".dng") return chosen;
  std::filesystem::path out = chosen;
  // Appended, not swapped in, so a dot in the chosen name loses nothing: "photo.v2" becomes
  // "photo.v2.dng".
  out += ".dng";
  return out;
}

}  // namespace gpu::develop
