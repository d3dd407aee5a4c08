/*
 * Draws the status bar in two passes over one row: the document's facts run from the left edge
 * with a growing x, and the release button and running jobs run from the right edge with a
 * shrinking one. The texts come from small functions that take plain values, so they need no
 * window. Each item is placed by setting the screen cursor to a position worked out from a
 * measured width, so captions must be measured and drawn in the same font and size. Nothing is
 * kept between frames; the one action with a lasting effect on a job is put off until the whole
 * row is drawn.
 */
#include "panels/toolbar/statusbar.hpp"

#include "shell/icons.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "color.hpp"
#include "document/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace toolbar {

namespace {

constexpr float CAPTION_PT = 11.5f, SPACING = 16, STOP_SIDE = 18;
constexpr char32_t DOWNLOAD_GLYPH = icons::named("download-simple"), STOP_GLYPH = icons::named("x");
constexpr std::string_view SEPARATOR = " \u00B7 ";
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);

// Returns a view into the caller's text, so the result lives no longer than that text. Text of
// nothing but white space becomes an empty view, which `update_tip` treats as no notes.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A caption at 11.5 pt; the toolkit's item so that tooltips attach to it.
void caption(std::string_view text, ImU32 colour) {
  // Without a font of this size the current one stays in use, so the pop below is tied to the same
  // test to keep the font stack balanced.
  ImFont* f = theme::font(theme::Family::Proportional, CAPTION_PT);
  if (f) ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // Both ends are passed because a string view need not end in a null character. The text is not
  // read as a format, so a percent sign in a layer name is harmless.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
}

float caption_width(std::string_view text) {
  return text_width(text, CAPTION_PT, theme::Family::Proportional);
}

// Lays the right-hand items out from the right edge leftwards, centred vertically.
class RightToLeft {
 public:
  RightToLeft(float right, float top, float height) : x_(right), top_(top), height_(height) {}
  // Moves x left and sets the cursor to the item's top left corner, so the widget must be drawn
  // right after the call. The spacing is skipped before the first item. With right 1000 and
  // spacing 8, an 18 wide item lands at 982 and a 70 wide one after it at 982 - 8 - 70 = 904.
  ImVec2 place(float w, float h, float spacing) {
    if (placed_) x_ -= spacing;
    placed_ = true;
    x_ -= w;
    const ImVec2 at(x_, top_ + (height_ - h) / 2);
    ImGui::SetCursorScreenPos(at);
    return at;
  }
  // Adds to the spacing that the next `place` takes; it does not replace it.
  void space(float w) { x_ -= w; }

 private:
  float x_, top_, height_;
  bool placed_ = false;
};

}  // namespace

std::string_view profile_name(std::uint8_t space) {
  using W = color::WorkingSpace;
  // 0 and any number not listed fall through to the sRGB name.
  switch (static_cast<W>(space)) {
    case W::AdobeRgb:
      return "Adobe RGB (1998)";
    case W::ProPhoto:
      return "ProPhoto RGB";
    case W::DisplayP3:
      return "Display P3";
    default:
      return "sRGB IEC61966-2.1";
  }
}

std::string mode_text(text::Lang lang, std::uint8_t mode, bool sixteen, std::uint8_t space) {
  const int bits = sixteen ? 16 : 8;
  // Grey and Lab show no profile. CMYK shows the fixed press profile and ignores `space`; any
  // other mode is shown as RGB.
  switch (mode) {
    case document::MODE_GRAY:
      return fmt::format("{}/{}", text::tr(lang, "channel.gray"), bits);
    case document::MODE_LAB:
      return fmt::format("Lab/{}", bits);
    case document::MODE_CMYK:
      return fmt::format("CMYK/{}{}{}", bits, SEPARATOR, CMYK_PROFILE);
    default:
      return fmt::format("RGB/{}{}{}", bits, SEPARATOR, profile_name(space));
  }
}

bool sixteen_bits(const app::App& app) {
  // The test for a document comes first because the depth is read through it. A document whose
  // depth is unset follows the setting, so its text changes with the setting.
  if (!app.active || app.active->doc.psd_depth == document::PSD_DEPTH_UNSET)
    return app.settings.psd_16bit;
  return app.active->doc.psd_depth == document::PSD_DEPTH_16;
}

std::string zoom_text(text::Lang lang, float view_zoom, float pixels_per_point) {
  // At zoom 0.5 with 2 pixels per point this gives 100, shown as "100"; zoom 0.04 gives 8, shown
  // as "8.0". The limit is tested before rounding, so 9.96 is shown as "10.0".
  const double z = static_cast<double>(view_zoom) * pixels_per_point * 100.0;
  const std::string number = z < 10 ? fmt::format("{:.1f}", z) : fmt::format("{:.0f}", z);
  return text::tr_fmt(lang, "status.zoom", number);
}

std::string update_tip(text::Lang lang, std::string_view notes_en, std::string_view notes_es) {
  const std::string tip(text::tr(lang, "update.bar.tip"));
  // Any language but Spanish gets the English notes.
  const std::string_view notes = trim(lang == text::Lang::Es ? notes_es : notes_en);
  if (notes.empty()) return tip;
  return fmt::format("{}\n\n{}", notes, tip);
}

