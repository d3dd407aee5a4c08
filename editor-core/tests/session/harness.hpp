// A fake world for the develop session: a document with raw layers, a spawner that keeps the
// thread bodies to run them when the test says, and fake decoder and GPU develop functions.
#pragma once

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/mod.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"
#include "session/mod.hpp"
#include "session/part.hpp"

namespace harness {

struct Spawned {
  std::string name;
  std::function<void()> body;
};

// Bytes a fake file holds; their content does not matter to the fakes.
inline std::shared_ptr<document::DecodeSlot> held_file() {
  auto f = std::make_shared<document::DecodeSlot>();
  f->bytes = std::make_shared<const std::vector<std::uint8_t>>(16, std::uint8_t{7});
  return f;
}

inline document::Layer raw_layer(std::uint64_t id, std::uint64_t w, std::uint64_t h,
                                 std::shared_ptr<document::DecodeSlot> file) {
  document::Layer l;
  l.id = id;
  l.content = document::Pixels{raster::Rgba16Raster::make(w, h, raster::Rgba16{}).value()};
  l.raw = document::RawSource{};
  l.raw->decode = std::move(file);
  l.raw->develop.process = 4;
  return l;
}

// A document of one raw layer whose reduced copy is the same image at `scale`.
inline document::Document raw_document(std::uint64_t id, std::uint64_t w, std::uint64_t h,
                                       std::shared_ptr<document::DecodeSlot> file,
                                       float scale = 1.0f) {
  document::Document d;
  d.id = id;
  d.content.width = w;
  d.content.height = h;
  d.content.layers.push_back(raw_layer(1, w, h, file));
  d.content.next_layer_id = 2;
  d.reduced = d.content;
  d.reduced.scale = scale;
  return d;
}

struct World {
  std::deque<Spawned> spawned;
  std::uint64_t width = 64, height = 48;  // of the decoded photo
  std::function<std::expected<session::DevelopedPixels, gpu::GpuError>(const session::DevelopCall&)>
      develop_override;
  std::vector<session::DevelopCall> develop_calls;
  int notified = 0;
  bool decode_fails = false;

  session::Services services() {
    session::Services s;
    s.spawner = [this](std::string name, std::function<void()> body) {
      spawned.push_back({std::move(name), std::move(body)});
      return true;
    };
    s.decode.read_info = [this](const raw::Bytes&) {
      return std::expected<session::ImageSize, std::string>(session::ImageSize{width, height});
    };
    s.decode.decode =
        [this](const raw::SharedBytes&, std::uint32_t kind, std::uint32_t quality,
               std::chrono::steady_clock::time_point) -> std::expected<raw::Decoded, std::string> {
      if (decode_fails) return std::unexpected(std::string("bad file"));
      raw::Decoded d;
      d.samples = raw::Pixels(width * height, raw::Rgb{0.5f, 0.5f, 0.5f});
      d.width = width;
      d.height = height;
      d.kind = kind;
      d.quality = quality;
      return d;
    };
    s.develop = [this](const session::DevelopCall& c)
        -> std::expected<session::DevelopedPixels, gpu::GpuError> {
      develop_calls.push_back(c);
      if (develop_override) return develop_override(c);
      return session::DevelopedPixels{
          raster::Rgba16Raster::make(c.layer_width, c.layer_height, raster::Rgba16{1, 2, 3, 4})
              .value(),
          std::nullopt};
    };
    s.render_part = [](const session::PartCall& c, std::optional<gpu::develop::PartCache>&)
        -> std::expected<std::optional<session::ScreenPart>, gpu::GpuError> {
      // The region it covers, in pixels of the image scaled by the part's scale.
      const double f = c.scale;
      const session::Region r{
          static_cast<std::uint64_t>(std::floor(static_cast<double>(c.region.x0) * f)),
          static_cast<std::uint64_t>(std::floor(static_cast<double>(c.region.y0) * f)),
          static_cast<std::uint64_t>(std::ceil(static_cast<double>(c.region.x1) * f)),
          static_cast<std::uint64_t>(std::ceil(static_cast<double>(c.region.y1) * f))};
      return session::ScreenPart{raster::Rgba16Raster::make(1, 1, raster::Rgba16{}).value(), r,
                                 c.scale, nullptr};
    };
    return s;
  }

  session::Notifier notifier() {
    return [this] { ++notified; };
  }

  // Runs the oldest kept thread body and drops it (its channel's sender with it).
  void run_next() {
    Spawned s = std::move(spawned.front());
    spawned.pop_front();
    s.body();
  }
  // Drops the oldest kept body without running it: the thread ended without sending.
  void drop_next() { spawned.pop_front(); }
};

}  // namespace harness
