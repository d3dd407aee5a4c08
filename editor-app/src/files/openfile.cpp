#include "files/openfile.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <utility>

#include "app/mod.hpp"
#include "catalog/thumb.hpp"
#include "document/build.hpp"
#include "document/convert.hpp"
#include "export/mod.hpp"
#include "files/rawopen.hpp"
#include "io/codec.hpp"
#include "io/decode.hpp"
#include "psd/read.hpp"
#include "psd/structure.hpp"
#include "raster/build.hpp"
#include "raster/geom.hpp"
#include "raster/interleave.hpp"
#include "raster/map.hpp"
#include "raster/mode.hpp"
#include "raster/pack.hpp"
#include "raster/resample.hpp"
#include "raster/space.hpp"
#include "reduced.hpp"

namespace openfile {

std::uint64_t preview_size() {
  return reduced::limit();
}

document::DocumentContent raster_document(Decoded d, std::string layer_name) {
  document::DocumentContent c =
      document::from_single_layer(std::move(d.pixels), std::move(layer_name));
  c.space = static_cast<std::uint8_t>(d.space);
  if (d.ppi) document::set_resolution(c, *d.ppi);
  c.mode = document::MODE_RGB;
  if (d.gray) c.mode = document::MODE_GRAY;
  if (d.lab) c.mode = document::MODE_LAB;
  if (d.second) {
    c.mode = document::MODE_CMYK;
    c.layers.front().k_plane = std::move(d.second);
  }
  return c;
}

unsigned quarter_turns(int flip) {
  switch (flip) {
    case 3:
      return 2;
    case 5:
      return 3;
    case 6:
      return 1;
    default:
      return 0;
  }
}

std::pair<std::uint64_t, std::uint64_t> limited_size(std::uint64_t w, std::uint64_t h,
                                                     std::uint64_t limit) {
  const std::uint64_t longer = std::max(w, h);
  if (longer <= limit || longer == 0) return {w, h};
  const double s = static_cast<double>(limit) / static_cast<double>(longer);
  auto side = [s](std::uint64_t v) {
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::llround(static_cast<double>(v) * s)));
  };
  return {side(w), side(h)};
}

std::optional<PreviewImage> pack_preview(const RgbImage& img) {
  if (img.width > UINT32_MAX || img.height > UINT32_MAX) return std::nullopt;
  const std::uint64_t n = img.width * img.height;
  if (img.width != 0 && n / img.width != img.height) return std::nullopt;
  if (img.rgb.size() != n * 3) return std::nullopt;
  PreviewImage out{
      static_cast<std::uint32_t>(img.width), static_cast<std::uint32_t>(img.height), {}};
  out.rgba.resize(n * 4);
  for (std::uint64_t i = 0; i < n; ++i) {
    out.rgba[i * 4 + 0] = img.rgb[i * 3 + 0];
    out.rgba[i * 4 + 1] = img.rgb[i * 3 + 1];
    out.rgba[i * 4 + 2] = img.rgb[i * 3 + 2];
    out.rgba[i * 4 + 3] = 255;
  }
  return out;
}

void camera_preview(CameraPreviewJob job, const EmbeddedPreview& extract) {
  std::optional<RgbImage> rgb = extract ? extract(job.file_bytes) : std::nullopt;
  job.file_bytes = {};
  if (!rgb) return;
  std::optional<PreviewImage> preview = pack_preview(*rgb);
  if (!preview) return;
  job.result.send(std::move(*preview));
  job.result.reset();
  if (job.repaint) job.repaint();
}

void start_camera_preview(CameraPreviewJob job, EmbeddedPreview extract) {
  // The early picture is a courtesy: without its thread the open simply goes on. Started as
  // every worker is, so that a failure inside it is reported under its name and ends only it.
  auto shared = std::make_shared<CameraPreviewJob>(std::move(job));
  (void)app::spawn_quietly(
      std::string(CAMERA_PREVIEW_THREAD),
      [shared, extract = std::move(extract)] { camera_preview(std::move(*shared), extract); });
}

