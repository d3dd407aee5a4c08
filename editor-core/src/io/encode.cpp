/*
 * Packs rows of float pixels into 8- or 16-bit samples and writes them as JPEG, PNG, TIFF or WebP
 * bytes. encode_image picks a sample layout for the format, pack_rows reads, converts and
 * quantises the rows in parallel into one contiguous buffer, and the codec function of the format
 * turns that buffer into a file. The JPEG and PNG libraries report errors by long jumps, so their
 * calls sit in small C-style functions while the callers own the buffers and library objects. The
 * sRGB code table is built on first use and only read afterwards.
 */
#include "io/encode.hpp"

#include "io/codec.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/core.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include "io/jpegerr.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/rows.hpp"
#include "raster/scan.hpp"

namespace io {

namespace {

FileError write_err(std::string m) {
  return codec_error({CodecErrorKind::Encoding, std::move(m), {}}, true);
}

// ---- JPEG ----

using JpegOut = io::jpeg::ErrorJump;

// C-style frame: nothing with a destructor lives here.
bool jpeg_encode_c(jpeg_compress_struct* c, JpegOut* e, const std::uint8_t* px, unsigned w,
                   unsigned h, int comps, int quality, bool full_chroma, const std::uint8_t* icc,
                   unsigned icc_len, unsigned char** out, unsigned long* out_len) {
  // An error raised by libjpeg in the calls below jumps back here, and the function then reports
  // failure instead of returning into the library.
  if (setjmp(e->jb)) return false;
  // The caller passes a null buffer, so libjpeg allocates one itself and hands over its address
  // and length when compression finishes.
  jpeg_mem_dest(c, out, out_len);
  c->image_width = w;
  c->image_height = h;
  c->input_components = comps;
  c->in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults are derived from the input colour space and component count, so those come first;
  // quality, sampling and density come after, or they would be overwritten.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  // For colour the defaults store chroma at half size in both directions. Factors of 1 for each
  // component keep it at full resolution; a gray image has nothing to gain or lose.
  if (full_chroma)
    for (int i = 0; i < c->num_components; ++i)
      c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
  c->write_JFIF_header = TRUE;
  // Unit 0 makes the densities a bare aspect ratio, here 1:1 for square pixels; no print
  // resolution is recorded.
  c->density_unit = 0;
  c->X_density = c->Y_density = 1;
  jpeg_start_compress(c, TRUE);
  // The profile goes into marker segments, which libjpeg accepts only after the start of
  // compression and before the first scanline.
  if (icc_len > 0) jpeg_write_icc_profile(c, icc, icc_len);
  const std::size_t row = std::size_t{w} * static_cast<std::size_t>(comps);
  // jpeg_write_scanlines advances next_scanline itself. The row offset is computed in size_t, so a
  // large image does not wrap at 32 bits.
  while (c->next_scanline < c->image_height) {
    JSAMPROW r = const_cast<std::uint8_t*>(px) + std::size_t{c->next_scanline} * row;
    jpeg_write_scanlines(c, &r, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace

// p must hold 1 or 3 samples of one byte: a count other than 1 is announced to libjpeg as RGB.
std::expected<void, FileError> encode_jpeg(const Packed& p, int quality,
                                           std::span<const std::uint8_t> icc,
                                           std::vector<std::uint8_t>& out) {
  return encode_jpeg_samples(p.bytes, p.width, p.height, static_cast<int>(p.samples), quality,
                             JpegChroma::Full, icc, out);
}

// px holds h rows of w * comps bytes without padding. On failure `out` keeps its former contents,
// because it is assigned only after the encoder has succeeded.
std::expected<void, FileError> encode_jpeg_samples(std::span<const std::uint8_t> px,
                                                   std::uint64_t w, std::uint64_t h, int comps,
                                                   int quality, JpegChroma chroma,
                                                   std::span<const std::uint8_t> icc,
                                                   std::vector<std::uint8_t>& out) {
  // libjpeg does not refuse a profile over 255 segments of 65,519 bytes.
  if (icc.size() > 255u * 65519u) return std::unexpected(write_err("ICC profile too large"));
  // These objects live outside the function that calls setjmp, so their values stay defined after
  // a jump and can still be used for the cleanup.
  jpeg_compress_struct c{};
  JpegOut e{};
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = io::jpeg::fail;
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const bool ok = jpeg_encode_c(
      &c, &e, px.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), comps, quality,
      chroma == JpegChroma::Full, icc.data(), static_cast<unsigned>(icc.size()), &buf, &len);
  jpeg_destroy_compress(&c);
  if (ok) out.assign(buf, buf + len);
  std::free(buf);
  if (!ok) return std::unexpected(write_err(e.msg));
  return {};
}

namespace {

// ---- PNG ----

struct PngOut {
  // Grown with realloc, so encode_png releases it with std::free, whether or not the encode
  // succeeded.
  unsigned char* data;
  std::size_t len, cap;
  // Set before png_error, so that encode_png can report a lack of memory as TooLarge rather than
  // as a write error.
  bool oom;
  PngMessage msg;
};
// libpng's write callback. The capacity at least doubles, which keeps the copying linear overall;
// the first write of 8 bytes allocates 8 + 4096 = 4104. When realloc fails the old block is still
// in o->data for the caller to free, and png_error does not return, so the copy below is not
// reached.
void png_out_write(png_structp p, png_bytep d, png_size_t n) {
  auto* o = static_cast<PngOut*>(png_get_io_ptr(p));
  if (o->len + n > o->cap) {
    std::size_t cap = std::max(o->cap * 2, o->len + n + 4096);
    auto* grown = static_cast<unsigned char*>(std::realloc(o->data, cap));
    if (!grown) {
      o->oom = true;
      png_error(p, "out of memory");
    }
    o->data = grown;
    o->cap = cap;
  }
  std::memcpy(o->data + o->len, d, n);
  o->len += n;
}
// Must exist although it does nothing: given a null flush function, libpng falls back to one that
// treats the io pointer as a stdio file.
void png_out_flush(png_structp) {}

bool png_encode_c(png_structp p, png_infop info, png_bytepp rows, unsigned w, unsigned h, int depth,
                  int type, const std::uint8_t* icc, unsigned icc_len) {
  // libpng errors land here. The row pointers belong to the caller, so the jump skips no
  // destructor.
  if (setjmp(png_jmpbuf(p))) return false;
  // The fastest zlib level trades file size for speed, while libpng still chooses among all the
  // filters row by row.
  png_set_compression_level(p, Z_BEST_SPEED);
  png_set_filter(p, 0, PNG_ALL_FILTERS);
  png_set_IHDR(p, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (icc_len > 0) png_set_iCCP(p, info, "ICC profile", 0, icc, icc_len);
  png_write_info(p, info);
  // PNG stores 16-bit samples big-endian and the packed ones are little-endian. The call has to
  // follow png_write_info, because libpng ignores it until the header has set the bit depth.
  if (depth == 16) png_set_swap(p);
  png_write_image(p, rows);
  png_write_end(p, info);
  return true;
}

// p must hold 2 samples (gray and alpha) or 4 (RGBA), of one or two bytes each.
std::expected<void, FileError> encode_png(const Packed& p, std::span<const std::uint8_t> icc,
                                          std::vector<std::uint8_t>& out) {
  PngOut o{};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &o.msg, png_fail, png_ignore_warning);
  if (!png) return std::unexpected(write_err("out of memory"));
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &o, png_out_write, png_out_flush);
  // libpng wants one pointer per row. It swaps bytes in its own row buffer, so the const_cast does
  // not lead to writes into p.
  std::vector<png_bytep> rows(p.height);
  const std::size_t row = p.width * p.samples * p.sample_bytes;
  for (std::size_t y = 0; y < p.height; ++y)
    rows[y] = const_cast<std::uint8_t*>(p.bytes.data()) + y * row;
  const int type = p.samples == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA;
  const bool ok =
      info && png_encode_c(png, info, rows.data(), static_cast<unsigned>(p.width),
                           static_cast<unsigned>(p.height), p.sample_bytes == 2 ? 16 : 8, type,
                           icc.data(), static_cast<unsigned>(icc.size()));
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (ok) out.assign(o.data, o.data + o.len);
  std::free(o.data);
  if (!ok)
    return std::unexpected(o.oom ? FileError{"out of memory", FileErrorKind::TooLarge}
                                 : write_err(o.msg.text));
  return {};
}

// ---- WebP ----

std::expected<void, FileError> encode_webp(const Packed& p, std::span<const std::uint8_t> icc,
                                           std::vector<std::uint8_t>& out) {
  // Checked first, which also keeps the casts to int below in range.
  if (p.width < 1 || p.height < 1 || p.width > WEBP_MAX_SIDE || p.height > WEBP_MAX_SIDE)
    return std::unexpected(FileError{
        fmt::format("WebP sides must lie in 1..{}, not {}x{}", WEBP_MAX_SIDE, p.width, p.height),
        FileErrorKind::Write});
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic))
    return std::unexpected(write_err("WebP version mismatch"));
  config.lossless = 1;
  config.exact = 1;  // keep the colour under transparent pixels
  // Keeps the import in ARGB; the YUV form would lose colour before the lossless coder saw it.
  pic.use_argb = 1;
  pic.width = static_cast<int>(p.width);
  pic.height = static_cast<int>(p.height);
  WebPMemoryWriter mem;
  WebPMemoryWriterInit(&mem);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &mem;
  // The import needs the sides set above and reads rows of width * 4 bytes, so p must be 8-bit
  // RGBA.
  bool ok = WebPPictureImportRGBA(&pic, p.bytes.data(), static_cast<int>(p.width * 4)) &&
            WebPEncode(&config, &pic);
  const int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&mem);
    return std::unexpected(FileError{
        fmt::format("WebP encoding failed (error {})", code),
        code == VP8_ENC_ERROR_OUT_OF_MEMORY ? FileErrorKind::TooLarge : FileErrorKind::Write});
  }
  // Without a profile the encoder's output is already a complete file; the container is rebuilt
  // only to add the ICCP chunk.
  if (icc.empty()) {
    out.assign(mem.mem, mem.mem + mem.size);
    WebPMemoryWriterClear(&mem);
    return {};
  }
  WebPMux* mux = WebPMuxNew();
  const WebPData image{mem.mem, mem.size}, profile{icc.data(), icc.size()};
  WebPData assembled{nullptr, 0};
  // The final 1 makes the mux copy the image and the profile. A null mux or a failed step ends the
  // chain, and the cleanup below accepts a null mux and empty data, so it runs in either case.
  ok = mux && WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK &&
       WebPMuxSetChunk(mux, "ICCP", &profile, 1) == WEBP_MUX_OK &&
       WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  if (ok) out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  WebPMemoryWriterClear(&mem);
  if (!ok) return std::unexpected(write_err("WebP profile embedding failed"));
  return {};
}

