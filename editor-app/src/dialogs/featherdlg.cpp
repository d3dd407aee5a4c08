/*
 * Draws the feather dialog and its canvas preview each frame, working on the active document's
 * feather session. The session keeps the width in pixels, while the slider runs on a logarithmic
 * position, so the pure helpers convert both ways around every slider call. dialog_window opens
 * the window and lets dialog edit the width and side in place, then turns the button flags into
 * commands once the window is closed. draw_preview only reads the session, and keeps its texture
 * in step through the caller's PreviewTexture.
 */
#include "dialogs/featherdlg.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "canvas/ants.hpp"
#include "shell/theme.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace featherui {

using app::App;
using selection::FeatherSide;

// The smallest position of a positive width: the bar's values keep four decimals.
constexpr float MIN_POSITION = 1e-4f;

// The position is log(width) / log(top): with top 100, a width of 10 gives 0.5 and 100 gives 1.
// Widths from 0.5 up to 1 count as 1 pixel; anything smaller is no feather.
float slider_position(float width, float top) {
  // The negated comparisons also catch NaN, and a top of 1 or less would make the divisor zero or
  // negative.
  if (!(width >= 0.5f) || !(top > 1.0f)) return 0.0f;
  const float t = std::log(std::max(width, 1.0f)) / std::log(top);
  // 1 px sits just off the bar's start, which stands for no feather at all.
  return std::clamp(t, MIN_POSITION, 1.0f);
}

// Inverse of slider_position: with top 100, position 0.5 gives exp(0.5 * log 100) = 10. The outer
// min keeps rounding in exp from passing top.
float slider_width(float position, float top) {
  if (!(position > 0.0f) || !(top > 1.0f)) return 0.0f;
  return std::min(std::exp(std::min(position, 1.0f) * std::log(top)), top);
}

// The switch lies at 9.95 because one decimal would round such widths to "10.0 px": 9.94 shows as
// "9.9 px", 9.96 as "10 px". Negative widths and NaN show as "0.0 px".
std::string fmt_width(float width) {
  if (!(width >= 0.0f)) width = 0.0f;
  return width < 9.95f ? fmt::format("{:.1f} px", width) : fmt::format("{:.0f} px", width);
}

