/*
 * Turns a picture held in two rasters, the first three inks in one and black in the other's first
 * channel, into CMYK samples, and encodes them in memory as JPEG or TIFF with the CMYK profile
 * included. write_cmyk chooses the encoder, and both encoders draw their samples from pack_rows,
 * which walks the tiles, lays each pixel over the matte and passes four inks to a callback that
 * rounds and stores them. The JPEG route keeps its main libjpeg calls in a separate frame that
 * errors can jump out of, while the TIFF route fills a packed buffer and collects what the TIFF
 * writer emits. Failures are returned as io::FileError values.
 */
#include "io/cmykwrite.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>
#include <jpeglib.h>

#include "cmyk/mod.hpp"
#include "io/export.hpp"
#include "io/jpegerr.hpp"
#include "job.hpp"
#include "num.hpp"

namespace export_ {

// Samples and matte are stored as light, where 1 means no ink: they are mixed by coverage first
// and inverted afterwards. With v = 0.2, a = 0.5 and m = 1 the mix is 0.6 and the ink 0.4. At a =
// 0 only the matte counts.
float ink(float v, float a, float m) {
  return std::clamp(1.0f - (m * (1.0f - a) + v * a), 0.0f, 1.0f);
}

namespace {

// Calls put(index of the pixel's first sample, four inks) for every pixel of every row, rows in
// parallel and each row read one tile run at a time.
template <class Put>
void pack_rows(const raster::RgbaRaster& colour, const raster::RgbaRaster& k,
               const CmykMatte& matte, Put&& put) {
  // The size comes from colour alone and k is read at the same positions, so k must have the same
  // dimensions.
  const std::uint64_t w = colour.width(), h = colour.height();
  job::parallel_for(h, [&](std::size_t y) {
    // Each row starts at its own fixed sample index, so rows never overlap and put needs no lock
    // as long as it writes only the four samples from the index it receives.
    std::size_t at = static_cast<std::size_t>(y) * w * 4;
    for (std::uint64_t x0 = 0; x0 < w; x0 += raster::TILE) {
      // x0 is always a tile's left edge, so one slot lookup serves the whole run. In a picture two
      // and a half tiles wide, the third run is cut to half a tile.
      const std::uint64_t x1 = std::min(w, x0 + raster::TILE);
      const auto& ct = colour.tile(colour.slot_of(x0, y)).elems();
      const auto& kt = k.tile(k.slot_of(x0, y)).elems();
      const std::size_t base = raster::RgbaRaster::index_in_tile(x0, y);
      for (std::uint64_t x = x0; x < x1; ++x, at += 4) {
        const raster::Rgba& c = ct[base + (x - x0)];
        // Coverage comes from the colour raster for all four inks; the alpha of k is not read.
        const float a = std::clamp(c[3], 0.0f, 1.0f);
        put(at,
            std::array<float, 4>{ink(c[0], a, matte[0]), ink(c[1], a, matte[1]),
                                 ink(c[2], a, matte[2]), ink(kt[base + (x - x0)][0], a, matte[3])});
      }
    }
  });
}

io::FileError too_large_cmyk(std::uint64_t w, std::uint64_t h) {
  return {fmt::format("{}x{}", w, h), io::FileErrorKind::TooLarge};
}

// ---- JPEG ----

using JpegErr = io::jpeg::ErrorJump;

// Holds borrowed pointers only. The pixel buffer, the two headers and the profile must stay alive
// until cmyk_jpeg_c returns.
struct JpegJob {
  const std::uint8_t* px;
  unsigned w, h;
  int quality;
  const std::uint8_t* app0;
  const std::uint8_t* app14;
  const std::uint8_t* icc;
  unsigned icc_len;
};

// C-style frame: nothing with a destructor lives here.
bool cmyk_jpeg_c(jpeg_compress_struct* c, JpegErr* e, const JpegJob* j, unsigned char** out,
                 unsigned long* out_len) {
  // The first call returns 0 and work goes on; a later jump to e->jb arrives here with a nonzero
  // value and ends the encode. A jump runs no destructors, hence the plain pointers in the job.
  if (setjmp(e->jb)) return false;
  jpeg_mem_dest(c, out, out_len);
  c->image_width = j->w;
  c->image_height = j->h;
  c->input_components = 4;
  c->in_color_space = JCS_CMYK;
  // The defaults depend on in_color_space, so that is set first. This call and jpeg_set_colorspace
  // also reset the marker flags and component settings, so everything changed below must come
  // after them.
  jpeg_set_defaults(c);
  jpeg_set_colorspace(c, JCS_CMYK);
  // Both headers are written by hand: libjpeg's Adobe marker says version 100 and it writes no
  // JFIF header for CMYK at all.
  c->write_JFIF_header = FALSE;
  c->write_Adobe_marker = FALSE;
  jpeg_set_quality(c, j->quality, TRUE);
  // Below the threshold K keeps full resolution and the colour planes are halved: the eye reads
  // detail from the black plate.
  const int k_samp = j->quality < FULL_CHROMA_QUALITY ? 2 : 1;
  for (int i = 0; i < 4; ++i) {
    jpeg_component_info& ci = c->comp_info[i];
    ci.component_id = i;
    // Black uses table 0, which jpeg_set_quality fills with the finer luminance steps, and the
    // other three inks share table 1.
    const int table = i < 3 ? 1 : 0;
    ci.quant_tbl_no = ci.dc_tbl_no = ci.ac_tbl_no = table;
    // Factors are relative to the largest one. When k_samp is 2, a 100 x 100 picture keeps black
    // at 100 x 100 and stores the other inks at 50 x 50; when it is 1, all four are full size.
    ci.h_samp_factor = ci.v_samp_factor = i < 3 ? 1 : k_samp;
  }
  c->optimize_coding = FALSE;
  c->restart_interval = 0;
  jpeg_start_compress(c, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline, and
  // they appear in the file in the order of these calls.
  jpeg_write_marker(c, JPEG_APP0, j->app0, 14);
  jpeg_write_marker(c, JPEG_APP0 + 14, j->app14, 12);
  jpeg_write_icc_profile(c, j->icc, j->icc_len);
  const std::size_t row = std::size_t{j->w} * 4;
  while (c->next_scanline < c->image_height) {
    JSAMPROW r = const_cast<std::uint8_t*>(j->px) + std::size_t{c->next_scanline} * row;
    jpeg_write_scanlines(c, &r, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

std::expected<std::vector<std::uint8_t>, io::FileError> cmyk_jpeg(const raster::RgbaRaster& colour,
                                                                  const raster::RgbaRaster& k,
                                                                  std::uint8_t quality,
                                                                  const CmykMatte& matte,
                                                                  std::optional<float> resolution) {
  const std::uint64_t w = colour.width(), h = colour.height();
  // Checked before the sample buffer is allocated, so an oversized picture costs no memory.
  if (w > JPEG_MAX_SIDE || h > JPEG_MAX_SIDE) return std::unexpected(too_large_cmyk(w, h));
  if (w == 0 || h == 0)
    return std::unexpected(io::FileError{fmt::format("{}x{}", w, h), io::FileErrorKind::Write});
  const int q = std::clamp<int>(quality, 1, 100);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 4));
  // Adobe's CMYK JPEGs store every sample inverted: 255 is no ink.
  pack_rows(colour, k, matte, [&](std::size_t at, const std::array<float, 4>& v) {
    for (int i = 0; i < 4; ++i) px[at + i] = static_cast<std::uint8_t>(255 - num::quant8(v[i]));
  });
  const std::uint8_t app0[14] = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
  const std::uint8_t app14[12] = {'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0};
  const JpegJob job{px.data(),
                    static_cast<unsigned>(w),
                    static_cast<unsigned>(h),
                    q,
                    app0,
                    app14,
                    cmyk::PROFILE_BYTES.data(),
                    static_cast<unsigned>(cmyk::PROFILE_BYTES.size())};
  jpeg_compress_struct c{};
  // c keeps a pointer to e.mgr, so e has to live until jpeg_destroy_compress has run.
  JpegErr e{};
  c.err = jpeg_std_error(&e.mgr);
  e.mgr.error_exit = io::jpeg::fail;
  jpeg_create_compress(&c);
  // Starting from null makes jpeg_mem_dest allocate the output with malloc, which is why it is
  // copied into a vector and released with std::free.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const bool ok = cmyk_jpeg_c(&c, &e, &job, &buf, &len);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out;
  if (ok) out.assign(buf, buf + len);
  std::free(buf);
  if (!ok)
    return std::unexpected(
        io::codec_error({io::CodecErrorKind::Encoding, e.msg, {}}, /*writing=*/true));
  // The header written above comes first, so the density goes into it as for any JPEG.
  if (resolution) io::set_jpeg_density(out, *resolution);
  return out;
}

// ---- TIFF ----

std::expected<std::vector<std::uint8_t>, io::FileError> cmyk_tiff(const raster::RgbaRaster& colour,
                                                                  const raster::RgbaRaster& k,
                                                                  bool wide, const CmykMatte& matte,
                                                                  std::optional<float> resolution) {
  const std::uint64_t w = colour.width(), h = colour.height();
  if (w == 0 || h == 0)
    return std::unexpected(io::FileError{fmt::format("{}x{}", w, h), io::FileErrorKind::Write});
  const unsigned sample_bytes = wide ? 2 : 1;
  // Classic TIFF addresses its strips with 32-bit offsets; a 16-bit CMYK picture of 30000 x
  // 30000 needs 7.2 GB. Refuse before packing rather than build it and write a corrupt file.
  const std::uint64_t data = w * h * 4 * sample_bytes;
  // Leaves room for the profile plus 1 MiB of other file structure. An 8-bit picture of 30000 x
  // 30000 has 3.6 GB of samples and stays below the 4.29 GB ceiling.
  constexpr std::uint64_t HEADROOM = cmyk::PROFILE_SIZE + (1u << 20);
  if (data > 0xFFFFFFFFull - HEADROOM)
    return std::unexpected(io::FileError{
        fmt::format("{}x{}: {} bytes of samples, more than a TIFF file can address", w, h, data),
        io::FileErrorKind::TooLarge});
  io::Packed p;
  p.width = w;
  p.height = h;
  p.samples = 4;
  p.sample_bytes = sample_bytes;
  p.separated = true;
  p.bytes.resize(static_cast<std::size_t>(data));
  if (wide) {
    // The byte buffer is viewed as 16-bit samples, so the count is w * h * 4, half its length in
    // bytes, and the samples are stored in the machine's byte order.
    std::span<std::uint16_t> out(reinterpret_cast<std::uint16_t*>(p.bytes.data()),
                                 static_cast<std::size_t>(w * h * 4));
    pack_cmyk16_rows(out, colour, k, matte);
  } else {
    pack_cmyk8_rows(p.bytes, colour, k, matte);
  }
  std::vector<std::uint8_t> file;
  auto r =
      io::write_tiff(p, resolution, cmyk::PROFILE_BYTES,
                     [&](std::span<const std::uint8_t> b) -> std::expected<void, io::FileError> {
                       // This sink only appends and always reports success, so an error in r comes
                       // from the writer itself.
                       file.insert(file.end(), b.begin(), b.end());
                       return {};
                     });
  if (!r) return std::unexpected(r.error());
  return file;
}

}  // namespace

// out must hold width x height x 4 samples, rows without padding. Unlike in the JPEG route, 0
// means no ink here.
void pack_cmyk8_rows(std::span<std::uint8_t> out, const raster::RgbaRaster& colour,
                     const raster::RgbaRaster& k, const CmykMatte& matte) {
  pack_rows(colour, k, matte, [&](std::size_t at, const std::array<float, 4>& v) {
    for (int i = 0; i < 4; ++i) out[at + i] = num::quant8(v[i]);
  });
}

// Same layout as the 8-bit form, with out counted in samples rather than bytes.
void pack_cmyk16_rows(std::span<std::uint16_t> out, const raster::RgbaRaster& colour,
                      const raster::RgbaRaster& k, const CmykMatte& matte) {
  pack_rows(colour, k, matte, [&](std::size_t at, const std::array<float, 4>& v) {
    for (int i = 0; i < 4; ++i) out[at + i] = num::quant16(v[i]);
  });
}

// quality_or_depth is read according to the format. For JPEG it is the quality, clamped to 1..100.
// For TIFF only its lowest bit counts: 1 selects 16-bit samples and 0 selects 8-bit, so it is a
// flag and not a bit count; passing 16 would give 8-bit samples.
std::expected<std::vector<std::uint8_t>, io::FileError> write_cmyk(
    const raster::RgbaRaster& colour, const raster::RgbaRaster& k, io::RasterFormat format,
    std::uint8_t quality_or_depth, const CmykMatte& matte, std::optional<float> resolution) {
  switch (format) {
    case io::RasterFormat::Jpeg:
      return cmyk_jpeg(colour, k, quality_or_depth, matte, resolution);
    case io::RasterFormat::Tiff:
      return cmyk_tiff(colour, k, (quality_or_depth & 1) != 0, matte, resolution);
    default:
      return std::unexpected(
          io::FileError{"CMYK needs TIFF or JPEG", io::FileErrorKind::Unsupported});
  }
}

}  // namespace export_
