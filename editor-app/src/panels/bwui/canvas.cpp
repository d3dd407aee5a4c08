// What the black-and-white panel learns from the canvas: the lightness and zone of the print
// under the pointer (the spot meter), and the hue the mixer sees there.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>

#include <chrono>

#include "app/rawedit.hpp"
#include "app/state.hpp"
#include "bw/curve.hpp"
#include "chroma_hue.hpp"
#include "color.hpp"
#include "hash.hpp"
#include "panels/bwui/maps.hpp"
#include "panels/bwui/mod.hpp"
#include "panels/bwui/types.hpp"
#include "panels/rawui/mod.hpp"
#include "raw/geometry.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"

namespace bwui {

namespace {

// Saturating float -> index conversion: NaN gives 0.
std::int64_t index_of(double v) {
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
    return std::numeric_limits<std::int64_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::floor(v));
}

std::uint64_t clamp_index(std::int64_t v, std::uint64_t n) {
  if (v < 0) return 0;
  return std::min(static_cast<std::uint64_t>(v), n - 1);
}

}  // namespace

float lstar_of(float y) {
  if (y > 0.008856452f) return 116.0f * std::cbrt(y) - 16.0f;
  return y * 24389.0f / 27.0f;
}

std::size_t zone_of(float lstar) {
  const float z = std::round(lstar / 10.0f);  // half away from zero
  return static_cast<std::size_t>(std::clamp(z, 0.0f, 10.0f));
}

std::optional<float> lightness_at(const raster::Rgba16Raster& r, std::uint64_t doc_width,
                                  std::uint8_t space, std::uint8_t mode, float x, float y) {
  const std::uint64_t w = r.width(), h = r.height();
  if (w == 0 || h == 0) return std::nullopt;
  const double scale =
      static_cast<double>(w) / static_cast<double>(std::max<std::uint64_t>(doc_width, 1));
  const std::int64_t i = index_of(x * scale), j = index_of(y * scale);
  if (i < 0 || j < 0 || static_cast<std::uint64_t>(i) >= w || static_cast<std::uint64_t>(j) >= h)
    return std::nullopt;
  // The zone map's own decoding, so that the meter and the map agree in every colour mode; the
  // fixed luminance weights make the meter read the same whatever the working space.
  const LinearCodes codes = linear_codes(space, mode);
  float sum = 0.0f;
  for (std::int64_t dy = -1; dy <= 1; ++dy)
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      const raster::Rgba16 p = r.get(clamp_index(i + dx, w), clamp_index(j + dy, h));
      sum += (codes.weights[0] * codes.table[p[0]] + codes.weights[1] * codes.table[p[1]] +
              codes.weights[2] * codes.table[p[2]]) /
             9.0f;
    }
  return lstar_of(sum);
}

std::optional<std::pair<float, float>> hue_at(const HueSample& s, double sx, double sy) {
  if (s.width == 0 || s.height == 0 || s.pixels.size() != s.width * s.height) return std::nullopt;
  const double u = sx * static_cast<double>(s.width) /
                   static_cast<double>(std::max<std::uint64_t>(s.source_width, 1));
  const double v = sy * static_cast<double>(s.height) /
                   static_cast<double>(std::max<std::uint64_t>(s.source_height, 1));
  if (!(u >= 0.0) || !(v >= 0.0)) return std::nullopt;
  const std::int64_t i = index_of(u), j = index_of(v);
  if (static_cast<std::uint64_t>(i) >= s.width || static_cast<std::uint64_t>(j) >= s.height)
    return std::nullopt;
  color::Rgb rgb{0, 0, 0};
  for (std::int64_t dy = -1; dy <= 1; ++dy)
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      const auto& p =
          s.pixels[clamp_index(j + dy, s.height) * s.width + clamp_index(i + dx, s.width)];
      for (int c = 0; c < 3; ++c) rgb[c] += std::max(p[c] == p[c] ? p[c] : 0.0f, 0.0f) / 9.0f;
    }
  const auto [chroma, hue] =
      color::to_chroma_hue(rgb, color::oklab_basis(color::WorkingSpace::ProPhoto).to_lms);
  return std::pair{chroma, hue};
}

std::optional<std::pair<float, float>> hue_under_pointer(const document::Layer& layer,
                                                         const HueSample& s,
                                                         std::array<float, 2> point) {
  if (!layer.raw) return std::nullopt;
  // The sample image is of the decoded photo: the point goes back through the layer's
  // geometry edits first.
  const auto sizes = raw::geometry_sizes(layer.raw->geometry, s.source_width, s.source_height);
  const auto src = raw::point_to_source_in(layer.raw->geometry, sizes, {point[0], point[1]});
  if (!src) return std::nullopt;
  return hue_at(s, (*src)[0], (*src)[1]);
}

