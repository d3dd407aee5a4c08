#include "merge/job.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <tbb/task_arena.h>

#include "fulldecode.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"
#include "io/mod.hpp"
#include "lib.hpp"
#include "merge/panorama_job.hpp"
#include "notation.hpp"

namespace merge {

namespace {

// The decoder's demosaic: the program's one-shot hook table at interpolation quality 3, so that
// an X-Trans photo is the program's own demosaic alone, not blended with the library's.
constexpr std::uint32_t DECODE_KIND = 1, DECODE_QUALITY = 3;
constexpr std::size_t DECODES_AT_ONCE = 3;
// The least a photo read of unknown length grows by.
constexpr std::size_t READ_CHUNK = std::size_t{1} << 16;
constexpr std::string_view SOFTWARE = "Verdalux 1.2.2";
constexpr double PREVIEW_SIDE = 1600.0, THUMBNAIL_SIDE = 256.0;
constexpr int PREVIEW_QUALITY = 85;
constexpr float NEUTRAL_TEMPERATURE = 6504.0f;
constexpr std::array<float, 9> SRGB_TO_XYZ = {0.4124564f, 0.3575761f, 0.1804375f,
                                              0.2126729f, 0.7151522f, 0.0721750f,
                                              0.0193339f, 0.1191920f, 0.9503041f};

std::uint64_t rounded_side(std::uint64_t side, double f) {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(side * f)));
}

}  // namespace

// ---- photos ----

std::expected<highlights::Prepared, std::string> load_raw(std::span<const std::uint8_t> bytes,
                                                          bool measure) {
  const auto start = std::chrono::steady_clock::now();
  auto light = editor_raw::decode_light(bytes, DECODE_KIND, DECODE_QUALITY, nullptr);
  if (!light) return std::unexpected(std::move(light.error().text));
  try {
    highlights::Prepared p = highlights::prepare(editor_raw::linear_image(std::move(*light)), bytes,
                                                 true, DECODE_KIND, DECODE_QUALITY, measure, start);
    p.decoded.shot = p.shot;
    return p;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

Pixels frame_pixels(const raw::Decoded& decoded, const std::array<float, 3>& gains) {
  const std::uint64_t w = decoded.width, h = decoded.height;
  Pixels out(w * h);
  job::parallel_for(h, [&](std::size_t y) {
    if (const auto* s = std::get_if<raw::Samples16>(&decoded.samples)) {
      for (std::uint64_t i = y * w; i < (y + 1) * w; ++i)
        for (int c = 0; c < 3; ++c)
          out[i][c] = static_cast<float>(s->values[i][c]) * s->scale * gains[c];
    } else {
      const raw::Pixels& p = std::get<raw::Pixels>(decoded.samples);
      for (std::uint64_t i = y * w; i < (y + 1) * w; ++i)
        for (int c = 0; c < 3; ++c) out[i][c] = p[i][c] * gains[c];
    }
  });
  return out;
}

// ---- the result ----

void scale_pixels(std::span<Rgb> pixels, float factor) {
  job::parallel_ranges(pixels.size(), 65536, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i)
      for (float& v : pixels[i]) v *= factor;
  });
}

std::string clip_text(float clip) {
  return notation::decimal(clip);
}

std::string private_text(std::string_view kind, std::size_t frames, float clip) {
  return fmt::format("merge={}\nframes={}\nclip={}\n", kind, frames, clip_text(clip));
}

std::array<float, 9> colour_matrix(const camcolor::CameraColor& colour) {
  const camcolor::CameraProfile* best = nullptr;
  float best_distance = 0.0f;
  for (const camcolor::CameraProfile& p : colour.profiles) {
    const float d = std::fabs(1.0f / std::max(p.temperature, 1.0f) - 1.0f / NEUTRAL_TEMPERATURE);
    if (!best || d < best_distance) {
      best = &p;
      best_distance = d;
    }
  }
  return best ? best->color_matrix.m : SRGB_TO_XYZ;
}