namespace {

// The picture as a 16-bit raster (8-bit values v x 257, opaque) for the core's raster kernels,
// and back (each value rounded to 8 bits, alpha dropped).
raster::Rgba16Raster raster_of(const RgbImage& img) {
  return raster::rgba16_from_interleaved(img.width, img.height, 3, img.rgb);
}
RgbImage picture_of(const raster::Rgba16Raster& r) {
  const std::uint64_t n = r.width() * r.height();
  std::vector<std::uint8_t> rgba(n * 4);
  raster::rgba16_to_rgba8_rows(rgba, {r});
  RgbImage out{r.width(), r.height(), std::vector<std::uint8_t>(n * 3)};
  for (std::uint64_t i = 0; i < n; ++i) std::copy_n(&rgba[i * 4], 3, &out.rgb[i * 3]);
  return out;
}

bool whole_picture(const RgbImage& img) {
  return img.width > 0 && img.height > 0 && img.rgb.size() == img.width * img.height * 3;
}

}  // namespace

RgbImage turn_clockwise(const RgbImage& img, unsigned turns) {
  turns %= 4;
  if (turns == 0 || !whole_picture(img)) return img;
  constexpr raster::Rgba16 CLEAR{0, 0, 0, 0};
  raster::Rgba16Raster r = raster_of(img);
  // Three clockwise quarter turns are one counter-clockwise.
  if (turns == 3) return picture_of(raster::rotated_quarter(r, false, CLEAR));
  for (unsigned t = 0; t < turns; ++t) r = raster::rotated_quarter(r, true, CLEAR);
  return picture_of(r);
}

RgbImage limit_picture(const RgbImage& img, std::uint64_t limit) {
  const auto [nw, nh] = limited_size(img.width, img.height, limit);
  if ((nw == img.width && nh == img.height) || !whole_picture(img)) return img;
  return picture_of(raster::resized(raster_of(img), nw, nh));
}

std::optional<RgbImage> decode_jpeg_rgb(std::span<const std::uint8_t> bytes) {
  // The camera's embedded picture is outside bytes: refused from its header beyond the budget.
  auto img = io::decode_budgeted(io::ImageFormat::Jpeg, bytes, 3, io::decode_budget());
  if (!img || img->u8.empty()) return std::nullopt;
  const unsigned channels = io::kind_channels(img->kind);
  const std::uint64_t n = std::uint64_t{img->width} * img->height;
  if (io::kind_sample_bytes(img->kind) != 1 || img->u8.size() < n * channels) return std::nullopt;
  RgbImage out{img->width, img->height, std::vector<std::uint8_t>(n * 3)};
  const bool gray = io::kind_is_gray(img->kind);
  for (std::uint64_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) out.rgb[i * 3 + c] = img->u8[i * channels + (gray ? 0 : c)];
  return out;
}

namespace {

placed::Target target_of(const PlaceTarget& t) {
  return placed::Target{t.doc_id, t.width, t.height, color::space_or_srgb(t.space),
                        color::mode_or_rgb(t.mode)};
}

OpenResult psd_path(const OpenJob& job, const Decoders& d) {
  auto read = d.psd(job.path, job.layer_name);
  if (!read) return Failed{job.file_name, std::move(read.error())};
  if (job.target) {
    auto flat = d.flatten(read->doc);
    if (!flat) {
      flat.error().file = job.file_name;
      return Failed{job.file_name, std::move(flat.error())};
    }
    const auto from = color::space_or_srgb(read->doc.space);
    const auto to = color::space_or_srgb(job.target->space);
    return placed_result(job, raster::convert_space_rgba(*flat, from, to, true));
  }
  document::DocumentContent reduced = document::scaled_to_fit(read->doc, preview_size());
  return Document{std::move(read->doc), std::move(reduced), job.file_name, job.path,
                  read->warnings,       read->depth};
}

OpenResult raster_path(const OpenJob& job, const Decoders& d) {
  auto decoded = d.image(job.path, job.job);
  if (!decoded) return Failed{job.file_name, std::move(decoded.error())};
  if (job.target) {
    const auto to = color::space_or_srgb(job.target->space);
    raster::Rgba16Raster rgb;
    if (decoded->second)
      rgb = raster::cmyk_to_rgb_rgba16(decoded->pixels, &*decoded->second, placed::to_rgb(to));
    else if (decoded->lab)
      rgb = raster::mode_to_rgb_rgba16(decoded->pixels, color::ColorMode::Lab, to);
    else
      rgb = raster::convert_space_rgba16(decoded->pixels, decoded->space, to);
    decoded->pixels = raster::Rgba16Raster{};
    decoded->second.reset();
    return Placed{job.target->doc_id,
                  placed::layer_content16(std::move(rgb), target_of(*job.target), job.file_name),
                  job.file_name};
  }
  const std::uint8_t depth = decoded->depth;
  document::DocumentContent doc = raster_document(std::move(*decoded), job.layer_name);
  document::DocumentContent reduced = document::scaled_to_fit(doc, preview_size());
  return Image{std::move(doc), std::move(reduced), job.file_name, depth};
}

}  // namespace

