#include "panels/sidepanel.hpp"
#include "panels/channels.hpp"
#include "panels/gradeui/windows.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/mod.hpp"
#include "dialogs/presets_ui.hpp"
#include "document/cpu.hpp"
#include "document/key.hpp"
#include "hash.hpp"
#include "panels/adjeditor.hpp"
#include "panels/scanui.hpp"
#include "panels/toolbar/menus.hpp"
#include "panels/toolbar/mod.hpp"
#include "raster/build.hpp"
#include "raster/space.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace panels {

using command::Command;
using document::Layer;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing helpers

ImU32 rgb(int r, int g, int b, int a = 255) {
  return IM_COL32(r, g, b, a);
}
constexpr ImU32 ACCENT_COL = IM_COL32(240, 166, 58, 255);

ImFont* font_of(theme::Family f, float pt) {
  ImFont* font = theme::font(f, pt);
  return font ? font : ImGui::GetFont();
}

ImVec2 text_size(std::string_view s, float pt, theme::Family f = theme::Family::Proportional) {
  return font_of(f, pt)->CalcTextSizeA(pt, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
}

// Text drawn with its left edge at x and its vertical centre at cy (or top-left when top).
void text_at(ImDrawList* dl, std::string_view s, float pt, ImVec2 at, ImU32 col,
             bool centre_y = true, theme::Family f = theme::Family::Proportional) {
  ImFont* font = font_of(f, pt);
  const ImVec2 sz = font->CalcTextSizeA(pt, FLT_MAX, 0.0f, s.data(), s.data() + s.size());
  if (centre_y) at.y -= sz.y / 2.0f;
  dl->AddText(font, pt, at, col, s.data(), s.data() + s.size());
}

void glyph_centred(ImDrawList* dl, char32_t c, float pt, ImVec2 a, ImVec2 b, ImU32 col) {
  const std::string g = ui::utf8(c);
  const ImVec2 sz = text_size(g, pt);
  text_at(dl, g, pt, ImVec2((a.x + b.x - sz.x) / 2.0f, (a.y + b.y) / 2.0f), col);
}

using ui::tip;

bool any_pointer_down() {
  const ImGuiIO& io = ImGui::GetIO();
  for (bool d : io.MouseDown)
    if (d) return true;
  return false;
}

std::string tr(const app::App& app, std::string_view key) {
  return app.tr(key);
}

// A child area with inner margins (left, right, top, bottom) of the given outer size.
template <class F>
void margined(const char* id, ImVec2 size, float l, float r, float t, float b, F&& body) {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild(id, size, false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  const ImVec2 o = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(o.x + l, o.y + t));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##in", ImVec2(std::max(size.x - l - r, 1.0f), std::max(size.y - t - b, 1.0f)),
                    false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  body();
  ImGui::EndChild();
  ImGui::EndChild();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Frame and histogram

std::uint64_t composite_key(const document::DocumentContent& reduced, std::uint64_t doc_id) {
  // The shared layer key covers everything of a layer that changes the composite (settings,
  // windows, film conversion and its eye), so the count follows any edit that shows.
  hash::SipHasher13 h;
  h.write_u64(doc_id);
  h.write_u64(reduced.width);
  h.write_u64(reduced.height);
  h.write_u8(reduced.mode);
  h.write_u8(reduced.space);
  for (const Layer& l : reduced.layers) document::write_layer_key(h, l);
  return h.finish();
}

Histogram histogram_from_bins(const gpu::histogram::Bins& bins) {
  Histogram h{};
  for (std::size_t c = 0; c < h.size(); ++c)
    std::copy_n(bins.begin() + static_cast<std::ptrdiff_t>(c * 256), 256, h[c].begin());
  return h;
}

Histogram count_composite(const document::DocumentContent& content, bool pressed) {
  const std::uint64_t w = content.width, h = content.height;
  if (w == 0 || h == 0) return {};
  // Only the sampled pixels are composited: the grid of samples counted at step 1 is the image
  // counted at the step.
  const std::uint32_t step = gpu::histogram::sampling_step(w, h, pressed);
  const std::uint64_t gw = (w + step - 1) / step, gh = (h + step - 1) / step;
  std::vector<std::array<float, 4>> grid = document::composite_cpu_grid(content, step);
  // Gray and Lab are counted as the view shows them, as RGB of the working space.
  if (content.mode == document::MODE_GRAY || content.mode == document::MODE_LAB) {
    const auto mode = color::mode_or_rgb(content.mode);
    const auto space = color::space_or_srgb(content.space);
    for (auto& v : grid) {
      const color::Rgb rgb = color::mode_pixel_to_rgb({v[0], v[1], v[2]}, mode, space);
      v = {rgb[0], rgb[1], rgb[2], v[3]};
    }
  }
  return histogram_from_bins(gpu::histogram::count(grid, gw, gh, 1));
}

bool counts_full_size(const document::Document& doc) {
  const document::DocumentContent &c = doc.content, &r = doc.reduced;
  if (r.width >= c.width && r.height >= c.height) return false;
  // The worker's composite has no K lane and no film, where the view's image shows a CMYK
  // document's black ink, film conversions and the grade's matte.
  if (c.mode == document::MODE_CMYK || c.grade_selection_layer || document::has_scan(c))
    return false;
  // A raw layer whose full-size development is still to come holds older pixels than its copy.
  return std::ranges::none_of(c.layers, [&](const Layer& l) {
    if (!l.raw) return false;
    const auto want = document::develop_key(*l.raw, c.mode, c.space, c.width, c.height);
    return l.raw->key == document::PLACEHOLDER_KEY || !want || *want != l.raw->key;
  });
}

std::optional<int> HistogramProducer::frame(const document::Document* doc,
                                            const std::optional<HistogramSource>& gpu,
                                            const std::optional<LiveHistogramSource>& live,
                                            bool pressed, std::optional<Histogram>& out) {
  {
    std::lock_guard lock(shared_->m);
    if (shared_->result && !std::exchange(drop_cpu_result_, false)) out = shared_->result;
    shared_->result.reset();
  }
  if (readback_) {
    gpu::histogram::Bins bins{};
    switch (gpu::histogram::collect(*readback_, bins)) {
      case gpu::histogram::Collected::Pending:
        // The device is polled from the frames: come back soon.
        return 4;
      case gpu::histogram::Collected::Done: {
        out = histogram_from_bins(bins);
        tally_ = std::move(readback_->tally);
        tally_key_ = counting_key_;
        // A CPU count still on its way is of an older image.
        std::lock_guard lock(shared_->m);
        drop_cpu_result_ = shared_->running.load() || shared_->result.has_value();
        break;
      }
      case gpu::histogram::Collected::Failed:
        // The old histogram stays; the CPU counts this image instead.
        cpu_due_ = true;
        break;
    }
    readback_.reset();
    counted_.reset();
  }
  if (!doc) return std::nullopt;
  if (live && live->pixels.width() > 0 && live->pixels.height() > 0) {
    const std::pair key{doc->id, live->key};
    if (live_key_ == key && !(deferred_ && !pressed))
      return shared_->running.load() ? std::optional<int>(100) : std::nullopt;
    // One count at a time; the picture of the next frame is the one wanted.
    if (shared_->running.load() || readback_) return 100;
    live_key_ = key;
    deferred_ = pressed;
    // The view's image is counted again once the live picture is gone, even when unchanged.
    gpu_key_.reset();
    requested_.reset();
    tally_.reset();
    return start_worker(
        [source = live->pixels, from = live->space, to = live->document_space, pressed] {
          const raster::Rgba16Raster pixels =
              from == to ? source : raster::convert_space_rgba16(source, from, to);
          // Only the sampled pixels are read, as for the composite (count_composite).
          const std::uint64_t w = pixels.width(), h = pixels.height();
          const std::uint32_t step = gpu::histogram::sampling_step(w, h, pressed);
          const std::uint64_t gw = (w + step - 1) / step, gh = (h + step - 1) / step;
          std::vector<std::array<float, 4>> grid(gw * gh);
          for (std::uint64_t y = 0; y < gh; ++y)
            for (std::uint64_t x = 0; x < gw; ++x)
              grid[y * gw + x] = raster::widen(pixels.get(x * step, y * step));
          return histogram_from_bins(gpu::histogram::count(grid, gw, gh, 1));
        });
  }
  live_key_.reset();
  // The view's image of a document larger than its reduced copy is that copy, whose resampling
  // blends a lone clipped pixel into its neighbours and makes tones the photo doesn't hold: such
  // a document is counted from its own pixels, on the worker.
  const bool full_size = counts_full_size(*doc);
  if (gpu && gpu->texture && !cpu_due_ && !full_size) {
    const auto key = std::tuple{doc->id, gpu->key, gpu->texture.get()};
    if (gpu_key_ != key || (deferred_ && !pressed)) {
      gpu_key_ = key;
      // The worker's count shown before is replaced: a large photo shown again (after another
      // tab's) is counted again, or it kept the other tab's histogram.
      requested_.reset();
      // From the last count's tally when what changed since its image is known.
      std::optional<gpu::histogram::Since> since;
      if (tally_ && tally_key_.first == doc->id && gpu->changed_since)
        if (auto rects = gpu->changed_since(tally_key_.second))
          since = gpu::histogram::Since{std::move(tally_), std::move(*rects)};
      tally_.reset();
      counting_key_ = {doc->id, gpu->key};
      auto started = gpu::histogram::start(
          gpu->texture,
          gpu::histogram::sampling_step(gpu->texture->width, gpu->texture->height, pressed),
          app::spawn_named, std::move(since));
      deferred_ = started.has_value() && pressed;
      if (started) {
        readback_ = std::move(*started);
        counted_ = gpu->texture;
        return 4;
      }
      cpu_due_ = true;
    }
  }
  if (shared_->running.load()) return 100;
  if (gpu && gpu->texture && !cpu_due_ && !full_size) return std::nullopt;
  const document::DocumentContent& counted = full_size ? doc->content : doc->reduced;
  const std::uint64_t key = composite_key(counted, doc->id);
  if (requested_ == key && !cpu_due_ && !(deferred_ && !pressed)) return std::nullopt;
  requested_ = key;
  cpu_due_ = false;
  deferred_ = pressed;
  // A device count of the reduced copy still on its way is of another image.
  gpu_key_.reset();
  document::DocumentContent content = counted;  // shares every tile
  return start_worker(
      [content = std::move(content), pressed] { return count_composite(content, pressed); });
}

std::optional<int> HistogramProducer::start_worker(std::function<Histogram()> count) {
  shared_->running = true;
  const bool started = app::spawn_named("histogram", [sh = shared_, count = std::move(count)] {
    Histogram h = count();
    std::lock_guard lock(sh->m);
    sh->result = h;
    sh->running = false;
  });
  if (!started) shared_->running = false;
  return started ? std::optional<int>(100) : std::nullopt;
}

void empty_side(SideContext& c) {
  ImGui::Dummy(ImVec2(0, 8));
  ui::section_heading(tr(c.app, "adj.title"));
  ui::hint_label(tr(c.app, "empty.title"));
}

namespace {

void draw_histogram(SideContext& c, ImVec2 a, ImVec2 b) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, rgb(36, 36, 36), 6.0f);
  if (!c.app.active || !c.st.histogram) return;
  const Histogram& h = *c.st.histogram;
  const std::uint32_t peak = histogram_peak(h);
  const float l = a.x + 6, r = b.x - 6, t = a.y + 8, bot = b.y - 8;
  const float W = r - l, H = bot - t;
  const auto x_of = [&](std::size_t i) { return l + static_cast<float>(i) / 255.0f * W; };
  for (std::size_t i = 0; i + 1 < 256; ++i) {
    const float h0 = histogram_bar(h[3][i], peak, H), h1 = histogram_bar(h[3][i + 1], peak, H);
    const ImVec2 p0(x_of(i), bot), p1(x_of(i + 1), bot), q0(x_of(i), bot - h0),
        q1(x_of(i + 1), bot - h1);
    dl->AddTriangleFilled(p0, q0, q1, rgb(255, 255, 255, 38));
    dl->AddTriangleFilled(p0, q1, p1, rgb(255, 255, 255, 38));
  }
  const ImU32 cols[3] = {rgb(232, 96, 92, 217), rgb(110, 200, 120, 217), rgb(96, 150, 240, 217)};
  std::vector<ImVec2> pts(256);
  for (std::size_t ch = 0; ch < 3; ++ch) {
    for (std::size_t i = 0; i < 256; ++i)
      pts[i] = ImVec2(x_of(i), bot - histogram_bar(h[ch][i], peak, H));
    dl->AddPolyline(pts.data(), 256, cols[ch], ImDrawFlags_None, 1.0f);
  }
  const Clipping clip = histogram_clipping(h);
  const auto dark = clip_triangle_color(clip.dark), light = clip_triangle_color(clip.light);
  dl->AddTriangleFilled(ImVec2(a.x + 5, a.y + 5), ImVec2(a.x + 12, a.y + 5),
                        ImVec2(a.x + 5, a.y + 12), rgb(dark[0], dark[1], dark[2]));
  dl->AddTriangleFilled(ImVec2(b.x - 5, a.y + 5), ImVec2(b.x - 5, a.y + 12),
                        ImVec2(b.x - 12, a.y + 5), rgb(light[0], light[1], light[2]));
  if (ImGui::IsItemHovered()) {
    std::string t = tr(c.app, "histogram.tip");
    if (clip.any_dark()) t += "\n" + tr(c.app, "histogram.clip.dark");
    if (clip.any_light()) t += "\n" + tr(c.app, "histogram.clip.light");
    ImGui::SetTooltip("%s", t.c_str());
  }
}

}  // namespace

