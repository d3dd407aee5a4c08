// Feeds arbitrary bytes to one image reader (chosen when the target is built: IMAGE_FUZZ_FORMAT
// 0 PNG, 1 JPEG, 2 TIFF, 3 WebP). Besides crashes and sanitizer reports it checks that a decode
// that succeeds returns as many samples as its header promised, and that every failure carries
// a message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "io/codec.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "image_fuzz: %s\n", what);
  std::abort();
}

constexpr io::ImageFormat FORMAT = static_cast<io::ImageFormat>(IMAGE_FUZZ_FORMAT);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Small limits keep each run fast; the size checks are part of what is tested.
  const io::CodecLimits limits{4096, 4096, 64u << 20};
  const auto info = io::read_info(FORMAT, bytes, limits);
  if (!info) {
    require(!info.error().message.empty(), "an error without a message");
  }
  const auto img = io::decode(FORMAT, bytes, limits);
  if (!img) {
    require(!img.error().message.empty(), "an error without a message");
  } else {
    const std::size_t n = std::size_t{img->width} * img->height * io::kind_channels(img->kind);
    require(img->u8.size() == n || img->u16.size() == n || img->f32.size() == n,
            "sample count differs from the size");
  }
  if constexpr (FORMAT == io::ImageFormat::Jpeg) {
    if (auto head = io::jpeg_header(bytes); head && head->space != io::JpegSpace::Other) {
      const auto raw = io::decode_jpeg_raw(bytes, limits);
      if (raw)
        require(raw->bytes.size() >= std::size_t{raw->width} * raw->height * 4,
                "short CMYK buffer");
    }
  }
  if constexpr (FORMAT == io::ImageFormat::Tiff) {
    (void)io::tiff_read_samples(bytes, limits);
    if (auto ifd = io::read_first_ifd(bytes))
      for (const auto& e : ifd->entries)
        (void)io::entry_uint(bytes, *ifd, e, e.count ? e.count - 1 : 0);
  }
  (void)io::exif_orientation(bytes);
  return 0;
}
