/*
 * Turns JPEG, PNG, TIFF and WebP data into flat sample buffers, and reads TIFF-style directories
 * for the orientation and other tags. read_info and decode pick the format; its info function
 * settles kind, size, profile and orientation and tests the limits, and only then does the decode
 * function size its buffer and read pixels. libjpeg and libpng leave a failed call by longjmp, so
 * header and pixel reading sit in small functions that arm setjmp and return false, while a
 * decoder struct in the caller owns the library's state. The Source's position is shared state, so
 * each reader starts by setting it to 0. A read failure recorded by the Source takes precedence
 * over the library's own message.
 */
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
// After jpeglib.h, whose types it uses.
#include <jerror.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "io/jpegerr.hpp"

namespace io {

namespace {

// The third member stays empty: only failures that come from the Source carry a code.
CodecError err(CodecErrorKind k, std::string msg) {
  return CodecError{k, std::move(msg), {}};
}

// Sides and memory are judged separately, and a value equal to its limit passes. Passing 0 for
// bytes_per_pixel leaves only the sides tested, which callers use when the layout isn't known yet.
std::expected<void, CodecError> check_limits(std::uint64_t w, std::uint64_t h,
                                             std::uint64_t bytes_per_pixel,
                                             const CodecLimits& limits) {
  if (w > limits.max_width || h > limits.max_height)
    return std::unexpected(
        err(CodecErrorKind::Limits, fmt::format("image of {}x{} exceeds the size limit", w, h)));
  // The product is taken in 128 bits, because three large factors can wrap 64 bits and then look
  // small. For 1000 x 1000 at 4 bytes it is 4,000,000, tested against max_alloc.
  const unsigned __int128 need = static_cast<unsigned __int128>(w) * h * bytes_per_pixel;
  if (need > limits.max_alloc)
    return std::unexpected(err(CodecErrorKind::Limits, "image exceeds the memory limit"));
  return {};
}

// Byte order comes from the data, not from the machine: the bytes 2A 00 give 42 when little is set
// and 10752 when it isn't. The caller guarantees that the bytes exist.
std::uint16_t rd16(const std::uint8_t* p, bool little) {
  return little ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
// Each byte is widened before its shift, since a byte promoted to int and shifted by 24 could
// reach the sign bit.
std::uint32_t rd32(const std::uint8_t* p, bool little) {
  return little ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[3]} << 24)
                : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                   std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
}
// Both halves are read in the same byte order, and then the order decides which is the upper one:
// the second four bytes in little-endian data, the first four in big-endian data.
std::uint64_t rd64(const std::uint8_t* p, bool little) {
  const std::uint64_t a = rd32(p, little), b = rd32(p + 4, little);
  return little ? (a | b << 32) : (a << 32 | b);
}

// A read failure of the source as a codec error, or a decoding error with `message`.
CodecError failed(const Source& src, std::string message) {
  // Libraries see a failed read only as data that ends early, so the Source is asked first.
  // Otherwise a disk error would be reported as a damaged file.
  if (const auto& f = src.failure()) return CodecError{CodecErrorKind::Io, f->message, f->code};
  return err(CodecErrorKind::Decoding, std::move(message));
}

// ---- JPEG ------------------------------------------------------------------------------------

using JpegErr = io::jpeg::ErrorJump;

// The markers that only a hierarchical file carries: libjpeg meets its DHP before any frame
// marker and knows neither.
constexpr int JPEG_DHP = 0xDE, JPEG_EXP = 0xDF;

// A libjpeg failure: a valid file in a process or precision this build cannot decode (12-bit,
// lossless, hierarchical) is not damaged.
CodecError jpeg_failed(const Source& src, const JpegErr& e) {
  // libjpeg leaves the code of its last message in the error manager, which is still readable
  // after the jump. That code, not the text, sorts the failure.
  bool unsupported = false;
  switch (e.mgr.msg_code) {
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
      unsupported = true;
      break;
    case JERR_UNKNOWN_MARKER:
      // For an unknown marker libjpeg puts the marker's code in the first message parameter. Any
      // other unknown marker stays a decoding error.
      unsupported = e.mgr.msg_parm.i[0] == JPEG_DHP || e.mgr.msg_parm.i[0] == JPEG_EXP;
      break;
    // A frame wider or taller than libjpeg's own limit is a size the decoder refuses, not damage.
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      // A size refusal counts as such only when the Source has no failure of its own; otherwise
      // the break leads on to failed(), which reports the read error.
      if (!src.failure()) return err(CodecErrorKind::Limits, e.msg);
      break;
    default:
      break;
  }
  if (unsupported && !src.failure()) return err(CodecErrorKind::Unsupported, e.msg);
  return failed(src, e.msg);
}

// Truncated or damaged entropy data is only a warning to libjpeg (it fills grey and goes on);
// here it fails the decode.
void jpeg_message(j_common_ptr c, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages, which are dropped here.
  if (level != -1) return;
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      // Leaves through the same exit as a real error, so the setjmp of the running function
      // catches it. Warnings not listed above are ignored and decoding goes on.
      io::jpeg::fail(c);
    default:
      break;
  }
}

// What jpeg_head_c hands out of its C-style frame. The two metadata pointers differ in ownership:
// icc is a malloc block for the caller to free, while exif points into the decompressor's marker
// list and dies with it.
struct JpegHead {
  J_COLOR_SPACE in_space;
  unsigned width, height, components;
  JOCTET* icc;
  unsigned icc_len;
  const std::uint8_t* exif;
  std::size_t exif_len;
};

// libjpeg's input from a Source through one 8 KiB buffer. At the end of the data it behaves as
// libjpeg's memory source does: an empty input is an error, a short one warns (which fails the
// decode here) and reads an end-of-image marker.
struct JpegInput {
  // Must stay the first member: libjpeg knows only this part, and the callbacks cast its address
  // back to the whole JpegInput.
  jpeg_source_mgr pub;
  Source* src;
  // Set by the first fill that gets data; it tells an empty input from one that ends early.
  bool started;
  JOCTET buf[Source::BUFFER];
};

// Nothing to prepare, since jpeg_source has already set every field, but libjpeg calls this
// pointer without testing it.
void jpeg_input_init(j_decompress_ptr) {}
// libjpeg calls this when its buffer is used up. The source manager must have at least one byte on
// return, which is why the end of the data supplies a marker rather than a count of 0.
boolean jpeg_input_fill(j_decompress_ptr d) {
  auto* in = reinterpret_cast<JpegInput*>(d->src);
  std::size_t n = in->src->read(in->buf, sizeof in->buf);
  if (n == 0) {
    // ERREXIT doesn't return. The warning below goes to jpeg_message, which treats JWRN_JPEG_EOF
    // as fatal, so the made-up marker is used only where that handler lets the warning pass.
    if (!in->started) ERREXIT(d, JERR_INPUT_EMPTY);
    WARNMS(d, JWRN_JPEG_EOF);
    in->buf[0] = 0xFF;
    in->buf[1] = JPEG_EOI;
    n = 2;
  }
  in->started = true;
  in->pub.next_input_byte = in->buf;
  in->pub.bytes_in_buffer = n;
  return TRUE;
}
// Used by libjpeg to pass over segments it doesn't keep. A skip within the buffer only moves the
// pointer; a longer one seeks, so a large segment isn't read.
void jpeg_input_skip(j_decompress_ptr d, long count) {
  auto* in = reinterpret_cast<JpegInput*>(d->src);
  if (count <= 0) return;
  const auto n = static_cast<std::size_t>(count);
  if (n <= in->pub.bytes_in_buffer) {
    in->pub.next_input_byte += n;
    in->pub.bytes_in_buffer -= n;
    return;
  }
  // The Source already stands behind the buffered bytes, so only the part of the skip beyond them
  // is added. With 100 bytes left in the buffer and 500 to skip, it moves 400 further.
  in->src->seek(in->src->tell() + (n - in->pub.bytes_in_buffer));
  // An empty buffer makes libjpeg call jpeg_input_fill for its next byte, which then comes from
  // the new position.
  in->pub.bytes_in_buffer = 0;
}
void jpeg_input_term(j_decompress_ptr) {}

// Ties a decompressor to a Source. All three objects must outlive the decoding, since libjpeg
// keeps the pointer to in->pub and the callbacks use src through it.
void jpeg_source(jpeg_decompress_struct* d, JpegInput* in, Source* src) {
  // Starting at 0 lets one Source be read again by a second decoder, as jpeg_decode does after
  // jpeg_info.
  src->seek(0);
  in->src = src;
  in->started = false;
  in->pub.init_source = jpeg_input_init;
  in->pub.fill_input_buffer = jpeg_input_fill;
  in->pub.skip_input_data = jpeg_input_skip;
  in->pub.resync_to_restart = jpeg_resync_to_restart;
  in->pub.term_source = jpeg_input_term;
  in->pub.bytes_in_buffer = 0;
  in->pub.next_input_byte = nullptr;
  d->src = &in->pub;
}

