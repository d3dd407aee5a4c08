/*
 * Turns camera files into DecodedRaw records and thumbnails by two routes: a reader for linear
 * DNGs built on the TIFF directory helpers, and the LibRaw layer behind the pa_raw calls.
 * load_linear_dng returns nothing for a layout it does not read, which is the caller's signal to
 * go on to LibRaw. LibRaw pixels arrive either as a 16-bit image that from_libraw_image scales to
 * floats, or directly in a FloatTarget's buffer; both share libraw_record for everything but the
 * pixels. linear_image repacks a record from either route for the core.
 */
#include "lib.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "colorfacts.hpp"
#include "hash.hpp"
#include "io/ifd.hpp"
#include "job.hpp"
#include "linear/mod.hpp"
#include "raw/linear.hpp"

namespace editor_raw {

namespace {

// Bytes up to the first NUL (or the end), as UTF-8 with invalid sequences replaced by U+FFFD,
// without white space at either end.
std::string text_field(const char* bytes, std::size_t cap) {
  // A field may fill its whole array without a terminator, so the search for the NUL stops at cap.
  const std::size_t n = strnlen(bytes, cap);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // min is the smallest code point that needs this many bytes. A smaller decoded value is an
      // overlong form, such as C0 80 for NUL, and the range check below rejects it.
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // len is still 0 for a stray continuation byte or a lead byte from F8 up, and a sequence cut
    // off by the end of the field fails here too, before its missing bytes are read.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The bit patterns can also spell values that UTF-8 forbids: ED A0 80 decodes to the surrogate
    // D800 and is replaced like a broken sequence.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(bytes + i, len);
      i += len;
    } else {
      // One replacement stands for the whole broken run: E2 82 followed by the letter A gives a
      // single U+FFFD and then A.
      out += "\xEF\xBF\xBD";
      // Skip the lead byte and any continuation bytes that belong to the broken sequence.
      ++i;
      while (i < n && (s[i] & 0xC0) == 0x80) ++i;
    }
  }
  // Only ASCII white space is trimmed: the space and the codes from tab to carriage return.
  const auto space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  std::size_t a = 0, b = out.size();
  while (a < b && space(out[a])) ++a;
  while (b > a && space(out[b - 1])) --b;
  return out.substr(a, b - a);
}

float finite_or_zero(float v) {
  return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

RawError raw_error(std::int32_t code) {
  // A null message becomes an empty text, so the code alone then describes the error.
  const char* text = pa_raw_strerror(code);
  return {code, text_field(text ? text : "", text ? std::strlen(text) : 0)};
}

// Copies the plain fields and builds a DNG profile only for a three-colour file with a DNG version
// and a first colour matrix that is not all zero; otherwise the profile stays unset.
RawMeta RawMeta::from_info(const RawInfo& info) {
  RawMeta m;
  m.make = text_field(info.make, sizeof info.make);
  m.model = text_field(info.model, sizeof info.model);
  m.lens = text_field(info.lens, sizeof info.lens);
  // A size that reads as negative in 32 bits becomes 0; widened directly, it would turn into an
  // enormous pixel count.
  m.width =
      static_cast<std::uint64_t>(std::max<std::int32_t>(static_cast<std::int32_t>(info.width), 0));
  m.height =
      static_cast<std::uint64_t>(std::max<std::int32_t>(static_cast<std::int32_t>(info.height), 0));
  m.timestamp = info.timestamp;
  m.iso_speed = info.iso_speed;
  m.shutter = info.shutter;
  m.aperture = info.aperture;
  m.focal_len = info.focal_len;
  m.baseline_exposure = info.baseline_exposure;
  m.raw_color = info.raw_color != 0;
  for (int c = 0; c < 3; ++c) {
    m.cam_mul[c] = info.cam_mul[c];
    m.pre_mul[c] = info.pre_mul[c];
    m.post_mul[c] = info.post_mul[c];
    for (int k = 0; k < 3; ++k) m.rgb_cam[c][k] = info.rgb_cam[c][k];
  }
  m.data_errors = static_cast<std::uint32_t>(std::max(info.data_errors, 0));
  if (info.dng_version != 0 && info.colors == 3) {
    DngProfile p;
    for (int i = 0; i < 2; ++i) {
      p.illuminant[i] =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(info.illuminant[i], 65535));
      // An all-zero calibration matrix is taken as absent and replaced by the identity, since
      // multiplying by it would erase all colour. The test looks at the raw values, so a matrix
      // with a NaN counts as present and only has that cell set to 0.
      bool calibration_zero = true;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          p.color_matrix[i][r][c] = finite_or_zero(info.color_matrix[i][r][c]);
          p.forward_matrix[i][r][c] = finite_or_zero(info.forward_matrix[i][r][c]);
          if (info.calibration[i][r][c] != 0.0f) calibration_zero = false;
        }
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          p.calibration[i][r][c] =
              calibration_zero ? (r == c ? 1.0f : 0.0f) : finite_or_zero(info.calibration[i][r][c]);
    }
    // The balance is a per-channel factor, so an unusable entry falls back to the neutral 1 and
    // not to 0.
    for (int c = 0; c < 3; ++c) {
      const float v = info.analog_balance[c];
      p.analog_balance[c] = std::isfinite(v) && v > 0 ? v : 1.0f;
    }
    // Only the first illuminant's matrix decides; the second may be all zero and the profile is
    // still kept.
    bool any = false;
    for (const auto& row : p.color_matrix[0])
      for (float v : row) any = any || v != 0.0f;
    if (any) m.profile = p;
  }
  return m;
}