namespace {

bool writable_size(std::span<const Rgb> pixels, std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= UINT32_MAX && height <= UINT32_MAX &&
         pixels.size() == width * height;
}

io::FileError no_pixels() {
  return io::FileError{"no pixels to write", io::FileErrorKind::TooLarge};
}

// The file's description and colour; the size must be writable.
std::pair<dngwrite::LinearDng, dngwrite::DngColor> dng_description(
    const camcolor::CameraColor& colour, const camcolor::AsShot& shot, float clip,
    const std::string& private_lines, std::uint64_t width, std::uint64_t height,
    const dngwrite::DngPreview* preview) {
  dngwrite::LinearDng d;
  d.make = colour.make;
  d.model = colour.model;
  d.lens = shot.lens;
  d.software = std::string(SOFTWARE);
  d.private_text = private_lines;
  d.width = static_cast<std::uint32_t>(width);
  d.height = static_cast<std::uint32_t>(height);
  d.preview = preview;
  d.baseline_exposure = std::log2(clip);
  d.iso = shot.iso_speed;
  d.exposure_time = shot.shutter;
  d.f_number = shot.aperture;
  d.focal_length = shot.focal_len;
  // The multipliers the decode applied are the camera's white balance; their inverse, largest 1,
  // is the neutral the develop adapts from.
  return {d, dngwrite::DngColor{colour_matrix(colour), as_shot_neutral(colour.white_gains)}};
}

}  // namespace

std::expected<Bytes, io::FileError> encode_dng(
    const camcolor::CameraColor& colour, const camcolor::AsShot& shot, float clip,
    const std::string& private_lines, std::span<const Rgb> pixels, std::uint64_t width,
    std::uint64_t height, const dngwrite::DngPreview* preview, dngwrite::Packing packing) {
  if (!writable_size(pixels, width, height)) return std::unexpected(no_pixels());
  const auto [d, c] = dng_description(colour, shot, clip, private_lines, width, height, preview);
  auto tiles =
      dngwrite::compress(dngwrite::DngPixels::from_rgb(pixels), d.width, d.height, packing);
  if (!tiles) return std::unexpected(std::move(tiles.error()));
  return dngwrite::write(d, *tiles, c);
}

