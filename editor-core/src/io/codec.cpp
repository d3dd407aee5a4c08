#include "io/codec.hpp"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/core.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace io {

namespace {

CodecError err(CodecErrorKind k, std::string msg) { return CodecError{k, std::move(msg), {}}; }

std::expected<void, CodecError> check_limits(std::uint64_t w, std::uint64_t h, std::uint64_t bytes_per_pixel,
                                             const CodecLimits& limits) {
  if (w > limits.max_width || h > limits.max_height)
    return std::unexpected(err(CodecErrorKind::Limits, fmt::format("image of {}x{} exceeds the size limit", w, h)));
  const unsigned __int128 need = static_cast<unsigned __int128>(w) * h * bytes_per_pixel;
  if (need > limits.max_alloc)
    return std::unexpected(err(CodecErrorKind::Limits, "image exceeds the memory limit"));
  return {};
}

std::uint16_t rd16(const std::uint8_t* p, bool little) {
  return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t rd32(const std::uint8_t* p, bool little) {
  return little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24)
                : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
}
std::uint64_t rd64(const std::uint8_t* p, bool little) {
  const std::uint64_t a = rd32(p, little), b = rd32(p + 4, little);
  return little ? (a | b << 32) : (a << 32 | b);
}

// The EXIF block of a JPEG's APP1 segment, or of a PNG's eXIf chunk (anywhere in the file).
std::optional<std::uint16_t> png_orientation(std::span<const std::uint8_t> b) {
  std::size_t p = 8;
  while (p + 12 <= b.size()) {
    const std::uint32_t len = rd32(&b[p], false);
    if (len > b.size() - p - 12) return std::nullopt;
    if (std::memcmp(&b[p + 4], "eXIf", 4) == 0) return exif_orientation(b.subspan(p + 8, len));
    if (std::memcmp(&b[p + 4], "IEND", 4) == 0) break;
    p += 12 + std::size_t{len};
  }
  return std::nullopt;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegErr {
  jpeg_error_mgr mgr;
  jmp_buf jb;
  char msg[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  (*c->err->format_message)(c, e->msg);
  longjmp(e->jb, 1);
}

// Truncated or damaged entropy data is only a warning to libjpeg (it fills grey and goes on);
// here it fails the decode.
void jpeg_message(j_common_ptr c, int level) {
  if (level != -1) return;
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      jpeg_fail(c);
    default: break;
  }
}

struct JpegHead {
  J_COLOR_SPACE in_space;
  unsigned width, height, components;
  JOCTET* icc;
  unsigned icc_len;
  const std::uint8_t* exif;
  std::size_t exif_len;
};

// C-style frames: nothing with a destructor lives here.
bool jpeg_head_c(jpeg_decompress_struct* d, JpegErr* e, const std::uint8_t* data, std::size_t len, JpegHead* out,
                 bool want_meta) {
  if (setjmp(e->jb)) return false;
  jpeg_mem_src(d, data, static_cast<unsigned long>(len));
  if (want_meta) {
    jpeg_save_markers(d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(d, TRUE);
  out->in_space = d->jpeg_color_space;
  out->width = d->image_width;
  out->height = d->image_height;
  out->components = static_cast<unsigned>(d->num_components);
  out->icc = nullptr;
  out->icc_len = 0;
  out->exif = nullptr;
  out->exif_len = 0;
  if (want_meta) {
    jpeg_read_icc_profile(d, &out->icc, &out->icc_len);
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next)
      if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        out->exif = m->data;
        out->exif_len = m->data_length;
        break;
      }
  }
  return true;
}

bool jpeg_pixels_c(jpeg_decompress_struct* d, JpegErr* e, J_COLOR_SPACE out_space, std::uint8_t* dst,
                   std::size_t row_bytes, unsigned* w, unsigned* h) {
  if (setjmp(e->jb)) return false;
  d->out_color_space = out_space;
  jpeg_start_decompress(d);
  *w = d->output_width;
  *h = d->output_height;
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = dst + static_cast<std::size_t>(d->output_scanline) * row_bytes;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

struct JpegDecoder {
  jpeg_decompress_struct d{};
  JpegErr e{};
  JpegDecoder() {
    d.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = jpeg_fail;
    e.mgr.emit_message = jpeg_message;
    e.msg[0] = 0;
    jpeg_create_decompress(&d);
  }
  ~JpegDecoder() { jpeg_destroy_decompress(&d); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
};

std::expected<CodecInfo, CodecError> jpeg_info(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, b.data(), b.size(), &h, true))
    return std::unexpected(err(CodecErrorKind::Decoding, dec.e.msg));
  CodecInfo info;
  info.width = h.width;
  info.height = h.height;
  if (h.in_space == JCS_GRAYSCALE) info.kind = ImageKind::Gray8;
  else if (h.in_space == JCS_YCbCr || h.in_space == JCS_RGB) info.kind = ImageKind::Rgb8;
  else return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported JPEG colour space"));
  if (h.icc) {
    info.icc.emplace(h.icc, h.icc + h.icc_len);
    std::free(h.icc);
  }
  info.orientation = h.exif ? exif_orientation({h.exif, h.exif_len}).value_or(1) : 1;
  if (auto r = check_limits(info.width, info.height, kind_channels(info.kind), limits); !r)
    return std::unexpected(r.error());
  return info;
}

std::expected<CodecImage, CodecError> jpeg_decode(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  auto info = jpeg_info(b, limits);
  if (!info) return std::unexpected(info.error());
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, b.data(), b.size(), &h, false))
    return std::unexpected(err(CodecErrorKind::Decoding, dec.e.msg));
  CodecImage img;
  img.kind = info->kind;
  img.width = info->width;
  img.height = info->height;
  const unsigned n = kind_channels(img.kind);
  img.u8.assign(std::size_t{img.width} * img.height * n, 0);
  unsigned w = 0, hh = 0;
  if (!jpeg_pixels_c(&dec.d, &dec.e, n == 1 ? JCS_GRAYSCALE : JCS_RGB, img.u8.data(), std::size_t{img.width} * n, &w,
                     &hh))
    return std::unexpected(err(CodecErrorKind::Decoding, dec.e.msg));
  if (w != img.width || hh != img.height) return std::unexpected(err(CodecErrorKind::Decoding, "size"));
  return img;
}