// LibRaw's flip codes as clockwise quarter turns: 6 is 90 degrees, 3 is 180 and 5 is 270. Other
// codes, mirrored ones included, count as upright.
std::uint8_t rotation_of_flip(std::int32_t flip) {
  switch (flip) {
    case 6:
      return 1;
    case 3:
      return 2;
    case 5:
      return 3;
    default:
      return 0;
  }
}

// Takes ownership of image: the local guard releases it on every return, so callers must not free
// it themselves. The guard also runs when image is null or code reports a failure.
std::optional<Thumbnail> thumbnail(std::int32_t code, void* image, std::int32_t flip) {
  struct Free {
    void* image;
    ~Free() { pa_raw_free_image(image); }
  } free_image{image};
  if (code != 0 || image == nullptr) return std::nullopt;
  std::int32_t kind = 0, width = 0, height = 0, colors = 0, bits = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  pa_raw_image_info(image, &kind, &width, &height, &colors, &bits, &data, &size);
  const std::uint8_t rotation = rotation_of_flip(flip);
  // Kind 1 is passed on as encoded JPEG bytes without a look at its sides; kind 2 is a bitmap and
  // is accepted only with three 8-bit channels.
  if (kind == 1) {
    if (size == 0 || data == nullptr) return std::nullopt;
    return Jpeg{{data, data + size}, rotation};
  }
  if (kind != 2 || width <= 0 || height <= 0 || colors != 3 || bits != 8 || data == nullptr)
    return std::nullopt;
  // Computed in 64 bits because the product can pass the 32-bit range: 40000 x 40000 x 3 is
  // 4,800,000,000. Bytes beyond need are ignored.
  const std::uint64_t need = std::uint64_t(width) * std::uint64_t(height) * 3;
  if (size < need) return std::nullopt;
  return Rgb8{{data, data + need},
              static_cast<std::uint32_t>(width),
              static_cast<std::uint32_t>(height),
              rotation};
}

std::optional<Thumbnail> thumbnail_of(std::span<const std::uint8_t> bytes) {
  void* image = nullptr;
  std::int32_t flip = 0;
  const std::int32_t code = pa_raw_thumbnail(bytes.data(), bytes.size(), &image, &flip);
  return thumbnail(code, image, flip);
}

// Tries the linear DNG reader first, as decode_light does, so that metadata and pixels normally
// come from the same reader. With decode off, the integer path checks the layout but allocates no
// pixels.
std::expected<RawMeta, RawError> read_info(std::span<const std::uint8_t> bytes) {
  if (auto dng = load_linear_dng(bytes, false, false)) return std::move(dng->meta);
  RawInfo info{};
  const std::int32_t code = pa_raw_info(bytes.data(), bytes.size(), &info);
  if (code != 0) return std::unexpected(raw_error(code));
  return RawMeta::from_info(info);
}