// Least significant byte first, as the II header of write_tiff promises: 0x0102 becomes 02 01.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::uint8_t pack8(float v) {
  return num::quant8(v);
}
std::uint16_t pack16(float v) {
  return num::quant16(v);
}

namespace {

// pack8 of the sRGB encode for the floats in [2^-14, 1], by their bits: the range in buckets of
// 2^16 neighbouring floats, each holding its first float's code and where the code rises by one.
// Over a bucket the code rises by at most 0.44 (the curve is steepest relative to a float's step
// at 1), so by at most one. A rise is found by bisection with the curve's own arithmetic; the
// float steps of the power and of the packing can move a code by a few floats either way, so
// within GUARD floats of a rise the code is computed as the curve computes it.
struct SrgbCodes {
  static constexpr std::uint32_t FIRST = 0x38800000;  // 2^-14 (below it, codes 0 from the line)
  static constexpr std::uint32_t LAST = 0x3f800000;   // 1
  static constexpr int SHIFT = 16;
  static constexpr std::uint32_t GUARD = 256;
  struct Bucket {
    // Floats below `near` take `code`, from `past` on code + 1, between them the curve's.
    std::uint32_t near, past, code;
  };
  std::array<Bucket, ((LAST - FIRST) >> SHIFT) + 1> buckets{};

