/*
 * Composes the refine-edge preview on the CPU, uploads it as a texture and draws it with the
 * strokes and the brush cursor. `draw_refine_view` is the entry: when the result or view differs
 * from the session's `view_key`, or no texture exists, `rebuild` expands the alpha to a full
 * plane, picks the colours and has `refine_view_picture` blend each pixel. The texture and its key
 * live in the session, so other frames only draw. Image positions are scaled by the zoom and moved
 * by the origin.
 */
#include "canvas/refineview.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "cmyk/mod.hpp"
#include "job.hpp"
#include "matting/planes.hpp"
#include "raster/pack.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace canvas {

using settings::refine::View;

std::array<std::uint8_t, 4> refine_view_pixel(View view, const std::uint8_t* c, float a) {
  std::array<std::uint8_t, 4> out{0, 0, 0, 255};
  for (int k = 0; k < 3; ++k) {
    const float v = static_cast<float>(c[k]);
    float r = 0.0f;
    switch (view) {
      case View::Overlay:
        // Alpha 1 leaves the photo as it is. At alpha 0 a channel value of 100 becomes 185 in red
        // and 67 in green and blue, which gives the red tint.
        r = a * v + (1.0f - a) * ((k == 0 ? 140.25f : 22.0f) + 0.45f * v);
        break;
      case View::OnBlack:
        r = a * v;
        break;
      case View::OnWhite:
        r = a * v + 255.0f * (1.0f - a);
        break;
      case View::Mask:
        r = 255.0f * a;
        break;
    }
    // The clamp must come before the cast, as converting an out-of-range float to a byte is
    // undefined; the fraction is cut off, not rounded.
    out[k] = static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
  }
  return out;
}

// `colour` must hold at least four bytes for each alpha value; the size is not checked here,
// `rebuild` does that before the call. Each index writes only its own four bytes, so the ranges
// can run in parallel without a lock.
std::vector<std::uint8_t> refine_view_picture(View view, std::span<const std::uint8_t> colour,
                                              std::span<const float> alpha) {
  std::vector<std::uint8_t> out(alpha.size() * 4);
  job::parallel_ranges(alpha.size(), 16384, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const auto p = refine_view_pixel(view, colour.data() + 4 * i, alpha[i]);
      std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(4 * i));
    }
  });
  return out;
}

namespace {

void rebuild(app::RefineSession& s, View view, const document::DocumentContent& c,
             ui::TextureStore* store) {
  // The caller has checked that a result exists.
  const matting::RefineResult& r = *s.result;
  const raster::PlaneRaster alpha =
      matting::mask_plane(s.coverage, 0.0f, r.rect(), {r.alpha, r.x, r.y, r.width});
  const std::uint64_t w = s.coverage.width(), h = s.coverage.height();
  // Stored row by row, because `refine_view_picture` pairs alpha and colour by one running index.
  // Each row fills its own stretch, so rows can run in parallel.
  std::vector<float> flat(w * h);
  job::parallel_for(h, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < w; ++x) flat[y * w + x] = alpha.get(x, y);
  });
  std::span<const std::uint8_t> colour = s.display.bytes;
  // Declared outside the branch because `colour` may point into it until the picture is made.
  raster::ByteImage decontaminated;
  // Only these two views use the result's own colours; Overlay keeps the session's display bytes,
  // and Mask ignores colour altogether.
  if (r.colors && (view == View::OnBlack || view == View::OnWhite)) {
    // The colours are written into a copy, so the session's source stays unchanged for later
    // rebuilds.
    raster::RgbaRaster copy = s.source;
    matting::write_rgb_f32(copy, r.rect(), {*r.colors, r.x, r.y, r.width});
    const auto space = color::space_from_byte(c.space).value_or(color::WorkingSpace::Srgb);
    // A CMYK document's inks reach the screen only with their black plane: without it a grey
    // of black ink showed white.
    const auto bytes = c.mode == document::MODE_CMYK
                           ? color::display_rgba8_with(copy, s.source_k ? &*s.source_k : nullptr,
                                                       color::ColorMode::Cmyk, space, false)
                           : raster::display_rgba8(copy, color::mode_or_rgb(c.mode), space, false);
    // If the conversion fails, the session's display bytes stay in use.
    if (bytes) {
      decontaminated = std::move(*bytes);
      colour = decontaminated.bytes;
    }
  }
  // Guards the unchecked reads in `refine_view_picture`; with too few bytes the session's texture
  // is left as it was.
  if (colour.size() < flat.size() * 4) return;
  const std::vector<std::uint8_t> picture = refine_view_picture(view, colour, flat);
  s.texture = store->put("refine-preview", w, h, picture.data(),
                         ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
}

