#include "canvas/hazeview.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "hash.hpp"
#include "job.hpp"
#include "panels/rawui/mod.hpp"
#include "raw/geometry.hpp"
#include "shell/shell.hpp"

namespace hazeview {

const document::RawSource* veiled_source(const app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return nullptr;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw || l->raw->missing || l->raw->develop.scan) return nullptr;
  return &*l->raw;
}

std::uint64_t veil_key(const gpu::develop::HazeView& view, const document::RawSource& source,
                       std::uint64_t source_width, std::uint64_t source_height,
                       std::uint64_t veil_width, std::uint64_t veil_height) {
  hash::SipHasher13 h;
  h.write_u64(view.key);
  h.write_u64(reinterpret_cast<std::uintptr_t>(&view));
  h.write_u64(reinterpret_cast<std::uintptr_t>(source.decode.get()));
  h.write_u64(source_width);
  h.write_u64(source_height);
  // The veil follows the developed image through crops and rotations.
  h.write_u64(source.geometry.size());
  for (const auto& op : source.geometry) {
    h.write(op.to_text());
    h.write_u8(0xFF);
  }
  h.write_u64(veil_width);
  h.write_u64(veil_height);
  return h.finish();
}

void draw(app::App& app, session::DevelopSession* session, Cache& cache, ui::TextureStore* store,
          ImDrawList* dl, float origin_x, float origin_y, float zoom) {
  const document::RawSource* source = app.haze_view ? veiled_source(app) : nullptr;
  if (!source || !session || !store) {
    cache = {};
    return;
  }
  const auto view = session->haze_view(*source, [] { shell::request_repaint(); });
  const auto decoded = session->decoded_for(*source);
  if (!view || !decoded || view->width == 0 || view->height == 0) {
    shell::request_repaint_after(std::chrono::milliseconds(100));
    return;
  }
  const auto& doc = app.active->doc.content;
  const rawui::OverlaySize os = rawui::haze_overlay_size(doc.width, doc.height);
  const std::uint64_t sw = decoded->width, sh = decoded->height;
  const std::uint64_t key = veil_key(*view, *source, sw, sh, os.width, os.height);
  if (!cache.texture || cache.key != key) {
    const auto sizes = raw::geometry_sizes(source->geometry, sw, sh);
    rawui::HazeOverlay o;
    o.width = os.width;
    o.scale = os.scale;
    o.to_source = [&](double x, double y) {
      return raw::point_to_source_in(source->geometry, sizes, {x, y});
    };
    o.map = view->values;
    o.map_width = view->width;
    o.map_height = view->height;
    o.fx = static_cast<double>(view->width) / static_cast<double>(std::max<std::uint64_t>(sw, 1));
    o.fy = static_cast<double>(view->height) / static_cast<double>(std::max<std::uint64_t>(sh, 1));
    std::vector<std::uint8_t> rgba(std::size_t{os.width} * os.height * 4);
    job::parallel_for(std::size_t{os.width} * os.height, [&](std::size_t n) {
      const auto c = rawui::view_overlay_pixel(n, o);
      // The store takes straight colour; the premultiplied pixel's alpha carries the veil.
      rgba[4 * n] = 70;
      rgba[4 * n + 1] = 150;
      rgba[4 * n + 2] = 255;
      rgba[4 * n + 3] = c[3];
    });
    cache.texture = store->put("raw-haze-view", os.width, os.height, rgba.data(),
                               ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
    cache.key = key;
  }
  dl->AddImage(*cache.texture, ImVec2(origin_x, origin_y),
               ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                      origin_y + static_cast<float>(doc.height) * zoom));
}

}  // namespace hazeview