  static std::uint8_t exact(std::uint32_t bits) {
    return pack8(mode::Curve{mode::CurveKind::Srgb, 0.0f}.encode(std::bit_cast<float>(bits)));
  }
  // Out of line, so that the lookup's first-use check is all its callers carry. On one thread:
  // 1,793 buckets of about eighteen powers each take well under a millisecond, and a parallel
  // loop here could run, on this thread, a task that asks for the table it is making.
  [[gnu::noinline, gnu::cold]] SrgbCodes() {
    constexpr std::uint32_t NEVER = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      const std::uint32_t b0 = FIRST + static_cast<std::uint32_t>(i << SHIFT);
      // The last bucket starts at LAST itself; the minimum holds it to that one float instead of
      // running past 1.
      const std::uint32_t b1 = std::min(LAST, b0 + ((1u << SHIFT) - 1));
      // With at most one rise inside a bucket, the codes of its two ends tell whether there is
      // one.
      const std::uint8_t c0 = exact(b0), c1 = exact(b1);
      if (c1 == c0) {
        // With near equal to past the guard is empty, and no float up to LAST reaches NEVER, so
        // the lookup gives plain c0.
        buckets[i] = {NEVER, NEVER, c0};
      } else if (c1 == c0 + 1) {
        // exact(lo) == c0 and exact(hi) == c1 throughout.
        std::uint32_t lo = b0, hi = b1;
        // Ends with hi on the first float found to take the higher code, after about sixteen
        // halvings of the bucket's 65,535 steps.
        while (hi - lo > 1) {
          const std::uint32_t mid = lo + (hi - lo) / 2;
          (exact(mid) == c0 ? lo : hi) = mid;
        }
        buckets[i] = {hi - GUARD, hi + GUARD, c0};
      } else {
        buckets[i] = {0, NEVER, c0};  // never expected: every float of it computed
      }
    }
  }
  std::uint8_t code(float l) const {
    // Subtracting FIRST wraps for smaller floats, so one unsigned compare catches both ends: 0.0f
    // becomes 0xC7800000, far above the span of 0x07000000.
    const auto bits = std::bit_cast<std::uint32_t>(l);
    // Negative floats and NaNs lie above LAST as unsigned numbers.
    if (bits - FIRST > LAST - FIRST) return exact(bits);
    // For 0.5, bits 0x3F000000, the difference is 0x06800000 and the bucket is 0x680 = 1664.
    const Bucket& b = buckets[(bits - FIRST) >> SHIFT];
    // Only the guard around a rise is computed; either side of it the code is the bucket's, plus
    // one past the rise, without a branch: neighbouring pixels fall on both sides of a rise as
    // often as not, and a branch on the side mispredicts.
    if (bits - b.near < b.past - b.near) return exact(bits);
    // With a rise at r, the guard spans r - 256 up to r + 256. A float at r + 300 lies 556 above
    // `near`, outside the width of 512 and not below `past`, so it takes code + 1.
    return static_cast<std::uint8_t>(b.code + (bits >= b.past ? 1u : 0u));
  }
};
// Made when first asked for: programs that never export pay nothing at start.
const SrgbCodes& srgb_codes() {
  // The language makes concurrent first callers wait until the table is complete; after that it is
  // constant and needs no lock.
  static const SrgbCodes codes;
  return codes;
}

}  // namespace