namespace {

// The active raw layer with a black-and-white develop, which the drags on the photo edit.
document::Layer* bw_layer(app::App& app) {
  if (!app.active) return nullptr;
  document::Layer* l = app.active->doc.content.active_layer();
  return l && l->raw && l->raw->develop.bw ? l : nullptr;
}

// The last sample of the "black and white" thread for the active raw layer.
std::shared_ptr<const HueFrame> layer_sample(app::App& app, const document::Layer& layer) {
  auto& st = state(app);
  if (!layer.raw || !app.hooks.raw_decoded) return nullptr;
  if (!st.hue) st.hue = std::make_shared<HueState>();
  return hue_frame(app, *st.hue, layer.raw->develop, app.hooks.raw_decoded(*layer.raw));
}

HueSample sample_of(const HueFrame& f) {
  return {f.width, f.height, f.pixels, f.source_width, f.source_height};
}

// The hue and relative chroma under the pointer: from the given sample, else the layer's own.
std::optional<std::pair<float, float>> pointed_hue(app::App& app, const document::Layer& layer,
                                                   const HueSample* hue,
                                                   std::array<float, 2> point) {
  if (hue) return hue_under_pointer(layer, *hue, point);
  const auto frame = layer_sample(app, layer);
  if (!frame) return std::nullopt;
  return hue_under_pointer(layer, sample_of(*frame), point);
}

void store_bw(app::App& app, document::Layer& layer, const bw::Bw& b) {
  develop::Develop d = layer.raw->develop;
  d.bw = b;
  app::set_develop(app, std::move(d), "h.raw");
}

}  // namespace

PointerReport canvas_pointer(app::App& app, std::optional<std::array<float, 2>> point,
                             const HueSample* hue, std::uint64_t frame) {
  PointerReport out;
  State& st = state(app);
  // The label of the drag modes is written again (or cleared) every frame they run.
  if (st.pick_zones || st.pick_mix) st.photo_label.reset();
  if (!point || !app.active) return out;
  const document::Document& doc = app.active->doc;
  const document::Layer* layer = doc.content.active_layer();
  if (layer == nullptr) return out;
  const auto label = [&](std::string text) {
    st.photo_label = PhotoLabel{std::move(text), *point, frame};
  };
  // Zones on the photo: every place has a tone to drag, so the pointer always says up or down.
  if (st.pick_zones && layer->raw) out.look = PointerLook::Vertical;
  if (st.pick_zones) {
    if (st.photo_press.valid && layer->raw && layer->raw->develop.bw) {
      // While dragging: where the tone sat before the drag and where it sits now.
      if (auto text = zone_drag_label(app.lang(), *layer->raw->develop.bw, st.photo_press)) {
        st.canvas_zone = BwCanvasZone{true, zone_of(st.photo_press.position * 10.0f), frame};
        label(std::move(*text));
      }
    } else if (const raster::Rgba16Raster* px = layer->pixels()) {
      // The spot meter.
      if (auto l = lightness_at(*px, doc.content.width, doc.content.space, doc.content.mode,
                                (*point)[0], (*point)[1])) {
        st.canvas_zone = BwCanvasZone{true, zone_of(*l), frame};
        label(meter_label(app.lang(), *l));
      }
    }
  }
  if (st.pick_mix && layer->raw) {
    // A spot the mixer cannot move says so before the press: nothing measured there (outside
    // the photo, no frame yet) or too little colour to pick a hue from. A drag under way keeps
    // the vertical cursor wherever the pointer goes.
    bool movable = false;
    if (auto got = pointed_hue(app, *layer, hue, *point)) {
      st.canvas_hue = BwCanvasHue{true, got->second, frame};
      const float reach = layer->raw->develop.bw ? layer->raw->develop.bw->reach : 0.0f;
      movable = bw::reach_weight(reach, got->first) > 0.05f;
    }
    out.look = movable || st.photo_drag.kind != BwDragKind::None ? PointerLook::Vertical
                                                                 : PointerLook::NotAllowed;
    if (layer->raw->develop.bw)
      if (auto text = mix_drag_label(app.lang(), *layer->raw->develop.bw, st.photo_drag))
        label(std::move(*text));
  }
  return out;
}

