#include "dialogs/gradedit.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "document/sampled.hpp"
#include "hooks.hpp"
#include "notation.hpp"
#include "shell/prof.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace gradedit {

namespace {

namespace sg = settings::gradtool;
using app::App;
using gradtool::StopRef;

std::string glyph(char32_t c) {
  return ui::utf8(c);
}

gradtool::Rgb main_colour(const App& app) {
  return app.foreground;
}
gradtool::Rgb second_colour(const App& app) {
  return app.background;
}

}  // namespace

gradient::Gradient tool_gradient(const App& app) {
  return gradtool::gradient_for(app.settings.gradient, main_colour(app), second_colour(app));
}

namespace {

// The stops as the bar shows them, in the custom lists' order (indices stay the lists' own).
gradient::Gradient shown(const App& app) {
  auto s = sg::stops_of(app.settings.gradient, main_colour(app), second_colour(app));
  return {std::move(s.colors), std::move(s.alphas),
          static_cast<std::uint8_t>(sg::effective_interp(app.settings.gradient))};
}

void make_custom(App& app) {
  sg::make_explicit(app.settings.gradient, main_colour(app), second_colour(app));
}

document::Layer* find_layer(std::vector<document::Layer>& layers, std::uint64_t id) {
  for (auto& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

// The target as it was when the gradient was laid, rendered at `scale`; none when the layer is
// gone or has no such target. With a window, only the view's part of it, drawn into what
// `shown` (the reduced copy's layer) shows.
using Rendered = app::GradientResult;
std::optional<Rendered> render_layer(const document::Layer* from, bool mask,
                                     const gradient::RenderParams& r,
                                     const document::DocumentContent& doc_of_mode,
                                     const raster::MaskRaster* selection, float scale,
                                     const document::Layer* shown = nullptr,
                                     const raster::Window* window = nullptr) {
  if (!from) return std::nullopt;
  const auto mode = color::mode_or_rgb(static_cast<std::uint8_t>(doc_of_mode.mode));
  const auto space = color::space_or_srgb(static_cast<std::uint8_t>(doc_of_mode.space));
  Rendered out;
  if (mask) {
    if (!from->mask) return std::nullopt;
    out.mask = window && shown && shown->mask
                   ? gradient::render_mask_in(*from->mask, *shown->mask, r, mode, space, selection,
                                              scale, *window)
                   : gradient::render_mask(*from->mask, r, mode, space, selection, scale);
  } else {
    const auto* px = from->pixels();
    if (!px) return std::nullopt;
    const gradient::PixelTarget target{*px, from->k_plane};
    out.pixels = window && shown && shown->pixels()
                     ? gradient::render_pixels_in(target, {*shown->pixels(), shown->k_plane}, r,
                                                  mode, space, selection, scale, *window)
                     : gradient::render_pixels(target, r, mode, space, selection, scale);
  }
  return out;
}

void install(document::Layer& layer, Rendered r) {
  if (r.mask) {
    layer.mask = std::move(*r.mask);
  } else if (r.pixels) {
    if (auto* px = layer.pixels()) *px = std::move(r.pixels->pixels);
    if (r.pixels->k_plane) layer.k_plane = std::move(*r.pixels->k_plane);
  }
}

// The full-size render's request: copies (shared tiles) of the target as it was when the gradient
// was laid, the document's mode and the selection.
struct FullRequest {
  document::Layer layer;
  document::DocumentContent mode_of;  // mode and space only
  std::optional<raster::MaskRaster> selection;
  gradient::RenderParams params;
  bool mask = false;
  // The view's part only, drawn into what the reduced copy's layer shows (`shown`). Where the
  // view takes samples (app::view_takes_samples), the reduced copy as the render finds it and
  // the copy's last sample, so that the worker samples the copy it leaves.
  std::optional<raster::Window> window;
  std::optional<document::DocumentContent> copy{};
  std::shared_ptr<const document::SampledCopy> was{};
  std::optional<document::Layer> shown;
};

// A render's request from the gradient's session: the target as it was laid, of `image`'s mode.
FullRequest request_of(const app::GradientPreview& g, const document::Layer& from,
                       const document::DocumentContent& image,
                       const std::optional<raster::MaskRaster>& selection,
                       const gradient::RenderParams& r) {
  FullRequest in;
  in.layer = from;
  in.mode_of.mode = image.mode;
  in.mode_of.space = image.space;
  in.selection = selection;
  in.params = r;
  in.mask = g.target_is_mask;
  return in;
}

std::optional<Rendered> render_gradient(FullRequest in) {
  return prof::step("gradient preview at full size", [&] {
    return render_layer(&in.layer, in.mask, in.params, in.mode_of,
                        in.selection ? &*in.selection : nullptr, 1.0f);
  });
}

// Starts the full-size render of `r` on a "full-preview" thread.
void start_full(App& app, app::Ui& ui, app::GradientPreview& g, const document::Document& d,
                const gradient::RenderParams& r) {
  const document::Layer* from = find_layer(g.snapshot->image.layers, g.layer_id);
  if (!from) {
    g.full.failed = r;
    return;
  }
  fullprev::spawn(g.full, r, request_of(g, *from, g.snapshot->image, d.selection_mask, r),
                  render_gradient, app.hooks.spawn, ui);
}

// The reduced copy's render of `r` on a thread of its own, or here when none can start: with a
// window the view's part of it, drawn into what `shown_layer` shows, else the whole copy.
void start_reduced(App& app, app::Ui& ui, app::GradientPreview& g, document::Document& d,
                   const gradient::RenderParams& r, document::Layer& shown_layer,
                   const std::optional<raster::Window>& window) {
  const document::Layer* from = find_layer(g.reduced_at_start->layers, g.layer_id);
  const raster::MaskRaster* sel = d.reduced_selection_mask ? &*d.reduced_selection_mask : nullptr;
  if (from && app.hooks.spawn) {
    FullRequest in = request_of(g, *from, *g.reduced_at_start, d.reduced_selection_mask, r);
    in.window = window;
    if (window && app::view_takes_samples()) {
      in.copy = d.reduced;
      if (d.view_part) in.was = d.view_part->sample;
    }
    if (window) in.shown = shown_layer;
    auto [tx, rx] = chan::make<std::optional<Rendered>>();
    auto job = std::make_shared<std::pair<chan::Sender<std::optional<Rendered>>, FullRequest>>(
        std::move(tx), std::move(in));
    const float scale = g.reduced_at_start->scale;
    const bool started = app.hooks.spawn("gradient-preview", [job, scale] {
      FullRequest& q = job->second;
      std::optional<Rendered> out = prof::step("gradient preview", [&] {
        return render_layer(&q.layer, q.mask, q.params, q.mode_of,
                            q.selection ? &*q.selection : nullptr, scale,
                            q.shown ? &*q.shown : nullptr, q.window ? &*q.window : nullptr);
      });
      // The view's sample of the copy as this leaves it, made here rather than on the
      // interface thread.
      if (out && q.copy && q.window->step > 1) {
        document::DocumentContent& c = *q.copy;
        if (document::Layer* l = find_layer(c.layers, q.layer.id)) install(*l, *out);
        if (auto sampled = document::sample_copy(c, q.window->step, q.was.get(), true))
          out->sample = std::make_shared<const document::SampledCopy>(std::move(*sampled));
      }
      // A session that ended meanwhile has dropped its receiver.
      job->first.send(std::move(out));
      hooks::request_repaint();
    });
    if (started) {
      g.rx = std::make_unique<chan::Receiver<std::optional<Rendered>>>(std::move(rx));
      g.running = r;
      g.running_whole = !window;
      ui.repaint_after(30.0);
      return;
    }
  }
  // Without a thread the frame draws the whole copy itself rather than leave the preview behind.
  auto result = prof::step("gradient preview", [&] {
    return render_layer(from, g.target_is_mask, r, *g.reduced_at_start, sel,
                        g.reduced_at_start->scale);
  });
  if (result) install(shown_layer, std::move(*result));
  g.preview = r;
  g.preview_whole = true;
  d.view_part.reset();
  d.view_dirty = true;
}

// ---- the stop bar ----

constexpr ImU32 OUTLINE = IM_COL32(0, 0, 0, 200);
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);

ImU32 byte_rgb(float r, float g, float b, float a = 1.0f) {
  const auto c = [](float v) { return static_cast<int>(std::clamp(v * 255.0f, 0.0f, 255.0f)); };
  return IM_COL32(c(r), c(g), c(b), c(a));
}

void marker(ImDrawList* dl, float x, float y, bool up, ImU32 fill, bool selected) {
  const float s = up ? 1.0f : -1.0f;
  const ImVec2 pts[5] = {{x, y - 6 * s},
                         {x + 6, y - 1 * s},
                         {x + 6, y + 7 * s},
                         {x - 6, y + 7 * s},
                         {x - 6, y - 1 * s}};
  dl->AddConvexPolyFilled(pts, 5, fill);
  dl->AddPolyline(pts, 5, selected ? ACCENT : OUTLINE, ImDrawFlags_Closed, selected ? 2.0f : 1.0f);
}

}  // namespace

std::vector<MidHandle> mid_handles(const gradient::Gradient& g, const StopRef& sel,
                                   const BarGeometry& bar) {
  std::vector<MidHandle> out;
  const auto positions = [&] {
    std::vector<std::pair<float, float>> pm;  // position, midpoint
    if (sel.kind == StopRef::Kind::Color)
      for (const auto& c : g.colors) pm.emplace_back(c.position, c.midpoint);
    else
      for (const auto& a : g.alphas) pm.emplace_back(a.position, a.midpoint);
    return pm;
  }();
  for (std::size_t k = 0; k < 2; ++k) {
    // The segment that ends at the selected stop, then the one that starts there.
    if (k == 0 && sel.index == 0) continue;
    const std::size_t j = sel.index - 1 + k;
    if (j + 1 >= positions.size()) continue;
    const float a = positions[j].first, b = positions[j + 1].first;
    // Where the paint has it: a stored value out of range, or NaN, stands where it acts.
    const float t = a + (b - a) * sg::painted_midpoint(positions[j].second);
    out.push_back({j, bar.left + t * (bar.right - bar.left)});
  }
  return out;
}

namespace {

float line_of(const StopRef::Kind k, const BarGeometry& bar) {
  return k == StopRef::Kind::Color ? bar.color_line : bar.opacity_line;
}

// Puts a list in position order again after stop `index` was given a typed place, and gives
// where that stop went (a stop equal in every field to another may be found as the other: they
// are the same stop).
template <class Stop>
std::size_t reorder(std::vector<Stop>& stops, std::size_t index) {
  static_assert(sizeof(Stop) % sizeof(float) == 0, "a stop is floats only, without padding");
  const Stop moved = stops[index];
  sg::sort_stops(stops);
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (std::memcmp(&stops[i], &moved, sizeof moved) == 0) return i;
  return index;
}

// Puts a list in position order after stop `index` was dragged, and gives the first stop at the
// place it was dropped: dropped onto another stop, the selection is the one that comes first
// there, as on the canvas's line.
template <class Stop>
std::size_t sort_after_drag(std::vector<Stop>& stops, std::size_t index) {
  const float at = stops[index].position;
  sg::sort_stops(stops);
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (stops[i].position == at) return i;
  return index;
}

void finish_stop_drag(App& app) {
  auto& st = gradtool::edit_state(app);
  auto& prefs = app.settings.gradient;
  if (const auto d = st.dragging) {
    st.selected.reset();
    if (d->kind == StopRef::Kind::Color && d->index < prefs.colors.size())
      st.selected = StopRef{d->kind, sort_after_drag(prefs.colors, d->index)};
    if (d->kind == StopRef::Kind::Opacity && d->index < prefs.alphas.size())
      st.selected = StopRef{d->kind, sort_after_drag(prefs.alphas, d->index)};
  }
  st.dragging.reset();
  st.dragging_mid.reset();
}

void stop_bar(App& app) {
  auto& st = gradtool::edit_state(app);
  auto& prefs = app.settings.gradient;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 360.0f);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##gradient-bar", {width, 64.0f});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float sx0 = top_left.x + 8, sx1 = top_left.x + width - 8;
  const float sy0 = top_left.y + 18, sy1 = top_left.y + 64 - 18;
  const BarGeometry bar{sx0, sx1, sy1 + 8, sy0 - 8};
  paint_swatch(dl, {sx0, sy0}, {sx1, sy1}, tool_gradient(app));
  const gradient::Gradient g = shown(app);
  const auto x_of = [&](float t) { return sx0 + std::clamp(t, 0.0f, 1.0f) * (sx1 - sx0); };
  const auto is_sel = [&](StopRef r) { return st.selected && *st.selected == r; };
  for (std::size_t i = 0; i < g.colors.size(); ++i) {
    const auto& c = g.colors[i];
    marker(dl, x_of(c.position), bar.color_line, true, byte_rgb(c.r, c.g, c.b),
           is_sel({StopRef::Kind::Color, i}));
  }
  for (std::size_t i = 0; i < g.alphas.size(); ++i) {
    const float o = g.alphas[i].opacity;
    marker(dl, x_of(g.alphas[i].position), bar.opacity_line, false, byte_rgb(o, o, o),
           is_sel({StopRef::Kind::Opacity, i}));
  }
  if (st.selected) {
    const float y = st.selected->kind == StopRef::Kind::Color ? sy1 + 10 : sy0 - 10;
    for (const MidHandle& h : mid_handles(g, *st.selected, bar)) {
      const ImVec2 d[4] = {{h.x, y - 4}, {h.x + 4, y}, {h.x, y + 4}, {h.x - 4, y}};
      dl->AddConvexPolyFilled(d, 4, theme::TEXT_PRIMARY_COL);
      dl->AddPolyline(d, 4, OUTLINE, ImDrawFlags_Closed, 1.0f);
    }
  }

