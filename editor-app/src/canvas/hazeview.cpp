/*
 * Lays a blue haze tint over the active raw photo. draw fetches the haze values and the decoded
 * size from the session, builds a texture of at most 768 pixels on its long side, and stretches it
 * over the document. Each overlay pixel is mapped back through the photo's geometry, which is why
 * the texture is kept until veil_key changes. The pixels are computed in parallel from one shared
 * HazeOverlay that they only read.
 */
#include "canvas/hazeview.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "hash.hpp"
#include "job.hpp"
#include "raw/geometry.hpp"
#include "shell/shell.hpp"

namespace hazeview {

// The pointer leads into the active document's layer, so draw fetches it afresh on each call
// instead of keeping it.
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
  // The addresses tell objects apart: a different view or decode changes the key even when
  // view.key and the sizes match.
  h.write_u64(reinterpret_cast<std::uintptr_t>(&view));
  h.write_u64(reinterpret_cast<std::uintptr_t>(source.decode.get()));
  h.write_u64(source_width);
  h.write_u64(source_height);
  // The veil follows the developed image through crops and rotations.
  h.write_u64(source.geometry.size());
  for (const auto& op : source.geometry) {
    h.write(op.to_text());
    // The end byte separates neighbouring operations; without it "ab" then "c" would hash like "a"
    // then "bc". 0xFF does not occur in UTF-8 text.
    h.write_u8(0xFF);
  }
  h.write_u64(veil_width);
  h.write_u64(veil_height);
  return h.finish();
}

OverlaySize haze_overlay_size(std::uint64_t doc_width, std::uint64_t doc_height) {
  // In double: in single precision 6000 x (768 / 6000) lands a trace above 768, and the veil
  // gained a column past the photo.
  const auto longest = static_cast<double>(std::max<std::uint64_t>({doc_width, doc_height, 1}));
  // Small documents are not enlarged: 500 x 300 keeps scale 1, while 6000 x 4000 gets 0.128 and
  // becomes 768 x 512. Rounding up, with a minimum of 1, keeps a very thin side from vanishing.
  const double s = std::min(768.0 / longest, 1.0);
  const auto side = [&](std::uint64_t n) {
    return std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(n) * s)), 1);
  };
  return {side(doc_width), side(doc_height), static_cast<float>(s)};
}

std::array<std::uint8_t, 4> view_overlay_pixel(std::size_t i, const HazeOverlay& o) {
  const std::uint64_t x = i % o.width, y = i / o.width;
  // The half steps sample at the overlay pixel's centre: at scale 0.128, column 0 reads document x
  // of about 3.9.
  const double px = (static_cast<double>(x) + 0.5) / o.scale;
  const double py = (static_cast<double>(y) + 0.5) / o.scale;
  float value = 0.0f;
  const auto src = o.to_source ? o.to_source(px, py) : std::nullopt;
  // The mapping gives points past the photo's edges too (an enlarged canvas, a moved layer):
  // those stay clear rather than take the edge's haze.
  const auto inside = [&](const std::array<double, 2>& p) {
    return p[0] >= 0.0 && p[1] >= 0.0 && p[0] * o.fx < static_cast<double>(o.map_width) &&
           p[1] * o.fy < static_cast<double>(o.map_height);
  };
  // The size checks prevent reads past the end of the map, and keep the unsigned "minus 1" below
  // from wrapping on an empty one.
  if (src && inside(*src) && o.map_width > 0 && o.map_height > 0 &&
      o.map.size() >= o.map_width * o.map_height) {
    // Map values sit at cell centres, hence the minus 0.5; the clamp extends the edge value over
    // the outer half cell. With fx 0.1, source x 57 gives 5.2, which blends columns 5 and 6 with
    // weight 0.2 on the second.
    const double mx = std::clamp((*src)[0] * o.fx - 0.5, 0.0, static_cast<double>(o.map_width - 1));
    const double my =
        std::clamp((*src)[1] * o.fy - 0.5, 0.0, static_cast<double>(o.map_height - 1));
    const auto x0 = static_cast<std::uint64_t>(mx), y0 = static_cast<std::uint64_t>(my);
    const std::uint64_t x1 = std::min(x0 + 1, o.map_width - 1);
    const std::uint64_t y1 = std::min(y0 + 1, o.map_height - 1);
    const double tx = mx - static_cast<double>(x0), ty = my - static_cast<double>(y0);
    const auto at = [&](std::uint64_t u, std::uint64_t v) {
      return static_cast<double>(o.map[v * o.map_width + u]);
    };
    const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
    const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
    value = static_cast<float>(top + (bottom - top) * ty);
  }
  const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  // Haze 0.5 gives alpha 95 and the premultiplied pixel (26, 56, 95, 95).
  const auto a = static_cast<unsigned>(std::lround(v * 190.0f));
  const auto pre = [&](unsigned c) {
    return static_cast<std::uint8_t>(std::lround(static_cast<double>(c * a) / 255.0));
  };
  return {pre(70), pre(150), pre(255), static_cast<std::uint8_t>(a)};
}

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

void draw(app::App& app, session::DevelopSession* session, Cache& cache, ui::TextureStore* store,
          ImDrawList* dl, float origin_x, float origin_y, float zoom) {
  const document::RawSource* source = state(app).shown ? veiled_source(app) : nullptr;
  if (!source || !session || !store) {
    cache = {};
    return;
  }
  const auto view = session->haze_view(*source, [] { shell::request_repaint(); });
  const auto decoded = session->decoded_for(*source);
  // Nothing is drawn while the view or decode is not ready, but the cache stays, so an unchanged
  // key can reuse the texture later.
  if (!view || !decoded || view->width == 0 || view->height == 0) {
    shell::request_repaint_after(std::chrono::milliseconds(100));
    return;
  }
  const auto& doc = app.active->doc.content;
  const OverlaySize os = haze_overlay_size(doc.width, doc.height);
  const std::uint64_t sw = decoded->width, sh = decoded->height;
  const std::uint64_t key = veil_key(*view, *source, sw, sh, os.width, os.height);
  if (!cache.texture || cache.key != key) {
    const auto sizes = raw::geometry_sizes(source->geometry, sw, sh);
    HazeOverlay o;
    o.width = os.width;
    o.scale = os.scale;
    // The mapping captures source and sizes by reference and o.map points into view->values, so
    // all of them must outlive the parallel loop. Several workers may call it at once, so it must
    // not write shared state.
    o.to_source = [&](double x, double y) {
      return raw::point_to_source_in(source->geometry, sizes, {x, y});
    };
    o.map = view->values;
    o.map_width = view->width;
    o.map_height = view->height;
    o.fx = static_cast<double>(view->width) / static_cast<double>(std::max<std::uint64_t>(sw, 1));
    o.fy = static_cast<double>(view->height) / static_cast<double>(std::max<std::uint64_t>(sh, 1));
    std::vector<std::uint8_t> rgba(std::size_t{os.width} * os.height * 4);
    // Each index writes only its own four bytes, so the workers need no lock.
    job::parallel_for(std::size_t{os.width} * os.height, [&](std::size_t n) {
      const auto c = view_overlay_pixel(n, o);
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
  // Position and size are applied only here, so panning and zooming reuse the same texture.
  dl->AddImage(*cache.texture, ImVec2(origin_x, origin_y),
               ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                      origin_y + static_cast<float>(doc.height) * zoom));
}

}  // namespace hazeview
