#include "files/rawopen.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "app/mod.hpp"
#include "lib.hpp"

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

openjob::OpenResult open_raw(const openjob::OpenJob& job, std::uint64_t preview_size) {
  const std::string& name = job.file_name;
  if (job.target)
    return openjob::Failed{name, openjob::not_built(name, "placing a RAW file as a layer")};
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
  auto opened = editor_raw::open_file(request);
  if (!opened)
    return openjob::Failed{name, {name, std::move(opened.error().message), opened.error().kind}};
  return openjob::Raw{name, job.path, std::make_shared<editor_raw::Opened>(std::move(*opened))};
}

}  // namespace rawopen