// C-style frames: nothing with a destructor lives here.
bool jpeg_head_c(jpeg_decompress_struct* d, JpegErr* e, JpegInput* in, Source* src, JpegHead* out,
                 bool want_meta) {
  // An error in any libjpeg call below lands here. A jump runs no destructors, and each function
  // arms its own target because the frame of an earlier one has gone.
  if (setjmp(e->jb)) return false;
  jpeg_source(d, in, src);
  if (want_meta) {
    // Saving must be asked for before jpeg_read_header, which discards these segments otherwise.
    // APP1 holds Exif and APP2 the pieces of the ICC profile; 0xFFFF covers the longest segment.
    jpeg_save_markers(d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(d, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(d, TRUE);
  // This is the colour space of the file, not the one libjpeg would choose for its output, so
  // callers can tell CMYK and YCCK from the rest.
  out->in_space = d->jpeg_color_space;
  out->width = d->image_width;
  out->height = d->image_height;
  out->components = static_cast<unsigned>(d->num_components);
  out->icc = nullptr;
  out->icc_len = 0;
  out->exif = nullptr;
  out->exif_len = 0;
  if (want_meta) {
    // Joins the APP2 pieces into one block. When there is no usable profile the pointer keeps its
    // null from above.
    jpeg_read_icc_profile(d, &out->icc, &out->icc_len);
    for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next)
      if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
          std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        // The first Exif segment wins, and the pointer still includes the six-byte prefix, which
        // exif_orientation removes. APP1 segments with other content, such as XMP, fail the
        // comparison.
        out->exif = m->data;
        out->exif_len = m->data_length;
        break;
      }
  }
  return true;
}

// Decodes the image whose header jpeg_head_c has read on the same d, including a scaling set by
// jpeg_scale_c. dst must hold output_height rows of row_bytes each, so the caller has to know the
// output size beforehand.
bool jpeg_pixels_c(jpeg_decompress_struct* d, JpegErr* e, J_COLOR_SPACE out_space,
                   std::uint8_t* dst, std::size_t row_bytes, unsigned* w, unsigned* h) {
  if (setjmp(e->jb)) return false;
  d->out_color_space = out_space;
  jpeg_start_decompress(d);
  *w = d->output_width;
  *h = d->output_height;
  while (d->output_scanline < d->output_height) {
    // One row per call lets libjpeg write straight into its place in dst; output_scanline is the
    // count of rows already delivered and moves on with the call.
    JSAMPROW row = dst + static_cast<std::size_t>(d->output_scanline) * row_bytes;
    jpeg_read_scanlines(d, &row, 1);
  }
  // Reads on to the end-of-image marker, so a fault behind the last row still makes the function
  // return false.
  jpeg_finish_decompress(d);
  return true;
}

// Sets the DCT scaling 1/denom and gives the output size it yields.
bool jpeg_scale_c(jpeg_decompress_struct* d, JpegErr* e, J_COLOR_SPACE out_space, unsigned denom,
                  unsigned* w, unsigned* h) {
  // Must run between jpeg_head_c and jpeg_pixels_c: the header sets the scale to its default, and
  // starting the decompression fixes it. The settings stay in d for the later call.
  if (setjmp(e->jb)) return false;
  d->out_color_space = out_space;
  d->scale_num = 1;
  d->scale_denom = denom;
  jpeg_calc_output_dimensions(d);
  *w = d->output_width;
  *h = d->output_height;
  return true;
}

// Owns one libjpeg decompressor with its error state and input. d holds pointers into e and in, so
// a copy would point into the old object; hence the deleted copy operations.
struct JpegDecoder {
  jpeg_decompress_struct d{};
  JpegErr e{};
  JpegInput in{};
  JpegDecoder() {
    // The error manager is attached first because jpeg_create_decompress can already report an
    // error, and it keeps err while clearing the other fields.
    d.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = io::jpeg::fail;
    e.mgr.emit_message = jpeg_message;
    e.msg[0] = 0;
    jpeg_create_decompress(&d);
  }
  ~JpegDecoder() { jpeg_destroy_decompress(&d); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
};

// Reads only the header and the metadata segments. Four-component files are refused here as
// unsupported; jpeg_header and decode_jpeg_raw deal with those.
std::expected<CodecInfo, CodecError> jpeg_info(Source& b, const CodecLimits& limits) {
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, &dec.in, &b, &h, true))
    return std::unexpected(jpeg_failed(b, dec.e));
  CodecInfo info;
  info.width = h.width;
  info.height = h.height;
  if (h.in_space == JCS_GRAYSCALE)
    info.kind = ImageKind::Gray8;
  else if (h.in_space == JCS_YCbCr || h.in_space == JCS_RGB)
    info.kind = ImageKind::Rgb8;
  else
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported JPEG colour space"));
  // Copied into the result's own storage, after which the block from libjpeg is released with
  // free, matching its malloc.
  if (h.icc) {
    info.icc.emplace(h.icc, h.icc + h.icc_len);
    std::free(h.icc);
  }
  // An absent Exif segment, an unreadable one and a value outside 1 to 8 all give 1, the upright
  // orientation.
  info.orientation = h.exif ? exif_orientation({h.exif, h.exif_len}).value_or(1) : 1;
  // These kinds have one byte a sample, so the channel count is also the bytes per pixel: 3 for
  // Rgb8.
  if (auto r = check_limits(info.width, info.height, kind_channels(info.kind), limits); !r)
    return std::unexpected(r.error());
  return info;
}

// Takes two passes over the header: jpeg_info for the kind and the limits, then a new decoder that
// starts again without metadata and goes on to the pixels. The buffer is sized only after the
// limits have passed.
std::expected<CodecImage, CodecError> jpeg_decode(Source& b, const CodecLimits& limits) {
  auto info = jpeg_info(b, limits);
  if (!info) return std::unexpected(info.error());
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, &dec.in, &b, &h, false))
    return std::unexpected(jpeg_failed(b, dec.e));
  CodecImage img;
  img.kind = info->kind;
  img.width = info->width;
  img.height = info->height;
  const unsigned n = kind_channels(img.kind);
  img.u8.resize(std::size_t{img.width} * img.height * n);
  unsigned w = 0, hh = 0;
  if (!jpeg_pixels_c(&dec.d, &dec.e, n == 1 ? JCS_GRAYSCALE : JCS_RGB, img.u8.data(),
                     std::size_t{img.width} * n, &w, &hh))
    return std::unexpected(jpeg_failed(b, dec.e));
  // The buffer was sized from the first pass, so the size libjpeg really delivered is compared
  // with it before the image is handed out.
  if (w != img.width || hh != img.height)
    return std::unexpected(err(CodecErrorKind::Decoding, "size"));
  return img;
}

// ---- PNG -------------------------------------------------------------------------------------

struct PngSrc {
  // libpng holds the address of this struct as its I/O pointer and of msg as its error pointer, so
  // it has to stay in place while the read struct lives.
  Source* src;
  PngMessage msg;
};

// libpng has no notion of a short read: it expects exactly n bytes or an error. png_error jumps to
// the armed setjmp and doesn't return.
void png_read_source(png_structp p, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSrc*>(png_get_io_ptr(p));
  if (s->src->read(out, n) != n) png_error(p, "unexpected end of PNG data");
}

// The layout after the conversions set in png_head_c, not the one stored in the file. icc belongs
// to libpng and is valid only while the decoder exists.
struct PngHead {
  png_uint_32 w, h;
  int depth, channels;
  png_bytep icc;
  png_uint_32 icc_len;
};