void histogram_and_scroll(SideContext& c) {
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##histogram", ImVec2(std::max(w, 1.0f), 92.0f), ImGuiButtonFlags_None);
  draw_histogram(c, a, ImVec2(a.x + w, a.y + 92.0f));
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  const float h = std::max(ImGui::GetContentRegionAvail().y - 4.0f, 1.0f);
  // The card going away would pull the rows below it up under the pointer: scroll with it.
  bool shift = false;
  if (c.app.active && c.st.develop_card.shown &&
      c.st.develop_card.document == c.app.active->doc.id) {
    const document::Document& d = c.app.active->doc;
    const Layer* a_l = d.content.active_layer();
    if (d.editing_mask || !a_l || !a_l->raw) shift = true;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  if (shift)
    ImGui::SetNextWindowScroll(
        ImVec2(0, std::max(c.st.side_scroll - c.st.develop_card.height, 0.0f)));
  ImGui::BeginChild("##side-scroll", ImVec2(w, h), false, ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  side_scroll_content(c);
  c.st.side_scroll = ImGui::GetScrollY();
  ImGui::EndChild();
}

namespace {

void side_panel_body(SideContext& c) {
  if (c.st.dragged_layers && (!c.app.active || c.app.active->doc.id != c.st.dragged_from)) {
    c.st.dragged_layers.reset();
    c.st.drag_ended = true;
  }
  if (!ImGui::IsMouseDown(0)) c.st.drag_ended = false;
  // A bake or removal of a film conversion ends that document's film-scan panel.
  if (const auto closed = std::exchange(scanui::state(c.app).panel_close, std::nullopt))
    c.st.scan_panel.erase(*closed);
  // The thumbnails of closed documents go with them.
  for (auto it = c.st.thumbs.begin(); it != c.st.thumbs.end();) {
    const bool open = (c.app.active && c.app.active->doc.id == it->first) ||
                      c.app.find_tab_by_document_id(it->first).first;
    if (open) {
      ++it;
      continue;
    }
    for (const auto& [key, thumb] : it->second.textures)
      c.textures.remove(it->second.prefix + thumb_name(key.first, key.second));
    it = c.st.thumbs.erase(it);
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (!c.app.active) {
    margined("##side-empty", avail, 14, 14, 10, 0, [&] { empty_side(c); });
    return;
  }
  const app::OpenDocument& od = *c.app.active;
  // A filter dialog's Cancel puts the document back as the dialog found it: edits made beside it
  // would be lost, so the panel waits as it does for the tool sessions.
  const bool disabled =
      od.transform || od.liquify || od.refine || od.fill || od.perspective || od.filter;
  if (disabled) ImGui::BeginDisabled();
  const float max_h = layers_max_height(avail.y);
  const float block_h = layers_block_height(c.app.settings.layers_folded, c.app.settings.layers_h,
                                            layers_row_count(c.st.layers_tab, &od.doc), max_h);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  margined("##side-top", ImVec2(avail.x, std::max(avail.y - block_h, 1.0f)), 14, 14, 10, 0,
           [&] { histogram_and_scroll(c); });
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + avail.y - block_h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, rgb(38, 38, 38));
  ImGui::BeginChild("##layers-block", ImVec2(avail.x, block_h), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  layers_block(c, max_h);
  ImGui::EndChild();
  if (disabled) ImGui::EndDisabled();
}

}  // namespace

void side_panel(SideContext& c) {
  side_panel_body(c);
  // Undo and Redo wait for a layer row's drag: undone under it, the drop's step then emptied
  // the redo list, and the undone edit was lost.
  c.app.layer_drag = c.st.dragged_layers.has_value() && ImGui::IsMouseDown(0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layers block

namespace {

void layer_buttons(SideContext& c, std::optional<Command>& drop) {
  const Command cmds[] = {
      Command::NewAdjustmentLayer, Command::NewLayer, Command::GroupLayers, Command::AddMask,
      Command::DuplicateLayer,     Command::LayerUp,  Command::LayerDown};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 0));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  for (std::size_t i = 0; i < std::size(cmds); ++i) {
    const Command cmd = cmds[i];
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    std::string hover = c.app.command_label(cmd);
    if (cmd == Command::NewLayer) hover = text::tr_fmt(c.app.lang(), "layer.new.button.tip", hover);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const bool clicked =
        ui::icon_button(command::icon(cmd), hover, 30.0f, false, c.app.command_enabled(cmd));
    if ((cmd == Command::NewLayer || cmd == Command::DuplicateLayer) && c.st.dragged_layers &&
        mouse.x >= a.x && mouse.x <= a.x + 30 && mouse.y >= a.y && mouse.y <= a.y + 30) {
      dl->AddRect(ImVec2(a.x - 1, a.y - 1), ImVec2(a.x + 31, a.y + 31), ACCENT_COL, 6.0f, 0, 2.0f);
      if (!any_pointer_down()) drop = Command::DuplicateLayer;
    }
    if (clicked) {
      const Command run =
          cmd == Command::NewLayer && ImGui::GetIO().KeyAlt ? Command::NewLayerDialog : cmd;
      c.app.run_command(c.ui, run);
    }
    ImGui::PopID();
  }
  // The delete target, right-aligned.
  ImGui::SameLine();
  const float right = ImGui::GetContentRegionAvail().x;
  if (right > 30) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + right - 30);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const std::string hover =
      c.app.command_label(Command::DeleteLayer) + "\n" + tr(c.app, "layer.delete.drag.tip");
  const bool clicked = ui::icon_button(ui::utf8(icons::named("trash")), hover, 30.0f, false,
                                       c.app.command_enabled(Command::DeleteLayer));
  const std::size_t n = c.app.active ? c.app.active->doc.content.layers.size() : 0;
  if (c.st.dragged_layers && c.st.dragged_layers->size() < n && mouse.x >= a.x &&
      mouse.x <= a.x + 30 && mouse.y >= a.y && mouse.y <= a.y + 30) {
    dl->AddRect(ImVec2(a.x - 1, a.y - 1), ImVec2(a.x + 31, a.y + 31), ACCENT_COL, 6.0f, 0, 2.0f);
    if (!any_pointer_down()) drop = Command::DeleteLayer;
  }
  if (clicked) c.app.run_command(c.ui, Command::DeleteLayer);
  ImGui::PopStyleVar();
  if (drop && c.st.dragged_layers) {
    const std::vector<std::uint64_t> ids = std::move(*c.st.dragged_layers);
    c.st.dragged_layers.reset();
    if (*drop == Command::DeleteLayer)
      c.app.delete_layer(ids);
    else
      c.app.duplicate_layer(ids);
  }
}

}  // namespace

void layers_block(SideContext& c, float max_h) {
  const ImVec2 R0 = ImGui::GetWindowPos(), RS = ImGui::GetWindowSize();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  settings::Settings& s = c.app.settings;
  // Grip.
  ImGui::SetCursorScreenPos(R0);
  ImGui::InvisibleButton("##grip", ImVec2(RS.x, 12));
  dl->AddLine(R0, ImVec2(R0.x + RS.x, R0.y), rgb(74, 74, 74), 1.0f);
  if (!s.layers_folded) {
    const bool live = ImGui::IsItemHovered() || ImGui::IsItemActive();
    const ImVec2 m(R0.x + RS.x / 2, R0.y + 6);
    dl->AddRectFilled(ImVec2(m.x - 18, m.y - 2), ImVec2(m.x + 18, m.y + 2),
                      live ? rgb(128, 128, 128) : rgb(90, 90, 90), 2.0f);
    if (live) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    // Only a drag sizes the block: a click, or the frames of a double click's press, leave the
    // automatic height that the double click asks for.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f) &&
        ImGui::GetIO().MouseDelta.y != 0.0f)
      s.layers_h = grip_height(RS.y, ImGui::GetIO().MouseDelta.y, max_h);
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) s.layers_h = 0.0f;
    tip(tr(c.app, "layers.grip.tip"));
  }
  // Header.
  const ImVec2 h0(R0.x, R0.y + 12), h1(R0.x + RS.x, R0.y + 50);
  dl->AddRectFilled(h0, h1, rgb(43, 43, 43));
  dl->AddLine(ImVec2(h0.x, h1.y - 0.5f), ImVec2(h1.x, h1.y - 0.5f), rgb(56, 56, 56), 1.0f);
  const float tab_h = 38 - 12;
  float tx = h0.x + 12 + 2;
  const float ty = h0.y + 6 + 2;
  const char* tab_keys[2] = {"layers.title", "channels.title"};
  // Saving a selection as a channel shows the channel it made.
  if (std::exchange(channels::state(c.app).show_tab, false)) {
    c.st.layers_tab = 1;
    s.layers_folded = false;
  }
  float tabs_w = 0;
  for (const char* k : tab_keys)
    tabs_w += text_size(tr(c.app, k), 12.5f, theme::Family::Semibold).x + 20;
  dl->AddRectFilled(ImVec2(h0.x + 12, h0.y + 6), ImVec2(h0.x + 12 + tabs_w + 4, h1.y - 6),
                    rgb(32, 32, 32), 7.0f);
  for (std::uint8_t i = 0; i < 2; ++i) {
    const std::string label = tr(c.app, tab_keys[i]);
    const bool sel = c.st.layers_tab == i && !s.layers_folded;
    const float w = text_size(label, 12.5f, theme::Family::Semibold).x + 20;
    ImGui::SetCursorScreenPos(ImVec2(tx, ty));
    ImGui::PushID(i);
    if (ImGui::InvisibleButton("##tab", ImVec2(w, tab_h - 4))) {
      c.st.layers_tab = i;
      s.layers_folded = false;
    }
    ImGui::PopID();
    if (sel)
      dl->AddRectFilled(ImVec2(tx, ty), ImVec2(tx + w, ty + tab_h - 4), rgb(58, 58, 58), 5.0f);
    text_at(dl, label, 12.5f, ImVec2(tx + 10, ty + (tab_h - 4) / 2),
            sel ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL, true,
            sel ? theme::Family::Semibold : theme::Family::Proportional);
    tx += w;
  }
  // Fold button.
  {
    const float side = 26;
    const ImVec2 fa(h1.x - 12 - side, h0.y + 6);
    ImGui::SetCursorScreenPos(fa);
    const bool clicked = ImGui::InvisibleButton("##fold", ImVec2(side, side));
    glyph_centred(dl, s.layers_folded ? icons::named("caret-right") : icons::named("caret-down"),
                  14, fa, ImVec2(fa.x + side, fa.y + side), theme::TEXT_SECONDARY_COL);
    tip(fmt::format("{} ({})", tr(c.app, s.layers_folded ? "layers.unfold" : "layers.fold"), "F7"));
    if (clicked) c.app.run_command(c.ui, Command::LayersPanel);
  }
  if (s.layers_folded) return;
  // Button strip at the bottom: 5 + 30 + 6 points.
  const float strip_h = 41;
  const ImVec2 sa(R0.x, R0.y + RS.y - strip_h);
  dl->AddLine(ImVec2(sa.x + 10 - 10, sa.y), ImVec2(R0.x + RS.x, sa.y), rgb(56, 56, 56), 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(sa.x + 10, sa.y + 5));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##strip", ImVec2(std::max(RS.x - 20, 1.0f), 30), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  std::optional<Command> drop;
  if (c.st.layers_tab == 0)
    layer_buttons(c, drop);
  else
    channels::channel_buttons(c.app, c.ui);
  ImGui::EndChild();
  // List area.
  ImGui::SetCursorScreenPos(ImVec2(R0.x, h1.y));
  margined("##list-area", ImVec2(RS.x, std::max(RS.y - 50 - strip_h, 1.0f)), 12, 12, 8, 2,
           [&] { layers_list(c); });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layers list, blend menu and opacity

namespace {

void blend_list(SideContext& c, std::uint8_t group, std::uint8_t& chosen) {
  if (group != NOT_A_GROUP) {
    if (ImGui::Selectable(tr(c.app, "blend.pass_through").c_str(), chosen == app::PASS_THROUGH))
      chosen = app::PASS_THROUGH;
    tip(tr(c.app, "blend.pass_through.tip"));
  }
  const std::optional<std::uint8_t> mode =
      c.app.active ? std::optional(c.app.active->doc.content.mode) : std::nullopt;
  for (const app::BlendSlot& s : app::blend_slots()) {
    if (s.separator) {
      ImGui::Separator();
      continue;
    }
    ImGui::PushID(s.mode);
    const bool greyed = app::blend_greyed(s.mode, mode);
    if (greyed) ImGui::BeginDisabled();
    if (ImGui::Selectable(tr(c.app, app::blend_value_key(s.mode)).c_str(), chosen == s.mode))
      chosen = s.mode;
    if (greyed) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void blend_menu(SideContext& c, std::uint8_t shown, std::uint8_t group, std::uint8_t& chosen) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
  ImGui::TextUnformatted(tr(c.app, "layer.blend").c_str());
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 440));
  if (ImGui::BeginCombo("##blend", tr(c.app, app::blend_value_key(shown)).c_str(),
                        ImGuiComboFlags_HeightLargest)) {
    blend_list(c, group, chosen);
    ImGui::EndCombo();
  }
}

void layer_rows(SideContext& c, float row_h, std::vector<LayerRowHit>& hits);

}  // namespace