// ---- PNG -------------------------------------------------------------------------------------

struct PngSrc {
  const std::uint8_t* data;
  std::size_t len, pos;
  PngMessage msg;
};

void png_read_mem(png_structp p, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSrc*>(png_get_io_ptr(p));
  if (n > s->len - s->pos) png_error(p, "unexpected end of PNG data");
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

struct PngHead {
  png_uint_32 w, h;
  int depth, channels;
  png_bytep icc;
  png_uint_32 icc_len;
};

bool png_head_c(png_structp p, png_infop info, PngHead* out) {
  if (setjmp(png_jmpbuf(p))) return false;
  png_set_user_limits(p, 30000, 30000);
  // An ancillary chunk may claim any length; without a cap libpng allocates it before reading.
  png_set_chunk_malloc_max(p, 16u << 20);
  png_read_info(p, info);
  const int ct = png_get_color_type(p, info);
  const int depth = png_get_bit_depth(p, info);
  if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
  if (ct == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(p);
  if (png_get_valid(p, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p);
  if (depth == 16) png_set_swap(p);  // native order on little-endian machines
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  out->w = png_get_image_width(p, info);
  out->h = png_get_image_height(p, info);
  out->depth = png_get_bit_depth(p, info);
  out->channels = png_get_channels(p, info);
  out->icc = nullptr;
  out->icc_len = 0;
  png_charp name = nullptr;
  int comp = 0;
  if (png_get_valid(p, info, PNG_INFO_iCCP)) png_get_iCCP(p, info, &name, &comp, &out->icc, &out->icc_len);
  return true;
}

bool png_rows_c(png_structp p, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(p))) return false;
  png_read_image(p, rows);
  png_read_end(p, info);
  return true;
}

struct PngDecoder {
  PngSrc src{};
  png_structp p = nullptr;
  png_infop info = nullptr;
  PngDecoder(std::span<const std::uint8_t> b) {
    src.data = b.data();
    src.len = b.size();
    p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src.msg, png_fail, png_ignore_warning);
    if (p) {
      info = png_create_info_struct(p);
      png_set_read_fn(p, &src, png_read_mem);
    }
  }
  ~PngDecoder() {
    if (p) png_destroy_read_struct(&p, info ? &info : nullptr, nullptr);
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
};

std::expected<std::pair<CodecInfo, PngHead>, CodecError> png_head(PngDecoder& dec, std::span<const std::uint8_t> b,
                                                                  const CodecLimits& limits) {
  if (!dec.p || !dec.info) return std::unexpected(err(CodecErrorKind::Limits, "out of memory"));
  // The whole file is at hand: a chunk that claims more bytes than remain is damage, refused
  // before libpng allocates the claimed length.
  for (std::size_t p = 8; p + 8 <= b.size();) {
    const std::uint64_t len = rd32(&b[p], false);
    if (len > b.size() - p - 8) return std::unexpected(err(CodecErrorKind::Decoding, "PNG chunk runs past the end of the file"));
    if (std::memcmp(&b[p + 4], "IEND", 4) == 0) break;
    p += 12 + len;
  }
  // libpng reports a size over its limits only as "Invalid IHDR data"; tell it apart here.
  if (b.size() >= 24 && std::memcmp(&b[12], "IHDR", 4) == 0)
    if (auto r = check_limits(rd32(&b[16], false), rd32(&b[20], false), 0, limits); !r) return std::unexpected(r.error());
  PngHead h{};
  if (!png_head_c(dec.p, dec.info, &h)) {
    const std::string m = dec.src.msg.text;
    const bool limit = m.find("exceeds") != std::string::npos || m.find("limit") != std::string::npos;
    return std::unexpected(err(limit ? CodecErrorKind::Limits : CodecErrorKind::Decoding, m));
  }
  CodecInfo info;
  info.width = h.w;
  info.height = h.h;
  const bool wide = h.depth == 16;
  static constexpr ImageKind K8[] = {ImageKind::Gray8, ImageKind::GrayA8, ImageKind::Rgb8, ImageKind::Rgba8};
  static constexpr ImageKind K16[] = {ImageKind::Gray16, ImageKind::GrayA16, ImageKind::Rgb16, ImageKind::Rgba16};
  if (h.channels < 1 || h.channels > 4 || (h.depth != 8 && h.depth != 16))
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported PNG layout"));
  info.kind = (wide ? K16 : K8)[h.channels - 1];
  if (h.icc) info.icc.emplace(h.icc, h.icc + h.icc_len);
  info.orientation = png_orientation(b).value_or(1);
  if (auto r = check_limits(h.w, h.h, std::uint64_t(h.channels) * (wide ? 2 : 1), limits); !r)
    return std::unexpected(r.error());
  return std::pair{std::move(info), h};
}

std::expected<CodecImage, CodecError> png_decode(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  PngDecoder dec(b);
  auto head = png_head(dec, b, limits);
  if (!head) return std::unexpected(head.error());
  const auto& [info, h] = *head;
  CodecImage img;
  img.kind = info.kind;
  img.width = info.width;
  img.height = info.height;
  const std::size_t n = std::size_t{img.width} * img.height * static_cast<std::size_t>(h.channels);
  std::vector<png_bytep> rows(img.height);
  const std::size_t row_bytes = std::size_t{img.width} * static_cast<std::size_t>(h.channels) * (h.depth / 8);
  std::uint8_t* base;
  if (h.depth == 16) {
    img.u16.assign(n, 0);
    base = reinterpret_cast<std::uint8_t*>(img.u16.data());
  } else {
    img.u8.assign(n, 0);
    base = img.u8.data();
  }
  for (std::size_t y = 0; y < img.height; ++y) rows[y] = base + y * row_bytes;
  if (!png_rows_c(dec.p, dec.info, rows.data())) return std::unexpected(err(CodecErrorKind::Decoding, dec.src.msg.text));
  return img;
}

// ---- WebP ------------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> webp_chunk(std::span<const std::uint8_t> b, const char* fourcc) {
  WebPData data{b.data(), b.size()};
  WebPDemuxer* dmx = WebPDemux(&data);
  if (!dmx) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  WebPChunkIterator it;
  if (WebPDemuxGetChunk(dmx, fourcc, 1, &it)) {
    out.emplace(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  WebPDemuxDelete(dmx);
  return out;
}

std::expected<CodecInfo, CodecError> webp_info(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  WebPBitstreamFeatures f;
  const VP8StatusCode st = WebPGetFeatures(b.data(), b.size(), &f);
  if (st == VP8_STATUS_UNSUPPORTED_FEATURE) return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported WebP feature"));
  if (st != VP8_STATUS_OK) return std::unexpected(err(CodecErrorKind::Decoding, "invalid WebP data"));
  if (f.has_animation) return std::unexpected(err(CodecErrorKind::Unsupported, "animated WebP"));
  CodecInfo info;
  info.width = static_cast<std::uint32_t>(f.width);
  info.height = static_cast<std::uint32_t>(f.height);
  info.kind = f.has_alpha ? ImageKind::Rgba8 : ImageKind::Rgb8;
  info.icc = webp_chunk(b, "ICCP");
  auto exif = webp_chunk(b, "EXIF");
  info.orientation = exif ? exif_orientation(*exif).value_or(1) : 1;
  if (auto r = check_limits(info.width, info.height, kind_channels(info.kind), limits); !r)
    return std::unexpected(r.error());
  return info;
}

std::expected<CodecImage, CodecError> webp_decode(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  auto info = webp_info(b, limits);
  if (!info) return std::unexpected(info.error());
  CodecImage img;
  img.kind = info->kind;
  img.width = info->width;
  img.height = info->height;
  const int n = static_cast<int>(kind_channels(img.kind));
  img.u8.assign(std::size_t{img.width} * img.height * static_cast<std::size_t>(n), 0);
  const int stride = static_cast<int>(img.width) * n;
  const auto* ok = n == 4 ? WebPDecodeRGBAInto(b.data(), b.size(), img.u8.data(), img.u8.size(), stride)
                          : WebPDecodeRGBInto(b.data(), b.size(), img.u8.data(), img.u8.size(), stride);
  if (!ok) return std::unexpected(err(CodecErrorKind::Decoding, "damaged WebP data"));
  return img;
}

// ---- TIFF ------------------------------------------------------------------------------------

struct MemFile {
  std::span<const std::uint8_t> data;
  std::uint64_t pos = 0;
  std::string msg;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n <= 0 || f->pos >= f->data.size()) return 0;
  const auto take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  f->pos = base + off;
  return f->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int tiff_on_error(TIFF*, void* user, const char* module, const char* f, va_list ap) {
  auto* m = static_cast<MemFile*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, f, ap);
  if (m->msg.empty()) m->msg = module ? std::string(module) + ": " + buf : std::string(buf);
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffHandle {
  MemFile file;
  TIFF* tif = nullptr;
  TiffHandle(std::span<const std::uint8_t> b, const CodecLimits& limits) {
    file.data = b;
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, tiff_on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(o, tiff_on_warning, &file);
    const std::uint64_t cap = std::min<std::uint64_t>(limits.max_alloc, std::uint64_t{1} << 30);
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, static_cast<tmsize_t>(cap));
    tif = TIFFClientOpenExt("image", "rm", &file, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                            mem_unmap, o);
    TIFFOpenOptionsFree(o);
  }
  ~TiffHandle() {
    if (tif) TIFFClose(tif);
  }
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  std::string message(const char* fallback) const { return file.msg.empty() ? fallback : file.msg; }
};

std::expected<TiffHeader, std::string> tiff_head(TiffHandle& t) {
  if (!t.tif) return std::unexpected(t.message("not a readable TIFF"));
  TiffHeader h;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &h.width) || !TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h.height))
    return std::unexpected(t.message("TIFF without image size"));
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &h.samples);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &h.bits);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLEFORMAT, &h.format);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(t.tif, TIFFTAG_PHOTOMETRIC, &h.photometric))
    return std::unexpected(t.message("TIFF without colour type"));
  if (planar != PLANARCONFIG_CONTIG && h.samples > 1)
    return std::unexpected(std::string("separate TIFF planes are not supported"));
  if (h.photometric == PHOTOMETRIC_SEPARATED) {
    std::uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_INKSET, &inkset);
    if (inkset == INKSET_CMYK && h.samples == 4) h.color = TiffColor::Cmyk;
    if (inkset == INKSET_CMYK && h.samples == 5) h.color = TiffColor::CmykA;
  } else if (h.photometric == PHOTOMETRIC_RGB) {
    if (h.samples == 3) h.color = TiffColor::Rgb;
    if (h.samples >= 4) h.color = TiffColor::Rgba;
  }
  return h;
}