// Accepts any float: those outside the table's range are computed by the curve.
std::uint8_t srgb8_of_linear(float l) {
  return srgb_codes().code(l);
}

unsigned layout_samples(PackLayout l) {
  switch (l) {
    case PackLayout::RgbOverMatte8:
      return 3;
    case PackLayout::GrayOverMatte8:
    case PackLayout::Gray8:
    case PackLayout::Gray16:
      return 1;
    case PackLayout::GrayAlpha8:
    case PackLayout::GrayAlpha16:
      return 2;
    case PackLayout::Rgba8:
    case PackLayout::Rgba16:
      return 4;
  }
  // Reached only by a value that is not one of the enumerators.
  return 4;
}
// Together with layout_samples this fixes the row stride in pack_rows, so a new layout has to be
// added to both and to the switch there.
unsigned layout_sample_bytes(PackLayout l) {
  return l == PackLayout::Rgba16 || l == PackLayout::Gray16 || l == PackLayout::GrayAlpha16 ? 2 : 1;
}

// The weights add up to 1, so a white matte stays white; pure red gives 0.299.
float gray_matte(const std::array<float, 3>& m) {
  return 0.299f * m[0] + 0.587f * m[1] + 0.114f * m[2];
}

std::expected<Packed, FileError> pack_rows(const raster::RowSource& src,
                                           const PixelConversion* conv, PackLayout layout,
                                           const std::array<float, 3>& matte) {
  Packed p;
  p.width = src.width;
  p.height = src.height;
  p.samples = layout_samples(layout);
  p.sample_bytes = layout_sample_bytes(layout);
  // Taken in 128 bits because a product of 64-bit sides can wrap: 2^32 x 2^32 in Rgba16 is 2^67
  // bytes, which would read as 0.
  const unsigned __int128 total =
      static_cast<unsigned __int128>(p.width) * p.height * p.samples * p.sample_bytes;
  if (total > static_cast<unsigned __int128>(PTRDIFF_MAX))
    return std::unexpected(FileError{"capacity overflow", FileErrorKind::TooLarge});
  // The bound above keeps the size within what a byte vector can hold, so running out of memory is
  // the failure left to turn into an error.
  try {
    p.bytes.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return std::unexpected(FileError{"out of memory", FileErrorKind::TooLarge});
  }
  if (p.width == 0) return p;
  const std::size_t row_bytes = p.width * p.samples * p.sample_bytes;
  // pack8 of a pixel over the matte, clamped, with the four samples as one vector's lanes: each
  // lane takes the scalar steps, in their order.
  const auto over_matte = [&matte](const raster::Rgba& px, std::uint8_t* o) {
    using F4 = float __attribute__((vector_size(16)));
    using I4 = std::int32_t __attribute__((vector_size(16)));
    const float a = px[3];
    const F4 v = {px[0], px[1], px[2], 0.0f};
    const F4 m = {matte[0], matte[1], matte[2], 0.0f};
    const F4 zero{}, one = zero + 1.0f;
    const auto clamp01 = [&](F4 u) { return u < zero ? zero : (one < u ? one : u); };
    // The colour is not premultiplied, so it is weighted by its alpha here. A value of 0.2 at
    // alpha 0.5 over a matte of 1 gives 0.6, then 153.5, which truncates to 153.
    const I4 q = __builtin_convertvector(clamp01(clamp01(m * (1 - a) + v * a)) * 255.0f + 0.5f, I4);
    for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(q[c]);
  };
  // An opaque pixel over the matte is the pixel itself, so a conversion to sRGB packed to 8 bits
  // gives its codes straight from the linear values.
  const SrgbConversion* srgb = conv ? conv->target<SrgbConversion>() : nullptr;
  // The table holds 8-bit codes of the sRGB curve alone; another target curve, 16 bits or a gray
  // layout takes the ordinary path.
  const bool codes = srgb && srgb->map.to_curve.kind == mode::CurveKind::Srgb &&
                     (layout == PackLayout::RgbOverMatte8 || layout == PackLayout::Rgba8);
  job::parallel_for(p.height, [&](std::size_t y) {
    // One buffer per thread, sized once: a fresh zeroed row for every row costs as much as
    // packing it.
    thread_local std::vector<raster::Rgba> row;
    // On later rows of the same width this neither allocates nor clears, so src.read must fill the
    // whole row or pixels of an earlier one would show through.
    row.resize(p.width);
    src.read(y, row);
    std::uint8_t* o8 = p.bytes.data() + y * row_bytes;
    // Used by the 16-bit layouts alone, whose row stride is even, so each row starts aligned.
    auto* o16 = reinterpret_cast<std::uint16_t*>(o8);
    const std::size_t w = p.width;
    // A conversion to sRGB takes the row at once, so that the gamut fit's searches run side by
    // side.
    thread_local std::vector<color::Rgb> linear;
    if (srgb) {
      linear.resize(w);
      // linear_row leaves the colours in `linear` before the transfer curve, as the table wants
      // them, and alpha is still taken from `row`. apply_row leaves finished pixels in `row` for
      // the switch below.
      if (codes)
        srgb->map.linear_row(row, linear);
      else
        srgb->map.apply_row(row, linear);
    }
    if (codes) {
      const mode::Curve& k = srgb->map.to_curve;
      const SrgbCodes& table = srgb_codes();
      for (std::size_t x = 0; x < w; ++x) {
        const raster::Rgba& px = row[x];
        const color::Rgb& lin = linear[x];
        if (layout == PackLayout::Rgba8) {
          for (int c = 0; c < 3; ++c) o8[x * 4 + c] = table.code(lin[c]);
          o8[x * 4 + 3] = pack8(px[3]);
        } else if (px[3] == 1.0f) {
          for (int c = 0; c < 3; ++c) o8[x * 3 + c] = table.code(lin[c]);
        } else {
          // A translucent pixel is blended from the encoded floats; blending table codes would
          // round twice.
          over_matte({k.encode(lin[0]), k.encode(lin[1]), k.encode(lin[2]), px[3]}, o8 + x * 3);
        }
      }
      // The row is finished here; going on would pack it again from `row`.
      return;
    }
    // An SrgbConversion has already been applied to the whole row above and must not run a second
    // time.
    if (conv && !srgb)
      for (raster::Rgba& px : row) px = (*conv)(px);
    // The layout is chosen once per row, so that each loop below is a plain loop over pixels.
    switch (layout) {
      case PackLayout::RgbOverMatte8:
        for (std::size_t x = 0; x < w; ++x) over_matte(row[x], o8 + x * 3);
        break;
      // Gray is read from the first channel, and the matte from matte[0], so the caller has to
      // reduce a coloured matte with gray_matte beforehand.
      case PackLayout::GrayOverMatte8:
        for (std::size_t x = 0; x < w; ++x) {
          const float a = row[x][3];
          o8[x] = pack8(std::clamp(matte[0] * (1 - a) + row[x][0] * a, 0.0f, 1.0f));
        }
        break;
      case PackLayout::Rgba8:
        for (std::size_t x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) o8[x * 4 + c] = pack8(row[x][c]);
        break;
      // Alpha is dropped here and in Gray16; encode_image picks these two only for sources that
      // are not translucent.
      case PackLayout::Gray8:
        for (std::size_t x = 0; x < w; ++x) o8[x] = pack8(row[x][0]);
        break;
      case PackLayout::GrayAlpha8:
        for (std::size_t x = 0; x < w; ++x) {
          o8[x * 2] = pack8(row[x][0]);
          o8[x * 2 + 1] = pack8(row[x][3]);
        }
        break;
      // 16-bit samples are stored in the machine's byte order. encode_png swaps them and
      // write_tiff passes them on under a little-endian header, so both count on a little-endian
      // machine.
      case PackLayout::Rgba16:
        for (std::size_t x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) o16[x * 4 + c] = pack16(row[x][c]);
        break;
      case PackLayout::Gray16:
        for (std::size_t x = 0; x < w; ++x) o16[x] = pack16(row[x][0]);
        break;
      case PackLayout::GrayAlpha16:
        for (std::size_t x = 0; x < w; ++x) {
          o16[x * 2] = pack16(row[x][0]);
          o16[x * 2 + 1] = pack16(row[x][3]);
        }
        break;
    }
  });
  return p;
}