float linear_scale(float m) {
  if (std::isfinite(m) && m > 0.05f) return 1.0f / (std::min(m, 1.0f) * 65535.0f);
  return 1.0f / 65535.0f;
}

namespace {

// The record of a LibRaw decode without its pixels: metadata, stage times and the 16-bit to
// linear factor.
DecodedRaw libraw_record(const RawInfo& info) {
  DecodedRaw d;
  d.meta = RawMeta::from_info(info);
  d.unpack_ms = info.unpack_ms;
  d.process_ms = info.process_ms;
  d.interpolate_ms = info.interpolate_ms;
  // The hook's times are recorded only when band time was reported; otherwise hook_times stays
  // unset and linear_image passes none on.
  if (info.libraw_bands_ms > 0)
    d.hook_times = HookTimes{info.hook_start_ms,    info.libraw_bands_ms, info.band_count,
                             info.hook_demosaic_ms, info.hook_wait_ms,    info.hook_blend_ms};
  // The presence of scale also marks a LibRaw decode: linear_image derives from_16bit from it, and
  // the DNG route leaves it unset.
  d.scale = linear_scale(info.min_post_mul);
  return d;
}

}  // namespace

// data holds packed 16-bit triples, six bytes a pixel, for the size given in info; its length is
// not passed, so the caller has to guarantee it. owner is released on every return, the error
// paths included.
std::variant<DecodedRaw, RawError> from_libraw_image(std::int32_t code, const RawInfo& info,
                                                     const std::uint8_t* data, void* owner) {
  struct Free {
    void* owner;
    ~Free() { pa_raw_free_image(owner); }
  } free_owner{owner};
  // A success code without pixels is turned into a failure, so the loop below never reads through
  // null.
  if (code == 0 && data == nullptr) code = pa::CODE_FAILED;
  if (code != 0) return raw_error(code);
  DecodedRaw d = libraw_record(info);
  const float scale = *d.scale;
  const std::size_t n = static_cast<std::size_t>(d.meta.width) * d.meta.height;
  // Unzeroed and in huge pages: the conversion below writes every pixel, and page by page,
  // faulting in a camera image's floats costs more than the conversion itself.
  d.pixels.resize(n);
  // Each range writes only its own pixels, so the workers need no locking.
  job::parallel_ranges(n, 16384, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::uint16_t v[3];
      // Copied through memcpy because a byte pointer need not be aligned for 16-bit reads.
      std::memcpy(v, data + i * 6, 6);
      d.pixels[i] = {v[0] * scale, v[1] * scale, v[2] * scale};
    }
  });
  return d;
}

// The sink carries this object's address, so the target has to stay in place for as long as the
// decoder holds the sink.
FloatTarget::FloatTarget() : sink_{this, &FloatTarget::room} {}

// Called back by the decoder with the image's size: sets the factor for its samples and hands out
// room for width x height x 3 floats. The buffer stays owned by the target, and finish later moves
// it into the record.
float* FloatTarget::room(void* context, const RawInfo* info, float* scale) {
  auto* self = static_cast<FloatTarget*>(context);
  *scale = linear_scale(info->min_post_mul);
  try {
    // Unzeroed and in huge pages: the layer writes every float, on its worker threads.
    self->pixels_.resize(static_cast<std::size_t>(info->width) * info->height);
  } catch (const std::bad_alloc&) {
    // An exception must not travel through the decoder that made this callback, so a failed
    // allocation is answered with null.
    return nullptr;
  }
  // The cast below is only usable as a flat float array while a pixel is exactly three floats
  // without padding.
  static_assert(sizeof(raw::Rgb) == 3 * sizeof(float));
  return reinterpret_cast<float*>(self->pixels_.data());
}

// Success is accepted only when the buffer matches the final size. This catches a decode that
// never asked for room for a non-empty image, and a size that changed after room ran.
std::variant<DecodedRaw, RawError> FloatTarget::finish(std::int32_t code, const RawInfo& info) {
  if (code == 0 && pixels_.size() != static_cast<std::size_t>(info.width) * info.height)
    code = pa::CODE_FAILED;
  if (code != 0) {
    // Swapping with an empty temporary gives the memory back now and not only when the target is
    // destroyed.
    raw::Pixels{}.swap(pixels_);
    return raw_error(code);
  }
  DecodedRaw d = libraw_record(info);
  d.pixels = std::move(pixels_);
  return d;
}

