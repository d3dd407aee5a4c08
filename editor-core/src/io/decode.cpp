/*
 * Turns an image file into 16-bit RGBA tiles plus the facts a document needs: colour space, grey,
 * Lab or CMYK kind, sample depth and resolution. decode_image calls decode_pixels, which picks the
 * format and hands an open Source to one of four routes: CMYK JPEG, Lab TIFF, CMYK TIFF or the
 * general one. Each route checks the header's size against decode_budget before it reads the
 * samples. That budget depends on a process-wide count of held bytes and a per-thread divisor, so
 * both must be set before a decode starts. document_from_decoded then wraps the result as a
 * one-layer document.
 */
#include "io/decode.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "document/build.hpp"
#include "history.hpp"
#include "icc.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/interleave.hpp"
#include "raster/scan.hpp"
#include "raster/space.hpp"

namespace io {

namespace {

// Shared by all threads, yet relaxed order is enough: it is a lone number, and no other data is
// published through it.
std::atomic<std::uint64_t> held_bytes{0};
// Per thread, so a BudgetShare on one thread leaves the budget of decodes on other threads alone.
thread_local unsigned budget_ways = 1;

FileError corrupt(std::string m) {
  return {std::move(m), FileErrorKind::Corrupt};
}

// A raster of (width, height) whose pixel (x, y) comes from f(x, y); tiles skipped once the job
// is cancelled keep the initial zero tile.
template <class F>
raster::Rgba16Raster build16(std::uint64_t width, std::uint64_t height, F&& f) {
  return raster::build_tiles<raster::Rgba16>(width, height, raster::Rgba16{0, 0, 0, 0},
                                             std::forward<F>(f));
}

std::uint16_t rd16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
// Big-endian read. Each byte is widened before its shift, because a plain p[0] is promoted to int
// and a top byte of 0x80 or more would shift into the sign bit.
std::uint32_t rd32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Reads the horizontal resolution from the first IFD as pixels per inch. The range is not checked
// here; probe_resolution does that for every format.
std::optional<float> tiff_resolution(Source& file) {
  auto ifd = read_first_ifd(file);
  if (!ifd) return std::nullopt;
  // The unit stays at inches when tag 296 is absent or unreadable, so a file giving only a
  // resolution still yields a value.
  std::uint64_t unit = 2;
  if (const auto* e = find_entry(*ifd, 296))
    if (auto v = entry_uint(file, *ifd, *e); v && *v <= 0xFFFF) unit = *v;
  const auto* e = find_entry(*ifd, 282);
  if (!e) return std::nullopt;
  auto d = entry_bytes(file, *ifd, *e);
  if (!d || d->empty()) return std::nullopt;
  float value;
  // Type 5 is a rational, two 32-bit integers in the file's byte order; type 11 is a 32-bit float.
  // The size tests keep the reads inside the entry's data.
  if (e->type == 5 && d->size() >= 8) {
    std::uint32_t num, den;
    if (ifd->little) {
      std::memcpy(&num, d->data(), 4);
      std::memcpy(&den, d->data() + 4, 4);
    } else {
      num = rd32(d->data());
      den = rd32(d->data() + 4);
    }
    if (den == 0) return std::nullopt;
    value = static_cast<float>(num) / static_cast<float>(den);
  } else if (e->type == 11 && d->size() >= 4) {
    std::uint32_t bits = ifd->little ? (std::uint32_t{(*d)[0]} | std::uint32_t{(*d)[1]} << 8 |
                                        std::uint32_t{(*d)[2]} << 16 | std::uint32_t{(*d)[3]} << 24)
                                     : rd32(d->data());
    std::memcpy(&value, &bits, 4);
  } else {
    return std::nullopt;
  }
  if (unit == 2) return value;
  // Per centimetre to per inch: 118.11 per cm becomes about 300 ppi.
  if (unit == 3) return value * 2.54f;
  return std::nullopt;
}

// Turns both CMYK planes the same way, so ink colours and black stay aligned pixel for pixel. The
// planes come by value so that the colour plane can be dropped as soon as its oriented copy
// exists, before the black plane is turned.
DecodedImage oriented_cmyk(std::pair<raster::Rgba16Raster, raster::Rgba16Raster> planes,
                           std::uint16_t orientation, bool high_depth) {
  DecodedImage out;
  out.pixels = apply_orientation(planes.first, orientation);
  planes.first = {};
  out.black = apply_orientation(planes.second, orientation);
  out.high_depth = high_depth;
  return out;
}

// A codec failure of a special route: a read error of the file by its system error, anything
// else with the kind the route gives it.
FileError route_error(const CodecError& e, FileErrorKind kind) {
  if (e.kind == CodecErrorKind::Io || e.kind == CodecErrorKind::Unsupported)
    return codec_error(e, false);
  return {e.message, kind};
}

std::expected<DecodedImage, FileError> cmyk_jpeg_route(Source& bytes, const JpegHeader& head,
                                                       std::uint16_t orientation,
                                                       std::uint64_t budget) {
  // These are the header's claims, used only to refuse a file before decoding. After the decode
  // the raw image's own size is what counts.
  const std::uint64_t w = head.width, h = head.height;
  if (auto r = check_plausible_size(ImageFormat::Jpeg, w, h, bytes.size()); !r)
    return std::unexpected(r.error());
  // The result has two 16-bit rasters beside the four raw bytes per pixel. An orientation other
  // than 1 needs turned copies as well, so the per-pixel charge doubles from 12 to 24.
  if (auto r = raster::check_dimensions(w, h, orientation != 1 ? 24 : 12, budget); !r)
    return std::unexpected(r.error());
  auto raw = decode_jpeg_raw(bytes, {raster::MAX_SIDE, raster::MAX_SIDE, budget});
  if (!raw) {
    // A read error can surface as a decode error, so the source is asked first; otherwise a
    // failing disk would be reported as a corrupt file.
    if (const auto& f = bytes.failure()) return std::unexpected(io_error(*f, false));
    return std::unexpected(corrupt(raw.error()));
  }
  if (raw->width == 0 || raw->height == 0) return std::unexpected(corrupt("size"));
  // cmyk_jpeg_to_rasters indexes four bytes per pixel without a bounds check, so the length must
  // be proved here. The first factor is widened to keep the product in 64 bits.
  if (raw->bytes.size() < std::uint64_t{raw->width} * raw->height * 4)
    return std::unexpected(corrupt("short CMYK data"));
  return oriented_cmyk(
      cmyk_jpeg_to_rasters(raw->width, raw->height, raw->bytes, head.space == JpegSpace::Ycck),
      orientation, false);
}

// The CIELab route; nothing when the file is not a Lab TIFF.
std::optional<std::expected<DecodedImage, FileError>> lab_tiff_route(
    const std::filesystem::path& path, Source& bytes, std::uint64_t budget) {
  auto ifd = read_first_ifd(bytes);
  if (!ifd) return std::nullopt;
  const IfdEntry* e = find_entry(*ifd, 262);
  std::uint8_t v[2];
  // The two bytes are read in place at the entry's value position, since the same position is
  // patched further down.
  if (!e || !bytes.read_at(e->value_pos, v, 2)) return std::nullopt;
  const std::uint16_t photometric =
      ifd->little ? static_cast<std::uint16_t>(v[0] | v[1] << 8) : rd16(v);
  if (photometric != 8 && photometric != 9) return std::nullopt;
  // The decoder reads the Lab samples as if they were RGB, through a reader of its own.
  auto patched = Source::open(path);
  if (!patched) return std::unexpected(patched.error());
  // Writes the number 2 (RGB) in the file's byte order: bytes 2, 0 when little-endian and 0, 2
  // when big-endian. Only this second Source sees the patch; `bytes` keeps the real photometric
  // value.
  patched->patch(e->value_pos, ifd->little ? 2 : 0, ifd->little ? 0 : 2);
  const CodecLimits limits{raster::MAX_SIDE, raster::MAX_SIDE, budget};
  auto head = tiff_header(*patched, limits);
  if (!head) return std::unexpected(route_error(head.error(), FileErrorKind::Corrupt));
  if ((head->color != TiffColor::Rgb && head->color != TiffColor::Rgba) ||
      (head->bits != 8 && head->bits != 16) || head->format != 1)
    return std::unexpected(FileError{"Lab TIFF layout", FileErrorKind::Unsupported});
  // Three raw samples per pixel plus the 8 bytes of a 16-bit RGBA pixel: 11 bytes at 8 bits per
  // sample, 14 at 16 bits.
  if (auto r =
          raster::check_dimensions(head->width, head->height, (head->bits / 8) * 3 + 8, budget);
      !r)
    return std::unexpected(r.error());
  const bool alpha = tiff_alpha_is_defined(bytes);
  auto s = tiff_read_samples(*patched, limits);
  if (!s) return std::unexpected(route_error(s.error(), FileErrorKind::Corrupt));
  const std::uint64_t count = std::uint64_t{s->width} * s->height;
  // Photometric 8 stores a and b as signed numbers, 9 stores them with an offset; the flag selects
  // the matching reading in lab8_to_raster and lab16_to_raster.
  LabLayout layout{3, photometric == 8, alpha};
  DecodedImage out;
  out.lab = true;
  if (s->bits == 8) {
    // The count must be tested for zero before the division below, and three samples per pixel is
    // the least the converters read.
    if (count == 0 || s->u8.size() < count * 3) return std::unexpected(corrupt("short Lab data"));
    // The stride is taken from the data itself: 400 samples for 100 pixels gives 4, so the fourth
    // sample can serve as alpha.
    layout.samples = std::max<unsigned>(3, static_cast<unsigned>(s->u8.size() / count));
    if (layout.samples < 4) layout.samples = 3;
    out.pixels = lab8_to_raster(s->width, s->height, s->u8, layout);
  } else {
    if (count == 0 || s->u16.size() < count * 3) return std::unexpected(corrupt("short Lab data"));
    layout.samples = static_cast<unsigned>(s->u16.size() / count);
    if (layout.samples < 4) layout.samples = 3;
    out.pixels = lab16_to_raster(s->width, s->height, s->u16, layout);
    out.high_depth = true;
  }
  return out;
}

std::expected<DecodedImage, FileError> cmyk_tiff_route(Source& bytes, const TiffHeader& head,
                                                       std::uint16_t orientation,
                                                       std::uint64_t budget) {
  const unsigned c = head.samples;
  // Per pixel, each of the c samples is charged at its stored size plus 4 bytes for its float
  // copy, and 8 bytes are added for an output pixel. Four 8-bit samples cost (1 + 4) * 4 + 8 = 28
  // bytes.
  if (auto r = raster::check_dimensions(head.width, head.height,
                                        (std::uint64_t{(head.bits + 7u) / 8u} + 4) * c + 8, budget);
      !r)
    return std::unexpected(r.error());
  if (head.format != 1 || (head.bits != 8 && head.bits != 16))
    return std::unexpected(FileError{"CMYK sample format", FileErrorKind::Unsupported});
  auto s = tiff_read_samples(bytes, {raster::MAX_SIDE, raster::MAX_SIDE, budget});
  if (!s) return std::unexpected(route_error(s.error(), FileErrorKind::Corrupt));
  // Uses the header's sample count as the stride, and cmyk_samples_to_rasters is given the same c,
  // so the length test below covers every index it forms.
  const std::uint64_t need = std::uint64_t{c} * s->width * s->height;
  std::vector<float> samples;
  // The length_error must be caught here, because decode_pixels catches only bad_alloc and it
  // would otherwise escape the decoder. Reserving the full size also means the push_back calls
  // below never reallocate.
  try {
    samples.reserve(s->bits == 16 ? s->u16.size() : s->u8.size());
  } catch (const std::length_error&) {
    return std::unexpected(FileError{
        "memory allocation failed because the computed capacity exceeded the collection's maximum",
        FileErrorKind::TooLarge});
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        FileError{"memory allocation failed because the memory allocator returned an error",
                  FileErrorKind::TooLarge});
  }
  if (s->bits == 16)
    for (std::uint16_t v : s->u16) samples.push_back(static_cast<float>(v) / 65535.0f);
  else
    for (std::uint8_t v : s->u8) samples.push_back(static_cast<float>(v) / 255.0f);
  if (samples.size() < need) return std::unexpected(corrupt("short CMYK data"));
  return oriented_cmyk(cmyk_samples_to_rasters(s->width, s->height, samples, c), orientation,
                       s->bits == 16);
}

// Handles everything the special routes decline. The order matters: samples become 16-bit RGBA,
// are oriented, lose an undefined alpha, and only then go through the colour profile.
std::expected<DecodedImage, FileError> general_route(Source& bytes, ImageFormat format,
                                                     std::uint64_t budget) {
  const CodecLimits limits{raster::MAX_SIDE, raster::MAX_SIDE, budget};
  auto info = read_info(format, bytes, limits);
  if (!info) return std::unexpected(codec_error(info.error(), false));
  const std::uint16_t orientation = info->orientation.value_or(1);
  if (auto r = check_plausible_size(format, info->width, info->height, bytes.size()); !r)
    return std::unexpected(r.error());
  // Bytes per decoded pixel, doubled when the image must be turned; the 8 added below is one
  // output pixel. 8-bit RGB costs 3 + 8 = 11 bytes, or 6 + 8 = 14 when turned.
  std::uint64_t bpp = std::uint64_t{kind_channels(info->kind)} * kind_sample_bytes(info->kind);
  if (orientation != 1) bpp *= 2;
  if (auto r = raster::check_dimensions(info->width, info->height, bpp + 8, budget); !r)
    return std::unexpected(r.error());
  std::optional<std::vector<std::uint8_t>> profile = info->icc;
  // The profile found by the codec wins; the raw TIFF tag is only a fallback.
  if (!profile && format == ImageFormat::Tiff) profile = tiff_icc_tag(bytes);
  auto img = decode(format, bytes, limits);
  if (!img) return std::unexpected(codec_error(img.error(), false));
  const unsigned n = kind_channels(img->kind);
  DecodedImage out;
  // The filled buffer tells the sample type: 8-bit first, then 16-bit, and float when both are
  // empty.
  if (!img->u8.empty()) {
    out.pixels = raster::rgba16_from_interleaved(img->width, img->height, n, img->u8);
  } else if (!img->u16.empty()) {
    out.pixels = raster::rgba16_from_interleaved(img->width, img->height, n, img->u16);
  } else {
    // Float images are first made 16-bit, then taken unchanged.
    std::vector<std::uint16_t> wide(img->f32.size());
    for (std::size_t i = 0; i < wide.size(); ++i)
      wide[i] = num::quant16(img->f32[i]);  // a NaN stores 0
    img->f32 = {};
    out.pixels = raster::rgba16_from_interleaved(img->width, img->height, n, wide);
  }
  img->u8 = {};
  img->u16 = {};
  out.pixels = apply_orientation(out.pixels, orientation);
  // An extra TIFF sample that the file does not declare as alpha could hold anything, so it is
  // overwritten as opaque instead of making the picture partly transparent.
  if (format == ImageFormat::Tiff && kind_has_alpha(img->kind) && !tiff_alpha_is_defined(bytes))
    raster::opaque_rgba16(out.pixels);
  // Grey images take a profile as a tone table and keep the default space; colour images may
  // change space, or have their pixels converted. A profile that cannot be used leaves the pixels
  // as they are.
  if (kind_is_gray(img->kind)) {
    out.gray = true;
    if (profile) out.pixels = apply_gray_profile(std::move(out.pixels), *profile);
  } else if (profile) {
    auto adopted = adopt_rgb_profile(out.pixels, *profile);
    out.space = adopted.space;
    if (adopted.converted) out.pixels = std::move(*adopted.converted);
  }
  out.high_depth = info->deep;
  return out;
}

}  // namespace