void layers_list(SideContext& c) {
  if (c.st.layers_tab == 1) {
    channels::channels_list(c.app, c.ui, c.textures);
    return;
  }
  ImGui::Dummy(ImVec2(0, 2 - ImGui::GetStyle().ItemSpacing.y));
  const StripValues v = strip_values(c.app);
  std::uint8_t chosen = v.blend;
  blend_menu(c, v.blend, v.group, chosen);
  if (blend_changed(v.blend, chosen)) apply_blend(c.app, chosen);
  float op = v.opacity;
  const ImVec2 orow = ImGui::GetCursorScreenPos();
  c.st.opacity_row = {orow.x, orow.y, orow.x + ImGui::GetContentRegionAvail().x, orow.y + 36.0f};
  ui::typed_slider(
      tr(c.app, "layer.opacity"), op, 0, 0.0f, 100.0f, 100.0f, 0.0f,
      [](float x) { return ui::fmt_percent_plain(x); }, tr(c.app, "layer.opacity.tip"),
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  apply_opacity(c.app, v.opacity, op);
  ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
  if (c.app.active) {
    document::Document& doc = c.app.active->doc;
    // Not while a pointer is down: a drag would ask for a rebuild on every step.
    const bool held = doc.thumbnails_dirty && any_pointer_down();
    c.st.thumb_jobs.frame(doc, c.st.thumbs, c.textures, !held);
    if (held) c.ui.repaint_after(200);
  }
  std::vector<LayerRowHit> hits;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##layer-rows", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 0.0f)),
                    false, ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  // Rows 2 points apart, as the block's automatic height counts them (52 points a row).
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  layer_rows(c, 50.0f, hits);
  ImGui::PopStyleVar();
  ImGui::EndChild();
  c.st.row_hits = std::move(hits);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows and their menus

namespace {

void invert_layer(SideContext& c, std::size_t index, std::uint8_t target) {
  if (!c.app.active) return;
  document::Document& doc = c.app.active->doc;
  if (index >= doc.content.layers.size()) return;
  const std::uint64_t id = doc.content.layers[index].id;
  if (!document::is_layer_selected(doc, id)) doc.selected_ids = {id};
  set_active(doc, index);
  c.st.scan_panel.erase(doc.id);
  doc.editing_mask = target == 1;
  document::force_edit_target(doc);
  if (c.app.active->alpha_channel_viewed) {
    c.app.active->alpha_channel_viewed = false;
    doc.view_dirty = true;
  }
  c.app.run_command(c.ui, Command::Invert);
}

void layer_context_menu(SideContext& c, std::uint64_t id, std::size_t index, bool is_raw,
                        bool clipped_base, std::uint8_t group, bool has_mask, bool other) {
  const auto entry = [&](const char* icon_name, const std::string& text, bool enabled) {
    (void)icon_name;
    return ImGui::MenuItem(text.c_str(), nullptr, false, enabled);
  };
  const auto label = [&](char32_t g, std::string_view key) {
    return fmt::format("{}  {}", ui::utf8(g), tr(c.app, key));
  };
  const auto run = [&](Command cmd) {
    make_row_current(c.app, id, index);
    c.app.run_command(c.ui, cmd);
  };
  if (entry("copy", label(icons::named("copy"), "layer.duplicate"), true))
    run(Command::DuplicateLayer);
  if (toolbar::begin_menu(label(icons::named("copy-simple"), "layer.dup.to").c_str())) {
    bool any = false;
    for (std::size_t i = 0; i < c.app.tabs.size(); ++i) {
      if (i == c.app.active_tab) continue;
      const app::OpenDocument* d = c.app.document_at(i);
      if (!d) continue;
      any = true;
      ImGui::PushID(static_cast<int>(i));
      if (ui::name_row(d->doc.title, false, true)) {
        make_row_current(c.app, id, index);
        if (c.app.command_enabled(Command::DuplicateToNewDocument))
          c.app.duplicate_layer_to(c.ui, true, i);
      }
      ImGui::PopID();
    }
    if (any) ImGui::Separator();
    if (ImGui::MenuItem(tr(c.app, "layer.dup.new.doc").c_str()))
      run(Command::DuplicateToNewDocument);
    ImGui::EndMenu();
  }
  if (is_raw && entry("image", label(icons::named("image"), "raw.image.layer"), true)) {
    make_row_current(c.app, id, index);
    if (c.app.active) c.app.active->doc.editing_mask = false;
    c.app.run_command(c.ui, Command::RawToImage);
  }
  ImGui::Separator();
  const std::string clip_text =
      fmt::format("{}  {}", ui::utf8(icons::named("arrow-elbow-left-down")),
                  c.app.command_label(Command::ClippingMask));
  if (ImGui::MenuItem(clip_text.c_str(), nullptr, false,
                      c.app.command_enabled(Command::ClippingMask) || clipped_base))
    run(Command::ClippingMask);
  if (entry("group", label(icons::named("folder-simple-plus"), "cmd.group"), true))
    run(Command::GroupLayers);
  if (group != NOT_A_GROUP &&
      entry("ungroup", label(icons::named("folder-open"), "cmd.ungroup"), true))
    run(Command::Ungroup);
  if (!has_mask && entry("mask", label(icons::named("circle-half"), "layer.add.mask"), true))
    run(Command::AddMask);
  const bool pixels = group == NOT_A_GROUP && !other;
  if (!is_raw && (pixels || has_mask)) {
    if (entry("invert",
              label(icons::named("circle-half-tilt"), pixels ? "cmd.invert" : "layer.mask.invert"),
              true))
      invert_layer(c, index, 0);
  }
  ImGui::Separator();
  if (ImGui::MenuItem(label(icons::named("trash"), "layer.delete").c_str(), nullptr, false,
                      c.app.command_enabled(Command::DeleteLayer)))
    run(Command::DeleteLayer);
}

void mask_badge_menu(SideContext& c, std::uint64_t id, std::size_t index) {
  if (ImGui::MenuItem(fmt::format("{}  {}", ui::utf8(icons::named("circle-half-tilt")),
                                  tr(c.app, "layer.mask.invert"))
                          .c_str()))
    invert_layer(c, index, 1);
  if (ImGui::MenuItem(fmt::format("{}  {}", ui::utf8(icons::named("circle-half")),
                                  tr(c.app, "layer.toggle.mask"))
                          .c_str())) {
    if (c.app.active) {
      document::Document& doc = c.app.active->doc;
      doc.selected_ids = {id};
      set_active(doc, index);
      doc.editing_mask = true;
    }
    c.app.run_command(c.ui, Command::ToggleMask);
  }
}

void layer_thumb(SideContext& c, ImVec2 a, ImVec2 b, std::uint64_t id, std::uint8_t part,
                 bool placeholder) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (placeholder) {
    dl->AddRectFilled(a, b, rgb(58, 58, 58), 4.0f);
    glyph_centred(dl, icons::named("sliders-horizontal"), 18, a, b, ACCENT_COL);
    return;
  }
  dl->AddRectFilled(a, b, rgb(36, 36, 36), 3.0f);
  if (!c.app.active) return;
  const auto ts = c.st.thumbs.find(c.app.active->doc.id);
  if (ts == c.st.thumbs.end()) return;
  const auto it = ts->second.textures.find({id, part});
  if (it == ts->second.textures.end() || !it->second.texture) return;
  const float w = static_cast<float>(it->second.width), h = static_cast<float>(it->second.height);
  const float rw = b.x - a.x, rh = b.y - a.y;
  float k = std::min(rw / w, rh / h);
  if (std::isnan(k)) k = rw / w;
  const ImVec2 p0(a.x + (rw - w * k) / 2, a.y + (rh - h * k) / 2), p1(p0.x + w * k, p0.y + h * k);
  if (part == 0) {
    const int cols = static_cast<int>(std::ceil((p1.x - p0.x) / 5)),
              rows = static_cast<int>(std::ceil((p1.y - p0.y) / 5));
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < cols; ++i) {
        const ImVec2 q0(p0.x + 5.0f * i, p0.y + 5.0f * j);
        const ImVec2 q1(std::min(q0.x + 5, p1.x), std::min(q0.y + 5, p1.y));
        dl->AddRectFilled(q0, q1, (i + j) % 2 == 0 ? rgb(187, 187, 187) : theme::TEXT_PRIMARY_COL);
      }
  }
  dl->AddImage(it->second.texture, p0, p1);
  dl->AddRect(p0, p1, rgb(0, 0, 0, 120), 0.0f, 0, 1.0f);
}

// One row; the hit when drawn.
std::optional<LayerRowHit> layer_row(SideContext& c, float h, std::size_t index,
                                     const LayerTree& tree) {
  if (!c.app.active) return std::nullopt;
  document::Document& doc = c.app.active->doc;
  auto& layers = doc.content.layers;
  if (index >= layers.size()) return std::nullopt;
  const Layer& l = layers[index];
  const std::uint64_t id = l.id;
  const std::size_t depth = tree.depth[index];
  const float indent = 14.0f * static_cast<float>(depth);
  const bool is_active = index == doc.content.active;
  // While the film-scan panel is open its sub-row, not the layer's row, is the current one.
  const bool scan_current = film_row_current(doc, c.st, index);
  const bool current = document::is_layer_selected(doc, id) && !scan_current;
  const auto* group = std::get_if<document::Group>(&l.content);
  const bool raw_missing =
      l.raw && (l.raw->missing || (l.raw->decode && !l.raw->decode->source_readable));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float W = ImGui::GetContentRegionAvail().x;
  const ImVec2 T0 = ImGui::GetCursorScreenPos();
  const float L = T0.x, T = T0.y, R = L + W, B = T + h, cy = T + h / 2;
  ImGui::PushID(static_cast<int>(id));
  const bool row_hovered =
      ImGui::IsMouseHoveringRect(ImVec2(L, T), ImVec2(R, B)) && ImGui::IsWindowHovered();
  if (current)
    dl->AddRectFilled(ImVec2(L, T), ImVec2(R, B), rgb(60, 60, 60), 6.0f);
  else if (row_hovered)
    dl->AddRectFilled(ImVec2(L, T), ImVec2(R, B), rgb(53, 53, 53), 6.0f);
  if (depth > 0)
    dl->AddLine(ImVec2(L + 24 + indent, T + 2), ImVec2(L + 24 + indent, B - 2), rgb(66, 66, 66),
                1.0f);
  enum class Hit { None, Eye, Caret, Mask, Picture } hit = Hit::None;
  bool shift_click = false;
  // Whether the pointer is on a part with a hover text (and maybe a menu) of its own: the row's
  // button lies over every part, and the row's text and menu would otherwise take its place.
  bool on_part = false;
  // Whether a press on one of the parts is held: the parts take only clicks, so a drag that
  // starts on one (the picture, most of all) is the row's.
  bool part_held = false;
  // Eye.
  ImGui::SetCursorScreenPos(ImVec2(L + 16 - 12, cy - 12));
  if (ImGui::InvisibleButton("eye", ImVec2(24, 24))) hit = Hit::Eye;
  on_part |= ImGui::IsItemHovered();
  part_held |= ImGui::IsItemActive();
  tip(tr(c.app, "layer.visibility"));
  glyph_centred(dl, l.visible ? icons::named("eye") : icons::named("eye-slash"), 15,
                ImVec2(L + 4, cy - 12), ImVec2(L + 28, cy + 12),
                l.visible ? theme::TEXT_PRIMARY_COL : rgb(132, 132, 132));
  float x = L + 32 + indent;
  if (group) {
    ImGui::SetCursorScreenPos(ImVec2(x - 1, T));
    if (ImGui::InvisibleButton("caret", ImVec2(16, h))) hit = Hit::Caret;
    on_part |= ImGui::IsItemHovered();
    part_held |= ImGui::IsItemActive();
    tip(tr(c.app, group->collapsed ? "group.expand" : "group.collapse"));
    glyph_centred(dl, group->collapsed ? icons::named("caret-right") : icons::named("caret-down"),
                  13, ImVec2(x - 1, T), ImVec2(x + 15, B), theme::TEXT_SECONDARY_COL);
    x += 16;
  }
  if (clipped_with_base(layers, index)) {
    ImGui::SetCursorScreenPos(ImVec2(x, T));
    ImGui::InvisibleButton("clip", ImVec2(14, h), ImGuiButtonFlags_None);
    on_part |= ImGui::IsItemHovered();
    tip(tr(c.app, "layer.clipped.tip"));
    glyph_centred(dl, icons::named("arrow-elbow-left-down"), 13, ImVec2(x, T), ImVec2(x + 14, B),
                  theme::TEXT_SECONDARY_COL);
    x += 16;
  }
  const float s = h - 12;
  const ImVec2 pa(x, T + 6), pb(x + s, T + 6 + s);
  ImGui::SetCursorScreenPos(pa);
  if (ImGui::InvisibleButton("thumb", ImVec2(s, s))) hit = Hit::Picture;
  part_held |= ImGui::IsItemActive();
  if (group) {
    dl->AddRectFilled(pa, pb, rgb(58, 58, 58), 4.0f);
    glyph_centred(dl,
                  group->collapsed ? icons::named("folder-simple") : icons::named("folder-open"),
                  20, pa, pb, theme::TEXT_PRIMARY_COL);
  } else {
    layer_thumb(c, pa, pb, id, 0, l.is_adjustment());
  }
  if (is_active && !scan_current && l.is_pixels() && !doc.editing_mask)
    dl->AddRect(ImVec2(pa.x - 2, pa.y - 2), ImVec2(pb.x + 2, pb.y + 2), ACCENT_COL, 4.0f, 0, 1.5f);
  if (l.raw) {
    const float bs = std::clamp(0.42f * s, 12.0f, 17.0f);
    const ImVec2 b1(pb.x + 2, pb.y + 2), b0(b1.x - bs, b1.y - bs);
    dl->AddRectFilled(b0, b1, rgb(0, 0, 0, 200), 4.0f);
    dl->AddRect(b0, b1, rgb(255, 255, 255, 40), 4.0f, 0, 1.0f);
    // A whole point size from the ones baked at start: a size of its own (15.96 - 4 for the
    // usual thumbnail) had the first raw layer bake the whole font atlas again.
    const float glyph = std::max(10.0f, std::round(bs - 4.0f));
    glyph_centred(dl, icons::named("aperture"), glyph, b0, b1,
                  raw_missing ? ACCENT_COL : theme::TEXT_PRIMARY_COL);
    ImGui::SetCursorScreenPos(b0);
    ImGui::InvisibleButton("raw-badge", ImVec2(bs, bs), ImGuiButtonFlags_None);
    on_part |= ImGui::IsItemHovered();
    tip(tr(c.app, raw_missing ? "layer.raw.missing.tip" : "layer.raw.tip"));
  }
  float name_x = pb.x + 10;
  if (l.mask) {
    const ImVec2 ma(pb.x + 6, pa.y), mb(pb.x + 6 + s, pb.y);
    ImGui::SetCursorScreenPos(ma);
    if (ImGui::InvisibleButton("mask", ImVec2(s, s))) {
      hit = Hit::Mask;
      shift_click = ImGui::GetIO().KeyShift;
    }
    on_part |= ImGui::IsItemHovered();
    part_held |= ImGui::IsItemActive();
    tip(tr(c.app, l.mask_enabled ? "layer.target.mask" : "layer.mask.off"));
    if (ui::begin_popup_context_item("mask-menu")) {
      mask_badge_menu(c, id, index);
      ImGui::EndPopup();
    }
    layer_thumb(c, ma, mb, id, 1, false);
    if (!l.mask_enabled) {
      dl->AddLine(ma, mb, rgb(220, 70, 60), 2.0f);
      dl->AddLine(ImVec2(mb.x, ma.y), ImVec2(ma.x, mb.y), rgb(220, 70, 60), 2.0f);
    }
    if (is_active && doc.editing_mask)
      dl->AddRect(ImVec2(ma.x - 2, ma.y - 2), ImVec2(mb.x + 2, mb.y + 2), ACCENT_COL, 4.0f, 0,
                  1.5f);
    name_x = mb.x + 10;
  }
  const ImVec2 na(name_x, T), nb(R - 6, B);
  const bool renaming = c.st.renaming && c.st.renaming->id == id;
  if (renaming) {
    ImGui::SetCursorScreenPos(ImVec2(na.x, T + 12));
    ImGui::SetNextItemWidth(std::max(nb.x - na.x, 10.0f));
    const bool focus_frame = c.st.rename_focus;
    // The name grows with what is typed: a fixed buffer would cut a long one, perhaps inside a
    // character, at the first key.
    std::string& text = c.st.renaming->text;
    theme::want_text(text);
    ui::name_field("##rename", text, focus_frame);
    RenameFrame f;
    f.focus_frame = focus_frame;
    f.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    f.lost_focus = ImGui::IsItemDeactivated();
    rename_step(c.app, c.st, f);
  } else {
    const std::string sub = layer_subtitle(l, c.app.lang());
    dl->PushClipRect(na, nb, true);
    const ImU32 name_col = tree.shown[index] ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL;
    // A name read from a file may need glyphs no face has baked yet.
    theme::want_text(l.name);
    text_at(dl, l.name, 13, ImVec2(na.x, sub.empty() ? cy : cy - 8), name_col, true,
            theme::Family::Semibold);
    if (!sub.empty()) text_at(dl, sub, 11.5f, ImVec2(na.x, cy + 9), theme::TEXT_SECONDARY_COL);
    dl->PopClipRect();
  }
  // The row itself, last, so that the parts above take the pointer first.
  ImGui::SetCursorScreenPos(ImVec2(L, T));
  const bool row_clicked =
      ImGui::InvisibleButton("row", ImVec2(W, h), ImGuiButtonFlags_MouseButtonLeft);
  const bool row_hover_item = ImGui::IsItemHovered();
  const bool row_active = ImGui::IsItemActive();
  if (!on_part) {
    ImGui::OpenPopupOnItemClick("row-menu", ImGuiPopupFlags_MouseButtonRight);
    tip(tr(c.app, "layer.rename"));
  }
  const LayerRowHit result{L, T, R, B, id, group != nullptr, open_group(layers, index)};
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  switch (hit) {
    case Hit::Eye: {
      c.app.push_history("h.visibility");
      if (const auto i = doc.content.index_of(id)) layers[*i].visible = !layers[*i].visible;
      document::refresh_reduced(doc);
      doc.view_dirty = true;
      break;
    }
    case Hit::Caret:
      if (auto* g = std::get_if<document::Group>(&layers[index].content))
        g->collapsed = !g->collapsed;
      break;
    case Hit::Mask:
      if (shift_click) {
        set_active(doc, index);
        doc.selected_ids = {id};
        doc.editing_mask = true;
        c.app.run_command(c.ui, Command::ToggleMask);
      } else {
        click_layer(c.app, c.st, id, index, 1, {ImGui::GetIO().KeyShift, ImGui::GetIO().KeyCtrl});
      }
      break;
    case Hit::Picture:
      click_layer(c.app, c.st, id, index, 0, {ImGui::GetIO().KeyShift, ImGui::GetIO().KeyCtrl});
      break;
    case Hit::None:
      if (row_hover_item && ImGui::IsMouseDoubleClicked(0) && mouse.x >= na.x && mouse.x <= nb.x) {
        c.st.renaming = Rename{id, l.name};
        c.st.rename_focus = true;
        break;
      }
      if (row_clicked)
        click_layer(c.app, c.st, id, index, doc.editing_mask ? 1 : 0,
                    {ImGui::GetIO().KeyShift, ImGui::GetIO().KeyCtrl});
      if ((row_active || part_held) && ImGui::IsMouseDragging(0) && !c.st.dragged_layers &&
          !c.st.drag_ended) {
        c.st.dragged_from = doc.id;
        if (document::is_layer_selected(doc, id))
          c.st.dragged_layers = document::selected_layer_ids(doc);
        else
          c.st.dragged_layers = std::vector<std::uint64_t>{id};
      }
      break;
  }
  if (ui::begin_popup("row-menu")) {
    if (c.app.active && index < c.app.active->doc.content.layers.size()) {
      const Layer& cur = c.app.active->doc.content.layers[index];
      const auto* g = std::get_if<document::Group>(&cur.content);
      layer_context_menu(c, cur.id, index, cur.raw.has_value(),
                         clipped_with_base(c.app.active->doc.content.layers, index),
                         g ? (g->pass_through ? 1 : 0) : NOT_A_GROUP, cur.mask.has_value(),
                         cur.is_adjustment());
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
  ImGui::SetCursorScreenPos(ImVec2(L, B));
  ImGui::Dummy(ImVec2(0, 0));
  return result;
}

void film_row_menu(SideContext& c, std::uint64_t id, std::size_t index) {
  for (const Command cmd : {Command::ScanBake, Command::ScanRemove}) {
    const std::string text = fmt::format("{}  {}", command::icon(cmd), c.app.command_label(cmd));
    if (ImGui::MenuItem(text.c_str())) {
      run_film_row_command(c.app, c.ui, c.st, id, index, cmd);
      ImGui::CloseCurrentPopup();
    }
  }
}

// The film-conversion sub-row below the layer at `index`; it yields no drop target, so a drag
// released over it ends without a move.
void film_row(SideContext& c, std::size_t index, std::size_t depth) {
  document::Document& doc = c.app.active->doc;
  const Layer& l = doc.content.layers[index];
  const std::uint64_t id = l.id;
  const bool shown = l.scan_shown;
  const float indent = 14.0f * static_cast<float>(depth);
  const bool current = film_row_current(doc, c.st, index);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float W = ImGui::GetContentRegionAvail().x, h = FILM_ROW_H;
  const ImVec2 T0 = ImGui::GetCursorScreenPos();
  const float L = T0.x, T = T0.y, R = L + W, B = T + h, cy = T + h / 2;
  ImGui::PushID(static_cast<int>(id));
  const bool hovered =
      ImGui::IsMouseHoveringRect(ImVec2(L, T), ImVec2(R, B)) && ImGui::IsWindowHovered();
  if (current)
    dl->AddRectFilled(ImVec2(L, T), ImVec2(R, B), rgb(60, 60, 60), 6.0f);
  else if (hovered)
    dl->AddRectFilled(ImVec2(L, T), ImVec2(R, B), rgb(53, 53, 53), 6.0f);
  // The eye first, so that it takes the pointer before the row under it.
  ImGui::SetCursorScreenPos(ImVec2(L + 16 - 11, cy - 11));
  const bool eye = ImGui::InvisibleButton("scan-eye", ImVec2(22, 22));
  tip(tr(c.app, "scan.visibility"));
  glyph_centred(dl, shown ? icons::named("eye") : icons::named("eye-slash"), 13,
                ImVec2(L + 5, cy - 11), ImVec2(L + 27, cy + 11),
                shown ? theme::TEXT_PRIMARY_COL : rgb(132, 132, 132));
  text_at(dl, ui::utf8(icons::named("arrow-elbow-down-right")), 12, ImVec2(L + 46 + indent, cy),
          rgb(132, 132, 132));
  text_at(dl,
          fmt::format("{}  {}", ui::utf8(icons::named("film-strip")), tr(c.app, "scan.layer.name")),
          12.5f, ImVec2(L + 64 + indent, cy), current ? ACCENT_COL : theme::TEXT_PRIMARY_COL);
  ImGui::SetCursorScreenPos(ImVec2(L, T));
  const bool clicked =
      ImGui::InvisibleButton("scan-row", ImVec2(W, h), ImGuiButtonFlags_MouseButtonLeft);
  if (eye)
    toggle_film_shown(c.app, id);
  else if (clicked)
    click_film_row(c.app, c.st, id, index);
  if (ui::begin_popup_context_item("film-row-menu")) {
    if (c.app.active && index < c.app.active->doc.content.layers.size() &&
        c.app.active->doc.content.layers[index].id == id)
      film_row_menu(c, id, index);
    ImGui::EndPopup();
  }
  tip(tr(c.app, "scan.row.tip"));
  ImGui::PopID();
  ImGui::SetCursorScreenPos(ImVec2(L, B));
  ImGui::Dummy(ImVec2(0, 0));
}

void layer_rows(SideContext& c, float row_h, std::vector<LayerRowHit>& hits) {
  if (c.app.active) {
    const LayerTree tree(c.app.active->doc.content.layers);
    // Rows far out of sight keep their place and their drop target but are not drawn: a file of
    // thousands of layers drew every row each frame. A row being renamed is drawn wherever it is.
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;
    const float margin = std::max(clip.GetHeight(), row_h);
    for (std::size_t i : tree.rows) {
      if (!c.app.active || i >= c.app.active->doc.content.layers.size()) break;
      const auto& layers = c.app.active->doc.content.layers;
      const Layer& l = layers[i];
      const bool film = has_film_row(layers, i);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // Each row ends with an empty item, which adds the spacing below it.
      const float gap = ImGui::GetStyle().ItemSpacing.y;
      const float tall = row_h + (film ? gap + FILM_ROW_H : 0.0f);
      const bool renaming = c.st.renaming && c.st.renaming->id == l.id;
      if (!renaming && (at.y + tall < clip.Min.y - margin || at.y > clip.Max.y + margin)) {
        // Never under the pointer, so its group's openness (a walk of its contents) is not
        // asked.
        const float w = ImGui::GetContentRegionAvail().x;
        hits.push_back(LayerRowHit{at.x, at.y, at.x + w, at.y + row_h, l.id, l.is_group(), false});
        ImGui::Dummy(ImVec2(w, tall));
        continue;
      }
      if (auto h = layer_row(c, row_h, i, tree)) hits.push_back(*h);
      if (c.app.active && has_film_row(c.app.active->doc.content.layers, i))
        film_row(c, i, tree.depth[i]);
    }
  }
  const float rows_end = ImGui::GetCursorScreenPos().y;
  ImGui::InvisibleButton("##rows-end",
                         ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f),
                                std::max(ImGui::GetContentRegionAvail().y - 2, 4.0f)),
                         ImGuiButtonFlags_None);
  if (!c.st.dragged_layers) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsMousePosValid()) return;
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  const ImVec2 cmin = ImGui::GetWindowPos(), csz = ImGui::GetWindowSize();
  const bool in_list = io.MousePos.x >= cmin.x && io.MousePos.x <= cmin.x + csz.x &&
                       io.MousePos.y >= cmin.y && io.MousePos.y <= cmin.y + csz.y;
  const document::Document* doc = c.app.active ? &c.app.active->doc : nullptr;
  std::optional<DropTarget> t = drop_target(hits, io.MousePos.y, in_list, rows_end, doc);
  if (t && !(doc && document::can_move_layers(doc->content.layers, *c.st.dragged_layers,
                                              t->position, t->target)))
    t.reset();
  if (t) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const LayerRowHit& h = t->hit;
    if (t->position == document::ReorderMode::Above)
      dl->AddLine(ImVec2(h.x0 + 4, h.y0), ImVec2(h.x1 - 4, h.y0), ACCENT_COL, 2.0f);
    else if (t->position == document::ReorderMode::Below)
      dl->AddLine(ImVec2(h.x0 + 4, h.y1), ImVec2(h.x1 - 4, h.y1), ACCENT_COL, 2.0f);
    else
      dl->AddRect(ImVec2(h.x0 + 1, h.y0 + 1), ImVec2(h.x1 - 1, h.y1 - 1), ACCENT_COL, 6.0f, 0,
                  2.0f);
  }
  if (!any_pointer_down()) {
    const std::vector<std::uint64_t> ids = std::move(*c.st.dragged_layers);
    c.st.dragged_layers.reset();
    if (t) drop_layers(c.app, ids, *t);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Scroll content and adjustments panel

namespace {

// Draws body in a card `width` wide with insets l, r, t and b; returns how far the body's items
// reached past the card's inner right edge (0 or less: all inside).
template <class F>
float card(const char* id, ImU32 fill, float width, float l, float r, float t, float b, F&& body) {
  ImGui::PushID(id);
  const float overhang = ui::framed({fill, rgb(66, 66, 66), l, r, t, b, 8.0f, 0}, width, body);
  ImGui::PopID();
  return overhang;
}

// The develop card; `overhang` takes card()'s answer.
std::uint8_t raw_develop_frame(SideContext& c, float& overhang) {
  std::uint8_t request = 2;
  const float w = ImGui::GetContentRegionAvail().x;
  overhang = card("##raw-card", rgb(39, 39, 39), w - 6, 8, 8, 4, 6, [&] {
    rawui::Sources raw = c.raw;
    raw.textures = &c.textures;
    request = rawui::develop_panel(c.app, c.ui, raw);
  });
  return request;
}

void adjustments_title(SideContext& c) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::string title =
      fmt::format("{}  {}", ui::utf8(icons::named("circle-half")), tr(c.app, "adj.title"));
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 sz = text_size(title, 13.5f, theme::Family::Semibold);
  ImGui::Dummy(ImVec2(sz.x, std::max(sz.y, 22.0f)));
  text_at(dl, title, 13.5f, ImVec2(a.x, a.y + 11), theme::TEXT_PRIMARY_COL, true,
          theme::Family::Semibold);
  ImGui::SameLine();
  // The reset row: Reset, then the editing presets menu.
  const std::string reset = tr(c.app, "adj.reset");
  const std::string presets = ui::utf8(icons::named("bookmarks-simple"));
  const float bw = text_size(reset, 12).x + text_size(presets, 14).x +
                   4 * ImGui::GetStyle().FramePadding.x + ImGui::GetStyle().ItemSpacing.x;
  const float room = ImGui::GetContentRegionAvail().x;
  if (room > bw) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - bw);
  const bool enabled = c.app.command_enabled(Command::ResetAdjustments);
  if (!enabled) ImGui::BeginDisabled();
  if (ImGui::SmallButton(reset.c_str())) c.app.run_command(c.ui, Command::ResetAdjustments);
  if (!enabled) ImGui::EndDisabled();
  tip(tr(c.app, "adj.reset.tip"));
  ImGui::SameLine();
  presets::menus(c.app, c.ui, presets::PresetKind::Edit);
}