  const ImGuiIO& io = ImGui::GetIO();
  const float t_at = std::clamp((io.MousePos.x - sx0) / (sx1 - sx0), 0.0f, 1.0f);
  // A press that turns into a drag: what lies under the press.
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !st.bar_drag) {
    st.bar_drag = true;
    const ImVec2 p = io.MouseClickedPos[0];
    bool hit = false;
    if (st.selected)
      for (const MidHandle& h : mid_handles(g, *st.selected, bar))
        if (std::fabs(p.y - line_of(st.selected->kind, bar)) < 9.0f &&
            std::fabs(p.x - h.x) < 5.0f) {
          st.dragging_mid = StopRef{st.selected->kind, h.segment};
          hit = true;
          break;
        }
    if (!hit)
      if (const auto s = pick_stop(p.x, p.y, g, bar)) {
        st.selected = *s;
        st.dragging = *s;
        hit = true;
      }
    if (hit) make_custom(app);
  }
  if (st.dragging_mid && ImGui::IsMousePosValid()) {
    const StopRef m = *st.dragging_mid;
    const auto drag = [&](auto& list) {
      if (m.index >= list.size()) return;
      const float next = m.index + 1 < list.size() ? list[m.index + 1].position : 1.0f;
      if (const auto v = sg::drag_midpoint(list[m.index].position, next, t_at))
        list[m.index].midpoint = *v;
    };
    if (m.kind == StopRef::Kind::Color)
      drag(prefs.colors);
    else
      drag(prefs.alphas);
  }
  if (st.dragging && ImGui::IsMousePosValid()) {
    const StopRef d = *st.dragging;
    if (d.kind == StopRef::Kind::Color) {
      if (sg::drag_removes_stop(io.MousePos.y - bar.color_line, prefs.colors.size())) {
        prefs.colors.erase(prefs.colors.begin() +
                           static_cast<std::ptrdiff_t>(std::min(d.index, prefs.colors.size() - 1)));
        st.dragging.reset();
        st.selected.reset();
      } else if (d.index < prefs.colors.size()) {
        prefs.colors[d.index].position = t_at;
      }
    } else {
      if (sg::drag_removes_stop(bar.opacity_line - io.MousePos.y, prefs.alphas.size())) {
        prefs.alphas.erase(prefs.alphas.begin() +
                           static_cast<std::ptrdiff_t>(std::min(d.index, prefs.alphas.size() - 1)));
        st.dragging.reset();
        st.selected.reset();
      } else if (d.index < prefs.alphas.size()) {
        prefs.alphas[d.index].position = t_at;
      }
    }
  }
  const bool any_down = ImGui::IsAnyMouseDown();
  if (ImGui::IsItemDeactivated() || ((st.dragging || st.dragging_mid) && !any_down)) {
    const bool was_drag = st.bar_drag;
    finish_stop_drag(app);
    st.bar_drag = false;
    // A click (no drag) away from every stop adds one there, of the kind its side of the strip
    // tells, with the gradient's own value at that place.
    if (!was_drag && ImGui::IsItemDeactivated() &&
        !pick_stop(io.MousePos.x, io.MousePos.y, g, bar)) {
      const auto v = tool_gradient(app).sample(t_at);
      make_custom(app);
      if (io.MousePos.y <= (sy0 + sy1) * 0.5f) {
        prefs.alphas.push_back({t_at, v[3], 0.5f});
        st.dragging = StopRef{StopRef::Kind::Opacity, prefs.alphas.size() - 1};
      } else {
        prefs.colors.push_back({t_at, v[0], v[1], v[2], 0.5f});
        st.dragging = StopRef{StopRef::Kind::Color, prefs.colors.size() - 1};
      }
      // The same ordering and selection as after a drag.
      finish_stop_drag(app);
    }
  }
}