bool photo_input(app::App& app, const PhotoPointer& p, const HueSample* hue) {
  auto& st = state(app);
  document::Layer* layer = bw_layer(app);
  if (st.pick_mix) {
    if (p.pressed && p.point && layer) {
      st.photo_drag = {};
      if (auto got = pointed_hue(app, *layer, hue, *p.point))
        if (auto drag = start_mix_drag(*layer->raw->develop.bw, got->second, got->first, p.y))
          st.photo_drag = *drag;
      return true;
    }
    if (st.photo_drag.kind == BwDragKind::None) return false;
    if (!p.down || !layer) {
      st.photo_drag = {};
      return true;
    }
    bw::Bw b = *layer->raw->develop.bw;
    if (mix_drag_to(b, st.photo_drag, p.y)) store_bw(app, *layer, b);
    return true;
  }
  if (st.pick_zones) {
    if (p.pressed && p.point && layer) {
      st.photo_press = {};
      const document::Document& doc = app.active->doc;
      if (const raster::Rgba16Raster* px = layer->pixels())
        if (auto l = lightness_at(*px, doc.content.width, doc.content.space, doc.content.mode,
                                  (*p.point)[0], (*p.point)[1]))
          st.photo_press = zone_press(*layer->raw->develop.bw, *l, p.y);
      return true;
    }
    if (!st.photo_press.valid) return false;
    if (!p.down || !layer) {
      st.photo_press = {};
      return true;
    }
    bw::Bw b = *layer->raw->develop.bw;
    if (zone_drag_to(b, st.photo_press, p.y)) store_bw(app, *layer, b);
    return true;
  }
  return false;
}

// [SECTION] the maps on the screen