Placed placed_result(const OpenJob& job, raster::RgbaRaster rgb) {
  return Placed{job.target->doc_id,
                placed::layer_content(std::move(rgb), target_of(*job.target), job.file_name),
                job.file_name};
}

OpenResult open_file(const OpenJob& job, const Decoders& d) {
  std::error_code ec;
  const fs::file_status st = fs::status(job.path, ec);
  if (!ec && fs::exists(st) && !fs::is_regular_file(st))
    return Failed{job.file_name,
                  FileError{job.file_name, "not a regular file", FileErrorKind::Read}};
  switch (family_of(job.path)) {
    case Family::Raw:
      return d.raw(job);
    case Family::Psd:
      return psd_path(job, d);
    case Family::Raster:
      break;
  }
  return raster_path(job, d);
}

std::expected<PsdRead, FileError> read_psd(const fs::path& path, const std::string& layer_name) {
  auto got = psd::read_document(path, layer_name);
  if (!got) {
    FileError e{file_name_of(path), got.error().message, got.error().kind};
    // The reader names what it does not read (a depth, a colour mode, a compression); a file
    // that is no PSD at all is a format the program does not open.
    e.reason_shown = e.kind == FileErrorKind::Unsupported && e.detail != psd::NOT_A_PSD;
    return std::unexpected(std::move(e));
  }
  PsdRead out{
      std::move(got->doc), {}, got->sixteen_bit ? document::PSD_DEPTH_16 : document::PSD_DEPTH_8};
  for (std::size_t i = 0; i < out.warnings.size(); ++i)
    out.warnings[i] =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(got->warnings.counts[i], UINT32_MAX));
  return out;
}

std::expected<raster::RgbaRaster, FileError> flatten_on_gpu(const document::DocumentContent& doc) {
  auto rgb = document::composite_rgb(doc, catalog::gpu_compositor());
  if (!rgb) {
    const io::FileError e = export_::render_error(rgb.error());
    return std::unexpected(FileError{{}, e.message, e.kind});
  }
  return std::move(*rgb);
}

std::shared_ptr<const Decoders> program_decoders() {
  auto d = std::make_shared<Decoders>();
  d->image = [](const fs::path& path, const job::JobPtr& job) -> std::expected<Decoded, FileError> {
    // The decoder's tile loops watch the current job, so a stopped open stops decoding too.
    job::ScopedCurrent current(job);
    auto img = io::decode_image(path);
    if (!img)
      return std::unexpected(FileError{file_name_of(path), img.error().message, img.error().kind});
    // A file that is not a PSD leaves the PSD depth to the setting for documents that don't
    // come from one, whatever its own bits: the setting is the user's choice for them.
    const std::uint8_t depth = document::PSD_DEPTH_UNSET;
    return Decoded{std::move(img->pixels),
                   std::move(img->black),
                   img->resolution,
                   img->space,
                   img->gray,
                   img->lab,
                   depth};
  };
  // PSD and PSB files (recovery copies among them) reach their reader here: the open path calls
  // `d->psd` for every file `family_of` calls a PSD, and its document goes on as a `Document`
  // result. Camera RAW files likewise reach `d->raw`: the staged raw open, or the one-step open
  // of a placed photo, which is flattened as a placed PSD is.
  d->psd = read_psd;
  d->flatten = flatten_on_gpu;
  d->raw = [](const OpenJob& job) {
    return rawopen::open_raw(job, preview_size(), flatten_on_gpu);
  };
  return d;
}

void worker(OpenJob job, const Decoders& decoders) {
  OpenResult result = open_file(job, decoders);
  job.result.send(std::move(result));
  job.result.reset();
  if (job.repaint) job.repaint();
}

std::function<void(OpenJob)> load_worker(std::shared_ptr<const Decoders> decoders) {
  if (!decoders) decoders = program_decoders();
  return [decoders = std::move(decoders)](OpenJob job) { worker(std::move(job), *decoders); };
}

}  // namespace openfile