// Replaces the total and does not add to it, so the caller passes the whole amount now held.
void set_held_bytes(std::uint64_t bytes) {
  held_bytes.store(bytes, std::memory_order_relaxed);
}

// What the memory limit leaves after the held bytes, but at least a quarter of the limit, split by
// this thread's share. With a limit of 800, 700 held and 2 ways: max(100, 200) / 2 = 100. Testing
// l > h first keeps the unsigned subtraction from wrapping.
std::uint64_t decode_budget() {
  const std::uint64_t l = history::memory_limit(), h = held_bytes.load(std::memory_order_relaxed);
  return std::max(l > h ? l - h : 0, l / 4) / budget_ways;
}

// Sets the divisor for the current thread until destruction. A nested share replaces the outer one
// and does not multiply with it. Zero ways counts as one, since decode_budget divides by this
// value.
BudgetShare::BudgetShare(unsigned ways) : was_(budget_ways) {
  budget_ways = std::max(ways, 1u);
}

// Restores the value saved by the constructor, so shares must end on the thread that made them and
// in reverse order of creation.
BudgetShare::~BudgetShare() {
  budget_ways = was_;
}

// Resolution is an extra: if the head cannot be read again or holds no usable value, the decoded
// image is still returned.
std::expected<DecodedImage, FileError> decode_image(const std::filesystem::path& path) {
  auto img = decode_pixels(path);
  if (!img) return img;
  if (auto head = read_head(path, 65536)) {
    img->resolution = probe_resolution(*head, path);
  }
  return img;
}