namespace {

// The normal distribution function through the error function of Abramowitz and Stegun, 7.1.26
// (absolute error under 1.5e-7).
double normal_cdf(double x) {
  const double z = std::abs(x) / std::sqrt(2.0);
  const double t = 1.0 / (1.0 + 0.3275911 * z);
  const double poly =
      t *
      (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const double erf = 1.0 - poly * std::exp(-z * z);
  // The polynomial only covers z >= 0; erf is odd, so its sign is flipped for negative x.
  return 0.5 * (1.0 + (x < 0.0 ? -erf : erf));
}

ImU32 colour(ui::Color c) {
  return IM_COL32(c[0], c[1], c[2], c[3]);
}

}  // namespace

// Band centres span about -4 to 4 standard deviations, and the falling normal curve maps to greys
// from 240 down to 40. For band 48, Center gives x = 0.04 and grey 137, Outside x = -1.96 and 235,
// Inside x = 2.04 and 44.
std::uint8_t transition_grey(int band, FeatherSide side) {
  // Two deviations are a quarter of the bar, so the middle grey moves 24 bands right for Outside
  // and 24 left for Inside.
  const double d = side == FeatherSide::Outside ? 2.0 : side == FeatherSide::Center ? 0.0 : -2.0;
  const double x = ((band + 0.5) / TRANSITION_BANDS * 2.0 - 1.0) * 4.0 - d;
  const double g = 40.0 + 200.0 * (1.0 - normal_cdf(x));
  return static_cast<std::uint8_t>(std::clamp(std::round(g), 0.0, 255.0));
}

void side_row(App& app, app::FeatherSession& s) {
  static constexpr struct {
    FeatherSide side;
    const char* key;
  } SIDES[] = {{FeatherSide::Outside, "feather.side.out"},
               {FeatherSide::Center, "feather.side.center"},
               {FeatherSide::Inside, "feather.side.in"}};
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float w = (ImGui::GetContentRegionAvail().x - 2.0f * gap) / 3.0f;
  for (std::size_t i = 0; i < std::size(SIDES); ++i) {
    if (i > 0) ImGui::SameLine();
    const std::string label = app.tr(SIDES[i].key);
    // The index keeps the ids distinct even if two translated labels are equal; ImGui hides the
    // part from ## on.
    const std::string id = fmt::format("{}##feather-side-{}", label, i);
    if (ImGui::Selectable(id.c_str(), s.side == SIDES[i].side, 0, ImVec2(w, 0.0f)))
      s.side = SIDES[i].side;
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", app.tr(std::string(SIDES[i].key) + ".tip").c_str());
  }
}

// The flags are only ever set, not cleared, so the caller must start them at false.
void buttons(const App& app, bool& apply, bool& cancel) {
  if (ui::accent_button(app.tr("refine.apply"))) apply = true;
  ImGui::SameLine();
  if (ImGui::Button(app.tr("cancel").c_str())) cancel = true;
}

namespace {

void transition_bar(FeatherSide side) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f), height = 14.0f;
  // Draw list calls do not advance the layout, so this reserves the bar's space; the cursor must
  // be read before it.
  ImGui::Dummy(ImVec2(width, height));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float band = width / TRANSITION_BANDS;
  for (int i = 0; i < TRANSITION_BANDS; ++i) {
    const std::uint8_t g = transition_grey(i, side);
    const float x0 = at.x + band * static_cast<float>(i);
    // Half a point wider than its share, so that no seam shows between bands.
    dl->AddRectFilled(ImVec2(x0, at.y), ImVec2(x0 + band + 0.5f, at.y + height),
                      IM_COL32(g, g, g, 255));
  }
  // The line stays at the centre for every side, so the shift of the greys can be read against it.
  const float mid = at.x + width * 0.5f;
  dl->AddLine(ImVec2(mid, at.y - 2.0f), ImVec2(mid, at.y + height + 2.0f), colour(ui::ACCENT),
              1.5f);
}

}  // namespace

void dialog(App& app, bool& apply, bool& cancel) {
  if (!app.active || !app.active->feather) return;
  app::FeatherSession& s = *app.active->feather;
  ImGui::PushFont(theme::font(theme::Family::Semibold, 14.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(ui::TEXT_PRIMARY));
  ImGui::TextUnformatted(app.tr("feather.title").c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 4));
  ui::hint_label(app.tr("feather.hint"), true);
  ImGui::Dummy(ImVec2(0, 10));

  // Every conversion below must use this same top, or position and width would no longer be
  // inverses.
  const float top = s.slider_top;
  const std::string tip = app.tr("feather.width.tip");
  const auto& content = app.active->doc.content;
  const float reset = slider_position(
      feather::clamp_width(static_cast<float>(settings::featherui::start_width(
                               app.settings.feather, content.width, content.height)),
                           top),
      top);
  // The slider edits this local copy, derived anew from the stored width each frame.
  float position = slider_position(s.width, top);
  const auto response = ui::typed_slider(
      app.tr("feather.width"), position, 4, 0.0f, 1.0f, reset, 0.0f,
      [top](float t) { return fmt_width(slider_width(t, top)); }, tip,
      [top](std::string_view text) -> std::optional<float> {
        const auto v = ui::parse_typed_number(text);
        if (!v) return std::nullopt;
        return slider_position(feather::clamp_width(*v, top), top);
      },
      false, false,
      // Typing starts from the width in pixels, the unit the parser reads.
      [top](float t) {
        const float w = slider_width(t, top);
        return w < 9.95f ? fmt::format("{:.1f}", w) : fmt::format("{:.0f}", w);
      });
  // Written back only on a change: the trip through the position is inexact and would otherwise
  // alter an untouched width.
  if (response.changed) s.width = feather::clamp_width(slider_width(position, top), top);
  ImGui::Dummy(ImVec2(0, 10));

  ImGui::PushStyleColor(ImGuiCol_Text, colour(ui::TEXT_SECONDARY));
  ImGui::TextUnformatted(app.tr("feather.side").c_str());
  ImGui::PopStyleColor();
  side_row(app, s);
  ImGui::Dummy(ImVec2(0, 4));
  // Drawn after side_row, so a side clicked in this frame already shows.
  transition_bar(s.side);
  ImGui::Dummy(ImVec2(0, 12));
  buttons(app, apply, cancel);
}