namespace {

namespace ifd = io::ifd;
namespace tag = linear::tag;

constexpr double MAX_SIDE = 262140;
// Compared with the product of two sides that are each at most MAX_SIDE, so the product, below
// 7e10, cannot wrap in 64 bits. 32768 x 32768 is exactly the limit and passes.
constexpr std::uint64_t MAX_PIXELS = 1ull << 30;
// The length is spelled out because the prefix includes its NUL; built from the pointer alone, the
// view would stop at 8 bytes.
constexpr std::string_view PRIVATE_PREFIX{"Verdalux\0", 9};

// A whole number from lo to hi; absent gives `absent`.
std::optional<std::uint64_t> whole_or(std::optional<double> v, double lo, double hi,
                                      std::optional<std::uint64_t> absent) {
  if (!v) return absent;
  // A value that is present but unusable gives nothing, even where a default exists: a missing
  // sample count reads as 1, while 2.5 makes the caller decline the file.
  if (!std::isfinite(*v) || std::floor(*v) != *v || *v < lo || *v > hi) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

// A missing subfile type counts as 0, the full-resolution image. A missing photometric tag
// compares unequal, so such a directory never qualifies.
bool is_raw_image(const ifd::Fields& f) {
  const auto sub = ifd::first(f, tag::NEW_SUBFILE_TYPE);
  return (!sub || *sub == 0) &&
         ifd::first(f, tag::PHOTOMETRIC) == double{linear::PHOTOMETRIC_LINEAR_RAW};
}

// A directory at an offset held as f64; nothing when the offset is not a usable number.
std::optional<ifd::Fields> fields_at(std::span<const std::uint8_t> bytes, ifd::Order order,
                                     double offset) {
  // The range is tested before the cast, since converting a NaN, negative or oversized double to
  // an integer is undefined.
  if (!std::isfinite(offset) || offset < 0 || offset > static_cast<double>(bytes.size()))
    return std::nullopt;
  return ifd::read_fields(bytes, order, static_cast<std::uint64_t>(offset));
}

// The shooting value of a tag: the EXIF directory first, then IFD0; 0 unless finite and >= 0.
float shooting_value(const std::optional<ifd::Fields>& exif, const ifd::Fields& ifd0,
                     std::uint16_t t) {
  // IFD0 is consulted only when the EXIF tag is absent; a negative or non-finite EXIF value gives
  // 0 without a second look.
  std::optional<double> v;
  if (exif) v = ifd::first(*exif, t);
  if (!v) v = ifd::first(ifd0, t);
  if (!v || !std::isfinite(*v) || *v < 0) return 0;
  return static_cast<float>(*v);
}

std::string private_text(const ifd::Fields& ifd0) {
  const auto* f = ifd::find(ifd0, tag::DNG_PRIVATE_DATA);
  // A field holding no more than the prefix counts as empty text.
  if (f == nullptr || f->values.size() <= PRIVATE_PREFIX.size()) return {};
  std::string bytes;
  bytes.reserve(f->values.size());
  // The bytes are held as doubles; clamping to 0..255 keeps the cast defined, and a NaN fails both
  // comparisons and becomes 0.
  for (double v : f->values)
    bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(v > 255 ? 255 : v > 0 ? v : 0)));
  if (!bytes.starts_with(PRIVATE_PREFIX)) return {};
  return bytes.substr(PRIVATE_PREFIX.size());
}