namespace {
// Declared ahead because decode_pixels calls it before its definition; both unnamed namespace
// blocks are the same one within this source file.
std::optional<std::uint16_t> orientation_of(Source& file, const std::filesystem::path& path);
}  // namespace

std::expected<DecodedImage, FileError> decode_pixels(const std::filesystem::path& path) {
  auto file = Source::open(path);
  if (!file) return std::unexpected(file.error());
  Source& bytes = *file;
  std::uint8_t head[16] = {};
  bytes.seek(0);
  const std::size_t got = bytes.read(head, sizeof head);
  if (const auto& f = bytes.failure()) return std::unexpected(io_error(*f, false));
  // Content decides before the name, so a PNG saved as .jpg is decoded as PNG. The extension is
  // used only when the leading bytes match no known format.
  auto format = sniff_format(std::span<const std::uint8_t>(head, got));
  if (!format) format = format_from_extension(path);
  if (!format) return std::unexpected(FileError{"unknown format", FileErrorKind::Unsupported});
  const std::uint64_t budget = decode_budget();
  try {
    if (*format == ImageFormat::Jpeg) {
      const std::uint16_t orientation = orientation_of(bytes, path).value_or(1);
      // A header that fails to parse is not an error here: the file goes on to general_route,
      // which reports its own failure.
      if (auto head = jpeg_header(bytes); head && head->space != JpegSpace::Other)
        return cmyk_jpeg_route(bytes, *head, orientation, budget);
    }
    if (*format == ImageFormat::Tiff) {
      // Lab has to be tried before tiff_header, because the TIFF reader refuses Lab unless the
      // photometric value is patched.
      if (auto lab = lab_tiff_route(path, bytes, budget)) return std::move(*lab);
      auto head = tiff_header(bytes, {raster::MAX_SIDE, raster::MAX_SIDE, budget});
      if (!head) return std::unexpected(route_error(head.error(), FileErrorKind::Corrupt));
      if (head->color == TiffColor::Cmyk || head->color == TiffColor::CmykA)
        return cmyk_tiff_route(bytes, *head, orientation_of(bytes, path).value_or(1), budget);
    }
    return general_route(bytes, *format, budget);
  } catch (const std::bad_alloc&) {
    return std::unexpected(FileError{"out of memory", FileErrorKind::TooLarge});
  }
}

