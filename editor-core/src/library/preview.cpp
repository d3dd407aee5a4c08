#include "library/preview.hpp"

#include <algorithm>

#include "io/codec.hpp"
#include "psd/preview.hpp"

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
  auto img = io::decode(io::ImageFormat::Jpeg, p.bytes, io::CodecLimits{});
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

}  // namespace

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
  if (!readers.open) return std::nullopt;
  auto doc = readers.open(path);
  if (!doc) return std::nullopt;
  return thumbnail_of_document(document::scaled_to_fit(*doc, psd::PREVIEW_SIDE), readers);
}

}  // namespace library