void status_activity(app::App& app, const StatusInput& in, float right, float top, float height) {
  RightToLeft row(right, top, height);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  if (in.release) {
    const std::string label = ui::utf8(DOWNLOAD_GLYPH) + "  " +
                              text::tr_fmt(app.lang(), "update.bar", in.release->version);
    ImFont* f = theme::font(theme::Family::Semibold, CAPTION_PT);
    if (!f) f = ImGui::GetFont();
    const ImVec2 ts = f->CalcTextSizeA(CAPTION_PT, FLT_MAX, 0.0f, label.c_str());
    // 10 points of padding left and right and 3 above and below, the same offsets at which the
    // text is drawn further down.
    const ImVec2 size(ts.x + 20, ts.y + 6);
    const ImVec2 a = row.place(size.x, size.y, spacing);
    // The cursor set by `place` makes the click area cover exactly the rectangle filled below.
    const bool clicked = ImGui::InvisibleButton("##update", size);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    const ImU32 fill = held      ? IM_COL32(214, 142, 40, 255)
                       : hovered ? IM_COL32(247, 187, 94, 255)
                                 : ACCENT;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y), fill,
                      std::clamp(size.y / 2, 0.0f, 255.0f));
    dl->AddText(f, CAPTION_PT, ImVec2(a.x + 10, a.y + 3), IM_COL32(28, 28, 28, 255), label.c_str());
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      const std::string tip = update_tip(app.lang(), in.release->notes_en, in.release->notes_es);
      ImGui::SetTooltip("%s", tip.c_str());
    }
    if (clicked) ui::open_url(in.release->link);
  }

  // Points at the entry's own function in `in.jobs`, which outlives the loop, so nothing is
  // copied.
  const std::function<void()>* stop = nullptr;
  int index = 0;
  for (const Activity& a : in.jobs) {
    // Two jobs can show the same stop glyph; an ID per entry keeps their widgets apart.
    ImGui::PushID(index++);
    if (a.stop) {
      // Placed from the right, so on screen an entry reads label, progress, stop, and the first
      // job stands furthest right.
      row.place(STOP_SIDE, STOP_SIDE, spacing);
      if (ui::icon_button(ui::utf8(STOP_GLYPH), app.tr("busy.cancel"), STOP_SIDE, false, true))
        stop = &a.stop;
    }
    // A missing job and a job without a known fraction both end in the spinner.
    const std::optional<float> p = a.job ? a.job->progress_fraction() : std::nullopt;
    if (!p) {
      row.place(12, 12, spacing);
      ui::spinner(12, 1.0f);
    } else {
      row.place(70, 6, spacing);
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ACCENT);
      // The empty overlay text keeps the toolkit from writing its own percentage into the 6 point
      // high bar.
      ImGui::ProgressBar(std::min(*p, 1.0f), ImVec2(70, 6), "");
      ImGui::PopStyleColor();
    }
    row.place(caption_width(a.label), ImGui::GetTextLineHeight(), spacing);
    caption(a.label, ACCENT);
    row.space(8);
    ImGui::PopID();
  }
  // Stopped only now, so that the entries drawn above stayed whole this frame.
  if (stop) (*stop)();
}

void status_bar(app::App& app, const StatusInput& in) {
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const ImU32 hint = theme::TEXT_SECONDARY_COL;
  float x = pos.x;
  // Draws one text at x, then moves x past it: an 80 point wide text moves it by 96.
  const auto next = [&](std::string_view text, ImU32 colour) {
    ImFont* f = theme::font(theme::Family::Proportional, CAPTION_PT);
    // `Descent` is negative, so the difference is the full line height, scaled here to the caption
    // size.
    const float line =
        f ? CAPTION_PT * (f->Ascent - f->Descent) / f->FontSize : ImGui::GetTextLineHeight();
    ImGui::SetCursorScreenPos(ImVec2(x, pos.y + (size.y - line) / 2));
    caption(text, colour);
    x += caption_width(text) + SPACING;
  };
  if (app.active) {
    const document::Document& d = app.active->doc;
    next(fmt::format("{} \u00D7 {} px", d.content.width, d.content.height), hint);
    next(mode_text(app.lang(), d.content.mode, sixteen_bits(app), d.content.space), hint);
    // Asks about the item drawn last, so it must stay directly after the mode text.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("status.mode.tip").c_str());
    next(zoom_text(app.lang(), app.zoom, in.pixels_per_point), hint);
    if (const document::Layer* l = d.content.active_layer()) {
      theme::want_text(l->name);
      next(text::tr_fmt(app.lang(), "status.layer", l->name), hint);
    }
    if (in.preview) next(app.tr("preview.note"), IM_COL32(132, 132, 132, 255));
  }
  // Runs without a document too, so a file being opened shows its progress in an empty window.
  status_activity(app, in, pos.x + size.x, pos.y, size.y);
}

}  // namespace toolbar
