#include "library/preview.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

#include "icc.hpp"
#include "io/codec.hpp"
#include "io/decode.hpp"
#include "job.hpp"
#include "num.hpp"
#include "psd/preview.hpp"
#include "raster/build.hpp"
#include "raster/interleave.hpp"
#include "raster/mode.hpp"
#include "raster/pack.hpp"
#include "reduced.hpp"

namespace library {

namespace {

struct PreviewRgb8 {
  std::vector<std::uint8_t> bytes;
  std::uint64_t width = 0, height = 0;
};

std::optional<PreviewRgb8> rgb8_of(const EmbeddedPicture& p) {
  if (!p.jpeg) {
    const std::uint64_t need = std::uint64_t{p.width} * p.height * 3;
    if (p.width == 0 || p.height == 0 || p.bytes.size() < need) return std::nullopt;
    return PreviewRgb8{
        {p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(need)}, p.width, p.height};
  }
  // A camera's embedded picture is the file's bytes: a forged one is refused from its header.
  auto img = io::decode_budgeted(io::ImageFormat::Jpeg, p.bytes, 3, io::decode_budget());
  if (!img || img->u8.empty()) return std::nullopt;
  const unsigned ch = io::kind_channels(img->kind);
  PreviewRgb8 out{std::vector<std::uint8_t>(std::size_t{img->width} * img->height * 3), img->width,
                  img->height};
  for (std::size_t i = 0, n = std::size_t{img->width} * img->height; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) out.bytes[i * 3 + c] = img->u8[i * ch + (ch >= 3 ? c : 0)];
  return out;
}

// Turned by quarter turns clockwise.
PreviewRgb8 turned_picture(const PreviewRgb8& src, std::uint8_t quarter_turns) {
  const std::uint64_t w = src.width, h = src.height;
  const unsigned q = quarter_turns % 4;
  if (q == 0) return src;
  PreviewRgb8 out;
  out.width = q == 2 ? w : h;
  out.height = q == 2 ? h : w;
  out.bytes.resize(src.bytes.size());
  for (std::uint64_t dy = 0; dy < out.height; ++dy)
    for (std::uint64_t dx = 0; dx < out.width; ++dx) {
      std::uint64_t sx = 0, sy = 0;
      if (q == 1) {
        sx = dy;
        sy = h - 1 - dx;
      } else if (q == 2) {
        sx = w - 1 - dx;
        sy = h - 1 - dy;
      } else {
        sx = w - 1 - dy;
        sy = dx;
      }
      std::copy_n(&src.bytes[(sy * w + sx) * 3], 3, &out.bytes[(dy * out.width + dx) * 3]);
    }
  return out;
}

// Box average into W x H (boxes as the catalogue thumbnail's, rounded to the nearest level).
PreviewRgb8 fitted_picture(const PreviewRgb8& src, std::uint64_t W, std::uint64_t H) {
  const std::uint64_t w = src.width, h = src.height;
  if (W == w && H == h) return src;
  PreviewRgb8 out{std::vector<std::uint8_t>(W * H * 3), W, H};
  for (std::uint64_t y = 0; y < H; ++y) {
    const std::uint64_t y0 = y * h / H, y1 = std::max((y + 1) * h / H, y0 + 1);
    for (std::uint64_t x = 0; x < W; ++x) {
      const std::uint64_t x0 = x * w / W, x1 = std::max((x + 1) * w / W, x0 + 1);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy)
        for (std::uint64_t sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += src.bytes[(sy * w + sx) * 3 + c];
      const std::uint64_t n = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        out.bytes[(y * W + x) * 3 + c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

std::optional<catalog::Thumbnail> thumbnail_of_document(const document::DocumentContent& doc,
                                                        const PreviewReaders& readers) {
  return readers.composite ? catalog::thumbnail_jpeg(doc, readers.composite)
                           : catalog::thumbnail_jpeg(doc);
}

// ---- the plain reading ----

// The thumbnail size the general path ends with for a w x h picture: first fitted within the
// preview side, then within the thumbnail side.
std::array<std::uint64_t, 2> general_thumbnail_size(std::uint64_t w, std::uint64_t h) {
  const reduced::Size fitted = reduced::fit(w, h, psd::PREVIEW_SIDE);
  return catalog::thumbnail_size(fitted.width, fitted.height);
}

// The stored pixel an oriented picture's (x, y) comes from, for a stored w x h picture and an
// EXIF orientation (as the open turns decoded pixels).
std::array<std::uint64_t, 2> stored_pixel(std::uint16_t orientation, std::uint64_t x,
                                          std::uint64_t y, std::uint64_t w, std::uint64_t h) {
  switch (orientation) {
    case 2:
      return {w - 1 - x, y};
    case 3:
      return {w - 1 - x, h - 1 - y};
    case 4:
      return {x, h - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {y, h - 1 - x};
    case 7:
      return {w - 1 - y, h - 1 - x};
    case 8:
      return {w - 1 - y, x};
    default:
      return {x, y};
  }
}

// Interleaved 8-bit samples (n per pixel) turned upright; unchanged for orientation 1.
struct Samples8 {
  std::uint64_t width = 0, height = 0;
  unsigned n = 3;
  io::SampleList<std::uint8_t> bytes;
};
Samples8 upright_samples(Samples8 src, std::uint16_t orientation) {
  if (orientation < 2 || orientation > 8) return src;
  const bool swap = orientation >= 5;
  Samples8 out{swap ? src.height : src.width, swap ? src.width : src.height, src.n, {}};
  out.bytes.resize(src.bytes.size());
  const unsigned n = src.n;
  for (std::uint64_t y = 0; y < out.height; ++y)
    for (std::uint64_t x = 0; x < out.width; ++x) {
      const auto [sx, sy] = stored_pixel(orientation, x, y, src.width, src.height);
      std::copy_n(&src.bytes[(sy * src.width + sx) * n], n, &out.bytes[(y * out.width + x) * n]);
    }
  return out;
}

// The box average of 8-bit RGB samples into W x H, each value divided by 255, alpha 1: the
// catalogue thumbnail's boxes over the composite the open would give of these pixels. Each mean
// goes to `put(index, red, green, blue)`.
template <class Put>
void box_reduce_rgb8(const Samples8& src, std::uint64_t W, std::uint64_t H, Put&& put) {
  const std::uint64_t w = src.width, h = src.height;
  // The column bounds are the same on every row: divided out once.
  std::vector<std::uint64_t> cols(W);
  std::vector<std::uint64_t> col_end(W);
  for (std::uint64_t x = 0; x < W; ++x) {
    cols[x] = x * w / W;
    col_end[x] = std::max((x + 1) * w / W, cols[x] + 1);
  }
  // At most 384 x 384 small boxes: the pool's start-up would cost more than it saves, and the
  // thumbnail makers already run side by side.
  for (std::uint64_t y = 0; y < H; ++y) {
    const std::uint64_t y0 = y * h / H, y1 = std::max((y + 1) * h / H, y0 + 1);
    for (std::uint64_t x = 0; x < W; ++x) {
      const std::uint64_t x0 = cols[x], x1 = col_end[x];
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = &src.bytes[(sy * w + x0) * 3];
        for (std::uint64_t k = 0, e = (x1 - x0) * 3; k < e; k += 3) {
          sum[0] += row[k];
          sum[1] += row[k + 1];
          sum[2] += row[k + 2];
        }
      }
      const float n = static_cast<float>((y1 - y0) * (x1 - x0)) * 255.0f;
      put(y * W + x, static_cast<float>(sum[0]) / n, static_cast<float>(sum[1]) / n,
          static_cast<float>(sum[2]) / n);
    }
  }
}

// The thumbnail of 8-bit RGB samples in the encoding of `space`, reduced to W x H. sRGB needs
// no conversion, so its bytes are made straight from the means, without a tiled raster.
std::optional<catalog::Thumbnail> thumbnail_of_rgb8(const Samples8& src, std::uint64_t W,
                                                    std::uint64_t H, color::WorkingSpace space) {
  if (space != color::WorkingSpace::Srgb) {
    std::vector<raster::Rgba> px(W * H);
    box_reduce_rgb8(src, W, H, [&](std::uint64_t i, float r, float g, float b) {
      px[i] = {r, g, b, 1.0f};
    });
    return catalog::thumbnail_of_reduced(
        raster::build_tiles<raster::Rgba>(
            W, H, raster::Rgba{0, 0, 0, 0},
            [&](std::uint64_t x, std::uint64_t y) { return px[y * W + x]; }),
        space);
  }
  std::vector<std::uint8_t> rgb(W * H * 3);
  box_reduce_rgb8(src, W, H, [&](std::uint64_t i, float r, float g, float b) {
    rgb[i * 3] = num::unit_to_byte(r);
    rgb[i * 3 + 1] = num::unit_to_byte(g);
    rgb[i * 3 + 2] = num::unit_to_byte(b);
  });
  if (job::cancelled()) return std::nullopt;
  return catalog::encode_thumbnail(rgb, W, H);
}

// Whether every pixel of a raster is opaque.
bool all_opaque(const raster::Rgba16Raster& r) {
  const std::uint64_t w = r.width(), h = r.height();
  for (std::size_t slot = 0; slot < r.slot_count(); ++slot) {
    const auto& tile = r.tile(slot);
    const std::uint64_t x0 = r.slot_x0(slot), y0 = r.slot_y0(slot);
    const std::uint64_t x1 = std::min(x0 + raster::TILE, w), y1 = std::min(y0 + raster::TILE, h);
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x)
        if (tile[raster::Rgba16Raster::index_in_tile(x, y)][3] != 65535) return false;
  }
  return true;
}

// Decoded pixels as the open keeps them (grey or RGB of `space`, 16 bits): the composite of the
// one opaque layer they would make, reduced and made into the thumbnail. Transparent pixels are
// left to the general path, whose composite decides what shows through them.
// W x H is the thumbnail size.
PlainThumbnail thumbnail_of_pixels(const raster::Rgba16Raster& pixels, bool gray,
                                   color::WorkingSpace space, std::uint64_t W, std::uint64_t H) {
  if (pixels.width() == 0 || pixels.height() == 0 || !all_opaque(pixels)) return {};
  raster::RgbaRaster k = raster::rgba16_to_rgba(pixels);
  if (gray) k = raster::mode_to_rgb_rgba(k, color::ColorMode::Gray, space);
  return {true, catalog::thumbnail_of_reduced(catalog::box_reduce(k, W, H), space)};
}

// The working space an embedded RGB profile names as it stands (sRGB without one); nothing
// when its pixels would have to be converted.
std::optional<color::WorkingSpace> adopted_space_uncached(std::span<const std::uint8_t> profile) {
  const auto parsed = icc::Profile::parse(profile);
  if (!parsed) return color::WorkingSpace::Srgb;
  if (auto s = icc::match_builtin_space(*parsed)) return *s;
  if (parsed->data_space() != icc::DataSpace::Rgb) return color::WorkingSpace::Srgb;
  return std::nullopt;
}

std::optional<color::WorkingSpace> adopted_space(
    const std::optional<std::vector<std::uint8_t>>& profile) {
  if (!profile) return color::WorkingSpace::Srgb;
  // Matching builds colour transforms, and a folder of one camera's photos carries one profile
  // over and over: the last few answers are kept by their bytes.
  struct Known {
    std::vector<std::uint8_t> bytes;
    std::optional<color::WorkingSpace> space;
  };
  static std::mutex lock;
  static std::vector<Known> known;
  {
    std::lock_guard guard(lock);
    for (const Known& k : known)
      if (k.bytes == *profile) return k.space;
  }
  const auto space = adopted_space_uncached(*profile);
  std::lock_guard guard(lock);
  if (known.size() >= 8) known.erase(known.begin());
  known.push_back({*profile, space});
  return space;
}

PlainThumbnail plain_jpeg(io::Source& file) {
  const io::CodecLimits limits{raster::MAX_SIDE, raster::MAX_SIDE, io::decode_budget()};
  const auto head = io::jpeg_header(file);
  if (!head || head->space != io::JpegSpace::Other) return {};
  if (!io::check_plausible_size(io::ImageFormat::Jpeg, head->width, head->height, file.size()))
    return {};
  // The wanted size is known before the orientation is: ask for enough either way round.
  const auto [W, H] = general_thumbnail_size(head->width, head->height);
  const std::uint64_t need = std::max(W, H);
  auto decoded = io::decode_jpeg_scaled(file, need, need, limits);
  if (!decoded) return {};
  const io::CodecInfo& info = decoded->full;
  const std::uint16_t orientation = info.orientation.value_or(1);
  const bool gray = io::kind_is_gray(info.kind);
  Samples8 samples{decoded->image.width, decoded->image.height, gray ? 1u : 3u,
                   std::move(decoded->image.u8)};
  samples = upright_samples(std::move(samples), orientation);
  const bool swap = orientation >= 5 && orientation <= 8;
  const auto [tw, th] =
      general_thumbnail_size(swap ? info.height : info.width, swap ? info.width : info.height);
  if (!gray) {
    if (const auto space = adopted_space(info.icc))
      return {true, thumbnail_of_rgb8(samples, tw, th, *space)};
  }
  // Grey pictures and profiles that convert the pixels go the way the open's pixels go.
  raster::Rgba16Raster px =
      raster::rgba16_from_interleaved(samples.width, samples.height, samples.n, samples.bytes);
  samples.bytes = {};
  color::WorkingSpace space = color::WorkingSpace::Srgb;
  if (gray) {
    if (info.icc) px = io::apply_gray_profile(std::move(px), *info.icc);
  } else {
    io::AdoptedProfile adopted = io::adopt_rgb_profile(px, *info.icc);
    space = adopted.space;
    if (adopted.converted) px = std::move(*adopted.converted);
  }
  return thumbnail_of_pixels(px, gray, space, tw, th);
}

}  // namespace

PlainThumbnail plain_thumbnail(const std::filesystem::path& path) {
  try {
    auto file = io::Source::open(path);
    if (!file) return {};
    std::uint8_t head[16] = {};
    const std::size_t got = file->read(head, sizeof head);
    const auto format = io::sniff_format(std::span<const std::uint8_t>(head, got));
    if (!format) return {};
    if (*format == io::ImageFormat::Jpeg) return plain_jpeg(*file);
    // Other formats decode whole, exactly as an open decodes them.
    auto img = io::decode_pixels(path);
    if (!img || img->black || img->lab) return {};
    const auto [W, H] = general_thumbnail_size(img->pixels.width(), img->pixels.height());
    return thumbnail_of_pixels(img->pixels, img->gray, img->space, W, H);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::optional<catalog::Thumbnail> thumbnail_from_embedded(const EmbeddedPicture& picture,
                                                          std::uint8_t quarter_turns) {
  auto rgb = rgb8_of(picture);
  if (!rgb) return std::nullopt;
  const PreviewRgb8 upright = turned_picture(*rgb, quarter_turns);
  const auto [W, H] = catalog::thumbnail_size(upright.width, upright.height);
  const PreviewRgb8 small = fitted_picture(upright, W, H);
  return catalog::encode_thumbnail(small.bytes, W, H);
}

std::optional<catalog::Thumbnail> preview_thumbnail(const std::filesystem::path& path,
                                                    const PreviewReaders& readers) {
  if (readers.is_raw && readers.is_raw(path)) {
    if (!readers.raw) return std::nullopt;
    return readers.raw(path);
  }
  if (readers.is_psd && readers.is_psd(path)) {
    if (auto doc = psd::read_preview(path)) return thumbnail_of_document(*doc, readers);
  }
  if (PlainThumbnail plain = plain_thumbnail(path); plain.read) return std::move(plain.thumbnail);
  if (!readers.open) return std::nullopt;
  auto doc = readers.open(path);
  if (!doc) return std::nullopt;
  return thumbnail_of_document(document::scaled_to_fit(*doc, psd::PREVIEW_SIDE), readers);
}

}  // namespace library