// ---- the rows ----

bool percent_field(const char* id, float& fraction) {
  float pct = fraction * 100.0f;
  ImGui::SetNextItemWidth(90.0f);
  if (!ImGui::DragFloat(id, &pct, 0.5f, 0.0f, 100.0f, "%.1f %%", ImGuiSliderFlags_AlwaysClamp))
    return false;
  fraction = pct / 100.0f;
  return true;
}

void stop_details(App& app) {
  auto& st = gradtool::edit_state(app);
  auto& prefs = app.settings.gradient;
  const bool custom = prefs.source == sg::Source::Custom;
  const auto delete_button = [&](bool enabled) {
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    const bool hit = ImGui::Button(glyph(U'\uE4A6').c_str());
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", app.tr("gradient.stop.delete").c_str());
    return hit && enabled;
  };
  if (custom && st.selected && st.selected->kind == StopRef::Kind::Color &&
      st.selected->index < prefs.colors.size()) {
    auto& c = prefs.colors[st.selected->index];
    ImGui::TextUnformatted(app.tr("gradient.stop.color").c_str());
    ImGui::SameLine();
    float rgb[3] = {c.r, c.g, c.b};
    if (ImGui::ColorEdit3("##stop-colour", rgb, ImGuiColorEditFlags_NoInputs)) {
      c.r = rgb[0];
      c.g = rgb[1];
      c.b = rgb[2];
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(app.tr("gradient.stop.at").c_str());
    ImGui::SameLine();
    // A stop typed or dragged past its neighbour takes its place in the list at once, as one
    // dragged on the strip does: the midpoints are the segments' between neighbours.
    const bool moved = percent_field("##stop-at", c.position);
    ImGui::SameLine();
    if (ImGui::Button(app.tr("gradient.stop.main").c_str()))
      std::tie(c.r, c.g, c.b) = std::tuple(app.foreground[0], app.foreground[1], app.foreground[2]);
    ImGui::SameLine();
    if (ImGui::Button(app.tr("gradient.stop.second").c_str()))
      std::tie(c.r, c.g, c.b) = std::tuple(app.background[0], app.background[1], app.background[2]);
    if (delete_button(sg::can_remove_stop(prefs.colors.size()))) {
      prefs.colors.erase(prefs.colors.begin() + static_cast<std::ptrdiff_t>(st.selected->index));
      st.selected.reset();
    } else if (moved) {
      st.selected->index = reorder(prefs.colors, st.selected->index);
    }
  } else if (custom && st.selected && st.selected->kind == StopRef::Kind::Opacity &&
             st.selected->index < prefs.alphas.size()) {
    auto& a = prefs.alphas[st.selected->index];
    ImGui::TextUnformatted(app.tr("gradient.stop.opacity").c_str());
    ImGui::SameLine();
    percent_field("##stop-opacity", a.opacity);
    ImGui::SameLine();
    ImGui::TextUnformatted(app.tr("gradient.stop.at").c_str());
    ImGui::SameLine();
    const bool moved = percent_field("##stop-at", a.position);
    if (delete_button(sg::can_remove_stop(prefs.alphas.size()))) {
      prefs.alphas.erase(prefs.alphas.begin() + static_cast<std::ptrdiff_t>(st.selected->index));
      st.selected.reset();
    } else if (moved) {
      st.selected->index = reorder(prefs.alphas, st.selected->index);
    }
  } else {
    ui::hint_label(app.tr("gradient.stops.hint"));
  }
}

void dither_options(App& app) {
  auto& prefs = app.settings.gradient;
  ImGui::Checkbox(app.tr("gradient.dither").c_str(), &prefs.dither);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("gradient.dither.tip").c_str());
  ImGui::SameLine();
  ImGui::Checkbox(app.tr("gradient.transparency").c_str(), &prefs.transparency);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("gradient.transparency.tip").c_str());
}