// width and height are those of the image handed out, so a half-size load passes the halved sides
// and not the file's.
RawMeta dng_meta(std::span<const std::uint8_t> bytes, ifd::Order order, const ifd::Fields& ifd0,
                 std::uint64_t width, std::uint64_t height, std::optional<DngProfile> profile,
                 const std::array<float, 3>& multipliers) {
  RawMeta m;
  m.make = ifd::text(ifd0, tag::MAKE);
  m.model = ifd::text(ifd0, tag::MODEL);
  std::optional<ifd::Fields> exif;
  if (const auto at = ifd::first(ifd0, tag::EXIF_IFD)) exif = fields_at(bytes, order, *at);
  if (exif) m.lens = ifd::text(*exif, tag::LENS_MODEL);
  // Converters record the source file's name here; it names the capture better than nothing.
  if (m.lens.empty()) m.lens = ifd::text(ifd0, tag::ORIGINAL_RAW_FILE_NAME);
  m.private_text = private_text(ifd0);
  m.width = width;
  m.height = height;
  m.iso_speed = shooting_value(exif, ifd0, tag::ISO_SPEED_RATINGS);
  m.shutter = shooting_value(exif, ifd0, tag::EXPOSURE_TIME);
  m.aperture = shooting_value(exif, ifd0, tag::F_NUMBER);
  m.focal_len = shooting_value(exif, ifd0, tag::FOCAL_LENGTH);
  const auto be = ifd::first(ifd0, tag::BASELINE_EXPOSURE);
  m.baseline_exposure =
      be && std::isfinite(*be) ? static_cast<float>(std::clamp(*be, -10.0, 10.0)) : 0.0f;
  // The DNG has one set of multipliers, which fills all three fields. The matrix is the identity,
  // and a missing profile sets no_color, which makes linear_image leave srgb_matrix off.
  m.cam_mul = m.pre_mul = m.post_mul = multipliers;
  m.rgb_cam = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  m.raw_color = profile.has_value();
  m.no_color = !profile.has_value();
  m.profile = std::move(profile);
  return m;
}