// All samples of the image, row after row, into `dst` (row_bytes per row).
std::expected<void, std::string> tiff_read_into(TiffHandle& t, const TiffHeader& h, std::uint8_t* dst,
                                                std::size_t row_bytes) {
  if (TIFFIsTiled(t.tif)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t.tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t.tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t ts = TIFFTileSize(t.tif);
    if (tw == 0 || th == 0 || ts <= 0) return std::unexpected(t.message("bad TIFF tiles"));
    const std::size_t px = row_bytes / h.width;
    if (static_cast<std::uint64_t>(ts) < std::uint64_t{tw} * th * px) return std::unexpected(t.message("bad TIFF tiles"));
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(ts));
    for (std::uint32_t y = 0; y < h.height; y += th)
      for (std::uint32_t x = 0; x < h.width; x += tw) {
        if (TIFFReadEncodedTile(t.tif, TIFFComputeTile(t.tif, x, y, 0, 0), tile.data(), ts) < 0)
          return std::unexpected(t.message("TIFF tile read failed"));
        const std::uint32_t cw = std::min(tw, h.width - x), ch = std::min(th, h.height - y);
        for (std::uint32_t r = 0; r < ch; ++r)
          std::memcpy(dst + (y + r) * row_bytes + x * px, tile.data() + std::size_t{r} * tw * px, cw * px);
      }
    return {};
  }
  std::uint32_t rps = h.height;
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_ROWSPERSTRIP, &rps);
  if (rps == 0 || rps > h.height) rps = h.height;
  const tmsize_t ss = TIFFStripSize(t.tif);
  if (ss <= 0) return std::unexpected(t.message("bad TIFF strips"));
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(ss));
  for (std::uint32_t y = 0; y < h.height; y += rps) {
    const std::uint32_t rows = std::min(rps, h.height - y);
    const tmsize_t got = TIFFReadEncodedStrip(t.tif, TIFFComputeStrip(t.tif, y, 0), strip.data(), ss);
    if (got < 0 || static_cast<std::uint64_t>(got) < std::uint64_t{rows} * row_bytes)
      return std::unexpected(t.message("TIFF strip read failed"));
    std::memcpy(dst + std::size_t{y} * row_bytes, strip.data(), std::size_t{rows} * row_bytes);
  }
  return {};
}