// Reads the chunks before the pixels and sets up conversions so that only 8- and 16-bit samples
// with 1 to 4 channels come out. The conversions must be set after png_read_info and before
// png_read_update_info.
bool png_head_c(png_structp p, png_infop info, PngHead* out) {
  if (setjmp(png_jmpbuf(p))) return false;
  // A fixed bound on the sides for libpng itself; the caller's own limits are tested in png_head
  // before this runs.
  png_set_user_limits(p, 30000, 30000);
  // An ancillary chunk may claim any length; without a cap libpng allocates it before reading.
  png_set_chunk_malloc_max(p, 16u << 20);
  png_read_info(p, info);
  const int ct = png_get_color_type(p, info);
  const int depth = png_get_bit_depth(p, info);
  // After these three steps a 4-bit palette file with transparency arrives as 8-bit RGBA, and a
  // 1-bit gray one as 8-bit gray.
  if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
  if (ct == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(p);
  if (png_get_valid(p, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p);
  if (depth == 16) png_set_swap(p);  // native order on little-endian machines
  // Needed so that png_read_image makes all the passes of an interlaced file and leaves complete
  // rows.
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  // From here the getters describe the converted rows, which is what the buffers are sized by.
  out->w = png_get_image_width(p, info);
  out->h = png_get_image_height(p, info);
  out->depth = png_get_bit_depth(p, info);
  out->channels = png_get_channels(p, info);
  out->icc = nullptr;
  out->icc_len = 0;
  png_charp name = nullptr;
  int comp = 0;
  if (png_get_valid(p, info, PNG_INFO_iCCP))
    png_get_iCCP(p, info, &name, &comp, &out->icc, &out->icc_len);
  return true;
}

// Continues on the structs png_head_c has prepared. rows must have one pointer per image row, each
// to a full converted row.
bool png_rows_c(png_structp p, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(p))) return false;
  png_read_image(p, rows);
  // Reads the chunks after the pixels too, so a file cut off behind its last row fails.
  png_read_end(p, info);
  return true;
}

// Owns libpng's read and info structs. Either may be null when its creation failed; png_head tests
// both before use, and the destructor copes with a missing info.
struct PngDecoder {
  PngSrc src{};
  png_structp p = nullptr;
  png_infop info = nullptr;
  PngDecoder(Source& b) {
    src.src = &b;
    p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src.msg, png_fail, png_ignore_warning);
    if (p) {
      info = png_create_info_struct(p);
      png_set_read_fn(p, &src, png_read_source);
    }
  }
  ~PngDecoder() {
    if (p) png_destroy_read_struct(&p, info ? &info : nullptr, nullptr);
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
};

// Looks through the chunks itself, then lets libpng read the header. It leaves dec placed just
// before the pixels, so png_decode can go on with the same decoder.
std::expected<std::pair<CodecInfo, PngHead>, CodecError> png_head(PngDecoder& dec, Source& b,
                                                                  const CodecLimits& limits) {
  if (!dec.p || !dec.info) return std::unexpected(err(CodecErrorKind::Limits, "out of memory"));
  // The file's size is known: a chunk that claims more bytes than remain is damage, refused
  // before libpng allocates the claimed length.
  // The same walk finds the first eXIf chunk, wherever it lies, for the orientation.
  // Only a file that starts as a PNG is walked, and only as far as its chunks have names: the
  // walk of anything else (a huge file of zeros named .png) would read it all, twelve bytes at a
  // time, before libpng said it isn't one.
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The orientation sits in the first directory, at the start of the chunk.
  constexpr std::uint64_t EXIF_READ = 64 * 1024;
  const std::uint64_t size = b.size();
  // Holds the signature first and then the length and type of each chunk in turn.
  std::uint8_t head[8];
  std::optional<std::uint16_t> orientation;
  bool exif_seen = false;
  const auto named = [](const std::uint8_t* type) {
    return std::all_of(type, type + 4, [](std::uint8_t c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
  };
  // A short, unreadable or foreign file skips the walk and goes to libpng, which produces the
  // error text.
  const bool png = size >= 8 && b.read_at(0, head, 8) && std::memcmp(head, SIGNATURE, 8) == 0;
  for (std::uint64_t p = 8; png && p + 8 <= size;) {
    if (!b.read_at(p, head, 8)) return std::unexpected(failed(b, "unexpected end of PNG data"));
    const std::uint64_t len = rd32(head, false);
    if (!named(head + 4)) break;  // libpng tells the damage
    // The loop condition p + 8 <= size keeps this subtraction from wrapping.
    if (len > size - p - 8)
      return std::unexpected(
          err(CodecErrorKind::Decoding, "PNG chunk runs past the end of the file"));
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    if (!exif_seen && std::memcmp(head + 4, "eXIf", 4) == 0) {
      // Set even when the chunk can't be used, so a later eXIf never replaces the first.
      exif_seen = true;
      // len has been checked against the file's size, and the cap keeps a huge chunk from being
      // loaded for one small value.
      std::vector<std::uint8_t> exif(std::min(len, EXIF_READ));
      if (b.read_at(p + 8, exif.data(), exif.size())) orientation = exif_orientation(exif);
    }
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. The 13-byte IHDR
    // at 8 is therefore followed by a chunk at 8 + 12 + 13 = 33.
    p += 12 + len;
  }
  // libpng reports a size over its limits only as "Invalid IHDR data"; tell it apart here.
  std::uint8_t ihdr[24];
  // IHDR must come first, so its width lies at 8 + 4 + 4 = 16 and its height at 20, both
  // big-endian. With 0 bytes per pixel only the sides are judged, as the layout isn't settled yet.
  if (size >= 24 && b.read_at(0, ihdr, 24) && std::memcmp(&ihdr[12], "IHDR", 4) == 0)
    if (auto r = check_limits(rd32(&ihdr[16], false), rd32(&ihdr[20], false), 0, limits); !r)
      return std::unexpected(r.error());
  // libpng reads the signature itself, so it has to begin at the first byte.
  b.seek(0);
  PngHead h{};
  if (!png_head_c(dec.p, dec.info, &h)) {
    if (b.failure()) return std::unexpected(failed(b, ""));
    const std::string m = dec.src.msg.text;
    // libpng gives no error codes, only text, so a refusal by one of its limits is recognised by
    // these words.
    const bool limit =
        m.find("exceeds") != std::string::npos || m.find("limit") != std::string::npos;
    return std::unexpected(err(limit ? CodecErrorKind::Limits : CodecErrorKind::Decoding, m));
  }
  CodecInfo info;
  info.width = h.w;
  info.height = h.h;
  const bool wide = h.depth == 16;
  static constexpr ImageKind K8[] = {ImageKind::Gray8, ImageKind::GrayA8, ImageKind::Rgb8,
                                     ImageKind::Rgba8};
  static constexpr ImageKind K16[] = {ImageKind::Gray16, ImageKind::GrayA16, ImageKind::Rgb16,
                                      ImageKind::Rgba16};
  // Also guards the table lookup below, which uses channels - 1 as its index.
  if (h.channels < 1 || h.channels > 4 || (h.depth != 8 && h.depth != 16))
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported PNG layout"));
  // Both tables are in the order of the channel count: 4 channels of 8 bits give K8[3], Rgba8.
  info.kind = (wide ? K16 : K8)[h.channels - 1];
  if (h.icc) info.icc.emplace(h.icc, h.icc + h.icc_len);
  info.deep = wide;
  info.orientation = orientation.value_or(1);
  // Now the real pixel size is known, so memory is tested as well: a 16-bit RGBA pixel takes 4 x 2
  // = 8 bytes.
  if (auto r = check_limits(h.w, h.h, std::uint64_t(h.channels) * (wide ? 2 : 1), limits); !r)
    return std::unexpected(r.error());
  return std::pair{std::move(info), h};
}

// dec must live until the rows are read, since png_head only brings libpng as far as the pixels.
std::expected<CodecImage, CodecError> png_decode(Source& b, const CodecLimits& limits) {
  PngDecoder dec(b);
  auto head = png_head(dec, b, limits);
  if (!head) return std::unexpected(head.error());
  const auto& [info, h] = *head;
  CodecImage img;
  img.kind = info.kind;
  img.width = info.width;
  img.height = info.height;
  const std::size_t n = std::size_t{img.width} * img.height * static_cast<std::size_t>(h.channels);
  // png_read_image wants the address of every row at once, because an interlaced file visits the
  // rows several times.
  std::vector<png_bytep> rows(img.height);
  // For 100 pixels of 16-bit RGBA a row takes 100 x 4 x 2 = 800 bytes, without padding between
  // rows.
  const std::size_t row_bytes =
      std::size_t{img.width} * static_cast<std::size_t>(h.channels) * (h.depth / 8);
  std::uint8_t* base;
  if (h.depth == 16) {
    img.u16.resize(n);
    // libpng writes bytes; the swap set in png_head_c makes them native 16-bit values on a
    // little-endian machine.
    base = reinterpret_cast<std::uint8_t*>(img.u16.data());
  } else {
    img.u8.resize(n);
    base = img.u8.data();
  }
  for (std::size_t y = 0; y < img.height; ++y) rows[y] = base + y * row_bytes;
  if (!png_rows_c(dec.p, dec.info, rows.data()))
    return std::unexpected(failed(b, dec.src.msg.text));
  return img;
}

// ---- WebP ------------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> webp_chunk(std::span<const std::uint8_t> b,
                                                    const char* fourcc) {
  // Only refers to the caller's bytes, which must stay until the demuxer is deleted.
  WebPData data{b.data(), b.size()};
  WebPDemuxer* dmx = WebPDemux(&data);
  if (!dmx) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  WebPChunkIterator it;
  // The 1 asks for the first chunk of that name. Its bytes are copied out, because the iterator
  // points into the input and is released here.
  if (WebPDemuxGetChunk(dmx, fourcc, 1, &it)) {
    out.emplace(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  WebPDemuxDelete(dmx);
  return out;
}

// The features come from the start of the data without decoding pixels. Animations are refused
// before any chunk is looked up.
std::expected<CodecInfo, CodecError> webp_info(std::span<const std::uint8_t> b,
                                               const CodecLimits& limits) {
  WebPBitstreamFeatures f;
  const VP8StatusCode st = WebPGetFeatures(b.data(), b.size(), &f);
  if (st == VP8_STATUS_UNSUPPORTED_FEATURE)
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported WebP feature"));
  if (st != VP8_STATUS_OK)
    return std::unexpected(err(CodecErrorKind::Decoding, "invalid WebP data"));
  if (f.has_animation) return std::unexpected(err(CodecErrorKind::Unsupported, "animated WebP"));
  CodecInfo info;
  info.width = static_cast<std::uint32_t>(f.width);
  info.height = static_cast<std::uint32_t>(f.height);
  info.kind = f.has_alpha ? ImageKind::Rgba8 : ImageKind::Rgb8;
  info.icc = webp_chunk(b, "ICCP");
  // exif_orientation takes the chunk with or without the Exif prefix; an unusable value ends up as
  // 1.
  auto exif = webp_chunk(b, "EXIF");
  info.orientation = exif ? exif_orientation(*exif).value_or(1) : 1;
  if (auto r = check_limits(info.width, info.height, kind_channels(info.kind), limits); !r)
    return std::unexpected(r.error());
  return info;
}

// The limits are tested in webp_info, before the buffer of width x height x n bytes is allocated.
std::expected<CodecImage, CodecError> webp_decode(std::span<const std::uint8_t> b,
                                                  const CodecLimits& limits) {
  auto info = webp_info(b, limits);
  if (!info) return std::unexpected(info.error());
  CodecImage img;
  img.kind = info->kind;
  img.width = info->width;
  img.height = info->height;
  const int n = static_cast<int>(kind_channels(img.kind));
  img.u8.resize(std::size_t{img.width} * img.height * static_cast<std::size_t>(n));
  // WebP sides are at most 16,383 pixels, so the largest stride is 16,383 x 4 = 65,532 and fits an
  // int.
  const int stride = static_cast<int>(img.width) * n;
  // The Into functions write to the given buffer and return null when the data can't be decoded or
  // the buffer is too small.
  const auto* ok =
      n == 4 ? WebPDecodeRGBAInto(b.data(), b.size(), img.u8.data(), img.u8.size(), stride)
             : WebPDecodeRGBInto(b.data(), b.size(), img.u8.data(), img.u8.size(), stride);
  if (!ok) return std::unexpected(err(CodecErrorKind::Decoding, "damaged WebP data"));
  return img;
}

// ---- TIFF ------------------------------------------------------------------------------------

// libtiff's file procedures over a Source, with the first error text libtiff reports.
struct TiffFile {
  // Shared by all the callbacks: reads move its position, and tiff_seek sets it.
  Source* src = nullptr;
  std::string msg;
};

// A short count is passed on as it is; libtiff compares it with what it asked for and raises its
// own error.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<TiffFile*>(h);
  if (n <= 0) return 0;
  return static_cast<tmsize_t>(f->src->read(buf, static_cast<std::size_t>(n)));
}
// The file is opened for reading only; libtiff still wants a function to call.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) {
  return 0;
}
// off is unsigned, so a backward move arrives as a huge number and the addition wraps to the right
// place: from 100, an offset of 2^64 - 20 gives 80.
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<TiffFile*>(h);
  const std::uint64_t base = whence == SEEK_CUR   ? f->src->tell()
                             : whence == SEEK_END ? f->src->size()
                                                  : 0;
  f->src->seek(base + off);
  return f->src->tell();
}
// The Source belongs to the caller and outlives the handle, so closing leaves it alone.
int tiff_close(thandle_t) {
  return 0;
}
toff_t tiff_size(thandle_t h) {
  return static_cast<TiffFile*>(h)->src->size();
}
// Returning 0 says that mapping isn't available, and libtiff reads through tiff_read instead.
int tiff_map(thandle_t, void**, toff_t*) {
  return 0;
}
void tiff_unmap(thandle_t, void*, toff_t) {}