// The integer strip path; nothing when the layout is not one it reads.
std::optional<DecodedRaw> load_int(std::span<const std::uint8_t> bytes, ifd::Order order,
                                   const ifd::Fields& ifd0, const ifd::Fields& raw,
                                   std::uint64_t width, std::uint64_t height, std::uint32_t spp,
                                   std::uint32_t bits, bool chunky, bool uncompressed, bool half,
                                   bool decode) {
  // Every check from here to the colour profile runs before pixels are allocated, so a layout this
  // path cannot read costs only the directory parsing.
  if (width == 0 || height == 0 || spp < 3 || !chunky || !uncompressed || (bits != 8 && bits != 16))
    return std::nullopt;
  if (ifd::find(raw, tag::LINEARIZATION_TABLE) || ifd::find(raw, tag::TILE_WIDTH))
    return std::nullopt;
  const auto* offsets = ifd::find(raw, tag::STRIP_OFFSETS);
  const auto* counts = ifd::find(raw, tag::STRIP_BYTE_COUNTS);
  if (offsets == nullptr || counts == nullptr) return std::nullopt;
  // Without a usable tag the whole image is one strip. Larger values, such as 4294967295, are cut
  // to the height before the cast, and the result is at least 1, so the division below is defined.
  std::uint64_t rows_per_strip = height;
  if (const auto r = ifd::first(raw, tag::ROWS_PER_STRIP); r && std::isfinite(*r) && *r >= 1)
    rows_per_strip = *r >= static_cast<double>(height) ? height : static_cast<std::uint64_t>(*r);
  // Sides are at most 262,140 and spp x bits at most 8 x 16: no overflow.
  const std::uint64_t row_bytes = std::uint64_t{spp} * bits * width / 8;
  // Rounded up for a shorter last strip: 1000 rows at 300 a strip give 3 + 1 = 4.
  const std::uint64_t strips = height / rows_per_strip + (height % rows_per_strip != 0);
  if (offsets->values.size() < strips || counts->values.size() < offsets->values.size())
    return std::nullopt;
  const std::uint64_t size = bytes.size();
  // Proves that each strip's rows lie inside the file before any is read. With 1000 rows at 300 a
  // strip, the fourth needs only 100. Surplus entries need no bytes, but their offsets must still
  // fall within the file.
  for (std::uint64_t s = 0; s < offsets->values.size(); ++s) {
    const std::uint64_t first_row = s * rows_per_strip;
    const std::uint64_t rows =
        first_row < height ? std::min(rows_per_strip, height - first_row) : 0;
    const std::uint64_t need = rows * row_bytes;
    const double o = offsets->values[s], c = counts->values[s];
    // The count is tested in negated form so that a NaN is rejected as well.
    if (!std::isfinite(o) || o < 0 || !(c >= static_cast<double>(need))) return std::nullopt;
    if (o > static_cast<double>(size)) return std::nullopt;
    // The test above has shown that the offset is at most size, so the subtraction cannot wrap
    // below zero.
    if (need > size - static_cast<std::uint64_t>(o)) return std::nullopt;
  }

  // With a repeat pattern other than 1 x 1, the black levels run over pixel positions as well as
  // channels, so they cannot be read as one value a channel.
  const auto* dim = ifd::find(raw, tag::BLACK_LEVEL_REPEAT_DIM);
  const bool per_channel =
      dim == nullptr || (dim->values.size() >= 2 && dim->values[0] == 1 && dim->values[1] == 1);
  const auto black = linear::int_levels(raw, tag::BLACK_LEVEL, 0, per_channel);
  // Without a WhiteLevel tag the white is the largest sample: 255 for 8 bits, 65535 for 16.
  const auto white =
      linear::int_levels(raw, tag::WHITE_LEVEL, std::ldexp(1.0, static_cast<int>(bits)) - 1, true);
  const auto colour = linear::color_profile(ifd0);
  if (!colour) return std::nullopt;
  const float m = linear::smallest(colour->multipliers);
  const linear::ChannelLevels white3{white[0], white[1], white[2]};
  const linear::ChannelLevels black3{black[0], black[1], black[2]};

  linear::RowJob job;
  job.file = bytes;
  job.little = order == ifd::Order::Little;
  job.width = width;
  job.height = height;
  job.spp = spp;
  job.bits = bits;
  job.rows_per_strip = rows_per_strip;
  job.strip_offsets = offsets->values;
  job.row_bytes = row_bytes;
  job.out_width = half ? linear::half_side(width) : width;
  job.out_height = half ? linear::half_side(height) : height;
  job.half = half;
  job.black = black;
  job.gains = linear::float_gains(colour->multipliers, m, white3, black3, 1.0);
  // The fourth sample has a gain of its own: black 0 and white 65535 give 1 / 65535. The floor of
  // 1 prevents a division by zero when the two levels coincide.
  job.extra_gain = 1.0 / std::max(white[3] - black[3], 1.0);

  DecodedRaw d;
  d.meta = dng_meta(bytes, order, ifd0, job.out_width, job.out_height, colour->profile,
                    colour->multipliers);
  // Placed after all layout checks, so a metadata-only call accepts the same layouts as a full
  // decode.
  if (!decode) return d;
  d.pixels.assign(job.out_width * job.out_height, Rgb{0, 0, 0});
  // job.rgb views d.pixels, so the buffer must already have its final size here and must not be
  // resized until read_rows returns. The same holds for the extra plane.
  job.rgb = d.pixels;
  if (spp >= 4) {
    d.extra.emplace(d.pixels.size(), std::uint16_t{0});
    job.extra_plane = *d.extra;
  }
  linear::read_rows(job);
  return d;
}