constexpr const char* INTERP_KEYS[3] = {"gradient.interp.perceptual", "gradient.interp.linear",
                                        "gradient.interp.classic"};

void mixing_combo(App& app) {
  auto& prefs = app.settings.gradient;
  const auto now = sg::effective_interp(prefs);
  ImGui::TextUnformatted(app.tr("gradient.interp").c_str());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(180.0f);
  if (ImGui::BeginCombo("##mixing", app.tr(INTERP_KEYS[now]).c_str())) {
    for (std::uint64_t i = 0; i < 3; ++i) {
      if (ImGui::Selectable(app.tr(INTERP_KEYS[i]).c_str(), i == now)) prefs.interp = i;
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", app.tr(std::string(INTERP_KEYS[i]) + ".tip").c_str());
    }
    ImGui::EndCombo();
  }
}

bool swatch(const char* id, const gradient::Gradient& g, float w, float h) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, {w, h});
  paint_swatch(ImGui::GetWindowDrawList(), {p.x, p.y}, {p.x + w, p.y + h}, g);
  return clicked;
}

void preset_list(App& app) {
  auto& prefs = app.settings.gradient;
  auto& st = gradtool::edit_state(app);
  const gradtool::Rgb m = main_colour(app), s = second_colour(app);
  struct BuiltIn {
    sg::BuiltIn which;
    const char* key;
  };
  constexpr BuiltIn BUILT_INS[] = {{sg::BuiltIn::Swatches, "gradient.preset.swatches"},
                                   {sg::BuiltIn::SwatchToClear, "gradient.preset.clear"},
                                   {sg::BuiltIn::BlackToWhite, "gradient.preset.bw"},
                                   {sg::BuiltIn::WhiteToBlack, "gradient.preset.wb"}};
  const float row_right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const auto next_in_row = [&](bool first) {
    if (first) return;
    ImGui::SameLine();
    if (ImGui::GetCursorScreenPos().x + 52.0f > row_right) ImGui::NewLine();
  };
  for (std::size_t i = 0; i < std::size(BUILT_INS); ++i) {
    sg::Prefs shown_prefs;  // the built-in's stops with the default mixing rule
    sg::choose(shown_prefs, BUILT_INS[i].which);
    next_in_row(i == 0);
    ImGui::PushID(static_cast<int>(i));
    if (swatch("##built-in", gradtool::gradient_for(shown_prefs, m, s), 52, 22)) {
      sg::choose(prefs, BUILT_INS[i].which);
      st.selected.reset();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr(BUILT_INS[i].key).c_str());
    ImGui::PopID();
  }
  std::optional<std::size_t> doomed;
  for (std::size_t i = 0; i < prefs.presets.size(); ++i) {
    sg::Prefs shown_prefs;
    sg::choose(shown_prefs, prefs.presets[i]);
    next_in_row(false);
    ImGui::PushID(static_cast<int>(100 + i));
    const bool clicked = swatch("##saved", gradtool::gradient_for(shown_prefs, m, s), 52, 22);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", prefs.presets[i].name.c_str());
    if (ui::begin_popup_context_item("##preset-menu")) {
      if (ImGui::Button(app.tr("gradient.preset.delete").c_str())) {
        doomed = i;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    ImGui::PopID();
    if (clicked) {
      sg::choose(prefs, prefs.presets[i]);
      st.selected.reset();
      break;
    }
  }
  if (doomed && *doomed < prefs.presets.size())
    prefs.presets.erase(prefs.presets.begin() + static_cast<std::ptrdiff_t>(*doomed));
}

void save_preset_row(App& app) {
  auto& st = gradtool::edit_state(app);
  char buf[256] = {};
  st.new_preset_name.copy(buf, sizeof buf - 1);
  ImGui::SetNextItemWidth(180.0f);
  theme::want_text(buf);
  if (ImGui::InputTextWithHint("##preset-name", app.tr("gradient.preset.name").c_str(), buf,
                               sizeof buf))
    st.new_preset_name = buf;
  ImGui::SameLine();
  const bool blank = notation::trim_space(st.new_preset_name).empty();
  ImGui::BeginDisabled(blank);
  const std::string label = glyph(U'\uE248') + "  " + app.tr("gradient.preset.save");
  if (ImGui::Button(label.c_str()) && !blank &&
      sg::save_preset(app.settings.gradient, st.new_preset_name, main_colour(app),
                      second_colour(app)))
    st.new_preset_name.clear();
  ImGui::EndDisabled();
}

}  // namespace

gradient::RenderParams render_params(const App& app, const app::GradientPreview& live,
                                     const app::OpenDocument& od) {
  const auto& p = app.settings.gradient;
  gradient::RenderParams r;
  r.gradient = tool_gradient(app);
  r.params.opacity = std::clamp(p.opacity, 0.0f, 1.0f);
  r.params.blend = static_cast<std::uint8_t>(sg::effective_mode(p));
  r.params.transparency = p.transparency;
  r.params.dither = p.dither;
  r.line = live.line;
  if (od.viewed_channel && *od.viewed_channel <= 3) {
    r.channels = {false, false, false, false};
    r.channels[*od.viewed_channel] = true;
  }
  return r;
}

void apply(App& app, std::string label) {
  if (!app.active || !app.active->gradient) return;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  const gradient::RenderParams r = render_params(app, *od.gradient, od);
  app::GradientPreview g = std::move(*od.gradient);
  od.gradient.reset();
  gradtool::state(app).drag.reset();
  if (!g.snapshot || !g.reduced_at_start) return;
  const auto put_back = [&] {
    document::restore(d, std::move(*g.snapshot));
    d.reduced = std::move(*g.reduced_at_start);
    d.view_dirty = true;
  };
  const float dx = r.line.end[0] - r.line.start[0], dy = r.line.end[1] - r.line.start[1];
  if (dx * dx + dy * dy < 1.0f) return put_back();
  // A full-size render of exactly these parameters already running is waited for, not repeated.
  std::optional<Rendered> result;
  if (auto taken = fullprev::take_over(g.full, r)) result = fullprev::wait(*taken);
  g.full.cancel->request_cancel();
  document::Layer* layer = find_layer(d.content.layers, g.layer_id);
  if (!layer) return put_back();
  if (!result && !g.full.holds(g.full.installed, r)) {
    const raster::MaskRaster* sel = d.selection_mask ? &*d.selection_mask : nullptr;
    result = prof::step("gradient at full size", [&] {
      return render_layer(find_layer(g.snapshot->image.layers, g.layer_id), g.target_is_mask, r,
                          g.snapshot->image, sel, 1.0f);
    });
    if (!result) return put_back();
  }
  // The reduced copy goes back to its state when laid; the installed result refreshes it.
  d.reduced = std::move(*g.reduced_at_start);
  d.tile_baseline.erase(g.layer_id);
  d.history.push(std::move(label), std::move(*g.snapshot));
  if (result) install(*layer, std::move(*result));
  document::refresh_reduced(d);
  d.view_dirty = true;
  d.thumbnails_dirty = true;
  d.changed = true;
}

void cancel(App& app) {
  gradtool::state(app).drag.reset();
  app.cancel_gradient();
}

void frame_step(App& app, app::Ui& ui) {
  if (!app.active || !app.active->gradient) return;
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  app::GradientPreview& g = *od.gradient;
  const document::Layer* active = d.content.active_layer();
  // Another tool, another active layer or the other of pixels and mask: the gradient is done.
  if (!active || active->id != g.layer_id || d.editing_mask != g.target_is_mask ||
      app.tool != app::Tool::Gradient) {
    app.commit_gradient();
    return;
  }
  const auto& prefs = app.settings.gradient;
  g.line.shape = static_cast<std::uint8_t>(sg::effective_shape(prefs));
  g.line.reverse = prefs.reverse;
  const gradient::RenderParams r = render_params(app, g, od);
  g.current = r;
  if (!g.reduced_at_start || !g.snapshot) return;
  document::Layer* shown_layer = find_layer(d.reduced.layers, g.layer_id);
  // The render's answer, whenever it came: an older key's picture still goes up, and the newest
  // key follows from it at once.
  const auto collect = [&] {
    if (!g.rx) return;
    auto got = g.rx->try_recv();
    if (got.status == chan::Status::Empty) {
      ui.repaint_after(30.0);
      return;
    }
    g.rx.reset();
    const std::optional<gradient::RenderParams> ran = std::exchange(g.running, std::nullopt);
    if (got.status == chan::Status::Message && *got.value && shown_layer) {
      auto sample = std::move((*got.value)->sample);
      install(*shown_layer, std::move(**got.value));
      // The view composites a view's part at about a sample a screen pixel, as it was drawn;
      // the whole copy's render has no sample and ends the mark.
      document::mark_view_part(d, g.layer_id, std::move(sample));
    }
    g.preview = ran;
    g.preview_whole = g.running_whole;
    d.view_dirty = true;
  };
  collect();
  // While a handle is dragged a new key draws the view's part; the whole copy follows once the
  // drag ends, or once it pauses and the canvas has put the view's part on screen.
  const bool dragging = ui.pointer_held && gradtool::state(app).drag.has_value();
  if (shown_layer && !g.rx && !(g.preview && *g.preview == r)) {
    const auto window = dragging ? document::reduced_view_window(d) : std::nullopt;
    if (window) g.changed = std::chrono::steady_clock::now();
    start_reduced(app, ui, g, d, r, *shown_layer, window);
    collect();
  } else if (shown_layer && !g.rx && !g.preview_whole &&
             app::whole_copy_due(od, dragging, g.changed, ui)) {
    start_reduced(app, ui, g, d, r, *shown_layer, std::nullopt);
    collect();
  }
  // The full size in the background once the pointer rests, so that Apply finds it done.
  auto got = fullprev::poll(g.full, r, ui);
  if (got.kind == fullprev::Polled::Result) {
    if (document::Layer* l = find_layer(d.content.layers, g.layer_id)) {
      install(*l, std::move(*got.result));
      // Only the view: until it is applied, the document is not edited.
      d.view_dirty = true;
    }
  }
  if (got.kind == fullprev::Polled::Pending) return;
  if (!g.full.holds(g.full.installed, r) && !g.full.holds(g.full.failed, r) && !ui.pointer_held &&
      !gradtool::state(app).drag)
    start_full(app, ui, g, d, r);
}

std::optional<StopRef> pick_stop(float x, float y, const gradient::Gradient& g,
                                 const BarGeometry& bar) {
  const auto x_of = [&](float t) {
    return bar.left + std::clamp(t, 0.0f, 1.0f) * (bar.right - bar.left);
  };
  const auto nearest = [&](auto const& list, StopRef::Kind kind) -> std::optional<StopRef> {
    std::optional<std::pair<std::size_t, float>> best;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const float d = std::fabs(x - x_of(list[i].position));
      if (d < 7.0f && (!best || d < best->second)) best = {i, d};
    }
    if (!best) return std::nullopt;
    return StopRef{kind, best->first};
  };
  if (std::fabs(y - bar.color_line) < 9.0f)
    if (auto s = nearest(g.colors, StopRef::Kind::Color)) return s;
  if (std::fabs(y - bar.opacity_line) < 9.0f)
    if (auto s = nearest(g.alphas, StopRef::Kind::Opacity)) return s;
  return std::nullopt;
}