void dialog_window(App& app, app::Ui& ui, ImVec2 area_min, ImVec2 area_max) {
  if (!app.active || !app.active->feather) return;
  constexpr float WIDTH = 252.0f;
  // Only placed when it appears, so the user can drag it afterwards.
  ImGui::SetNextWindowPos(ImVec2(area_max.x - 280.0f, area_min.y + 12.0f), ImGuiCond_Appearing);
  ui::limit_tool_window("###feather", WIDTH, {area_min.x, area_min.y}, {area_max.x, area_max.y});
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar |
                                 ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoSavedSettings;
  bool apply = false, cancel = false;
  if (ImGui::Begin("###feather", nullptr, flags)) {
    ui::keep_window_inside({area_min.x, area_min.y}, {area_max.x, area_max.y});
    dialog(app, apply, cancel);
  }
  // ImGui needs End even when Begin returns false. The commands wait until here, when dialog no
  // longer holds its reference into the session.
  ImGui::End();
  if (apply) app.run_command(ui, command::Command::ApplyFeather);
  if (cancel) app.run_command(ui, command::Command::CancelFeather);
}

void draw_preview(const App& app, ImDrawList* dl, ui::TextureStore* textures, PreviewTexture& shown,
                  ImVec2 origin, float zoom) {
  constexpr std::string_view NAME = "feather-preview";
  const app::FeatherSession* s =
      app.active && app.active->feather ? &*app.active->feather : nullptr;
  // Without an installed preview the texture is removed and the record reset, so the next preview
  // uploads afresh.
  if (!s || !s->installed || !textures) {
    if (shown.id && textures) textures->remove(NAME);
    shown = {};
    return;
  }
  // The revision alone is not enough, as another session's plane could carry the same number.
  if (shown.plane != s->plane.get() || shown.revision != s->overlay_revision || !shown.id) {
    // The overlay needs four bytes per pixel. On a mismatch nothing is drawn and the record stays
    // as it was, so the next frame tries again.
    if (s->overlay.size() != s->plane_width * s->plane_height * 4) return;
    shown.id = textures->put(NAME, s->plane_width, s->plane_height, s->overlay.data(),
                             ui::TextureOptions{ui::Filter::Linear, ui::Wrap::Clamp});
    shown.plane = s->plane.get();
    shown.revision = s->overlay_revision;
  }
  // The quad takes the document's size, not the plane's, so the overlay is stretched over the
  // whole image whatever the plane's resolution.
  const auto& c = app.active->doc.content;
  dl->AddImage(shown.id, origin,
               ImVec2(origin.x + static_cast<float>(c.width) * zoom,
                      origin.y + static_cast<float>(c.height) * zoom));
  // The feathered outline stands still: it shows where the preview's edge lies, not a live
  // selection.
  std::vector<canvas::Vec2> screen;
  for (const auto& path : s->outline) {
    // Fewer than three points enclose no area.
    if (path.size() < 3) continue;
    screen.clear();
    for (const auto& p : path) screen.push_back({origin.x + p.x * zoom, origin.y + p.y * zoom});
    const auto closed = canvas::thin_closed(screen);
    if (closed.size() >= 2) canvas::draw_dashed(dl, closed, 0.0f);
  }
}

}  // namespace featherui