// Finds pixels per inch in the first 64 KiB at most. JPEG and PNG are read from the given bytes
// alone; a TIFF is reopened through `path`, as its directory may lie anywhere in the file.
std::optional<float> probe_resolution(std::span<const std::uint8_t> b,
                                      const std::filesystem::path& path) {
  const std::size_t n = std::min<std::size_t>(b.size(), 65536);
  if (n < 2) return std::nullopt;
  std::optional<float> r;
  if (b[0] == 0xFF && b[1] == 0xD8) {
    // The JFIF segment must come straight after the start marker. Byte 13 is the unit, 1 for
    // inches and 2 for centimetres, and bytes 14 and 15 are the horizontal density; any other unit
    // gives no resolution.
    if (n > 10 && std::memcmp(&b[6], "JFIF", 4) == 0 && b[10] == 0 && n >= 16) {
      const float density = static_cast<float>(rd16(&b[14]));
      if (b[13] == 1)
        r = density;
      else if (b[13] == 2)
        r = density * 2.54f;
    }
  } else if (n >= 4 && std::memcmp(b.data(), "\x89PNG", 4) == 0) {
    if (n < 12) return std::nullopt;
    std::uint64_t p = 8;
    for (;;) {
      if (p + 8 > n) return std::nullopt;
      // pHYs has to come before the image data, so reaching IDAT ends the search.
      if (std::memcmp(&b[p + 4], "IDAT", 4) == 0) return std::nullopt;
      if (std::memcmp(&b[p + 4], "pHYs", 4) == 0) break;
      // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence 12 bytes
      // beyond the data. A 13-byte IHDR at 8 puts the next chunk at 33.
      const std::uint64_t next = p + rd32(&b[p]) + 12;
      if (next < p) return std::nullopt;
      p = next;
    }
    // The data starts at p + 8 with two 4-byte densities, so the unit byte is at p + 16. Unit 1 is
    // the metre: 11811 per metre times 0.0254 gives about 300 ppi.
    if (p + 16 < n && b[p + 16] == 1) r = static_cast<float>(rd32(&b[p + 8])) * 0.0254f;
  } else if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) {
    if (auto file = Source::open(path)) r = tiff_resolution(*file);
  }
  // Also drops a NaN from a TIFF float, since both comparisons are then false.
  if (r && *r >= 1.0f && *r <= 100000.0f) return r;
  return std::nullopt;
}