void draw_stroke(ImDrawList* dl, const app::AreaStroke& s, const RefineCanvas& at) {
  const ImU32 col =
      s.alt ? ui::from_premultiplied(11, 33, 70, 70) : ui::from_premultiplied(70, 70, 70, 70);
  const float r = s.radius * at.zoom;
  auto screen = [&](const std::array<float, 2>& p) {
    return ImVec2(at.origin.x + p[0] * at.zoom, at.origin.y + p[1] * at.zoom);
  };
  // One point makes no segment for the polyline, so a single click is drawn as a dot.
  if (s.points.size() == 1) {
    if (r > 0.0f) dl->AddCircleFilled(screen(s.points[0]), r, col);
    return;
  }
  if (!(2.0f * r > 0.0f)) return;
  std::vector<ImVec2> line;
  line.reserve(s.points.size());
  for (const auto& p : s.points) line.push_back(screen(p));
  ui::open_polyline(dl, line, col, 2.0f * r);
}

}  // namespace

void draw_refine_view(ImDrawList* dl, app::App& app, ui::TextureStore* store,
                      const RefineCanvas& at) {
  // Past this check a null `store` only stops the rebuild; an existing texture, the strokes and
  // the cursor are still drawn.
  if (!app.active || !app.active->refine || !dl) return;
  app::RefineSession& s = *app.active->refine;
  const document::DocumentContent& c = app.active->doc.content;
  const View view = app.settings.refine.view;
  if (s.result && store) {
    // The view is part of the key because the blend is baked into the texture: switching it needs
    // a new picture even for the same result.
    const std::array<std::uint64_t, 2> key{s.results, static_cast<std::uint64_t>(view)};
    if (s.view_key != key || !s.texture) {
      rebuild(s, view, c, store);
      s.view_key = key;
    }
  }
  const ImVec2 a(at.origin.x, at.origin.y);
  const ImVec2 b(at.origin.x + static_cast<float>(c.width) * at.zoom,
                 at.origin.y + static_cast<float>(c.height) * at.zoom);
  if (s.result && s.texture) dl->AddImage(s.texture, a, b);
  // Strokes the shown result already includes are part of the picture.
  const std::size_t shown = s.result && s.installed ? s.installed->strokes : 0;
  // With five strokes, three of them in the installed result, only the fourth and fifth are drawn.
  // If there are fewer strokes than that count, the loop draws none.
  for (std::size_t i = shown; i < s.areas.strokes.size(); ++i)
    draw_stroke(dl, s.areas.strokes[i], at);
  if (s.areas.current) draw_stroke(dl, *s.areas.current, at);
  // Placed from the image's corner, so the sign moves with panning but keeps its size at any zoom.
  if (s.rx) {
    ImFont* f = theme::font(theme::Family::Proportional, 20.0f);
    dl->AddText(f ? f : ImGui::GetFont(), 20.0f, ImVec2(a.x + 10.0f, a.y + 10.0f),
                IM_COL32(255, 255, 255, 255), "\xE2\x80\xA6");
  }
  if (at.pointer) {
    const ImVec2 p(at.origin.x + at.pointer->x * at.zoom, at.origin.y + at.pointer->y * at.zoom);
    // The brush size is a diameter in image pixels: 40 at zoom 0.5 gives a radius of 10. The floor
    // keeps the circle visible when zoomed far out.
    const float r = std::max(app.settings.brush.size * 0.5f * at.zoom, 1.5f);
    // The wider dark circle goes under the light one, so the cursor shows on both bright and dark
    // pictures.
    dl->AddCircle(p, r, IM_COL32(0, 0, 0, 160), 0, 1.5f);
    dl->AddCircle(p, r, IM_COL32(220, 220, 220, 220), 0, 1.0f);
    const char* sign = at.alt ? "\xE2\x88\x92" : "+";
    ImFont* f = theme::font(theme::Family::Proportional, 14.0f);
    if (!f) f = ImGui::GetFont();
    const ImVec2 size = f->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, sign);
    dl->AddText(f, 14.0f, ImVec2(p.x - size.x * 0.5f, p.y - size.y * 0.5f),
                IM_COL32(255, 255, 255, 255), sign);
  }
}

}  // namespace canvas