std::expected<CodecInfo, CodecError> tiff_info_of(TiffHandle& t, std::span<const std::uint8_t> b,
                                                  const CodecLimits& limits, TiffHeader* out) {
  auto h = tiff_head(t);
  if (!h) return std::unexpected(err(CodecErrorKind::Decoding, h.error()));
  CodecInfo info;
  info.width = h->width;
  info.height = h->height;
  const bool flt = h->format == SAMPLEFORMAT_IEEEFP && h->bits == 32;
  const bool ints = h->format == SAMPLEFORMAT_UINT && (h->bits == 8 || h->bits == 16);
  if (!flt && !ints) return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported TIFF sample format"));
  const bool gray = h->photometric == PHOTOMETRIC_MINISBLACK || h->photometric == PHOTOMETRIC_MINISWHITE;
  const bool rgb = h->photometric == PHOTOMETRIC_RGB;
  const bool palette = h->photometric == PHOTOMETRIC_PALETTE && ints && h->samples == 1;
  if (!(gray || rgb || palette)) return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported TIFF colour type"));
  if (h->samples < 1 || (rgb && h->samples < 3)) return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported TIFF layout"));
  const bool alpha = rgb ? h->samples >= 4 : (gray && h->samples >= 2);
  if (flt) info.kind = alpha ? ImageKind::RgbaF32 : ImageKind::RgbF32;
  else if (palette) info.kind = ImageKind::Rgb16;
  else {
    const unsigned n = (gray ? 1 : 3) + (alpha ? 1 : 0);
    info.kind = static_cast<ImageKind>((h->bits == 16 ? 4 : 0) + n - 1);
  }
  // The orientation tag lives in the first directory.
  info.orientation = 1;
  if (auto ifd = read_first_ifd(b))
    if (const auto* e = find_entry(*ifd, 274))
      if (auto v = entry_uint(b, *ifd, *e); v && *v >= 1 && *v <= 8) info.orientation = static_cast<std::uint16_t>(*v);
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(t.tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len > 0)
    info.icc.emplace(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + icc_len);
  const std::uint64_t raw_px = std::uint64_t{h->samples} * (h->bits / 8);
  if (auto r = check_limits(info.width, info.height, raw_px + kind_channels(info.kind) * kind_sample_bytes(info.kind),
                            limits);
      !r)
    return std::unexpected(r.error());
  if (out) *out = *h;
  return info;
}