namespace {

// The orientation of an open file (`path` only for its extension).
std::optional<std::uint16_t> orientation_of(Source& file, const std::filesystem::path& path) {
  std::uint8_t head[16] = {};
  file.seek(0);
  auto format = sniff_format(std::span<const std::uint8_t>(head, file.read(head, sizeof head)));
  if (!format) format = format_from_extension(path);
  if (!format) return std::nullopt;
  if (*format == ImageFormat::Jpeg) {
    // APP1 "Exif" among the leading segments.
    const std::uint64_t size = file.size();
    // Starts after the two-byte start marker and hops from segment to segment. The length field
    // counts itself but not the marker, so a length of 16 moves on by 18 bytes. Start of scan
    // (0xDA), a byte other than 0xFF or a length past the file's end stops the walk.
    std::uint64_t p = 2;
    std::uint8_t seg[4];
    while (p + 4 <= size && file.read_at(p, seg, 4) && seg[0] == 0xFF && seg[1] != 0xDA) {
      const std::size_t len = rd16(&seg[2]);
      if (len < 2 || p + 2 + len > size) break;
      // The length test leaves at least 7 bytes of body, enough for the 6-byte comparison. An APP1
      // segment without the Exif signature is stepped over and the search goes on.
      if (seg[1] == 0xE1 && len > 8) {
        std::vector<std::uint8_t> body(len - 2);
        if (!file.read_at(p + 4, body.data(), body.size())) break;
        if (std::memcmp(body.data(), "Exif\0\0", 6) == 0) return exif_orientation(body);
      }
      p += 2 + len;
    }
    return 1;
  }
  // No budget is applied, because only the header facts are asked for and no pixels are decoded.
  auto info = read_info(*format, file, {raster::MAX_SIDE, raster::MAX_SIDE, UINT64_MAX});
  if (!info) {
    if (*format != ImageFormat::Tiff) return std::nullopt;
    // Colour types the general reader refuses (CMYK, Lab) still carry the tag.
    auto ifd = read_first_ifd(file);
    if (!ifd) return std::nullopt;
    const IfdEntry* e = find_entry(*ifd, 274);
    // A missing tag means upright, while a value outside 1 to 8 is reported as unknown.
    if (!e) return 1;
    auto v = entry_uint(file, *ifd, *e);
    if (!v || *v < 1 || *v > 8) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
  }
  return info->orientation;
}

}  // namespace

std::optional<std::uint16_t> read_orientation(const std::filesystem::path& path) {
  auto file = Source::open(path);
  if (!file) return std::nullopt;
  return orientation_of(*file, path);
}