// Returning 1 marks the message as handled, which keeps libtiff from also calling its global
// handler and printing it. Texts longer than the buffer are cut.
int tiff_on_error(TIFF*, void* user, const char* module, const char* f, va_list ap) {
  auto* m = static_cast<TiffFile*>(user);
  char buf[512];
  std::vsnprintf(buf, sizeof buf, f, ap);
  if (m->msg.empty()) m->msg = module ? std::string(module) + ": " + buf : std::string(buf);
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Owns the open TIFF for one operation. libtiff keeps the address of file, so the handle can't be
// copied.
struct TiffHandle {
  TiffFile file;
  TIFF* tif = nullptr;
  // The largest buffer one read may take besides the image: libtiff's own and our tile's.
  std::uint64_t buffer_cap = 0;
  TiffHandle(Source& b, const CodecLimits& limits) {
    b.seek(0);
    file.src = &b;
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(o, tiff_on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(o, tiff_on_warning, &file);
    // read_info passes an unlimited max_alloc, so the 1 GiB bound is what holds then. It also
    // keeps the value within the signed type libtiff takes.
    buffer_cap = std::min<std::uint64_t>(limits.max_alloc, std::uint64_t{1} << 30);
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, static_cast<tmsize_t>(buffer_cap));
    // The mode r opens for reading and m turns memory mapping off. On failure tif stays null,
    // which tiff_head reports.
    tif = TIFFClientOpenExt("image", "rm", &file, tiff_read, tiff_write, tiff_seek, tiff_close,
                            tiff_size, tiff_map, tiff_unmap, o);
    // libtiff has copied the settings while opening, so the options can go whether or not it
    // succeeded.
    TIFFOpenOptionsFree(o);
  }
  ~TiffHandle() {
    if (tif) TIFFClose(tif);
  }
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  std::string message(const char* fallback) const { return file.msg.empty() ? fallback : file.msg; }
  // A failure: a read error of the file, or damage with libtiff's text.
  CodecError failure(const char* fallback) const { return failed(*file.src, message(fallback)); }
};

// Reads the tags of the first directory and classifies the colour. Callers must run it before
// reading samples, because it can switch libtiff's JPEG output to RGB, which changes the tile and
// row sizes.
std::expected<TiffHeader, CodecError> tiff_head(TiffHandle& t) {
  if (!t.tif) return std::unexpected(t.failure("not a readable TIFF"));
  TiffHeader h;
  if (!TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &h.width) ||
      !TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &h.height))
    return std::unexpected(t.failure("TIFF without image size"));
  // The defaulted form fills in the standard's value when a tag is missing, such as 1 sample of 1
  // bit. Width, height and photometric have no usable default and are required.
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &h.samples);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &h.bits);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLEFORMAT, &h.format);
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_PLANARCONFIG, &h.planar);
  if (!TIFFGetField(t.tif, TIFFTAG_PHOTOMETRIC, &h.photometric))
    return std::unexpected(t.failure("TIFF without colour type"));
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(t.tif, TIFFTAG_COMPRESSION, &compression);
  // A valid file in a compression this build of libtiff cannot decode is not damaged.
  if (!TIFFIsCODECConfigured(compression))
    return std::unexpected(err(CodecErrorKind::Unsupported,
                               fmt::format("TIFF compression {} is not supported", compression)));
  // A JPEG-compressed TIFF usually holds YCbCr, which libjpeg gives back as RGB when asked.
  if (h.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && h.samples == 3 &&
      TIFFSetField(t.tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
    h.photometric = PHOTOMETRIC_RGB;
  if (h.photometric == PHOTOMETRIC_SEPARATED) {
    std::uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_INKSET, &inkset);
    // Any other ink set or sample count leaves color at its initial value.
    if (inkset == INKSET_CMYK && h.samples == 4) h.color = TiffColor::Cmyk;
    if (inkset == INKSET_CMYK && h.samples == 5) h.color = TiffColor::CmykA;
  } else if (h.photometric == PHOTOMETRIC_RGB) {
    if (h.samples == 3) h.color = TiffColor::Rgb;
    // Samples beyond the fourth don't change the class; tiff_decode steps over them.
    if (h.samples >= 4) h.color = TiffColor::Rgba;
  }
  return h;
}