std::expected<CodecImage, CodecError> tiff_decode(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  TiffHandle t(b, limits);
  TiffHeader h;
  auto info = tiff_info_of(t, b, limits, &h);
  if (!info) return std::unexpected(info.error());
  const std::size_t px = std::size_t{h.samples} * (h.bits / 8);
  const std::size_t w = h.width, ht = h.height;
  std::vector<std::uint8_t> raw(w * ht * px);
  if (auto r = tiff_read_into(t, h, raw.data(), w * px); !r) return std::unexpected(err(CodecErrorKind::Decoding, r.error()));
  CodecImage img;
  img.kind = info->kind;
  img.width = h.width;
  img.height = h.height;
  const unsigned n = kind_channels(img.kind);
  const bool white = h.photometric == PHOTOMETRIC_MINISWHITE;
  const std::size_t count = w * ht;
  if (h.photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t *rm = nullptr, *gm = nullptr, *bm = nullptr;
    if (!TIFFGetField(t.tif, TIFFTAG_COLORMAP, &rm, &gm, &bm))
      return std::unexpected(err(CodecErrorKind::Decoding, t.message("TIFF palette missing")));
    const std::size_t entries = std::size_t{1} << h.bits;
    img.u16.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t v = h.bits == 16 ? reinterpret_cast<const std::uint16_t*>(raw.data())[i] : raw[i];
      v = std::min(v, entries - 1);
      img.u16[i * 3] = rm[v];
      img.u16[i * 3 + 1] = gm[v];
      img.u16[i * 3 + 2] = bm[v];
    }
    return img;
  }
  const unsigned src_n = h.samples;
  const bool gray_src = h.photometric != PHOTOMETRIC_RGB;
  // Maps output channel c of a pixel to its source sample (gray float widens to RGB).
  auto src_index = [&](unsigned c) -> unsigned {
    if (!gray_src) return c;
    if (n == 1 || n == 2) return c;
    return c < 3 ? 0 : 1;
  };
  if (h.bits == 32) {
    img.f32.resize(count * n);
    const auto* s = reinterpret_cast<const float*>(raw.data());
    for (std::size_t i = 0; i < count; ++i)
      for (unsigned c = 0; c < n; ++c) {
        float v = s[i * src_n + src_index(c)];
        if (white && src_index(c) == 0) v = 1.0f - v;
        img.f32[i * n + c] = v;
      }
  } else if (h.bits == 16) {
    img.u16.resize(count * n);
    const auto* s = reinterpret_cast<const std::uint16_t*>(raw.data());
    for (std::size_t i = 0; i < count; ++i)
      for (unsigned c = 0; c < n; ++c) {
        std::uint16_t v = s[i * src_n + src_index(c)];
        if (white && src_index(c) == 0) v = static_cast<std::uint16_t>(65535 - v);
        img.u16[i * n + c] = v;
      }
  } else {
    img.u8.resize(count * n);
    for (std::size_t i = 0; i < count; ++i)
      for (unsigned c = 0; c < n; ++c) {
        std::uint8_t v = raw[i * src_n + src_index(c)];
        if (white && src_index(c) == 0) v = static_cast<std::uint8_t>(255 - v);
        img.u8[i * n + c] = v;
      }
  }
  return img;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void png_fail(png_struct_def* p, const char* m) {
  auto* out = static_cast<PngMessage*>(png_get_error_ptr(p));
  std::snprintf(out->text, sizeof out->text, "%s", m);
  png_longjmp(p, 1);
}
void png_ignore_warning(png_struct_def*, const char*) {}