// Drops the fourth sample in place and leaves other sample counts alone. Going front to back is
// required: pixel i moves from 4i to 3i samples and so never covers one still to be read. The
// ranges may overlap, as when bytes 4 to 6 move to 3 to 5, hence memmove.
void narrow_to_rgb(Packed& p) {
  if (p.samples != 4) return;
  const std::size_t s = p.sample_bytes, n = p.width * p.height;
  for (std::size_t i = 0; i < n; ++i) std::memmove(&p.bytes[i * 3 * s], &p.bytes[i * 4 * s], 3 * s);
  p.bytes.resize(n * 3 * s);
  p.samples = 3;
}

// Counts hundredths of a pixel per inch, to be divided by 100: 72.5 gives 7250.
std::uint32_t tiff_resolution_numerator(float ppi) {
  const float n = std::round(ppi * 100.0f);
  // Written as a negation so that NaN gives 0 along with zero and negative values.
  if (!(n > 0.0f)) return 0;
  if (n >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(n);
}

// Writes an uncompressed TIFF with 32-bit offsets in two sink calls, first the header, directory
// and values, then the pixels. The sink need not seek, since all offsets are worked out before the
// first byte goes out.
std::expected<void, FileError> write_tiff(const Packed& p, std::optional<float> resolution,
                                          std::span<const std::uint8_t> profile,
                                          const ByteSink& sink) {
  const std::uint64_t row = p.width * p.samples * p.sample_bytes;
  if (p.width == 0 || p.height == 0 || p.width > 0xFFFFFFFFu || p.height > 0xFFFFFFFFu)
    return std::unexpected(FileError{"TIFF of an empty image", FileErrorKind::Write});
  // Strips hold about a million bytes, in whole rows. With rows of 4,000 bytes, rps is 250, and
  // 1,100 rows make 5 strips. The empty-image test above must come first, as it keeps the divisor
  // from being 0.
  const std::uint64_t rps = std::min<std::uint64_t>(p.height, (1000000 + row - 1) / row);
  const std::uint64_t strips = (p.height + rps - 1) / rps;
  // The fourth sample of a separated image is an ink, not alpha.
  const bool alpha = p.samples == 4 && !p.separated;
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> data;  // little-endian value bytes
  };
  // TIFF requires entries in ascending tag order and nothing here sorts them, so the calls below
  // must stay in that order.
  std::vector<Entry> entries;
  auto shorts = [&](std::uint16_t tag, std::vector<std::uint16_t> v) {
    Entry e{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) put16(e.data, x);
    entries.push_back(std::move(e));
  };
  auto longs = [&](std::uint16_t tag, std::vector<std::uint32_t> v) {
    Entry e{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
    for (auto x : v) put32(e.data, x);
    entries.push_back(std::move(e));
  };
  auto rational = [&](std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    Entry e{tag, 5, 1, {}};
    put32(e.data, num);
    put32(e.data, den);
    entries.push_back(std::move(e));
  };
  const std::uint16_t bits = static_cast<std::uint16_t>(p.sample_bytes * 8);
  longs(256, {static_cast<std::uint32_t>(p.width)});
  longs(257, {static_cast<std::uint32_t>(p.height)});
  shorts(258, std::vector<std::uint16_t>(p.samples, bits));
  shorts(259, {1});
  // Photometric interpretation: 5 is separated inks, 1 is gray with 0 as black, 2 is RGB.
  shorts(262, {static_cast<std::uint16_t>(p.separated ? 5 : p.samples == 1 ? 1 : 2)});
  // The offsets depend on the directory's size, which depends on the entries still to come; the
  // zeros already give this one its final length.
  longs(273, std::vector<std::uint32_t>(strips, 0));  // filled below
  // An index, because a reference would dangle once the vector grows.
  const std::size_t offsets_entry = entries.size() - 1;
  shorts(277, {static_cast<std::uint16_t>(p.samples)});
  longs(278, {static_cast<std::uint32_t>(rps)});
  std::vector<std::uint32_t> counts(strips);
  // The last strip takes the rows left over: in the example of 1,100 rows that is 100 rows, or
  // 400,000 bytes.
  for (std::uint64_t s = 0; s < strips; ++s)
    counts[s] = static_cast<std::uint32_t>(std::min(rps, p.height - s * rps) * row);
  longs(279, counts);
  // 300 ppi is written as 30000/100 with unit 2 (inch); without a resolution it is 1/1 with unit 1
  // (none).
  const std::uint32_t num = resolution ? tiff_resolution_numerator(*resolution) : 1;
  const std::uint32_t den = resolution ? 100 : 1;
  rational(282, num, den);
  rational(283, num, den);
  shorts(296, {static_cast<std::uint16_t>(resolution ? 2 : 1)});
  // No Predictor (317): it belongs to the compressions that predict (LZW, Deflate), and beside
  // uncompressed strips readers such as libtiff report it as an unknown field.
  if (alpha) shorts(338, {2});
  shorts(339, std::vector<std::uint16_t>(p.samples, 1));
  if (!profile.empty())
    entries.push_back({34675, 7, static_cast<std::uint32_t>(profile.size()),
                       std::vector<std::uint8_t>(profile.begin(), profile.end())});

  // Layout: header, directory, out-of-line values, strips.
  const std::uint64_t ifd_size = 2 + entries.size() * 12 + 4;
  // Values over 4 bytes go behind the directory, each padded to an even length so that offsets
  // stay even: 5 bytes take 6. The writing loop below must round in the same way or its offsets
  // would drift from data_start.
  std::uint64_t extra = 0;
  for (const auto& e : entries)
    if (e.data.size() > 4) extra += (e.data.size() + 1) & ~std::uint64_t{1};
  const std::uint64_t data_start = 8 + ifd_size + extra;
  // The offsets and the file size must fit 32 bits. `extra` includes the profile, so an oversized
  // one is refused here too, before the offsets are narrowed.
  if (data_start + row * p.height > 0xFFFFFFFFu)
    return std::unexpected(FileError{"image too large for a TIFF file", FileErrorKind::Write});
  // Refilled with the same number of bytes as the zeros had, so the sizes just computed still
  // hold.
  auto& offs = entries[offsets_entry].data;
  offs.clear();
  for (std::uint64_t s = 0; s < strips; ++s)
    put32(offs, static_cast<std::uint32_t>(data_start + s * rps * row));

  std::vector<std::uint8_t> head = {'I', 'I', 42, 0};
  put32(head, 8);
  put16(head, static_cast<std::uint16_t>(entries.size()));
  std::vector<std::uint8_t> values;
  std::uint64_t value_at = 8 + ifd_size;
  for (const auto& e : entries) {
    put16(head, e.tag);
    put16(head, e.type);
    put32(head, e.count);
    // Short values sit in the offset field itself, left-aligned and zero-filled: the SHORT 1 is
    // stored as 01 00 00 00.
    if (e.data.size() <= 4) {
      auto v = e.data;
      v.resize(4, 0);
      head.insert(head.end(), v.begin(), v.end());
    } else {
      put32(head, static_cast<std::uint32_t>(value_at));
      values.insert(values.end(), e.data.begin(), e.data.end());
      if (e.data.size() % 2) values.push_back(0);
      value_at += (e.data.size() + 1) & ~std::size_t{1};
    }
  }
  // A next-directory offset of 0 ends the chain; these are the last 4 bytes counted in ifd_size.
  put32(head, 0);
  head.insert(head.end(), values.begin(), values.end());
  if (auto r = sink(head); !r) return r;
  return sink(p.bytes);
}

// `quality_or_depth` is the quality for JPEG and a depth flag for PNG and TIFF; WebP does not use
// it. `resolution` reaches TIFF alone, and `matte` matters to JPEG alone, the one format here
// without alpha.
std::expected<void, FileError> encode_image(const raster::RowSource& src,
                                            const PixelConversion* conv, RasterFormat format,
                                            std::uint8_t quality_or_depth,
                                            std::optional<float> resolution,
                                            const std::array<float, 3>& matte,
                                            const std::optional<std::vector<std::uint8_t>>& profile,
                                            bool gray, std::vector<std::uint8_t>& out) {
  // An absent profile becomes an empty span, which the encoders take as nothing to embed.
  const std::span<const std::uint8_t> icc =
      profile ? std::span<const std::uint8_t>(*profile) : std::span<const std::uint8_t>{};
  // The low bit is a flag and not a bit count: 1 asks for 16 bits per sample, 0 for 8.
  const bool wide = (quality_or_depth & 1) != 0;
  std::expected<Packed, FileError> packed;
  switch (format) {
    case RasterFormat::Jpeg: {
      const std::array<float, 3> gm{gray_matte(matte), 0, 0};
      packed = pack_rows(src, conv, gray ? PackLayout::GrayOverMatte8 : PackLayout::RgbOverMatte8,
                         gray ? gm : matte);
      if (!packed) return std::unexpected(packed.error());
      const int q = std::clamp<int>(quality_or_depth, 1, 100);
      return encode_jpeg(*packed, q, icc, out);
    }
    case RasterFormat::Png:
      packed = pack_rows(src, conv,
                         gray ? (wide ? PackLayout::GrayAlpha16 : PackLayout::GrayAlpha8)
                              : (wide ? PackLayout::Rgba16 : PackLayout::Rgba8));
      if (!packed) return std::unexpected(packed.error());
      return encode_png(*packed, icc, out);
    case RasterFormat::Tiff: {
      // Opaque gray is packed as one sample. Translucent gray goes out as RGBA, because the writer
      // has no gray layout with alpha.
      const bool translucent = src.translucent();
      packed = pack_rows(src, conv,
                         gray && !translucent ? (wide ? PackLayout::Gray16 : PackLayout::Gray8)
                                              : (wide ? PackLayout::Rgba16 : PackLayout::Rgba8));
      if (!packed) return std::unexpected(packed.error());
      // Opaque colour is packed with four samples and loses its alpha here; one-sample gray passes
      // through unchanged.
      if (!translucent) narrow_to_rgb(*packed);
      // The sink below appends, so old contents would end up in front of the header and shift the
      // offsets.
      out.clear();
      return write_tiff(*packed, resolution, icc,
                        [&](std::span<const std::uint8_t> b) -> std::expected<void, FileError> {
                          out.insert(out.end(), b.begin(), b.end());
                          return {};
                        });
    }
    case RasterFormat::WebP:
      // WebP takes 8-bit RGBA whatever `gray` says, since encode_webp imports four bytes per
      // pixel.
      packed = pack_rows(src, conv, PackLayout::Rgba8);
      if (!packed) return std::unexpected(packed.error());
      return encode_webp(*packed, icc, out);
  }
  return std::unexpected(write_err("unknown format"));
}

}  // namespace io