void paint_swatch(ImDrawList* dl, std::array<float, 2> min, std::array<float, 2> max,
                  const gradient::Gradient& g) {
  const ImVec2 a{min[0], min[1]}, b{max[0], max[1]};
  const float w = b.x - a.x, h = b.y - a.y;
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  dl->AddRectFilled(a, b, IM_COL32(200, 200, 200, 255), 2.0f);
  const int cols = static_cast<int>(std::ceil(w / 6.0f)),
            rows = static_cast<int>(std::ceil(h / 6.0f));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if ((r + c) % 2 == 0)
        dl->AddRectFilled(
            {a.x + c * 6.0f, a.y + r * 6.0f},
            {std::min(a.x + (c + 1) * 6.0f, b.x), std::min(a.y + (r + 1) * 6.0f, b.y)},
            IM_COL32(150, 150, 150, 255));
  // The toolkit blends with straight alpha: each vertex carries its opacity as alpha.
  const int n = std::max(2, static_cast<int>(std::ceil(w * 0.5f)));
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  dl->PrimReserve(n * 6, n * 6);
  ImU32 prev = 0;
  float prev_x = a.x;
  for (int i = 0; i <= n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const float x = a.x + t * w;
    const auto s = g.sample(t);
    const ImU32 col = byte_rgb(s[0], s[1], s[2], s[3]);
    if (i > 0) {
      dl->PrimVtx({prev_x, a.y}, uv, prev);
      dl->PrimVtx({x, a.y}, uv, col);
      dl->PrimVtx({x, b.y}, uv, col);
      dl->PrimVtx({prev_x, a.y}, uv, prev);
      dl->PrimVtx({x, b.y}, uv, col);
      dl->PrimVtx({prev_x, b.y}, uv, prev);
    }
    prev = col;
    prev_x = x;
  }
  dl->AddRect(a, b, IM_COL32(0, 0, 0, 140), 2.0f, 0, 1.0f);
}

void editor(App& app) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
  ImGui::TextUnformatted(app.tr("gradient.presets").c_str());
  ImGui::PopStyleColor();
  preset_list(app);
  save_preset_row(app);
  ImGui::Separator();
  stop_bar(app);
  ImGui::Separator();
  stop_details(app);
  ImGui::Separator();
  dither_options(app);
  mixing_combo(app);
}

void apply_bar(App& app) {
  if (ui::accent_button(glyph(U'\uE182') + "  " + app.tr("gradient.apply")))
    apply(app, app.tr("h.gradient"));
  ImGui::SameLine();
  if (ImGui::Button((glyph(U'\uE4F6') + "  " + app.tr("cancel")).c_str())) cancel(app);
}

void wire(App& app) {
  app.hooks.commit_gradient = [](App& a, std::string label) { apply(a, std::move(label)); };
  app.handlers.sessions.emplace_back(frame_step);
}

}  // namespace gradedit
