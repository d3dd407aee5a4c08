#include "files/rawopen.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/mod.hpp"
#include "lib.hpp"
#include "raster/space.hpp"
#include "raw/source.hpp"
#include "shell/logfile.hpp"

namespace rawopen {

std::optional<openfile::RgbImage> embedded_preview(std::span<const std::uint8_t> bytes) {
  auto thumb = editor_raw::thumbnail_of(bytes);
  if (!thumb) return std::nullopt;
  std::optional<openfile::RgbImage> rgb;
  unsigned turns = 0;
  if (auto* jpeg = std::get_if<editor_raw::Jpeg>(&*thumb)) {
    rgb = openfile::decode_jpeg_rgb(jpeg->bytes);
    turns = jpeg->rotation;
  } else {
    auto& bitmap = std::get<editor_raw::Rgb8>(*thumb);
    rgb = openfile::RgbImage{bitmap.width, bitmap.height, std::move(bitmap.bytes)};
    turns = bitmap.rotation;
  }
  if (!rgb) return std::nullopt;
  return openfile::limit_picture(openfile::turn_clockwise(*rgb, turns),
                                 openfile::CAMERA_PREVIEW_LIMIT);
}

namespace {

using Clock = std::chrono::steady_clock;

double rawopen_ms(Clock::time_point a, Clock::time_point b) {
  return b > a ? std::chrono::duration<double, std::milli>(b - a).count() : 0.0;
}

openjob::Failed failed_raw(const std::string& name, io::FileError e) {
  return openjob::Failed{name, {name, std::move(e.message), e.kind}};
}

// The photo developed whole in one step, flattened, and taken from its ProPhoto working space
// to the target's pixel by pixel.
openjob::OpenResult place_raw(const openjob::OpenJob& job, const openfile::Flatten& flatten,
                              std::span<const std::uint8_t> bytes) {
  const std::string& name = job.file_name;
  auto doc = editor_raw::open_document(job.path, bytes, name, job.job);
  if (!doc) return failed_raw(name, std::move(doc.error()));
  auto flat = flatten(*doc);
  if (!flat) {
    flat.error().file = name;
    return openjob::Failed{name, std::move(flat.error())};
  }
  const color::WorkingSpace from = color::space_or_srgb(doc->space);
  *doc = document::DocumentContent{};  // its tiles go before the conversion makes new ones
  const color::WorkingSpace to = color::space_or_srgb(job.target->space);
  return openfile::placed_result(job, raster::convert_space_rgba(*flat, from, to, false));
}

}  // namespace

openjob::OpenResult open_raw(const openjob::OpenJob& job, std::uint64_t preview_size,
                             const openfile::Flatten& flatten) {
  const std::string& name = job.file_name;
  if (job.target) {
    const auto t0 = Clock::now();
    // Read whole; a FIFO or device at the path would block, so only regular files are read.
    auto read = raw::read_file(job.path);
    if (!read)
      return openjob::Failed{name, {name, std::move(read.error().message), read.error().kind}};
    const auto t1 = Clock::now();
    openjob::OpenResult placed = place_raw(job, flatten, *read);
    logfile::log(fmt::format("RAW {}: read {:.0f} ms, opened in {:.0f} ms in all", name,
                             rawopen_ms(t0, t1), rawopen_ms(t0, Clock::now())));
    return placed;
  }
  editor_raw::OpenRequest request;
  request.path = job.path;
  request.file_name = name;
  request.source_name = openjob::file_name_of(job.path);
  request.layer_name = job.layer_name;
  request.preview_size = preview_size;
  request.job = job.job;
  request.spawner = app::spawn_named;
  request.wake = job.repaint;
  // The camera's own picture shows while the decode runs; its thread keeps a copy of the bytes.
  if (job.preview)
    request.on_read = [&job](std::span<const std::uint8_t> bytes) {
      openfile::start_camera_preview({*job.preview, {bytes.begin(), bytes.end()}, job.repaint},
                                     &embedded_preview);
    };
  // The photo at the screen's size takes the camera picture's place once it is developed.
  request.screen_width = job.screen_width;
  request.screen_height = job.screen_height;
  if (job.developed)
    request.on_first_picture = [tx = *job.developed,
                                repaint = job.repaint](const raster::ByteImage& picture) mutable {
      tx.send(openjob::PreviewImage{static_cast<std::uint32_t>(picture.width),
                                    static_cast<std::uint32_t>(picture.height), picture.bytes});
      if (repaint) repaint();
    };
  auto opened = editor_raw::open_file(request);
  if (!opened)
    return openjob::Failed{name, {name, std::move(opened.error().message), opened.error().kind}};
  return openjob::Raw{name, job.path, std::make_shared<editor_raw::Opened>(std::move(*opened))};
}

}  // namespace rawopen
