#include "files/rawopen.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "app/mod.hpp"
#include "develop/text.hpp"
#include "io/sidecar.hpp"
#include "lib.hpp"
#include "raw/key.hpp"
#include "raw/source.hpp"

namespace rawopen {

std::expected<void, io::FileError> store_develop(document::Document& doc) {
  if (doc.sidecar_failed) return {};
  auto changed = document::develop_changed_since_stored(doc);
  if (!changed) return {};
  auto& [path, entry] = *changed;
  const document::Layer* layer = nullptr;
  for (const document::Layer& l : doc.content.layers)
    if (l.raw && l.raw->name == entry.source) {
      layer = &l;
      break;
    }
  if (!layer) return {};
  develop::DevelopDocument out;
  if (const auto& slot = layer->raw->decode) {
    out.fingerprint = slot->fingerprint;
    // A layer that holds its file's bytes: the print is taken from them, as the open does.
    if (out.fingerprint.empty() && slot->bytes) out.fingerprint = raw::fingerprint(*slot->bytes);
  }
  out.geometry = layer->raw->geometry;
  out.develop = entry.develop;
  out.size = {entry.width, entry.height};
  out.has_develop = true;
  auto written = develop_text::store_develop(path, std::move(out));
  // Marked either way: a write that failed is not tried again for the same settings.
  document::mark_develop_stored(doc, entry);
  return written;
}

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

openfile::OpenResult open_raw(const openfile::OpenJob& job, std::uint64_t preview_size) {
  const std::string& name = job.file_name;
  if (job.target)
    return openfile::Failed{name, openfile::not_built(name, "placing a RAW file as a layer")};
  editor_raw::OpenRequest request;
  request.path = job.path;
  request.file_name = name;
  request.source_name = openfile::file_name_of(job.path);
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
    return openfile::Failed{name, {name, std::move(opened.error().message), opened.error().kind}};
  return openfile::Raw{name, job.path, std::make_shared<editor_raw::Opened>(std::move(*opened))};
}

}  // namespace rawopen