std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> b) {
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (b.size() >= 4 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0 ||
                        std::memcmp(b.data(), "II+\0", 4) == 0 || std::memcmp(b.data(), "MM\0+", 4) == 0))
    return ImageFormat::Tiff;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return ImageFormat::Jpeg;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  if (ext == "webp") return ImageFormat::WebP;
  return std::nullopt;
}

unsigned kind_channels(ImageKind k) {
  static constexpr unsigned N[] = {1, 2, 3, 4, 1, 2, 3, 4, 3, 4};
  return N[static_cast<unsigned>(k)];
}
unsigned kind_sample_bytes(ImageKind k) {
  const auto i = static_cast<unsigned>(k);
  return i < 4 ? 1 : i < 8 ? 2 : 4;
}

std::expected<CodecInfo, CodecError> read_info(ImageFormat f, std::span<const std::uint8_t> b,
                                               const CodecLimits& size_limits) {
  // The allocation limit applies when pixels are decoded, not to the header.
  CodecLimits limits = size_limits;
  limits.max_alloc = UINT64_MAX;
  switch (f) {
    case ImageFormat::Jpeg: return jpeg_info(b, limits);
    case ImageFormat::Png: {
      PngDecoder dec(b);
      auto h = png_head(dec, b, limits);
      if (!h) return std::unexpected(h.error());
      return std::move(h->first);
    }
    case ImageFormat::Tiff: {
      TiffHandle t(b, limits);
      return tiff_info_of(t, b, limits, nullptr);
    }
    case ImageFormat::WebP: return webp_info(b, limits);
  }
  return std::unexpected(err(CodecErrorKind::Unsupported, "unknown format"));
}