void add_card(SideContext& c, bool raw) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float w = std::max(ImGui::GetContentRegionAvail().x - 2, 60.0f);
  const std::string title = tr(c.app, "adj.add");
  const std::string desc = tr(c.app, raw ? "adj.add.raw" : "adj.add.pixels");
  ImFont* f = font_of(theme::Family::Proportional, 11.5f);
  const ImVec2 dsz =
      f->CalcTextSizeA(11.5f, FLT_MAX, w - 60, desc.c_str(), desc.c_str() + desc.size());
  const float h = dsz.y + 43;
  const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + h);
  const bool clicked = ImGui::InvisibleButton("##add-card", ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  dl->AddRectFilled(a, b, hovered ? rgb(58, 58, 58) : rgb(53, 53, 53), 8.0f);
  dl->AddRect(a, b, rgb(74, 74, 74), 8.0f, 0, 1.0f);
  dl->AddCircleFilled(ImVec2(a.x + 25, a.y + 31), 13, rgb(70, 70, 70));
  glyph_centred(dl, icons::named("plus"), 14, ImVec2(a.x + 12, a.y + 18),
                ImVec2(a.x + 38, a.y + 44), theme::TEXT_PRIMARY_COL);
  text_at(dl, title, 13, ImVec2(a.x + 48, a.y + 12), theme::TEXT_PRIMARY_COL, false,
          theme::Family::Semibold);
  dl->AddText(f, 11.5f, ImVec2(a.x + 48, a.y + 31), theme::TEXT_SECONDARY_COL, desc.c_str(),
              desc.c_str() + desc.size(), w - 60);
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  tip(c.app.command_label(Command::NewAdjustmentLayer));
  if (clicked && c.app.command_enabled(Command::NewAdjustmentLayer))
    c.app.run_command(c.ui, Command::NewAdjustmentLayer);
}