std::optional<DecodedRaw> load_dng(std::span<const std::uint8_t> bytes, bool half, bool decode) {
  const auto header = ifd::read_header(bytes);
  if (!header) return std::nullopt;
  const auto ifd0 = ifd::read_fields(bytes, header->order, header->first);
  // A plain TIFF without a DNGVersion tag is declined here.
  if (!ifd0 || !ifd::find(*ifd0, tag::DNG_VERSION)) return std::nullopt;

  std::optional<ifd::Fields> sub;
  // Points into ifd0 or sub. sub is overwritten on each round of the loop, so the search has to
  // stop at the first match or the fields under the pointer would change. A directory that cannot
  // be read is skipped.
  const ifd::Fields* raw = nullptr;
  if (is_raw_image(*ifd0)) {
    raw = &*ifd0;
  } else if (const auto* list = ifd::find(*ifd0, tag::SUB_IFDS)) {
    for (double at : list->values) {
      sub = fields_at(bytes, header->order, at);
      if (sub && is_raw_image(*sub)) {
        raw = &*sub;
        break;
      }
    }
  }
  if (raw == nullptr) return std::nullopt;

  const auto width = whole_or(ifd::first(*raw, tag::IMAGE_WIDTH), 0, MAX_SIDE, std::nullopt);
  const auto height = whole_or(ifd::first(*raw, tag::IMAGE_LENGTH), 0, MAX_SIDE, std::nullopt);
  const auto spp = whole_or(ifd::first(*raw, tag::SAMPLES_PER_PIXEL), 0, 8, 1);
  const auto bits = whole_or(ifd::first(*raw, tag::BITS_PER_SAMPLE), 0, 64, 8);
  // Zero sides pass this check; load_int turns them away itself.
  if (!width || !height || !spp || !bits || *width * *height > MAX_PIXELS) return std::nullopt;
  const auto planar = ifd::first(*raw, tag::PLANAR_CONFIGURATION);
  const auto compression = ifd::first(*raw, tag::COMPRESSION);
  const bool chunky = !planar || *planar == 1;
  const bool uncompressed = !compression || *compression == 1;

  // Format 1 is unsigned integer, also TIFF's default when the tag is absent. Any other format
  // goes to the float reader, and if that declines, the integer path is not tried.
  if (const auto format = ifd::first(*raw, tag::SAMPLE_FORMAT); format && *format != 1) {
    linear::FloatInput in{bytes,
                          header->order,
                          &*ifd0,
                          raw,
                          *width,
                          *height,
                          static_cast<std::uint32_t>(*spp),
                          static_cast<std::uint32_t>(*bits),
                          chunky,
                          half,
                          decode};
    auto got = linear::read_float(in);
    if (!got) return std::nullopt;
    DecodedRaw d;
    d.meta = dng_meta(bytes, header->order, *ifd0, got->width, got->height, std::move(got->profile),
                      got->multipliers);
    d.pixels = std::move(got->pixels);
    // linear_image turns this mark into bw_negative; the integer path never sets it, as it needs
    // at least three samples.
    d.one_sample = *spp == 1;
    return d;
  }
  return load_int(bytes, header->order, *ifd0, *raw, *width, *height,
                  static_cast<std::uint32_t>(*spp), static_cast<std::uint32_t>(*bits), chunky,
                  uncompressed, half, decode);
}

}  // namespace

std::optional<DecodedRaw> load_linear_dng(std::span<const std::uint8_t> bytes, bool half,
                                          bool decode) {
  // The layout checks bound every allocation by what the file holds; a machine that still cannot
  // hold the image has the file decoded by LibRaw's path, which reports its own error.
  try {
    return load_dng(bytes, half, decode);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Takes the record by value and moves its pixels and extra plane out, so a caller that passes an
// rvalue avoids copying the image.
raw::LinearImage linear_image(DecodedRaw decoded) {
  raw::LinearImage out;
  out.width = decoded.meta.width;
  out.height = decoded.meta.height;
  out.samples = std::move(decoded.pixels);
  out.private_text = decoded.meta.private_text;
  out.bw_negative = decoded.one_sample;
  out.from_16bit = decoded.scale.has_value();
  out.scale = decoded.scale.value_or(1.0f);
  out.meta = color_facts(decoded.meta);
  // The decoder's matrix only serves pixels it left in camera colour.
  out.srgb_matrix = decoded.meta.raw_color && !decoded.meta.no_color;
  out.camera_to_srgb = to_core(decoded.meta.rgb_cam);
  // Scales the multipliers so that the largest becomes 1: 2, 1 and 1.6 give 1, 0.5 and 0.8. If the
  // largest is not finite and positive, the channel scales keep their defaults.
  const auto& pm = decoded.meta.post_mul;
  const float top = std::max({pm[0], pm[1], pm[2]});
  if (std::isfinite(top) && top > 0.0f)
    for (std::size_t c = 0; c < 3; ++c) out.channel_scale[c] = pm[c] / top;
  out.extra_plane = std::move(decoded.extra);
  out.times.read_ms = decoded.unpack_ms;
  out.times.image_ms = decoded.process_ms;
  out.times.demosaic_ms = decoded.interpolate_ms;
  if (const auto& t = decoded.hook_times)
    out.times.xtrans = raw::XTransTimes{t->hook_start_ms,    t->libraw_bands_ms, t->band_count,
                                        t->hook_demosaic_ms, t->hook_wait_ms,    t->hook_blend_ms};
  return out;
}

}  // namespace editor_raw