// Bytes a sample takes once read: samples of fewer than 8 bits (one a pixel) are given a byte each.
std::size_t tiff_sample_bytes(const TiffHeader& h) {
  // Rounds up to whole bytes: 1, 4 and 8 bits take one byte, 16 bits two and 32 bits four.
  return (std::size_t{h.bits} + 7) / 8;
}

// Every sample of the image, interleaved row after row into `dst`, whether the file stores the
// samples of a pixel together or each sample in a plane of its own. Samples of 1, 2 or 4 bits
// (bilevel, gray and palette files of one sample a pixel), which the file packs along each row
// first sample in the high bits, are spread to a byte each: a palette's keeps its index, a gray
// one is stretched to the 8-bit range (a bilevel 1 to 255, 2-bit steps of 85, 4-bit ones of 17).
// Strips are read one row at a time, so that a strip claiming more rows than its data holds fails
// at the first missing row; tiles are read whole into a buffer whose pages are committed only as
// libtiff writes them.
std::expected<void, CodecError> tiff_read_into(TiffHandle& t, const TiffHeader& h,
                                               std::uint8_t* dst) {
  // dst must hold width x height x samples x sample bytes. The function can't check that; its
  // callers test the limits and size the buffer first.
  const std::size_t sample = tiff_sample_bytes(h);
  const bool packed = h.bits < 8;
  const std::size_t px = std::size_t{h.samples} * sample;
  const std::size_t row_bytes = std::size_t{h.width} * px;
  // With a single sample the two layouts are the same, so that case takes the simpler path.
  const bool planar = h.planar == PLANARCONFIG_SEPARATE && h.samples > 1;
  const unsigned planes = planar ? h.samples : 1;
  const std::size_t unit = planar ? sample : px;  // bytes of one pixel within one plane
  // The byte each packed value becomes.
  std::array<std::uint8_t, 16> level{};
  if (packed) {
    // The largest value the bits can hold: 1, 3 or 15. The 16 entries of level are just enough for
    // 4 bits.
    const unsigned top = (1u << h.bits) - 1u;
    for (unsigned v = 0; v <= top; ++v)
      level[v] =
          static_cast<std::uint8_t>(h.photometric == PHOTOMETRIC_PALETTE ? v : v * 255u / top);
  }
  // The bytes the file gives a run of n pixels of one plane.
  auto stored = [&](std::uint32_t n) {
    // Packed runs are rounded up to a whole byte: 10 pixels of 1 bit take 2 bytes.
    return packed ? (std::size_t{n} * h.bits + 7) / 8 : std::size_t{n} * unit;
  };
  // Copies `count` pixels of plane `s` from `from` to pixel `at` of row `y`.
  auto put = [&](std::uint32_t y, std::uint32_t at, const std::uint8_t* from, std::uint32_t count,
                 unsigned s) {
    std::uint8_t* to = dst + std::size_t{y} * row_bytes + std::size_t{at} * px;
    if (packed) {
      const unsigned mask = (1u << h.bits) - 1u;
      for (std::uint32_t i = 0; i < count; ++i) {
        // With 2 bits, pixel 5 starts at bit 10, which is byte 1; the shift is 8 - 2 - 2 = 4, so
        // its bits 5 and 4 are taken.
        const std::size_t bit = std::size_t{i} * h.bits;
        to[i] = level[(from[bit / 8] >> (8 - h.bits - bit % 8)) & mask];
      }
      return;
    }
    if (!planar) {
      std::memcpy(to, from, std::size_t{count} * px);
      return;
    }
    // Puts a plane's samples at their place within each pixel: for 8-bit RGB, plane 1 fills bytes
    // 1, 4, 7 and so on.
    to += s * sample;
    for (std::uint32_t i = 0; i < count; ++i) std::memcpy(to + i * px, from + i * sample, sample);
  };
  if (TIFFIsTiled(t.tif)) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t.tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t.tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t ts = TIFFTileSize(t.tif);
    // Zero sides would keep the loops below from advancing.
    if (tw == 0 || th == 0 || ts <= 0) return std::unexpected(t.failure("bad TIFF tiles"));
    // put works out row positions from stored(tw), so a libtiff tile smaller than th such rows
    // would be read past its end.
    if (static_cast<std::uint64_t>(ts) < std::uint64_t{th} * stored(tw))
      return std::unexpected(t.failure("bad TIFF tiles"));
    // The tile's size is the file's claim, not the image's: a few bytes of a small image can
    // declare a tile of gigabytes. Only the tile's rows the image reaches are decoded (libtiff
    // stops at the size it is given), and they must fit the buffer limit.
    const std::uint64_t rows = std::min(th, h.height);
    // A tile of 65,536 rows in an image 100 rows high needs only 100 rows of buffer.
    const std::uint64_t need = rows * stored(tw);
    if (need > t.buffer_cap)
      return std::unexpected(err(CodecErrorKind::Limits, "TIFF tile exceeds the memory limit"));
    const auto size = static_cast<tmsize_t>(need);
    SampleList<std::uint8_t> tile(static_cast<std::size_t>(need));
    for (unsigned s = 0; s < planes; ++s)
      for (std::uint32_t y = 0; y < h.height; y += th)
        for (std::uint32_t x = 0; x < h.width; x += tw) {
          const tmsize_t got = TIFFReadEncodedTile(
              t.tif, TIFFComputeTile(t.tif, x, y, 0, static_cast<std::uint16_t>(s)), tile.data(),
              size);
          if (got < 0) return std::unexpected(t.failure("TIFF tile read failed"));
          // The buffer serves every tile in turn, so the part a short tile left unwritten is
          // zeroed rather than showing older contents.
          if (got < size) std::memset(tile.data() + got, 0, static_cast<std::size_t>(size - got));
          // Tiles at the right and bottom edges reach past the image and are cut: with 64-pixel
          // tiles and a width of 100, the second one gives 36 columns.
          const std::uint32_t cw = std::min(tw, h.width - x), ch = std::min(th, h.height - y);
          // Rows in the buffer lie a full tile width apart, even when only cw pixels of them are
          // used.
          for (std::uint32_t r = 0; r < ch; ++r)
            put(y + r, x, tile.data() + std::size_t{r} * stored(tw), cw, s);
        }
    return {};
  }
  const tmsize_t ls = TIFFScanlineSize(t.tif);
  // libtiff's row may be longer than needed, and the buffer follows its size, but a shorter one
  // would make put read beyond it.
  if (ls <= 0 || static_cast<std::uint64_t>(ls) < stored(h.width))
    return std::unexpected(t.failure("bad TIFF strips"));
  std::vector<std::uint8_t> line(static_cast<std::size_t>(ls));
  // Plane after plane: libtiff reads the rows of one plane in order without going back.
  for (unsigned s = 0; s < planes; ++s)
    for (std::uint32_t y = 0; y < h.height; ++y) {
      if (TIFFReadScanline(t.tif, line.data(), y, static_cast<std::uint16_t>(s)) < 0)
        return std::unexpected(t.failure("TIFF strip read failed"));
      put(y, 0, line.data(), h.width, s);
    }
  return {};
}