std::expected<CodecImage, CodecError> decode(ImageFormat f, std::span<const std::uint8_t> b,
                                             const CodecLimits& limits) {
  try {
    switch (f) {
      case ImageFormat::Jpeg: return jpeg_decode(b, limits);
      case ImageFormat::Png: return png_decode(b, limits);
      case ImageFormat::Tiff: return tiff_decode(b, limits);
      case ImageFormat::WebP: return webp_decode(b, limits);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(err(CodecErrorKind::Limits, "out of memory"));
  }
  return std::unexpected(err(CodecErrorKind::Unsupported, "unknown format"));
}

std::optional<JpegHeader> jpeg_header(std::span<const std::uint8_t> b) {
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, b.data(), b.size(), &h, false)) return std::nullopt;
  return JpegHeader{h.in_space == JCS_CMYK ? JpegSpace::Cmyk : h.in_space == JCS_YCCK ? JpegSpace::Ycck : JpegSpace::Other,
                    h.width, h.height};
}

std::expected<RawJpeg, std::string> decode_jpeg_raw(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, b.data(), b.size(), &h, false)) return std::unexpected(std::string(dec.e.msg));
  // The header alone claims the size: check it against the memory limit before allocating.
  if (auto ok = check_limits(h.width, h.height, 4, limits); !ok) return std::unexpected(ok.error().message);
  if (h.components != 4) return std::unexpected(std::string("not a four-component JPEG"));
  RawJpeg out;
  try {
    out.bytes.assign(std::size_t{h.width} * h.height * 4, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  unsigned w = 0, hh = 0;
  if (!jpeg_pixels_c(&dec.d, &dec.e, h.in_space, out.bytes.data(), std::size_t{h.width} * 4, &w, &hh))
    return std::unexpected(std::string(dec.e.msg));
  out.width = w;
  out.height = hh;
  return out;
}

std::optional<Ifd> read_first_ifd(std::span<const std::uint8_t> b, std::size_t max_entries) {
  if (b.size() < 8 || b[0] != b[1] || (b[0] != 'I' && b[0] != 'M')) return std::nullopt;
  Ifd ifd;
  ifd.little = b[0] == 'I';
  const std::uint16_t magic = rd16(&b[2], ifd.little);
  if (magic == 42) {
    ifd.offset = rd32(&b[4], ifd.little);
  } else if (magic == 43) {
    if (b.size() < 16) return std::nullopt;
    ifd.big = true;
    ifd.offset = rd64(&b[8], ifd.little);
  } else {
    return std::nullopt;
  }
  const std::uint64_t count_size = ifd.big ? 8 : 2, entry_size = ifd.big ? 20 : 12;
  if (ifd.offset > b.size() || b.size() - ifd.offset < count_size) return std::nullopt;
  const std::uint64_t count = ifd.big ? rd64(&b[ifd.offset], ifd.little) : rd16(&b[ifd.offset], ifd.little);
  for (std::uint64_t i = 0; i < count && i < max_entries; ++i) {
    const std::uint64_t p = ifd.offset + count_size + i * entry_size;
    if (p > b.size() || b.size() - p < entry_size) break;
    IfdEntry e;
    e.tag = rd16(&b[p], ifd.little);
    e.type = rd16(&b[p + 2], ifd.little);
    e.count = ifd.big ? rd64(&b[p + 4], ifd.little) : rd32(&b[p + 4], ifd.little);
    e.value_pos = p + (ifd.big ? 12 : 8);
    e.index = i;
    ifd.entries.push_back(e);
  }
  return ifd;
}

const IfdEntry* find_entry(const Ifd& ifd, std::uint16_t tag) {
  for (const auto& e : ifd.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

namespace {
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}
}  // namespace

std::optional<std::span<const std::uint8_t>> entry_data(std::span<const std::uint8_t> b, const Ifd& ifd,
                                                        const IfdEntry& e) {
  const std::uint64_t ts = type_size(e.type);
  if (ts == 0 || e.count > (UINT64_MAX / ts)) return std::nullopt;
  const std::uint64_t len = ts * e.count, inline_cap = ifd.big ? 8 : 4;
  std::uint64_t at = e.value_pos;
  if (len > inline_cap) {
    if (e.value_pos + inline_cap > b.size()) return std::nullopt;
    at = ifd.big ? rd64(&b[e.value_pos], ifd.little) : rd32(&b[e.value_pos], ifd.little);
  }
  if (at > b.size() || b.size() - at < len) return std::nullopt;
  return b.subspan(at, len);
}

std::optional<std::uint64_t> entry_uint(std::span<const std::uint8_t> b, const Ifd& ifd, const IfdEntry& e,
                                        std::uint64_t i) {
  if (i >= e.count || !(e.type == 1 || e.type == 3 || e.type == 4 || e.type == 16)) return std::nullopt;
  auto d = entry_data(b, ifd, e);
  if (!d) return std::nullopt;
  const std::uint64_t ts = type_size(e.type);
  const std::uint8_t* p = d->data() + i * ts;
  switch (ts) {
    case 1: return *p;
    case 2: return rd16(p, ifd.little);
    case 4: return rd32(p, ifd.little);
    default: return rd64(p, ifd.little);
  }
}

std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> exif) {
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  auto ifd = read_first_ifd(exif, 4096);
  if (!ifd) return std::nullopt;
  const IfdEntry* e = find_entry(*ifd, 274);
  if (!e) return 1;
  auto v = entry_uint(exif, *ifd, *e);
  if (!v || *v < 1 || *v > 8) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::expected<TiffHeader, std::string> tiff_header(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  TiffHandle t(b, limits);
  return tiff_head(t);
}

std::expected<TiffSamples, std::string> tiff_read_samples(std::span<const std::uint8_t> b, const CodecLimits& limits) {
  TiffHandle t(b, limits);
  auto h = tiff_head(t);
  if (!h) return std::unexpected(h.error());
  TiffSamples s;
  s.width = h->width;
  s.height = h->height;
  s.samples = h->samples;
  s.bits = h->bits;
  s.format = h->format;
  if (h->format != SAMPLEFORMAT_UINT || (h->bits != 8 && h->bits != 16)) return s;  // caller judges the type
  const std::size_t row = std::size_t{h->width} * h->samples * (h->bits / 8);
  // The header alone claims the size: check it against the memory limit before allocating.
  if (auto ok = check_limits(h->width, h->height, std::uint64_t{h->samples} * (h->bits / 8), limits); !ok)
    return std::unexpected(ok.error().message);
  try {
    std::uint8_t* dst;
    if (h->bits == 16) {
      s.u16.assign(std::size_t{h->width} * h->height * h->samples, 0);
      dst = reinterpret_cast<std::uint8_t*>(s.u16.data());
    } else {
      s.u8.assign(std::size_t{h->width} * h->height * h->samples, 0);
      dst = s.u8.data();
    }
    if (auto r = tiff_read_into(t, *h, dst, row); !r) return std::unexpected(r.error());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  return s;
}

}  // namespace io