namespace {

void draw_families(app::App& app, MapsCache& cache, ui::TextureStore& store, ImDrawList* dl,
                   float origin_x, float origin_y, float zoom, std::uint64_t frame) {
  document::Layer* layer = bw_layer(app);
  const auto sample = layer ? layer_sample(app, *layer) : nullptr;
  if (!sample || sample->width == 0 || sample->height == 0) {
    // The "black and white" thread is making it; look again shortly.
    if (layer) shell::request_repaint_after(std::chrono::milliseconds(100));
    return;
  }
  const document::DocumentContent& doc = app.active->doc.content;
  const auto& geometry = layer->raw->geometry;
  const auto sizes = raw::geometry_sizes(geometry, sample->source_width, sample->source_height);
  hash::SipHasher13 gk;
  for (const auto& op : geometry) {
    gk.write(op.to_text());
    gk.write_u8(0xFF);
  }
  FamiliesRequest r;
  r.sample = sample.get();
  r.bw = &*layer->raw->develop.bw;
  r.control = map_control(app, frame);
  r.size = families_size(doc.width, doc.height);
  r.geometry_key = gk.finish();
  r.to_source = [&](double x, double y) {
    return raw::point_to_source_in(geometry, sizes, {x, y});
  };
  if (update_families(cache.families, r) || !cache.families_texture) {
    // The store takes straight colour: undo the premultiplication for it.
    std::vector<std::uint8_t> straight = cache.families.rgba;
    for (std::size_t i = 0; i + 3 < straight.size(); i += 4) {
      const unsigned a = straight[i + 3];
      for (std::size_t k = 0; k < 3; ++k)
        straight[i + k] =
            a == 0
                ? 0
                : static_cast<std::uint8_t>(std::min(255u, (straight[i + k] * 255u + a / 2) / a));
    }
    cache.families_texture =
        store.put("raw-bw-families", cache.families.size.width, cache.families.size.height,
                  straight.data(), ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
  }
  dl->AddImage(*cache.families_texture, ImVec2(origin_x, origin_y),
               ImVec2(origin_x + static_cast<float>(doc.width) * zoom,
                      origin_y + static_cast<float>(doc.height) * zoom));
}

void draw_zones(app::App& app, MapsCache& cache, ui::TextureStore& store, ImDrawList* dl,
                std::array<float, 4> clip, float origin_x, float origin_y, float zoom,
                std::optional<std::array<float, 2>> pointer, std::uint64_t frame) {
  const document::Document& d = app.active->doc;
  const std::uint64_t dw = d.content.width, dh = d.content.height;
  if (zoom <= 0.0f || dw == 0 || dh == 0) return;
  // The visible part of the photo on the screen.
  const float pw = static_cast<float>(dw) * zoom, ph = static_cast<float>(dh) * zoom;
  const float left = std::max(clip[0], origin_x), top = std::max(clip[1], origin_y);
  const float right = std::min(clip[2], origin_x + pw), bottom = std::min(clip[3], origin_y + ph);
  if (!(right > left) || !(bottom > top)) return;
  // The lightness of the reduced copy's layer: the same picture at a fraction of the pixels.
  const document::Layer* reduced = d.reduced.active_layer();
  const raster::Rgba16Raster* px = reduced ? reduced->pixels() : nullptr;
  if (!px || px->width() == 0 || px->height() == 0) return;
  const bool new_plane = update_plane(cache.zones, *px, d.reduced.space, d.reduced.mode);
  // One cell per screen pixel of the visible part, at most 1,600,000.
  const OverlaySize size =
      screen_map_size(right - left, bottom - top, ImGui::GetIO().DisplayFramebufferScale.x);
  const double x0 = (left - origin_x) / zoom, x1 = (right - origin_x) / zoom;
  const double y0 = (top - origin_y) / zoom, y1 = (bottom - origin_y) / zoom;
  const OverlaySize& ps = cache.zones.plane_size;
  const double cx = static_cast<double>(ps.width) / static_cast<double>(dw);
  const double cy = static_cast<double>(ps.height) / static_cast<double>(dh);
  PlaneView view;
  view.width = size.width;
  view.ox = cx * x0;
  view.oy = cy * y0;
  view.sx = cx * (x1 - x0) / static_cast<double>(size.width);
  view.sy = cy * (y1 - y0) / static_cast<double>(size.height);
  const bool new_view = update_view(cache.zones, view, size.height);
  // The spot meter over the map, unless the zones' drag mode writes its own reading.
  if (pointer && !state(app).pick_zones) {
    const float sx = origin_x + (*pointer)[0] * zoom, sy = origin_y + (*pointer)[1] * zoom;
    if (sx >= left && sx <= right && sy >= top && sy <= bottom && !cache.zones.view.empty()) {
      const auto cell = [](float at, float from, float extent, std::uint64_t n) {
        const auto i = static_cast<std::uint64_t>(
            std::max(0.0f, (at - from) / extent * static_cast<float>(n)));
        return std::min(n - 1, i);
      };
      const std::uint64_t c = cell(sx, left, right - left, cache.zones.view_width);
      const std::uint64_t r = cell(sy, top, bottom - top, cache.zones.view_height);
      const float l = cache.zones.view[r * cache.zones.view_width + c];
      state(app).canvas_zone = BwCanvasZone{true, zone_of(l), frame};
      state(app).photo_label = PhotoLabel{meter_label(app.lang(), l), *pointer, frame};
    }
  }
  const auto highlight = highlighted_zone(app, frame);
  if (new_plane || new_view || !cache.zones_coloured || cache.coloured_zone != highlight ||
      !cache.zones_texture) {
    const auto rgba = zone_colors(cache.zones.view, highlight);
    cache.zones_texture =
        store.put("raw-bw-zones", cache.zones.view_width, cache.zones.view_height, rgba.data(),
                  ui::TextureOptions{ui::Filter::Nearest, ui::Wrap::Clamp});
    cache.zones_coloured = true;
    cache.coloured_zone = highlight;
  }
  dl->AddImage(*cache.zones_texture, ImVec2(left, top), ImVec2(right, bottom));
}

// The reading next to the pointer: light text on a dark rounded box, up and right of it.
void draw_label(ImDrawList* dl, const std::string& text, ImVec2 pointer) {
  ImFont* font = theme::font(theme::Family::Proportional, 12.0f);
  const float size = font ? 12.0f : ImGui::GetFontSize();
  if (!font) font = ImGui::GetFont();
  const ImVec2 at(pointer.x + 16.0f, pointer.y - 24.0f);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  dl->AddRectFilled(ImVec2(at.x - 6.0f, at.y - 3.0f),
                    ImVec2(at.x + extent.x + 6.0f, at.y + extent.y + 3.0f), IM_COL32(0, 0, 0, 200),
                    3.0f);
  dl->AddText(font, size, at, theme::TEXT_PRIMARY_COL, text.c_str());
}

}  // namespace

void draw_maps(app::App& app, MapsCache& cache, ui::TextureStore* store, ImDrawList* dl,
               std::array<float, 4> clip, float origin_x, float origin_y, float zoom,
               std::optional<std::array<float, 2>> pointer, std::uint64_t frame) {
  // Both maps show only a developed RAW layer whose file is there; the families need colour.
  const document::Layer* raw = developed_raw_layer(app);
  const bool families =
      state(app).show_families && store && raw && raw->raw->develop.bw && !raw->raw->shot.no_color;
  const bool zones = state(app).show_zones && store && raw;
  if (!families && cache.families_texture) {
    store->remove("raw-bw-families");
    // The overlay goes; the sample's hues stay for when it comes back.
    cache.families.built = false;
    cache.families.rgba.clear();
    cache.families_texture.reset();
  }
  if (!zones && (cache.zones_texture || cache.zones.planned)) {
    if (store && cache.zones_texture) store->remove("raw-bw-zones");
    cache.zones = {};
    cache.zones_texture.reset();
    cache.zones_coloured = false;
  }
  if (families) draw_families(app, cache, *store, dl, origin_x, origin_y, zoom, frame);
  if (zones) draw_zones(app, cache, *store, dl, clip, origin_x, origin_y, zoom, pointer, frame);
  const auto& label = state(app).photo_label;
  if (label && label_shown(app, label->frame, frame))
    draw_label(dl, label->text,
               ImVec2(origin_x + label->point[0] * zoom, origin_y + label->point[1] * zoom));
}

}  // namespace bwui