// Decides which TIFFs are accepted and which kind they become. tiff_decode relies on its checks
// for combinations of bits and samples, so a new layout has to be handled in both places.
std::expected<CodecInfo, CodecError> tiff_info_of(TiffHandle& t, Source& b,
                                                  const CodecLimits& limits, TiffHeader* out) {
  auto h = tiff_head(t);
  if (!h) return std::unexpected(h.error());
  CodecInfo info;
  info.width = h->width;
  info.height = h->height;
  const bool flt = h->format == SAMPLEFORMAT_IEEEFP && h->bits == 32;
  const bool ints = h->format == SAMPLEFORMAT_UINT && (h->bits == 8 || h->bits == 16);
  // Bilevel, 2- and 4-bit files: one sample a pixel, gray or palette.
  const bool packed = h->format == SAMPLEFORMAT_UINT && h->samples == 1 &&
                      (h->bits == 1 || h->bits == 2 || h->bits == 4);
  if (!flt && !ints && !packed)
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported TIFF sample format"));
  // Both polarities give the same kind; tiff_decode inverts the one where 0 is white.
  const bool gray =
      h->photometric == PHOTOMETRIC_MINISBLACK || h->photometric == PHOTOMETRIC_MINISWHITE;
  const bool rgb = h->photometric == PHOTOMETRIC_RGB && !packed;
  // Float samples can't be an index, so a float file with a palette fails the test that follows.
  const bool palette = h->photometric == PHOTOMETRIC_PALETTE && (ints || packed) && h->samples == 1;
  if (!(gray || rgb || palette))
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported TIFF colour type"));
  if (h->samples < 1 || (rgb && h->samples < 3))
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported TIFF layout"));
  // The second sample of a gray file and the fourth of an RGB file are taken as alpha; further
  // ones are ignored.
  const bool alpha = rgb ? h->samples >= 4 : (gray && h->samples >= 2);
  // Float kinds exist only with 3 and 4 channels, so float gray is widened to RGB while decoding.
  if (flt)
    info.kind = alpha ? ImageKind::RgbaF32 : ImageKind::RgbF32;
  else if (palette)
    info.kind = ImageKind::Rgb16;
  else {
    // Relies on the order of ImageKind: the 8-bit kinds with 1 to 4 channels first, then the
    // 16-bit ones. 16-bit RGBA gives 4 + 4 - 1 = 7.
    const unsigned n = (gray ? 1 : 3) + (alpha ? 1 : 0);
    info.kind = static_cast<ImageKind>((h->bits == 16 ? 4 : 0) + n - 1);
  }
  // The orientation tag lives in the first directory.
  info.orientation = 1;
  {
    // The directory is read through the same Source as libtiff's; its position is put back.
    const std::uint64_t at = b.tell();
    // Tag 274 is the orientation. A missing directory, tag or valid value leaves the 1 set above.
    if (auto ifd = read_first_ifd(b))
      if (const auto* e = find_entry(*ifd, 274))
        if (auto v = entry_uint(b, *ifd, *e); v && *v >= 1 && *v <= 8)
          info.orientation = static_cast<std::uint16_t>(*v);
    b.seek(at);
  }
  // libtiff keeps ownership of the profile, so it is copied before the handle closes.
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(t.tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len > 0)
    info.icc.emplace(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + icc_len);
  // A palette's colours are 16-bit, but what the file stored per sample is its index.
  info.deep = h->bits > 8;
  // tiff_decode holds the raw samples and the converted image at the same time, so both count:
  // 16-bit RGB needs 6 + 6 = 12 bytes a pixel, an 8-bit palette file 1 + 6 = 7.
  const std::uint64_t raw_px = std::uint64_t{h->samples} * tiff_sample_bytes(*h);
  if (auto r =
          check_limits(info.width, info.height,
                       raw_px + kind_channels(info.kind) * kind_sample_bytes(info.kind), limits);
      !r)
    return std::unexpected(r.error());
  if (out) *out = *h;
  return info;
}

// Works in two steps: tiff_read_into gathers the file's samples in raw, then one loop per sample
// size maps them to the channels of the output kind. The limits tested in tiff_info_of cover both
// buffers.
std::expected<CodecImage, CodecError> tiff_decode(Source& b, const CodecLimits& limits) {
  TiffHandle t(b, limits);
  TiffHeader h;
  auto info = tiff_info_of(t, b, limits, &h);
  if (!info) return std::unexpected(info.error());
  const std::size_t px = std::size_t{h.samples} * tiff_sample_bytes(h);
  const std::size_t w = h.width, ht = h.height;
  SampleList<std::uint8_t> raw(w * ht * px);
  if (auto r = tiff_read_into(t, h, raw.data()); !r) return std::unexpected(r.error());
  CodecImage img;
  img.kind = info->kind;
  img.width = h.width;
  img.height = h.height;
  const unsigned n = kind_channels(img.kind);
  const bool white = h.photometric == PHOTOMETRIC_MINISWHITE;
  const std::size_t count = w * ht;
  if (h.photometric == PHOTOMETRIC_PALETTE) {
    // The three maps belong to libtiff and are valid while t is open.
    std::uint16_t *rm = nullptr, *gm = nullptr, *bm = nullptr;
    if (!TIFFGetField(t.tif, TIFFTAG_COLORMAP, &rm, &gm, &bm))
      return std::unexpected(t.failure("TIFF palette missing"));
    // Each map has one entry per possible index: 16 for 4 bits, 256 for 8.
    const std::size_t entries = std::size_t{1} << h.bits;
    img.u16.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
      // Indexes of 8 bits or fewer have a byte each in raw; 16-bit ones are native 16-bit values.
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
    // For float gray with alpha, outputs 0, 1 and 2 all read sample 0 and output 3 reads sample 1.
    // Integer gray keeps its one or two channels as they are.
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
        // Only the gray sample is inverted; an alpha sample keeps its value. The integer branches
        // do the same with their own maximum.
        if (white && src_index(c) == 0) v = 1.0f - v;
        img.f32[i * n + c] = v;
      }
  } else if (h.bits == 16) {
    img.u16.resize(count * n);
    const auto* s = reinterpret_cast<const std::uint16_t*>(raw.data());
    for (std::size_t i = 0; i < count; ++i)
      for (unsigned c = 0; c < n; ++c) {
        // The source steps by src_n and the output by n, so samples the kind has no channel for
        // are passed over.
        std::uint16_t v = s[i * src_n + src_index(c)];
        if (white && src_index(c) == 0) v = static_cast<std::uint16_t>(65535 - v);
        img.u16[i * n + c] = v;
      }
  } else {
    // Packed gray files land here too: tiff_read_into has already spread them to the full 8-bit
    // range, so inverting against 255 is right for them as well.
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
  // The error pointer given to png_create_read_struct must be a PngMessage. The text is copied
  // out, cut to the space there, because the jump abandons the frames that built it.
  auto* out = static_cast<PngMessage*>(png_get_error_ptr(p));
  std::snprintf(out->text, sizeof out->text, "%s", m);
  png_longjmp(p, 1);
}
void png_ignore_warning(png_struct_def*, const char*) {}

// Looks only at the leading bytes, each test guarded by its own length, so short or empty data
// gives no format. In TIFF, * is 42 for the classic layout and + is 43 for BigTIFF, in either byte
// order.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> b) {
  if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (b.size() >= 4 &&
      (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0 ||
       std::memcmp(b.data(), "II+\0", 4) == 0 || std::memcmp(b.data(), "MM\0+", 4) == 0))
    return ImageFormat::Tiff;
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
      std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return ImageFormat::WebP;
  return std::nullopt;
}

// Judges by the name alone, without opening the file. No extension and an unknown one both give
// nothing.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return ImageFormat::Jpeg;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  if (ext == "webp") return ImageFormat::WebP;
  return std::nullopt;
}

// Indexed by the enumerator's value, so the table must follow the order of ImageKind: four 8-bit
// kinds, four 16-bit kinds, two float kinds.
unsigned kind_channels(ImageKind k) {
  static constexpr unsigned N[] = {1, 2, 3, 4, 1, 2, 3, 4, 3, 4};
  return N[static_cast<unsigned>(k)];
}
// Uses the same order: 0 to 3 take one byte a sample, 4 to 7 two, and the rest four.
unsigned kind_sample_bytes(ImageKind k) {
  const auto i = static_cast<unsigned>(k);
  return i < 4 ? 1 : i < 8 ? 2 : 4;
}

namespace {
// libwebp decodes from memory, so a WebP file is read whole; its size on disk bounds what is held.
std::expected<std::vector<std::uint8_t>, CodecError> read_whole(Source& b) {
  auto bytes = b.read_all();
  if (!bytes)
    return std::unexpected(
        CodecError{CodecErrorKind::Io, bytes.error().message, bytes.error().code});
  return std::move(*bytes);
}
}  // namespace

std::expected<CodecInfo, CodecError> read_info(ImageFormat f, Source& b,
                                               const CodecLimits& size_limits) {
  // The allocation limit applies when pixels are decoded, not to the header.
  CodecLimits limits = size_limits;
  // Affects only this call's copy of the limits. The sides are still tested, so an oversized
  // picture is refused from its header.
  limits.max_alloc = UINT64_MAX;
  switch (f) {
    case ImageFormat::Jpeg:
      return jpeg_info(b, limits);
    case ImageFormat::Png: {
      PngDecoder dec(b);
      auto h = png_head(dec, b, limits);
      if (!h) return std::unexpected(h.error());
      // The profile in the info is already a copy, so it stays valid when dec is destroyed at the
      // end of this block.
      return std::move(h->first);
    }
    case ImageFormat::Tiff: {
      TiffHandle t(b, limits);
      return tiff_info_of(t, b, limits, nullptr);
    }
    case ImageFormat::WebP: {
      auto bytes = read_whole(b);
      if (!bytes) return std::unexpected(bytes.error());
      return webp_info(*bytes, limits);
    }
  }
  // Reached only with a value outside the four enumerators.
  return std::unexpected(err(CodecErrorKind::Unsupported, "unknown format"));
}

