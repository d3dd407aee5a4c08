#include "export/mod.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "cmyk/mod.hpp"
#include "color.hpp"
#include "document/convert.hpp"
#include "io/codec.hpp"
#include "io/encode.hpp"
#include "job.hpp"
#include "psd/save.hpp"
#include "raster/build.hpp"
#include "raster/interleave.hpp"
#include "raster/lanczos.hpp"
#include "raster/pack.hpp"
#include "raster/resample.hpp"
#include "raster/space.hpp"

namespace export_ {

namespace {

std::string_view composite_error_name(document::CompositeError e) {
  switch (e) {
    case document::CompositeError::Unavailable:
      return "Unavailable";
    case document::CompositeError::TooLarge:
      return "TooLarge";
    case document::CompositeError::Failed:
      return "Failed";
    case document::CompositeError::Cancelled:
      return "Cancelled";
  }
  return "Failed";
}

std::expected<document::Composite, io::FileError> composite_of(
    const document::DocumentContent& doc, const document::Compositor& composite) {
  if (!composite) return std::unexpected(render_error(document::CompositeError::Unavailable));
  auto c = composite(doc);
  if (!c) return std::unexpected(render_error(c.error()));
  return std::move(*c);
}

io::FileError too_large(std::uint64_t w, std::uint64_t h) {
  return {fmt::format("{}x{}", w, h), io::FileErrorKind::TooLarge};
}

}  // namespace

io::FileError render_error(document::CompositeError e) {
  io::FileErrorKind kind = io::FileErrorKind::Composite;
  if (e == document::CompositeError::Unavailable) kind = io::FileErrorKind::NoGpu;
  if (e == document::CompositeError::Cancelled) kind = io::FileErrorKind::Cancelled;
  return {fmt::format("GPU composite: {}", composite_error_name(e)), kind};
}

std::expected<raster::RgbaRaster, io::FileError> flatten_document(
    const document::DocumentContent& doc, const document::Compositor& composite) {
  if (doc.mode == document::MODE_GRAY) {
    auto c = composite_of(doc, composite);
    if (!c) return std::unexpected(c.error());
    return std::move(c->colour);
  }
  if (!composite) return std::unexpected(render_error(document::CompositeError::Unavailable));
  auto rgb = document::composite_rgb(doc, composite);
  if (!rgb) return std::unexpected(render_error(rgb.error()));
  return std::move(*rgb);
}

std::array<std::uint64_t, 2> reduced_size(std::uint64_t w, std::uint64_t h) {
  const float f = std::min(
      static_cast<float>(REDUCED_SIDE) / static_cast<float>(std::max<std::uint64_t>({w, h, 1})),
      1.0f);
  const auto side = [f](std::uint64_t s) {
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::round(static_cast<float>(s) * f)));
  };
  return {side(w), side(h)};
}

std::expected<PreparedExport, io::FileError> prepare_source(document::DocumentContent snapshot,
                                                            const document::Compositor& composite,
                                                            const Developer& develop) {
  // The grade's selection shown in grey over the canvas is a view of the document, not its
  // picture: the file gets the finished grade.
  snapshot.grade_selection_layer.reset();
  if (develop)
    if (auto r = develop(snapshot); !r) return std::unexpected(r.error());
  auto flat = flatten_document(snapshot, composite);
  if (!flat) return std::unexpected(flat.error());
  PreparedExport out;
  auto full = std::make_shared<const raster::RgbaRaster>(std::move(*flat));
  const std::uint64_t w = full->width(), h = full->height();
  if (std::max(w, h) <= REDUCED_SIDE) {
    // Small enough already: the reduced copy is the full one, no pixel copied.
    out.reduced = full;
  } else {
    const auto [rw, rh] = reduced_size(w, h);
    out.reduced = std::make_shared<const raster::RgbaRaster>(raster::resized(*full, rw, rh));
  }
  out.full = std::move(full);
  out.snapshot = std::make_shared<const document::DocumentContent>(std::move(snapshot));
  return out;
}