std::optional<dngwrite::DngPreview> dng_preview(const raster::RgbaRaster& developed) {
  const std::uint64_t w = developed.width(), h = developed.height();
  if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return std::nullopt;
  io::Packed packed;
  packed.width = w;
  packed.height = h;
  packed.samples = 3;
  packed.sample_bytes = 1;
  packed.bytes.resize(w * h * 3);
  const auto to8 = [](float v) -> std::uint8_t {
    if (!(v > 0.0f)) return 0;  // NaN too
    return static_cast<std::uint8_t>(std::min(v, 1.0f) * 255.0f + 0.5f);
  };
  job::parallel_for(h, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const raster::Rgba p = developed.get(x, y);
      for (int c = 0; c < 3; ++c) packed.bytes[(y * w + x) * 3 + c] = to8(p[c]);
    }
  });
  dngwrite::DngPreview out;
  try {
    if (!io::encode_jpeg(packed, PREVIEW_QUALITY, {}, out.jpeg)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  out.jpeg_width = static_cast<std::uint32_t>(w);
  out.jpeg_height = static_cast<std::uint32_t>(h);
  const double t = std::min(1.0, THUMBNAIL_SIDE / static_cast<double>(std::max(w, h)));
  const std::uint64_t tw = rounded_side(w, t), th = rounded_side(h, t);
  out.thumbnail.resize(tw * th * 3);
  for (std::uint64_t ty = 0; ty < th; ++ty) {
    const std::uint64_t y0 = ty * h / th, y1 = std::max((ty + 1) * h / th, y0 + 1);
    for (std::uint64_t tx = 0; tx < tw; ++tx) {
      const std::uint64_t x0 = tx * w / tw, x1 = std::max((tx + 1) * w / tw, x0 + 1);
      std::array<std::uint64_t, 3> sum{};
      for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += packed.bytes[(y * w + x) * 3 + c];
      const std::uint64_t count = (y1 - y0) * (x1 - x0);
      for (int c = 0; c < 3; ++c)
        out.thumbnail[(ty * tw + tx) * 3 + c] = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
  out.thumbnail_width = static_cast<std::uint32_t>(tw);
  out.thumbnail_height = static_cast<std::uint32_t>(th);
  return out;
}

std::expected<raster::RgbaRaster, std::string> gpu_preview(const raw::Decoded& decoded,
                                                           const ::develop::Develop& settings,
                                                           float scale) {
  const gpu::develop::RawInput input{decoded.view(), 0};
  auto out = gpu::develop::render_job(input, gpu::develop::RawAnalysis::from_decoded(decoded),
                                      gpu::develop::shot_from(decoded.shot), settings, scale);
  if (!out) return std::unexpected(std::string(gpu::error_name(out.error())));
  return std::move(out->raster);
}

std::array<std::uint64_t, 2> preview_size(std::uint64_t width, std::uint64_t height) {
  const double s = std::min(
      PREVIEW_SIDE / static_cast<double>(std::max<std::uint64_t>({width, height, 1})), 1.0);
  return {rounded_side(width, s), rounded_side(height, s)};
}

namespace {

// The preview of the scaled merge, or none when any step fails.
std::optional<dngwrite::DngPreview> merged_preview(
    const Pixels& pixels, std::uint64_t w, std::uint64_t h, const camcolor::CameraColor& colour,
    const camcolor::AsShot& shot, float clip, const std::string& lines,
    const PreviewDevelop& develop, const Progress& progress) {
  if (!develop) return std::nullopt;
  try {
    const auto [pw, ph] = preview_size(w, h);
    const std::vector<Rgb> reduced = raw::RawImage::from_f32(pixels, w, h).rgb_pixels(pw, ph);
    progress.at(0.15f);
    // Read back at once and dropped: its tiles are stored, not searched for repeats.
    auto small =
        encode_dng(colour, shot, clip, lines, reduced, pw, ph, nullptr, dngwrite::Packing::Stored);
    if (!small) return std::nullopt;
    auto loaded = load_raw(*small, true);
    if (!loaded) return std::nullopt;
    progress.at(0.3f);
    const raw::Decoded& d = loaded->decoded;
    ::develop::RawFacts facts;
    facts.has_profile = d.profile.has_value();
    facts.clip = d.clip;
    facts.pano = d.pano;
    facts.bw = d.bw;
    auto developed = develop(d, ::develop::Develop::defaults_for_raw(facts),
                             static_cast<float>(pw) / static_cast<float>(w));
    if (!developed) return std::nullopt;
    progress.at(0.6f);
    return dng_preview(*developed);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::expected<Bytes, io::FileError> write_result(MergedImage image,
                                                 const camcolor::CameraColor& colour,
                                                 const camcolor::AsShot& shot,
                                                 std::string_view kind, std::size_t frames,
                                                 const PreviewDevelop& develop,
                                                 const Progress& progress) {
  // Once the photos are blended a Stop is no longer heard: the loops below answer to a job of
  // their own that nobody cancels, so that the file is always written whole.
  const job::ScopedCurrent whole(job::make_job());
  const float clip = image.clip;
  scale_pixels(image.pixels, 1.0f / clip);
  progress.at(0.05f);
  const std::string lines = private_text(kind, frames, clip);
  if (!writable_size(image.pixels, image.width, image.height)) return std::unexpected(no_pixels());
  // The image's tiles are compressed while the preview is made: neither needs the other, and
  // each alone leaves much of the processor idle.
  std::optional<dngwrite::DngPreview> preview;
  std::optional<std::expected<dngwrite::Tiles, io::FileError>> tiles;
  job::parallel_pair(
      [&] {
        preview = merged_preview(image.pixels, image.width, image.height, colour, shot, clip, lines,
                                 develop, progress);
      },
      [&] {
        tiles = dngwrite::compress(dngwrite::DngPixels::from_rgb(image.pixels),
                                   static_cast<std::uint32_t>(image.width),
                                   static_cast<std::uint32_t>(image.height));
      });
  progress.at(0.7f);
  if (!*tiles) return std::unexpected(std::move(tiles->error()));
  const auto [d, c] = dng_description(colour, shot, clip, lines, image.width, image.height,
                                      preview ? &*preview : nullptr);
  auto bytes = dngwrite::write(d, **tiles, c);
  progress.at(1.0f);
  return bytes;
}

// ---- the jobs ----

namespace {

// One photo of a bracket as the merge takes it, or why it cannot be one.
struct LoadedFrame {
  std::expected<void, MergeError> status;
  BracketFrame frame;
  std::optional<camcolor::CameraColor> colour;
  camcolor::AsShot shot;
};

LoadedFrame load_frame(std::span<const std::uint8_t> bytes, std::size_t index,
                       const job::JobPtr& job) {
  using K = MergeError::Kind;
  LoadedFrame out;
  if (job::cancelled(job)) {
    out.status = std::unexpected(MergeError::of(K::Stopped));
    return out;
  }
  auto loaded = load_raw(bytes, false);
  if (!loaded) {
    out.status = std::unexpected(MergeError::at(K::Decode, index, std::move(loaded.error())));
    return out;
  }
  if (!loaded->decoded.profile) {
    out.status = std::unexpected(MergeError::at(K::NoCalibration, index));
    return out;
  }
  const camcolor::CameraColor& colour = loaded->decoded.profile->color;
  out.shot = loaded->shot;
  out.frame.pixels = frame_pixels(loaded->decoded, white_gains(colour.white_gains));
  out.frame.width = loaded->decoded.width;
  out.frame.height = loaded->decoded.height;
  out.frame.exposure = exposure_value(out.shot.shutter, out.shot.iso_speed, out.shot.aperture);
  out.colour = colour;
  return out;
}

// Raises the job's progress word to `fraction`, never lowering it: photos decoded side by side
// finish in any order.
void report_at_least(const job::JobPtr& job, float fraction) {
  if (!job) return;
  const std::uint32_t v = job::progress_value(fraction);
  std::uint32_t seen = job->progress.load(std::memory_order_relaxed);
  while ((seen == job::NO_PROGRESS || seen < v) &&
         !job->progress.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

}  // namespace

std::expected<Bytes, MergeError> merge_hdr(std::span<const Bytes> photos, bool align,
                                           GhostLevel ghost, const job::JobPtr& job,
                                           const PreviewDevelop& develop) {
  using K = MergeError::Kind;
  if (auto e = count_error(photos.size())) return std::unexpected(*e);
  const std::size_t n = photos.size();
  // The photos are decoded side by side, a few at a time: one decode keeps only a few of the
  // pool's threads busy, and each holds its decode's buffers until its frame is made. Each runs
  // isolated, so that a thread waiting inside one decode's loop never takes up a whole other
  // decode meanwhile, holding the first back until that one is done.
  std::vector<LoadedFrame> loaded(n);
  std::atomic<std::size_t> next{0}, decoded{0};
  job::parallel_for(std::min(n, DECODES_AT_ONCE), [&](std::size_t) {
    for (std::size_t i = next++; i < n; i = next++) {
      loaded[i] = tbb::this_task_arena::isolate([&] { return load_frame(photos[i], i, job); });
      const float done = static_cast<float>(++decoded) / static_cast<float>(n);
      report_at_least(job, std::min(done * 0.4f, 1.0f));
    }
  });
  // The refusals in the order of the photos, as a decode one after the other finds them.
  std::vector<BracketFrame> frames;
  std::vector<camcolor::CameraColor> colours;
  std::vector<camcolor::AsShot> shots;
  frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    LoadedFrame& f = loaded[i];
    if (!f.status) return std::unexpected(std::move(f.status.error()));
    if (i > 0 && f.shot.camera != shots.front().camera)
      return std::unexpected(MergeError::of(K::CameraMismatch));
    colours.push_back(std::move(*f.colour));
    shots.push_back(std::move(f.shot));
    frames.push_back(std::move(f.frame));
  }
  loaded.clear();
  auto merged = merge_bracket(frames, align, ghost, Progress{job.get(), 0.4f, 0.8f});
  if (!merged) return std::unexpected(merged.error());
  if (job::cancelled(job)) return std::unexpected(MergeError::of(K::Stopped));
  job::set_progress(job, 0.8f);
  frames.clear();
  const std::size_t ref = merged->reference;
  auto bytes = write_result(std::move(*merged), colours[ref], shots[ref], kind_text(MergeMode::Hdr),
                            n, develop, Progress{job.get(), 0.8f, 1.0f});
  if (!bytes) return std::unexpected(MergeError::at(K::Write, 0, bytes.error().message));
  job::set_progress(job, 1.0f);
  return std::move(*bytes);
}

std::expected<Bytes, MergeError> run_mode(const MergeRequest& request,
                                          std::span<const Bytes> photos,
                                          const PreviewDevelop& develop) {
  switch (request.mode) {
    case MergeMode::Hdr:
      return merge_hdr(photos, request.align, request.ghost, request.job, develop);
    case MergeMode::Panorama:
      return merge_panorama(photos, std::nullopt, request.crop,
                            static_cast<pano::Projection>(request.projection), request.job,
                            develop);
    case MergeMode::PanoramaHdr:
      return merge_panorama(photos, PanoHdr{request.align, request.ghost}, request.crop,
                            static_cast<pano::Projection>(request.projection), request.job,
                            develop);
  }
  return std::unexpected(MergeError::of(MergeError::Kind::Stopped));
}

// ---- the "merge" thread ----

namespace {

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// The whole file, or the system's text of why it could not be read.
std::expected<Bytes, std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // Straight into the bytes, sized by the file's length when it was opened (one more, so that
  // the read that finds the end needs no growth); a file that grows meanwhile is read on.
  Bytes out;
  struct stat st {};
  std::size_t used = 0;
  // A file larger than memory is an error of its own, not the end of the merge's thread.
  const auto grow = [&](std::size_t bytes) {
    try {
      out.reserve(bytes);
      out.resize(out.capacity());
      return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    ::close(fd);
    return false;
  };
  // Only a regular file is read, and only within the decode budget: a link to a device or a
  // pipe never ends, and the system may promise an allocation it can't keep, ending the program
  // when the pages are touched.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : "not a regular file");
  }
  const std::uint64_t budget = io::decode_budget();
  if (static_cast<std::uint64_t>(st.st_size) >= budget) {
    ::close(fd);
    return std::unexpected(errno_text(ENOMEM));
  }
  if (st.st_size > 0 && !grow(static_cast<std::size_t>(st.st_size) + 1))
    return std::unexpected(errno_text(ENOMEM));
  for (;;) {
    if (used == out.size() && (used >= budget || !grow(std::max(2 * out.capacity(), READ_CHUNK)))) {
      if (used >= budget) ::close(fd);
      return std::unexpected(errno_text(ENOMEM));
    }
    const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  out.resize(used);
  return out;
}

}  // namespace

std::expected<fs::path, io::FileError> publish(const fs::path& target,
                                               std::span<const std::uint8_t> bytes,
                                               const std::function<fs::path()>& next_free) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // As every writer makes its temporary file: the shared counter, 101 attempts, the user's
  // umask on 0666, and the system's error kinds (a full disk says so).
  const auto failed = [](int err) {
    return std::unexpected(io::io_error(io::os_error(err), /*writing=*/true));
  };
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 101 && fd < 0; ++attempt) {
    temp = dir / io::temp_name(target, static_cast<long>(::getpid()), io::take_temp_counter());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return failed(errno);
  }
  if (fd < 0) return failed(EEXIST);
  const auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return failed(err);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(errno);
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return failed(err);
  }
  // The name is taken only while nobody has it: a file made meanwhile under the chosen name is
  // left alone and the next free name is used.
  fs::path name = target;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      io::fsync_parent(name);
      return name;
    }
    const int err = errno;
    if (err != EEXIST || !next_free) {
      ::unlink(temp.c_str());
      return failed(err);
    }
    name = next_free();
  }
  ::unlink(temp.c_str());
  return failed(EEXIST);
}

std::expected<fs::path, std::string> merge_worker(const MergeRequest& request,
                                                  const PreviewDevelop& develop) {
  const text::Lang lang = request.language;
  if (request.files.size() > MAX_PHOTOS)
    return std::unexpected(
        error_text(lang, MergeError::of(MergeError::Kind::TooMany), request.files));
  std::vector<Bytes> photos;
  photos.reserve(request.files.size());
  for (const fs::path& p : request.files) {
    auto bytes = read_whole(p);
    if (!bytes)
      return std::unexpected(
          text::tr_fmt(lang, "merge.err.read", notation::lossy_utf8(p.native()), bytes.error()));
    photos.push_back(std::move(*bytes));
  }
  const job::JobPtr job = request.job ? request.job : job::make_job();
  auto done = job::run(job, false, [&]() -> std::expected<Bytes, MergeError> {
    try {
      return run_mode(request, photos, develop);
    } catch (const std::bad_alloc&) {
      // A panorama's own size is what outgrows memory; an HDR merge has no such size to tell of.
      if (request.mode == MergeMode::Hdr)
        return std::unexpected(MergeError::of(MergeError::Kind::OutOfMemory));
      MergeError e = MergeError::of(MergeError::Kind::PanoFailed);
      e.pano_kind = 2;
      return std::unexpected(e);
    }
  });
  photos.clear();
  // A merge that gave its bytes had passed its last look at the Stop, after the blending: a Stop
  // pressed while the file was being made comes too late and the merge is saved.
  if (!done.value)
    return std::unexpected(error_text(lang, done.value.error(), request.files, request.target));
  const fs::path first = request.files.empty() ? fs::path() : request.files.front();
  auto written = publish(request.target, *done.value,
                         [&] { return result_path(first, request.mode, io::entry_exists); });
  if (!written)
    return std::unexpected(text::tr_fmt(lang, "merge.err.write",
                                        notation::lossy_utf8(request.target.native()),
                                        written.error().message));
  return *written;
}

}  // namespace merge