std::expected<CodecInfo, CodecError> read_info(ImageFormat f, std::span<const std::uint8_t> b,
                                               const CodecLimits& limits) {
  // The Source lives for this call only, and the result owns its data. The other span overloads
  // work the same way.
  Source src(b);
  return read_info(f, src, limits);
}

std::expected<CodecImage, CodecError> decode(ImageFormat f, Source& b, const CodecLimits& limits) {
  // Buffers sized from the header can still be more than the machine has, even within the limits;
  // that is reported as a limit instead of leaving as an exception.
  try {
    switch (f) {
      case ImageFormat::Jpeg:
        return jpeg_decode(b, limits);
      case ImageFormat::Png:
        return png_decode(b, limits);
      case ImageFormat::Tiff:
        return tiff_decode(b, limits);
      case ImageFormat::WebP: {
        auto bytes = read_whole(b);
        if (!bytes) return std::unexpected(bytes.error());
        return webp_decode(*bytes, limits);
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(err(CodecErrorKind::Limits, "out of memory"));
  }
  return std::unexpected(err(CodecErrorKind::Unsupported, "unknown format"));
}

std::expected<CodecImage, CodecError> decode(ImageFormat f, std::span<const std::uint8_t> b,
                                             const CodecLimits& limits) {
  Source src(b);
  return decode(f, src, limits);
}

// For callers that convert the image after decoding and need the budget to cover both. The header
// is read once here and again by decode.
std::expected<CodecImage, CodecError> decode_budgeted(ImageFormat f,
                                                      std::span<const std::uint8_t> bytes,
                                                      std::uint64_t out_bytes_per_pixel,
                                                      std::uint64_t budget) {
  const CodecLimits limits{raster::MAX_SIDE, raster::MAX_SIDE, budget};
  auto info = read_info(f, bytes, limits);
  if (!info) return std::unexpected(info.error());
  const std::uint64_t samples =
      std::uint64_t{kind_channels(info->kind)} * kind_sample_bytes(info->kind);
  // Counts the decoded pixel and the caller's own together: Rgb8 with 16 output bytes is 3 + 16 =
  // 19 a pixel, or 19,000,000 bytes for 1000 x 1000.
  if (auto r = check_limits(info->width, info->height, samples + out_bytes_per_pixel, limits); !r)
    return std::unexpected(r.error());
  return decode(f, bytes, limits);
}

// A quick look at the header, without metadata or pixels. Any failure gives nothing, with no
// reason attached.
std::optional<JpegHeader> jpeg_header(Source& b) {
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, &dec.in, &b, &h, false)) return std::nullopt;
  return JpegHeader{h.in_space == JCS_CMYK   ? JpegSpace::Cmyk
                    : h.in_space == JCS_YCCK ? JpegSpace::Ycck
                                             : JpegSpace::Other,
                    h.width, h.height};
}

std::optional<JpegHeader> jpeg_header(std::span<const std::uint8_t> b) {
  Source src(b);
  return jpeg_header(src);
}

std::expected<RawJpeg, std::string> decode_jpeg_raw(std::span<const std::uint8_t> b,
                                                    const CodecLimits& limits) {
  Source src(b);
  return decode_jpeg_raw(src, limits);
}

// Gives the four components as the file stores them, for callers that do the ink conversion
// themselves. Width and height come from what libjpeg delivered.
std::expected<RawJpeg, std::string> decode_jpeg_raw(Source& b, const CodecLimits& limits) {
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, &dec.in, &b, &h, false))
    return std::unexpected(std::string(dec.e.msg));
  // The header alone claims the size: check it against the memory limit before allocating.
  if (auto ok = check_limits(h.width, h.height, 4, limits); !ok)
    return std::unexpected(ok.error().message);
  if (h.components != 4) return std::unexpected(std::string("not a four-component JPEG"));
  RawJpeg out;
  try {
    out.bytes.resize(std::size_t{h.width} * h.height * 4);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  unsigned w = 0, hh = 0;
  // Asking for the file's own space as output keeps libjpeg from converting, so a YCCK file stays
  // YCCK.
  if (!jpeg_pixels_c(&dec.d, &dec.e, h.in_space, out.bytes.data(), std::size_t{h.width} * 4, &w,
                     &hh))
    return std::unexpected(std::string(dec.e.msg));
  out.width = w;
  out.height = hh;
  return out;
}

// Uses one decoder throughout: header, then scaling, then pixels. out.full describes the picture
// at its full size, while out.image holds the reduced pixels.
std::expected<ScaledJpeg, CodecError> decode_jpeg_scaled(Source& b, std::uint64_t min_width,
                                                         std::uint64_t min_height,
                                                         const CodecLimits& limits) {
  JpegDecoder dec;
  JpegHead h{};
  if (!jpeg_head_c(&dec.d, &dec.e, &dec.in, &b, &h, true))
    return std::unexpected(jpeg_failed(b, dec.e));
  ScaledJpeg out;
  CodecInfo& info = out.full;
  info.width = h.width;
  info.height = h.height;
  if (h.icc) {
    info.icc.emplace(h.icc, h.icc + h.icc_len);
    std::free(h.icc);
  }
  if (h.in_space == JCS_GRAYSCALE)
    info.kind = ImageKind::Gray8;
  else if (h.in_space == JCS_YCbCr || h.in_space == JCS_RGB)
    info.kind = ImageKind::Rgb8;
  else
    return std::unexpected(err(CodecErrorKind::Unsupported, "unsupported JPEG colour space"));
  info.orientation = h.exif ? exif_orientation({h.exif, h.exif_len}).value_or(1) : 1;
  // Only the sides of the full picture matter here; memory is tested below, against the reduced
  // size that is really allocated.
  if (auto r = check_limits(info.width, info.height, 0, limits); !r)
    return std::unexpected(r.error());
  const unsigned n = kind_channels(info.kind);
  const J_COLOR_SPACE space = n == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The strongest reduction that still covers the wanted size; libjpeg rounds the sides up.
  unsigned denom = 1;
  // For 4000 x 3000 with 900 x 600 wanted, 8 gives 500 x 375 and is too small, 4 gives 1000 x 750
  // and is taken. When none is large enough, denom stays 1.
  for (unsigned d : {8u, 4u, 2u})
    if ((std::uint64_t{h.width} + d - 1) / d >= min_width &&
        (std::uint64_t{h.height} + d - 1) / d >= min_height) {
      denom = d;
      break;
    }
  unsigned w = 0, hh = 0;
  if (!jpeg_scale_c(&dec.d, &dec.e, space, denom, &w, &hh))
    return std::unexpected(jpeg_failed(b, dec.e));
  if (w == 0 || hh == 0) return std::unexpected(err(CodecErrorKind::Decoding, "size"));
  // The sides have passed already, so they are left unlimited and only the memory for w x hh x n
  // bytes is judged.
  if (auto r = check_limits(w, hh, n, {UINT64_MAX, UINT64_MAX, limits.max_alloc}); !r)
    return std::unexpected(r.error());
  CodecImage& img = out.image;
  img.kind = info.kind;
  img.width = w;
  img.height = hh;
  img.u8.resize(std::size_t{w} * hh * n);
  unsigned got_w = 0, got_h = 0;
  if (!jpeg_pixels_c(&dec.d, &dec.e, space, img.u8.data(), std::size_t{w} * n, &got_w, &got_h))
    return std::unexpected(jpeg_failed(b, dec.e));
  if (got_w != w || got_h != hh) return std::unexpected(err(CodecErrorKind::Decoding, "size"));
  return out;
}