namespace {

std::expected<void, io::FileError> write_to(const ExportJob& job, const std::filesystem::path& path,
                                            const document::Compositor& composite);

// Writes through a staging file beside the target and publishes it with a rename that refuses
// to replace: checking for the target first and renaming afterwards would overwrite a file
// created in between.
std::expected<void, io::FileError> write_new(const ExportJob& job,
                                             const document::Compositor& composite) {
  // A temporary name of the shared form: cut to fit beside any legal target name, and taken
  // away at the next start should this process die before the rename.
  const std::filesystem::path staging =
      job.path.parent_path() /
      io::temp_name(job.path, static_cast<long>(::getpid()), io::take_temp_counter());
  if (auto r = write_to(job, staging, composite); !r) {
    ::unlink(staging.c_str());
    return r;
  }
  int rc = ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, job.path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the flag: a hard link never replaces either.
    rc = ::link(staging.c_str(), job.path.c_str());
  }
  const int err = rc != 0 ? errno : 0;
  ::unlink(staging.c_str());
  if (err == EEXIST)
    return std::unexpected(
        io::FileError{fmt::format("{} exists", job.path.string()), io::FileErrorKind::Write});
  if (err != 0) return std::unexpected(io::io_error(io::os_error(err), /*writing=*/true));
  io::fsync_parent(job.path);
  return {};
}

}  // namespace

std::expected<void, io::FileError> write_export(const ExportJob& job,
                                                const document::Compositor& composite) {
  if (!job.replace) return write_new(job, composite);
  return write_to(job, job.path, composite);
}

namespace {

std::expected<void, io::FileError> write_to(const ExportJob& job, const std::filesystem::path& path,
                                            const document::Compositor& composite) {
  const io::SaveOptions& o = job.options;
  if (!job.document) {
    if (job.rows) return io::save_rows(*job.rows, path, o);
    if (!job.prepared)
      return std::unexpected(io::FileError{"nothing to export", io::FileErrorKind::Write});
    return io::save_image(*job.prepared, path, o);
  }
  const document::DocumentContent& doc = *job.document;
  if (job.psd) {
    const bool reusable =
        job.prepared && (doc.mode == document::MODE_RGB || doc.mode == document::MODE_GRAY) &&
        job.prepared->width() == doc.width && job.prepared->height() == doc.height;
    if (reusable) return psd::write_file(doc, &*job.prepared, nullptr, path, job.sixteen_bit);
    auto c = composite_of(doc, composite);
    if (!c) return std::unexpected(c.error());
    return psd::write_file(doc, &c->colour, c->k ? &*c->k : nullptr, path, job.sixteen_bit);
  }
  if (!job.cmyk) {
    if (job.prepared) return io::save_image(*job.prepared, path, o);
    auto flat = flatten_document(doc, composite);
    if (!flat) return std::unexpected(flat.error());
    return io::save_image(*flat, path, o);
  }
  auto c = composite_of(doc, composite);
  if (!c) return std::unexpected(c.error());
  if (!c->k) return io::save_image(c->colour, path, o);
  if (o.width == 0 || o.height == 0 || o.width > raster::MAX_SIDE || o.height > raster::MAX_SIDE)
    return std::unexpected(too_large(o.width, o.height));
  const raster::RgbaRaster colour = raster::resample_image(c->colour, o.width, o.height);
  const raster::RgbaRaster k = raster::resample_image(*c->k, o.width, o.height);
  const CmykMatte matte = mode::cmyk_from_rgb(o.matte, o.space);
  auto bytes = write_cmyk(colour, k, o.format, o.quality_or_depth, matte, o.resolution);
  if (!bytes) return std::unexpected(bytes.error());
  return io::write_atomic(path, *bytes);
}

}  // namespace