// Refuses a file far too small for the size it claims, before memory is spent on it. Only JPEG and
// PNG have a minimum; other formats pass once their sides are accepted.
std::expected<void, FileError> check_plausible_size(ImageFormat format, std::uint64_t width,
                                                    std::uint64_t height, std::uint64_t file_size) {
  // Zero bytes per pixel and an unlimited budget leave only the sides to be judged. It runs first
  // so the products below are formed only from accepted sides.
  if (auto r = raster::check_dimensions(width, height, 0, UINT64_MAX); !r) return r;
  std::uint64_t min = 0;
  // One byte per 1024 pixels: 4096 x 4096 needs at least 16384 bytes.
  if (format == ImageFormat::Jpeg) min = (width * height) >> 10;
  // Counts the smallest row a PNG can have, one bit per pixel plus a filter byte. For 8000 x 8000
  // that is 8000 * 1001 / 2064, so at least 3879 bytes.
  if (format == ImageFormat::Png) min = (height * ((width + 7) / 8 + 1)) / 2064;
  if (file_size < min)
    return std::unexpected(corrupt(fmt::format("{}x{} in {} bytes", width, height, file_size)));
  return {};
}

bool tiff_alpha_is_defined(std::span<const std::uint8_t> bytes) {
  Source file(bytes);
  return tiff_alpha_is_defined(file);
}

bool tiff_alpha_is_defined(Source& file) {
  auto ifd = read_first_ifd(file);
  if (!ifd) return false;
  const IfdEntry* e = find_entry(*ifd, 338);
  if (!e) return false;
  auto v = entry_uint(file, *ifd, *e);
  // 1 and 2 are premultiplied and plain alpha; an unspecified extra sample, or an unreadable tag,
  // counts as no alpha.
  return v && (*v == 1 || *v == 2);
}

std::optional<std::vector<std::uint8_t>> tiff_icc_tag(std::span<const std::uint8_t> bytes) {
  Source file(bytes);
  return tiff_icc_tag(file);
}

std::optional<std::vector<std::uint8_t>> tiff_icc_tag(Source& file) {
  auto ifd = read_first_ifd(file);
  if (!ifd) return std::nullopt;
  const IfdEntry* e = find_entry(*ifd, 34675);
  // An entry of any other type is treated as if there were no profile.
  if (!e || e->type != 1) return std::nullopt;
  return entry_bytes(file, *ifd, *e);
}

// Has three outcomes. An unusable profile returns the default result; a match with a built-in
// space only names that space; another RGB profile yields converted pixels. `converted` is empty
// in the first two, and the caller then keeps its own pixels.
AdoptedProfile adopt_rgb_profile(const raster::Rgba16Raster& pixels,
                                 std::span<const std::uint8_t> bytes) {
  AdoptedProfile out;
  const auto embedded = icc::Profile::parse(bytes);
  if (!embedded) return out;
  if (auto s = icc::match_builtin_space(*embedded)) {
    out.space = *s;
    return out;
  }
  if (embedded->data_space() != icc::DataSpace::Rgb) return out;
  const color::WorkingSpace target = icc::conversion_target(*embedded);
  const auto to = icc::Profile::working_space(target);
  if (!to) return out;
  auto converted = raster::apply_icc(pixels, *embedded, *to);
  if (!converted) return out;
  // The space is set only after the conversion succeeded, so it never names a space the pixels are
  // not in.
  out.space = target;
  out.converted = std::move(*converted);
  return out;
}

raster::Rgba16Raster apply_gray_profile(raster::Rgba16Raster pixels,
                                        std::span<const std::uint8_t> bytes) {
  const auto table = icc::gray_profile_table(bytes);
  if (!table) return pixels;
  return raster::apply_gray_table(pixels, *table);
}

// Splits four-byte pixels into a colour raster and a grey black raster. `b` must hold width *
// height * 4 bytes. Plain CMYK samples are scaled as stored, without the inversion
// cmyk_samples_to_rasters makes.
std::pair<raster::Rgba16Raster, raster::Rgba16Raster> cmyk_jpeg_to_rasters(
    std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> b, bool ycck) {
  auto at = [&](std::uint64_t x, std::uint64_t y) { return b.data() + (y * width + x) * 4; };
  auto pixels = build16(width, height, [&](std::uint64_t x, std::uint64_t y) -> raster::Rgba16 {
    const std::uint8_t* p = at(x, y);
    if (!ycck)
      return {num::quant16(p[0] / 255.0f), num::quant16(p[1] / 255.0f), num::quant16(p[2] / 255.0f),
              65535};
    const float Y = p[0], cb = static_cast<float>(p[1]) - 128.0f,
                cr = static_cast<float>(p[2]) - 128.0f;
    // Converts YCC to RGB and returns the complement. The sum can leave the range and is clamped
    // first: Y = 255 with cr = 127 gives r = 1.698, held to 1, so the stored value is 0.
    const float r = (Y + 1.402f * cr) / 255.0f, g = (Y - 0.344136f * cb - 0.714136f * cr) / 255.0f,
                bl = (Y + 1.772f * cb) / 255.0f;
    return {num::quant16(1.0f - std::min(1.0f, std::max(0.0f, r))),
            num::quant16(1.0f - std::min(1.0f, std::max(0.0f, g))),
            num::quant16(1.0f - std::min(1.0f, std::max(0.0f, bl))), 65535};
  });
  auto black = build16(width, height, [&](std::uint64_t x, std::uint64_t y) -> raster::Rgba16 {
    const std::uint16_t k = num::quant16(at(x, y)[3] / 255.0f);
    return {k, k, k, 65535};
  });
  return {std::move(pixels), std::move(black)};
}