void set_clip_view(SideContext& c, std::uint8_t request) {
  if (!c.app.active || request == c.st.clip_view) return;
  c.st.clip_view = request;
  c.app.active->doc.view_dirty = true;
}

void adjustments_panel(SideContext& c, bool raw, std::uint8_t request, bool cmyk) {
  if (!c.app.active) return;
  document::Document& doc = c.app.active->doc;
  const Layer* a = doc.content.active_layer();
  if (a && !a->windows.empty()) {
    // The layer's shape-mask windows: the buttons that add one, then the list to edit them.
    ui::section_heading(tr(c.app, "window.title"));
    gradeui::nested_ui(c.app, c.ui, 26.0f);
    gradeui::windows_panel(c.app);
    ImGui::Separator();
    // A window added to a layer that is no adjustment layer comes with a new grade layer, which
    // may have moved the layers: the active one is looked up again.
    a = doc.content.active_layer();
  }
  if (a && a->is_adjustment()) {
    const std::string name = a->name;
    const std::size_t active = doc.content.active;
    card("##edit-card", rgb(42, 42, 42), ImGui::GetContentRegionAvail().x - 6, 8, 8, 4, 8, [&] {
      adjustments_title(c);
      ui::hint_label(text::tr_fmt(c.app.lang(), "adj.editing", name));
      ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
      adjust::Adjustments working = std::get<adjust::Adjustments>(a->content);
      const adjust::Adjustments before = working;
      request = adjustment_editor(c.app, c.ui, working, cmyk);
      commit_adjustments(c.app, before, working);
    });
    // Back to the nearest raw layer below.
    std::optional<std::size_t> target;
    for (std::size_t i = active; i-- > 0;)
      if (doc.content.layers[i].raw) {
        target = i;
        break;
      }
    if (target) {
      ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
      const std::string label =
          text::tr_fmt(c.app.lang(), "adj.back.raw", doc.content.layers[*target].name);
      ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
      // The layer's name is drawn over an unlabelled button: as its label, a "##" in the name
      // would hide the rest.
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size(), false);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const bool clicked =
          ImGui::Button("##back-raw", ImVec2(text.x + 2 * pad.x, text.y + 2 * pad.y));
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y),
                                          ImGui::GetColorU32(ImGuiCol_Text), label.data(),
                                          label.data() + label.size());
      ImGui::PopStyleColor();
      tip(tr(c.app, "adj.back.raw.tip"));
      if (clicked) {
        doc.selected_ids = {doc.content.layers[*target].id};
        set_active(doc, *target);
        if (c.app.active->layer_mask_viewed) doc.view_dirty = true;
        doc.editing_mask = !doc.content.layers[*target].is_pixels();
      }
    }
    set_clip_view(c, request);
    return;
  }
  set_clip_view(c, request);
  add_card(c, raw);
}

}  // namespace