// Parses the TIFF header and first directory without libtiff, so it serves Exif data too. A bad
// header gives nothing, whereas a directory cut short gives the entries read up to there.
std::optional<Ifd> read_first_ifd(Source& src, std::size_t max_entries) {
  const std::uint64_t size = src.size();
  std::uint8_t head[16];
  // A BigTIFF header takes 16 bytes and a classic one 8, so input of 8 to 15 bytes can still be a
  // classic file.
  if (size < 8 || !src.read_at(0, head, size < 16 ? 8 : 16)) return std::nullopt;
  if (head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return std::nullopt;
  Ifd ifd;
  ifd.little = head[0] == 'I';
  const std::uint16_t magic = rd16(&head[2], ifd.little);
  // 42 marks the classic layout with a 32-bit offset at 4, 43 BigTIFF with a 64-bit offset at 8.
  if (magic == 42) {
    ifd.offset = rd32(&head[4], ifd.little);
  } else if (magic == 43) {
    if (size < 16) return std::nullopt;
    ifd.big = true;
    ifd.offset = rd64(&head[8], ifd.little);
  } else {
    return std::nullopt;
  }
  // A classic directory has a 2-byte count and 12-byte entries; BigTIFF has 8 and 20.
  const std::uint64_t count_size = ifd.big ? 8 : 2, entry_size = ifd.big ? 20 : 12;
  // Written as a subtraction after the first test, because adding to an offset near 2^64 would
  // wrap and pass.
  if (ifd.offset > size || size - ifd.offset < count_size) return std::nullopt;
  std::uint8_t e8[20];
  if (!src.read_at(ifd.offset, e8, count_size)) return std::nullopt;
  const std::uint64_t count = ifd.big ? rd64(e8, ifd.little) : rd16(e8, ifd.little);
  // The count is the file's claim, so max_entries bounds the work and each entry is checked
  // against the size before it is read.
  for (std::uint64_t i = 0; i < count && i < max_entries; ++i) {
    const std::uint64_t p = ifd.offset + count_size + i * entry_size;
    if (p > size || size - p < entry_size || !src.read_at(p, e8, entry_size)) break;
    IfdEntry e;
    e.tag = rd16(&e8[0], ifd.little);
    e.type = rd16(&e8[2], ifd.little);
    e.count = ifd.big ? rd64(&e8[4], ifd.little) : rd32(&e8[4], ifd.little);
    // The value field follows the tag, type and count: 2 + 2 + 4 = 8 bytes, or 2 + 2 + 8 = 12. In
    // a classic directory at 8, entry 1 starts at 8 + 2 + 12 = 22 and its value at 30.
    e.value_pos = p + (ifd.big ? 12 : 8);
    e.index = i;
    ifd.entries.push_back(e);
  }
  return ifd;
}

std::optional<Ifd> read_first_ifd(std::span<const std::uint8_t> b, std::size_t max_entries) {
  Source src(b);
  return read_first_ifd(src, max_entries);
}

// Of duplicate tags the first wins. The pointer leads into ifd.entries, so it is valid only while
// that list is unchanged.
const IfdEntry* find_entry(const Ifd& ifd, std::uint16_t tag) {
  for (const auto& e : ifd.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

namespace {
// Bytes per element for the field types of TIFF: a SHORT (3) takes 2, a RATIONAL (5) two longs, 8.
// The 0 for an unknown type makes entry_extent refuse the entry.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 0;
  }
}

// A byte range in the source, which entry_extent has checked to lie wholly inside it.
struct Extent {
  std::uint64_t at = 0, len = 0;
};
// Where an entry's value lies (inline or at its offset); nothing when out of bounds.
std::optional<Extent> entry_extent(Source& src, const Ifd& ifd, const IfdEntry& e) {
  const std::uint64_t ts = type_size(e.type), size = src.size();
  // Refuses a count whose length in bytes would pass 64 bits, since the wrapped product would look
  // short.
  if (ts == 0 || e.count > (UINT64_MAX / ts)) return std::nullopt;
  const std::uint64_t len = ts * e.count, inline_cap = ifd.big ? 8 : 4;
  std::uint64_t at = e.value_pos;
  // A value that fits the field is stored in it, a longer one elsewhere with its offset in the
  // field. In a classic file two SHORTs (4 bytes) are inline and three (6 bytes) aren't.
  if (len > inline_cap) {
    std::uint8_t off[8];
    if (e.value_pos + inline_cap > size || !src.read_at(e.value_pos, off, inline_cap))
      return std::nullopt;
    at = ifd.big ? rd64(off, ifd.little) : rd32(off, ifd.little);
  }
  if (at > size || size - at < len) return std::nullopt;
  return Extent{at, len};
}
}  // namespace

// Gives a view into b without copying, so it is valid only as long as the caller's bytes are.
std::optional<std::span<const std::uint8_t>> entry_data(std::span<const std::uint8_t> b,
                                                        const Ifd& ifd, const IfdEntry& e) {
  Source src(b);
  const auto x = entry_extent(src, ifd, e);
  if (!x) return std::nullopt;
  return b.subspan(x->at, x->len);
}

// Copies the value, for sources that aren't in memory. The length can't exceed the source's size,
// because the extent has been checked against it.
std::optional<std::vector<std::uint8_t>> entry_bytes(Source& src, const Ifd& ifd,
                                                     const IfdEntry& e) {
  const auto x = entry_extent(src, ifd, e);
  if (!x) return std::nullopt;
  std::vector<std::uint8_t> out(x->len);
  if (!src.read_at(x->at, out.data(), out.size())) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> entry_uint(Source& src, const Ifd& ifd, const IfdEntry& e,
                                        std::uint64_t i) {
  // Accepts the unsigned integer types only: BYTE, SHORT, LONG and LONG8. i counts elements from
  // 0, so an entry with count 0 gives nothing.
  if (i >= e.count || !(e.type == 1 || e.type == 3 || e.type == 4 || e.type == 16))
    return std::nullopt;
  const auto x = entry_extent(src, ifd, e);
  if (!x) return std::nullopt;
  const std::uint64_t ts = type_size(e.type);
  std::uint8_t p[8];
  // Reads just the element asked for, however long the array is. A short inline value sits at the
  // start of its field in either byte order, so this position is right for it too.
  if (!src.read_at(x->at + i * ts, p, ts)) return std::nullopt;
  switch (ts) {
    case 1:
      return *p;
    case 2:
      return rd16(p, ifd.little);
    case 4:
      return rd32(p, ifd.little);
    default:
      return rd64(p, ifd.little);
  }
}

std::optional<std::uint64_t> entry_uint(std::span<const std::uint8_t> b, const Ifd& ifd,
                                        const IfdEntry& e, std::uint64_t i) {
  Source src(b);
  return entry_uint(src, ifd, e, i);
}

// Tells two cases apart: a readable directory without the tag gives 1, while unreadable data or a
// value outside 1 to 8 gives nothing, and the caller chooses the fallback.
std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> exif) {
  // Offsets in the directory count from the TIFF header, so the prefix has to go before anything
  // is read.
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  auto ifd = read_first_ifd(exif, 4096);
  if (!ifd) return std::nullopt;
  const IfdEntry* e = find_entry(*ifd, 274);
  if (!e) return 1;
  auto v = entry_uint(exif, *ifd, *e);
  if (!v || *v < 1 || *v > 8) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

// Tells the layout without judging it, so it also describes files that read_info refuses, such as
// CMYK ones.
std::expected<TiffHeader, CodecError> tiff_header(Source& b, const CodecLimits& limits) {
  TiffHandle t(b, limits);
  return tiff_head(t);
}

std::expected<TiffHeader, CodecError> tiff_header(std::span<const std::uint8_t> b,
                                                  const CodecLimits& limits) {
  Source src(b);
  return tiff_header(src, limits);
}

// Gives the samples as libtiff delivers them, interleaved, with no inversion, palette lookup or
// change of channels. The header fields are filled in even when no samples are read.
std::expected<TiffSamples, CodecError> tiff_read_samples(Source& b, const CodecLimits& limits) {
  TiffHandle t(b, limits);
  auto h = tiff_head(t);
  if (!h) return std::unexpected(h.error());
  TiffSamples s;
  s.width = h->width;
  s.height = h->height;
  s.samples = h->samples;
  s.bits = h->bits;
  s.format = h->format;
  // Both sample lists stay empty then, so a caller must look at format and bits before using them.
  if (h->format != SAMPLEFORMAT_UINT || (h->bits != 8 && h->bits != 16))
    return s;  // caller judges the type
  // The header alone claims the size: check it against the memory limit before allocating.
  if (auto ok =
          check_limits(h->width, h->height, std::uint64_t{h->samples} * (h->bits / 8), limits);
      !ok)
    return std::unexpected(ok.error());
  try {
    std::uint8_t* dst;
    // Only the list that matches the sample size is filled. tiff_read_into writes bytes, and
    // libtiff has already put 16-bit samples in the machine's order.
    if (h->bits == 16) {
      s.u16.resize(std::size_t{h->width} * h->height * h->samples);
      dst = reinterpret_cast<std::uint8_t*>(s.u16.data());
    } else {
      s.u8.resize(std::size_t{h->width} * h->height * h->samples);
      dst = s.u8.data();
    }
    if (auto r = tiff_read_into(t, *h, dst); !r) return std::unexpected(r.error());
  } catch (const std::bad_alloc&) {
    return std::unexpected(err(CodecErrorKind::Limits, "out of memory"));
  }
  return s;
}

std::expected<TiffSamples, CodecError> tiff_read_samples(std::span<const std::uint8_t> b,
                                                         const CodecLimits& limits) {
  Source src(b);
  return tiff_read_samples(src, limits);
}

}  // namespace io