// `c` is the stride in floats and must be at least 4. Ink is stored inverted, so no ink (0.0)
// becomes 1.0 and full ink becomes 0.
std::pair<raster::Rgba16Raster, raster::Rgba16Raster> cmyk_samples_to_rasters(
    std::uint64_t width, std::uint64_t height, std::span<const float> s, unsigned c) {
  auto at = [&](std::uint64_t x, std::uint64_t y) { return s.data() + (y * width + x) * c; };
  // Only a fifth sample in a five-sample layout is alpha. Both planes get the same alpha, and
  // every other layout is opaque.
  auto alpha = [&](const float* p) { return c == 5 ? num::quant16(p[4]) : std::uint16_t{65535}; };
  auto pixels = build16(width, height, [&](std::uint64_t x, std::uint64_t y) -> raster::Rgba16 {
    const float* p = at(x, y);
    return {num::quant16(1.0f - p[0]), num::quant16(1.0f - p[1]), num::quant16(1.0f - p[2]),
            alpha(p)};
  });
  auto black = build16(width, height, [&](std::uint64_t x, std::uint64_t y) -> raster::Rgba16 {
    const float* p = at(x, y);
    const std::uint16_t k = num::quant16(1.0f - p[3]);
    return {k, k, k, alpha(p)};
  });
  return {std::move(pixels), std::move(black)};
}

raster::Rgba16Raster lab8_to_raster(std::uint64_t width, std::uint64_t height,
                                    std::span<const std::uint8_t> b, const LabLayout& l) {
  return build16(width, height, [&](std::uint64_t x, std::uint64_t y) -> raster::Rgba16 {
    const std::uint8_t* p = b.data() + (y * width + x) * l.samples;
    // Both encodings are brought to a signed value and stored as (value + 128) / 255. The byte
    // 0xF6 read as signed is -10, and 0x76 read with the offset is also -10; each is stored as 118
    // / 255.
    const float a = l.cielab ? static_cast<float>(static_cast<std::int8_t>(p[1]))
                             : static_cast<float>(p[1]) - 128.0f;
    const float bb = l.cielab ? static_cast<float>(static_cast<std::int8_t>(p[2]))
                              : static_cast<float>(p[2]) - 128.0f;
    const std::uint16_t alpha = l.samples > 3 && l.alpha ? num::quant16(p[3] / 255.0f) : 65535;
    return {num::quant16(p[0] / 255.0f), num::quant16((a + 128.0f) / 255.0f),
            num::quant16((bb + 128.0f) / 255.0f), alpha};
  });
}

raster::Rgba16Raster lab16_to_raster(std::uint64_t width, std::uint64_t height,
                                     std::span<const std::uint16_t> s, const LabLayout& l) {
  return build16(width, height, [&](std::uint64_t x, std::uint64_t y) -> raster::Rgba16 {
    const std::uint16_t* p = s.data() + (y * width + x) * l.samples;
    // The same scale as the 8-bit form with 256 steps per unit: 0xF600 signed and 0x7600 with the
    // offset both give -10.
    auto ab = [&](std::uint16_t v) {
      return l.cielab ? static_cast<float>(static_cast<std::int16_t>(v)) / 256.0f
                      : static_cast<float>(v) / 256.0f - 128.0f;
    };
    const std::uint16_t alpha = l.samples > 3 && l.alpha ? num::quant16(p[3] / 65535.0f) : 65535;
    return {num::quant16(p[0] / 65535.0f), num::quant16((ab(p[1]) + 128.0f) / 255.0f),
            num::quant16((ab(p[2]) + 128.0f) / 255.0f), alpha};
  });
}

// Builds the upright raster for orientations 2 to 8; 1 and any unknown value return the source
// unchanged. Values 5 to 8 swap width and height.
raster::Rgba16Raster apply_orientation(const raster::Rgba16Raster& src, std::uint16_t o) {
  const std::uint64_t w = src.width(), h = src.height();
  // For a source 3 wide and 2 high the result is 2 wide and 3 high, and its pixel (0, 0) comes
  // from (0, 1), the bottom left corner.
  auto cw = [](const raster::Rgba16Raster& s) {
    const std::uint64_t sh = s.height();
    return build16(sh, s.width(),
                   [&](std::uint64_t x, std::uint64_t y) { return s.get(y, sh - 1 - x); });
  };
  auto ccw = [](const raster::Rgba16Raster& s) {
    const std::uint64_t sw = s.width();
    return build16(s.height(), sw,
                   [&](std::uint64_t x, std::uint64_t y) { return s.get(sw - 1 - y, x); });
  };
  auto mirror_x = [](const raster::Rgba16Raster& s) {
    const std::uint64_t sw = s.width();
    return build16(sw, s.height(),
                   [&](std::uint64_t x, std::uint64_t y) { return s.get(sw - 1 - x, y); });
  };
  switch (o) {
    case 2:
      return mirror_x(src);
    case 3:
      return cw(cw(src));
    case 4:
      return build16(w, h, [&](std::uint64_t x, std::uint64_t y) { return src.get(x, h - 1 - y); });
    case 5:
      // A clockwise turn followed by a mirror is a plain transpose: pixel (x, y) comes from (y,
      // x).
      return mirror_x(cw(src));
    case 6:
      return cw(src);
    case 7:
      return mirror_x(ccw(src));
    case 8:
      return ccw(src);
    default:
      return src;
  }
}