void side_scroll_content(SideContext& c) {
  ImGui::PushItemWidth(std::max(ImGui::GetContentRegionAvail().x - 12, 20.0f));
  bool raw = false, cmyk = false;
  std::uint8_t request = 2;
  if (!c.app.active) {
    c.st.develop_card.shown = false;
  } else {
    document::Document& doc = c.app.active->doc;
    cmyk = doc.content.mode == document::MODE_CMYK;
    const Layer* a = doc.content.active_layer();
    if (std::exchange(scanui::state(c.app).panel_request, false)) c.st.scan_panel.insert(doc.id);
    // The card goes whatever shows instead: left set under the film panel, it pulled the scroll
    // back by its height on every frame, and the panel's lower rows were out of reach.
    c.st.develop_card.shown = false;
    if (c.st.scan_panel.contains(doc.id) && a && a->scan) {
      scanui::scan_panel(c.app, c.ui);
      ImGui::PopItemWidth();
      return;
    }
    if (!doc.editing_mask && a) {
      raw = a->raw.has_value();
      if (raw) {
        const float y0 = ImGui::GetCursorPosY();
        float overhang = 0.0f;
        request = raw_develop_frame(c, overhang);
        ImGui::Dummy(ImVec2(0, 10 - ImGui::GetStyle().ItemSpacing.y));
        c.st.develop_card = DevelopCard{true, doc.id, ImGui::GetCursorPosY() - y0, overhang};
      }
    }
  }
  ImGui::PushID("##adjustments");
  adjustments_panel(c, raw, request, cmyk);
  ImGui::PopID();
  ImGui::PopItemWidth();
}

}  // namespace panels