raster::RgbaRaster preview_raster(const raster::RgbaRaster& src, std::uint64_t left,
                                  std::uint64_t top, std::uint64_t w, std::uint64_t h) {
  return raster::copy_rows_in_rect(w, h, raster::Rgba{0, 0, 0, 0}, raster::Rect{0, 0, w, h}, src,
                                   left, top);
}

std::uint64_t scale_estimate(std::uint64_t n, std::uint64_t ew, std::uint64_t eh, std::uint64_t rw,
                             std::uint64_t rh) {
  const double v = static_cast<double>(n) * (static_cast<double>(ew) * static_cast<double>(eh)) /
                   (static_cast<double>(rw) * static_cast<double>(rh));
  if (!(v > 0.0)) return 0;  // also NaN from an empty reduced copy
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

namespace {

// The view as the export writes it: the whole copy's resize to the target size, of which only
// the view's own pixels are computed. The weights are the whole image's, so the view's pixels
// are the file's exactly (a box cut around the view and resized on its own has a slightly other
// scale and origin: an enlarged view drifted by pixels towards its edges).
raster::RgbaRaster view_region(const PreviewRequest& req) {
  const raster::RgbaRaster& full = *req.full;
  const std::uint64_t sw = full.width(), sh = full.height();
  const std::uint64_t W = req.options.width, H = req.options.height;
  const std::uint64_t vx = std::min(req.view_x, W), vy = std::min(req.view_y, H);
  const std::uint64_t vw = std::min(req.view_w, W - vx), vh = std::min(req.view_h, H - vy);
  if (W == sw && H == sh) return preview_raster(full, vx, vy, vw, vh);
  if (vw == 0 || vh == 0 || sw == 0 || sh == 0) return preview_raster(full, 0, 0, vw, vh);
  return raster::resample_window(full, raster::Rect{0, 0, sw, sh}, W, H,
                                 raster::Rect{vx, vy, vx + vw, vy + vh});
}

// Rows of each separately coded strip of the preview's JPEG. A multiple of the 8-row block: every
// block then holds the same pixels, and decodes to the same pixels, as in one JPEG of the whole
// view, while the strips are encoded and decoded in parallel.
constexpr std::uint64_t JPEG_STRIP_ROWS = 64;

// The view over the matte, encoded as a JPEG at `quality` and decoded again: 8-bit samples (one
// gray or three RGB per pixel) row by row; nothing when encoding or decoding fails.
std::optional<io::Packed> through_jpeg(const raster::RgbaRaster& view, std::uint8_t quality,
                                       const std::array<float, 3>& matte, bool gray) {
  const std::array<float, 3> gm{io::gray_matte(matte), 0, 0};
  auto packed = io::pack_rows(view, nullptr,
                              gray ? io::PackLayout::GrayOverMatte8 : io::PackLayout::RgbOverMatte8,
                              gray ? gm : matte);
  if (!packed || packed->width == 0 || packed->height == 0) return std::nullopt;
  const int q = std::clamp<int>(quality, 1, 100);
  const std::uint64_t w = packed->width, h = packed->height;
  const std::size_t row = static_cast<std::size_t>(w) * packed->samples;
  const unsigned kind_samples = packed->samples;
  std::atomic<bool> failed{false};
  // Each strip's decoded rows replace its own packed rows, which no other strip touches.
  job::parallel_for((h + JPEG_STRIP_ROWS - 1) / JPEG_STRIP_ROWS, [&](std::size_t i) {
    const std::uint64_t y0 = i * JPEG_STRIP_ROWS, rows = std::min(JPEG_STRIP_ROWS, h - y0);
    std::uint8_t* const at = packed->bytes.data() + y0 * row;
    io::Packed strip;
    strip.width = w;
    strip.height = rows;
    strip.samples = kind_samples;
    strip.bytes.assign(at, at + rows * row);
    std::vector<std::uint8_t> bytes;
    if (!io::encode_jpeg(strip, q, {}, bytes)) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    auto decoded = io::decode(io::ImageFormat::Jpeg, std::span<const std::uint8_t>(bytes), {});
    if (!decoded || decoded->width != w || decoded->height != rows ||
        decoded->u8.size() != rows * row) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    std::copy(decoded->u8.begin(), decoded->u8.end(), at);
  });
  if (failed.load(std::memory_order_relaxed)) return std::nullopt;
  return std::move(*packed);
}

// The view's pixels in 8-bit RGBA, row by row.
PreviewImage packed_image(const raster::RgbaRaster& view) {
  PreviewImage image;
  if (auto packed = raster::export_rows(view)) {
    image.width = packed->width;
    image.height = packed->height;
    image.rgba = std::move(packed->bytes);
  }
  return image;
}

// Decoded RGB samples that are already what the screen shows, opaque: the JPEG has no alpha.
PreviewImage opaque_image(const io::Packed& rgb) {
  PreviewImage image;
  image.width = rgb.width;
  image.height = rgb.height;
  image.rgba.resize(static_cast<std::size_t>(rgb.width * rgb.height * 4));
  job::parallel_for(rgb.height, [&](std::size_t y) {
    const std::uint8_t* in = rgb.bytes.data() + y * rgb.width * 3;
    std::uint8_t* o = image.rgba.data() + y * rgb.width * 4;
    for (std::uint64_t x = 0; x < rgb.width; ++x, in += 3, o += 4) {
      o[0] = in[0];
      o[1] = in[1];
      o[2] = in[2];
      o[3] = 255;
    }
  });
  return image;
}

PreviewImage view_image(const PreviewRequest& req) {
  const io::SaveOptions& o = req.options;
  raster::RgbaRaster view = view_region(req);
  const bool jpeg = o.format == io::RasterFormat::Jpeg;
  if (!o.gray) {
    const bool convert = o.space != color::WorkingSpace::Srgb;
    if (o.to_srgb && convert)
      view = raster::convert_space_rgba(view, o.space, color::WorkingSpace::Srgb, false);
    if (jpeg) {
      if (auto coded = through_jpeg(view, o.quality_or_depth, io::output_matte(o), false)) {
        // Already sRGB: the decoded bytes are the image, with no trip through float.
        if (o.to_srgb || !convert) return opaque_image(*coded);
        view = raster::rgba_from_interleaved(coded->width, coded->height, 3, coded->bytes);
      }
    }
    if (!o.to_srgb && convert)
      view = raster::convert_space_rgba(view, o.space, color::WorkingSpace::Srgb, false);
  } else {
    if (jpeg)
      if (auto coded = through_jpeg(view, o.quality_or_depth, io::output_matte(o), true))
        view = raster::rgba_from_interleaved(coded->width, coded->height, 1, coded->bytes);
    view = raster::build_tiles(
        view.width(), view.height(), raster::Rgba{0, 0, 0, 0},
        [&](std::uint64_t x, std::uint64_t y) { return io::gray_to_srgb_pixel(view.get(x, y)); });
  }
  return packed_image(view);
}

std::uint64_t estimate_bytes(const io::SaveOptions& e, const raster::RgbaRaster& reduced) {
  // Encoded as the file will be: a Gray document's file holds one channel, not three.
  std::vector<std::uint8_t> bytes;
  const bool ok =
      static_cast<bool>(io::encode_image(reduced, nullptr, e.format, e.quality_or_depth,
                                         std::nullopt, e.matte, std::nullopt, e.gray, bytes));
  const std::uint64_t n = ok ? bytes.size() : 0;
  return scale_estimate(n, e.width, e.height, reduced.width(), reduced.height());
}

}  // namespace

PreviewAnswer render_preview(const PreviewRequest& req) {
  PreviewAnswer answer;
  // The estimate's encode needs nothing of the view, so it runs beside it.
  const auto view = [&] {
    if (req.full) answer.image = view_image(req);
  };
  if (req.estimate && req.reduced)
    job::parallel_pair(view,
                       [&] { answer.estimate = estimate_bytes(*req.estimate, *req.reduced); });
  else
    view();
  return answer;
}

}  // namespace export_