document::DocumentContent document_from_decoded(DecodedImage img, std::string layer_name,
                                                bool with_resolution) {
  document::DocumentContent c;
  // The size is copied now because img.pixels is moved into the layer further down.
  c.width = img.pixels.width();
  c.height = img.pixels.height();
  c.space = static_cast<std::uint8_t>(img.space);
  // The order decides the mode: a black plane makes the document CMYK whatever the other flags
  // say, and grey comes before Lab.
  c.mode = img.black  ? document::MODE_CMYK
           : img.gray ? document::MODE_GRAY
           : img.lab  ? document::MODE_LAB
                      : document::MODE_RGB;
  auto resources = std::make_shared<std::vector<document::ImageResource>>();
  // The shared builder clamps the resolution to 1..30,000 ppi: a file's larger claim would
  // not fit the resource's 16.16 fixed point.
  if (with_resolution && img.resolution)
    resources->push_back(
        {document::RESOLUTION_RESOURCE, "", document::resolution_bytes(*img.resolution)});
  c.resources = std::move(resources);
  const std::size_t index =
      document::add_layer(c, std::move(layer_name), document::Pixels{std::move(img.pixels)});
  // The black plane goes to the layer just added, found by the index add_layer returned, beside
  // the pixels it was decoded with.
  if (img.black) c.layers[index].k_plane = std::move(img.black);
  return c;
}

// Encoded once per run: a profile carries its creation time, and every export of a run should
// embed the same bytes.
std::vector<std::uint8_t> working_space_profile(color::WorkingSpace s) {
  static const auto all = [] {
    std::array<std::vector<std::uint8_t>, color::SPACE_COUNT> out;
    for (color::WorkingSpace w : color::ALL_SPACES)
      out[static_cast<std::size_t>(w)] = icc::icc_profile(static_cast<std::uint8_t>(w));
    return out;
  }();
  // Returns a copy of the cached bytes. The checked at() throws for a value outside the table.
  return all.at(static_cast<std::size_t>(s));
}

// An empty vector means the profile could not be made or encoded. The outcome is cached either
// way, so a failure lasts for the whole run.
std::vector<std::uint8_t> gray_gamma22_profile() {
  static const auto bytes = [] {
    const auto p = icc::Profile::gray();
    if (!p) return std::vector<std::uint8_t>{};
    auto encoded = p->encode();
    return encoded ? std::move(*encoded) : std::vector<std::uint8_t>{};
  }();
  return bytes;
}

raster::Rgba16Raster rgba16_from_image(const CodecImage& img) {
  const unsigned n = kind_channels(img.kind);
  if (!img.u8.empty()) return raster::rgba16_from_interleaved(img.width, img.height, n, img.u8);
  if (!img.u16.empty()) return raster::rgba16_from_interleaved(img.width, img.height, n, img.u16);
  std::vector<std::uint16_t> wide(img.f32.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const float v = img.f32[i];
    // Clamps to 0..1 and rounds to nearest: 0.5 gives 32768. A NaN fails v > 0 and is stored as 0,
    // which avoids an undefined float-to-integer cast.
    wide[i] = static_cast<std::uint16_t>((v > 0.0f ? std::min(v, 1.0f) : 0.0f) * 65535.0f + 0.5f);
  }
  return raster::rgba16_from_interleaved(img.width, img.height, n, wide);
}

// Decodes to 8-bit RGBA from memory alone. With no path there is no extension to fall back on, so
// unrecognised bytes are an error. Neither orientation nor an embedded profile is applied here.
std::expected<raster::RgbaRaster, FileError> rgba_from_image_bytes(
    std::span<const std::uint8_t> bytes) {
  const auto format = sniff_format(bytes);
  if (!format) return std::unexpected(FileError{"unknown format", FileErrorKind::Unsupported});
  auto img = decode(*format, bytes, {});
  if (!img) return std::unexpected(codec_error(img.error(), false));
  const unsigned n = kind_channels(img->kind);
  if (!img->u8.empty()) return raster::rgba_from_interleaved(img->width, img->height, n, img->u8);
  if (!img->u16.empty()) return raster::rgba_from_interleaved(img->width, img->height, n, img->u16);
  // Float images pass through 16 bits first, so they get the clamping and NaN handling of
  // rgba16_from_image.
  const raster::Rgba16Raster wide = rgba16_from_image(*img);
  return raster::build_tiles<raster::Rgba>(
      wide.width(), wide.height(), raster::Rgba{},
      [&](std::uint64_t x, std::uint64_t y) { return raster::widen(wide.get(x, y)); });
}

}  // namespace io
