/*
 * Puts a perspective session on screen and lets the user edit it. The panel and the canvas input
 * both write to the session: a changed mode or guide goes through refit, which recomputes the
 * three angles, while sliders write their values straight into the settings. On each draw,
 * preview_step compares those settings with the cache, collects a finished warp without waiting,
 * and starts another if the picture on show is out of date. Guides are stored as normalised points
 * of the uncorrected photo, so they stay on the same picture detail when the correction changes
 * and are mapped through it only for display and picking.
 */
#include "dialogs/perspui.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "hooks.hpp"
#include "job.hpp"
#include "perspective/detect.hpp"
#include "perspective/warp.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"

namespace perspui {

namespace {

using perspective::Guide;
using perspective::Mode;
using perspective::Settings;

constexpr float END_PICK = 10.0f;   // points: an end under the pointer
constexpr float LINE_PICK = 6.0f;   // points: Alt-click on a guide's line
constexpr float MIN_GUIDE = 12.0f;  // points: a shorter drag draws nothing
// When the list is this long, a newly drawn guide pushes out the first one instead of being
// refused.
constexpr std::size_t MAX_GUIDES = 4;
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);

// Screen points to corrected image pixels, undoing origin + pixel * zoom; zoom must not be zero.
// With origin 30 and zoom 0.5, screen x 130 is image x 200.
std::array<float, 2> to_image(const View& v, float x, float y) {
  return {(x - v.origin[0]) / v.zoom, (y - v.origin[1]) / v.zoom};
}

// Distance from p to the segment a-b.
float segment_distance(std::array<float, 2> p, std::array<float, 2> a, std::array<float, 2> b) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  // The floor keeps the division defined when both ends coincide; t is then 0 or nearly so and the
  // result is the distance to a.
  const float len2 = std::max(dx * dx + dy * dy, 1e-6f);
  // The clamp makes this a distance to the segment, not to its endless line. For a = (0, 0), b =
  // (10, 0) and p = (14, 3), t is 1.4, clamped to 1, and the distance is 5 rather than 3.
  const float t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2, 0.0f, 1.0f);
  return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

// The first guide with both ends on screen whose line passes within LINE_PICK of p.
std::optional<std::size_t> guide_under(const std::vector<GuideEnd>& ends, std::array<float, 2> p) {
  // Relies on the order guide_ends writes: end 0 directly followed by end 1 of the same guide. A
  // guide with one end left out forms no such pair and can't be hit by its line. Writing i + 1 on
  // the left avoids the unsigned wrap that size() - 1 would give on an empty list.
  for (std::size_t i = 0; i + 1 < ends.size(); ++i)
    if (ends[i].guide == ends[i + 1].guide && ends[i].end == 0 && ends[i + 1].end == 1 &&
        segment_distance(p, ends[i].screen, ends[i + 1].screen) <= LINE_PICK)
      return ends[i].guide;
  return std::nullopt;
}

// The nearest end within END_PICK of p, the earlier on ties.
std::optional<GuideEnd> end_under(const std::vector<GuideEnd>& ends, std::array<float, 2> p) {
  std::optional<GuideEnd> best;
  float best_d = END_PICK;
  for (const GuideEnd& e : ends) {
    const float d = std::hypot(e.screen[0] - p[0], e.screen[1] - p[1]);
    // The first candidate may lie exactly at END_PICK; after that only a strictly smaller distance
    // wins, which is what keeps the earlier end on a tie.
    if (d <= END_PICK && (!best || d < best_d)) {
      best = e;
      best_d = d;
    }
  }
  return best;
}

// Called after any canvas edit of the guide list. The mode is set before refit because refit
// chooses by it where the angles come from.
void guides_changed(app::PerspectiveSession& s) {
  s.mode = Mode::Guided;
  s.no_lines = false;
  refit(s);
}

}  // namespace

std::optional<std::array<double, 2>> guide_to_image(const Settings& s, std::uint64_t w,
                                                    std::uint64_t h, const Guide& g, bool end) {
  const double W = static_cast<double>(w), H = static_cast<double>(h);
  // Both steps work in normalised coordinates, so a stored guide needs no knowledge of the photo's
  // size until the last conversion to pixels.
  const auto q = perspective::map_point(perspective::correction_transform(s, W, H),
                                        end ? g.x1 : g.x0, end ? g.y1 : g.y0);
  if (!q) return std::nullopt;
  return perspective::from_normalised((*q)[0], (*q)[1], W, H);
}

std::vector<GuideEnd> guide_ends(const std::vector<Guide>& guides, const Settings& s,
                                 std::uint64_t w, std::uint64_t h, const View& view) {
  std::vector<GuideEnd> out;
  // Each end is tested by itself, so a guide half behind the horizon still offers its visible end
  // for dragging. Image x 200 at zoom 0.5 with origin 30 lands at screen x 130.
  for (std::size_t i = 0; i < guides.size(); ++i)
    for (std::uint8_t e = 0; e < 2; ++e)
      if (const auto p = guide_to_image(s, w, h, guides[i], e == 1))
        out.push_back({i,
                       e,
                       {static_cast<float>((*p)[0]) * view.zoom + view.origin[0],
                        static_cast<float>((*p)[1]) * view.zoom + view.origin[1]}});
  return out;
}

std::optional<std::array<double, 2>> image_to_guide_point(std::uint64_t w, std::uint64_t h,
                                                          const Settings& s, float x, float y) {
  const double W = static_cast<double>(w), H = static_cast<double>(h);
  // Runs guide_to_image backwards: pixels to normalised first, then the inverted correction. The
  // settings must be those under which the point was placed, or it returns to a different spot of
  // the photo.
  const auto inv = perspective::inverse(perspective::correction_transform(s, W, H));
  if (!inv) return std::nullopt;
  const auto n = perspective::to_normalised(x, y, W, H);
  return perspective::map_point(*inv, n[0], n[1]);
}

Guide drop_oldest_guide(std::vector<Guide>& guides) {
  const Guide g = guides.front();
  // The later guides all move down one index, so an index held across this call points at the
  // wrong guide. canvas_input has already ended its drag when it calls this.
  guides.erase(guides.begin());
  return g;
}

void refit(app::PerspectiveSession& s) {
  s.no_lines = false;
  const bool line_mode = s.mode != Mode::Off && s.mode != Mode::Guided;
  // Detection runs at most once while s.lines stays set, and only when a mode needs it. The next
  // line dereferences s.lines and depends on this one having filled it.
  if (line_mode && !s.lines) s.lines = perspective::detect_lines(s.source);
  if (line_mode && s.lines->empty()) s.no_lines = true;
  // Stands in for the detected lines when none were looked for, as in Off or Guided before any
  // line mode was chosen.
  static const std::vector<perspective::Segment> none;
  const auto a = perspective::mode_angles(s.mode, s.guides, s.lines ? *s.lines : none);
  // Only the three angles are replaced; the manual sliders and the fill keep what the user set, so
  // changing the mode doesn't lose them.
  s.settings.pitch = a.pitch;
  s.settings.yaw = a.yaw;
  s.settings.roll = a.roll;
}

void reset(app::PerspectiveSession& s) {
  const bool grid = s.grid;
  // The detected lines are not cleared, so choosing a line mode after a reset needs no second
  // detection.
  s.settings = Settings{};
  s.mode = Mode::Off;
  s.guides.clear();
  s.no_lines = false;
  s.grid = grid;
}

std::vector<float> grid_lines(float from, float to, float step) {
  std::vector<float> out;
  // Written as a negation so that a NaN step is refused as well as zero and negative ones, which
  // would never reach the end.
  if (!(step > 0.0f)) return out;
  for (int k = 1;; ++k) {
    // Multiplying by k instead of adding step repeatedly keeps rounding errors from piling up.
    // From 0 to 1200 with step 100 this gives 100 to 1100, eleven lines; 1200 is not below 1199
    // and ends the loop.
    const float v = from + static_cast<float>(k) * step;
    if (!(v < to - 1.0f)) break;
    out.push_back(v);
  }
  return out;
}

std::string fmt_signed_degrees(float v) {
  // The plus in the format writes a sign for zero too, so 0 reads "+0.00°".
  return ui::true_minus(fmt::format("{:+.2f}°", v));
}

std::string fmt_signed_tenths(float v) {
  return ui::true_minus(fmt::format("{:+.1f}", v));
}

// ---- the screen ----

namespace {

// What the panel's buttons asked for in this frame. The panel only reports it; panel_window acts
// on it once the window is closed.
enum class Action : std::uint8_t { None, Apply, Cancel };

// Draws one slider and edits v in place. Its result tells whether the value changed; the panel can
// ignore that because the preview compares whole settings every frame.
bool slider(const app::App& app, std::string_view key, std::string_view tip, float& v,
            std::uint8_t decimals, float lo, float hi, float reset_to, const ui::SliderFormat& f) {
  // The shared reading of a typed number: a decimal comma or point, the minus sign, a "%".
  const ui::SliderParser parse = [lo, hi](std::string_view t) -> std::optional<float> {
    const auto x = ui::parse_typed_number(t);
    // Non-finite numbers are refused before the clamp, since an infinity would otherwise become an
    // end of the range and a NaN would pass through it.
    if (!x || !std::isfinite(*x)) return std::nullopt;
    return std::clamp(*x, lo, hi);  // typed values clamp to the range
  };
  const auto r = ui::typed_slider(app.tr(key), v, decimals, lo, hi, reset_to, 0.0f, f, app.tr(tip),
                                  parse, false, false);
  // Keeps v in range whichever way it was altered, and also if it was already outside when the
  // slider was drawn.
  v = std::clamp(v, lo, hi);
  return r.changed;
}

// Sets `changed` only for edits that alter the angles, that is the mode or the guide list. Slider
// edits don't need a refit, because refit reads none of the manual values.
Action panel(const app::App& app, app::PerspectiveSession& s, bool& changed) {
  Action action = Action::None;
  ImGui::PushFont(theme::font(theme::Family::Semibold, 14.0f));
  ImGui::TextColored(ImVec4(230 / 255.0f, 230 / 255.0f, 230 / 255.0f, 1.0f), "%s",
                     app.tr("h.perspective").c_str());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  const ImVec4 grey(132 / 255.0f, 132 / 255.0f, 132 / 255.0f, 1.0f);
  ImGui::TextColored(grey, "%s", app.tr("persp.upright").c_str());
  const std::pair<Mode, const char*> rows[2][3] = {
      {{Mode::Off, "persp.off"}, {Mode::Auto, "persp.auto"}, {Mode::Guided, "persp.guided"}},
      {{Mode::Level, "persp.level"},
       {Mode::Vertical, "persp.vertical"},
       {Mode::Full, "persp.full"}}};
  for (const auto& row : rows) {
    for (int i = 0; i < 3; ++i) {
      const auto [mode, key] = row[i];
      if (i) ImGui::SameLine();
      ImGui::PushID(key);
      // Clicking the mode already in force does nothing, so it causes no refit.
      if (ui::choice_button(app.tr(key), s.mode == mode, 74.0f) && s.mode != mode) {
        s.mode = mode;
        changed = true;
      }
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", app.tr(std::string(key) + ".tip").c_str());
      ImGui::PopID();
    }
  }
  if (s.mode == Mode::Guided) {
    ui::hint_label(text::tr_fmt(app.lang(), "persp.guided.hint", s.guides.size()), true);
    // Clearing stays in Guided mode; the refit that follows computes the angles from an empty
    // list.
    if (!s.guides.empty() && ImGui::Button(app.tr("persp.guides.clear").c_str())) {
      s.guides.clear();
      changed = true;
    }
  } else if (s.no_lines) {
    ui::hint_label(app.tr("persp.no.lines"), true);
  }
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  ImGui::TextColored(grey, "%s", app.tr("persp.manual").c_str());
  Settings& st = s.settings;
  const ui::SliderFormat whole = [](float v) { return ui::fmt_signed(v); };
  const ui::SliderFormat tenths = [](float v) { return fmt_signed_tenths(v); };
  slider(app, "persp.m.vertical", "persp.m.vertical.tip", st.vertical, 0, -100, 100, 0, whole);
  slider(app, "persp.m.horizontal", "persp.m.horizontal.tip", st.horizontal, 0, -100, 100, 0,
         whole);
  slider(app, "persp.m.rotate", "persp.m.rotate.tip", st.rotate, 2, -10, 10, 0,
         [](float v) { return fmt_signed_degrees(v); });
  slider(app, "persp.m.aspect", "persp.m.aspect.tip", st.aspect, 0, -100, 100, 0, whole);
  // Scale is a percentage, so its neutral value is 100 and not 0 as for the other sliders.
  slider(app, "persp.m.scale", "persp.m.scale.tip", st.scale, 0, 50, 150, 100,
         [](float v) { return ui::fmt_percent_plain(v); });
  slider(app, "persp.m.x", "persp.m.offset.tip", st.offset_x, 1, -100, 100, 0, tenths);
  slider(app, "persp.m.y", "persp.m.offset.tip", st.offset_y, 1, -100, 100, 0, tenths);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  bool fill = st.fill != 0;
  // The setting is a number but the checkbox needs a bool, hence the copy. It is written back only
  // on a toggle, so merely drawing the box never alters the settings and never starts a warp.
  if (ImGui::Checkbox(app.tr("persp.fill").c_str(), &fill)) st.fill = fill ? 1 : 0;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("persp.fill.tip").c_str());
  ImGui::Checkbox(app.tr("persp.grid").c_str(), &s.grid);
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  if (ui::accent_button(app.tr("persp.apply"))) action = Action::Apply;
  ImGui::SameLine();
  if (ImGui::Button(app.tr("cancel").c_str())) action = Action::Cancel;
  ImGui::SameLine();
  // `changed` stays false here: reset already leaves mode Off with fresh settings, so there is
  // nothing to refit.
  if (ImGui::Button(app.tr("persp.reset").c_str())) reset(s);
  return action;
}

}  // namespace

void panel_window(app::App& app, app::Ui& ui, std::array<float, 2> area_min,
                  std::array<float, 2> area_max) {
  if (!app.active || !app.active->perspective) return;
  app::PerspectiveSession& s = *app.active->perspective;
  // A panel 264 wide placed 292 from the right edge leaves a gap of 28. The position is set only
  // on appearing, so the user can move the panel afterwards.
  ImGui::SetNextWindowPos(ImVec2(area_max[0] - 292.0f, area_min[1] + 12.0f), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(264.0f, 0.0f), ImGuiCond_Always);
  ui::limit_tool_window("###perspective", 264.0f, area_min, area_max);
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;
  bool changed = false;
  Action action = Action::None;
  if (ImGui::Begin("###perspective", nullptr, flags)) {
    ui::keep_window_inside(area_min, area_max);
    action = panel(app, s, changed);
  }
  // ImGui requires End after every Begin, even when Begin returns false, so this stands outside
  // the condition.
  ImGui::End();
  // Commands run only after the window has ended, and `s` is not touched once one has run.
  if (action == Action::Apply)
    app.run_command(ui, command::Command::ApplyPerspective);
  else if (action == Action::Cancel)
    app.run_command(ui, command::Command::CancelPerspective);
  else if (changed)
    refit(s);
}

namespace {

// The correction in the preview's pixels, inverted for the warp; none when the picture shows as
// it is (neutral settings, or a correction that cannot be undone).
std::optional<perspective::Homography> preview_inverse(const Settings& st, std::uint64_t w,
                                                       std::uint64_t h) {
  if (perspective::is_neutral(st)) return std::nullopt;
  return perspective::inverse(
      perspective::pixel_homography(st, static_cast<double>(w), static_cast<double>(h)));
}

// What a warp thread takes with it: its own share of the picture and the buffer to fill.
struct PreviewWork {
  chan::Sender<PreviewAnswer> tx;
  // Shared ownership keeps the picture alive until the thread is done, even if the session or the
  // cache lets go of it first.
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  std::uint64_t width = 0, height = 0;
  perspective::Homography inverse{};
  PreviewAnswer answer;
};

void run_preview(PreviewWork& w) {
  const std::optional<perspective::WarpRegion>& part = w.answer.part;
  // The buffer may come from an earlier warp of another size, so it is fitted first: four bytes
  // per pixel, of the part if there is one, else of the whole preview.
  w.answer.pixels.resize(
      static_cast<std::size_t>(part ? part->width * part->height * 4 : w.width * w.height * 4));
  (void)job::run(job::make_job(), false, [&] {
    if (part)
      perspective::warp_rgba8_region(*w.source, w.width, w.height, w.answer.pixels, *part,
                                     w.inverse);
    else
      perspective::warp_rgba8(*w.source, w.width, w.height, w.answer.pixels, w.inverse);
  });
  w.tx.send(std::move(w.answer));  // a cache that moved on has dropped its receiver
  // Must follow the send. The answer is only looked for when a frame is drawn, and a frame asked
  // for earlier could find the channel still empty and leave the result waiting.
  hooks::request_repaint();
}

}  // namespace

std::optional<perspective::WarpRegion> view_region(std::uint64_t w, std::uint64_t h,
                                                   std::uint64_t doc_w, std::uint64_t doc_h,
                                                   const View& view,
                                                   const std::array<float, 4>& clip) {
  if (w == 0 || h == 0 || doc_w == 0 || doc_h == 0 || !(view.zoom > 0.0f)) return std::nullopt;
  const double zoom = view.zoom;
  // The width alone gives the scale for both axes, so the preview is taken to have the document's
  // proportions.
  const double k = static_cast<double>(w) / static_cast<double>(doc_w);  // preview px per image px
  const double ox = view.origin[0], oy = view.origin[1];
  // The visible part in preview pixels.
  const double x0 = std::max(0.0, (clip[0] - ox) / zoom * k),
               y0 = std::max(0.0, (clip[1] - oy) / zoom * k);
  const double x1 = std::min(static_cast<double>(w), (clip[2] - ox) / zoom * k),
               y1 = std::min(static_cast<double>(h), (clip[3] - oy) / zoom * k);
  // Covers a picture scrolled out of view, and NaN coordinates too, since those fail the
  // comparison.
  if (!(x0 < x1 && y0 < y1)) return std::nullopt;
  // For a 1000 x 500 preview of a 4000 x 2000 image, k is 0.25. At zoom 0.5 the ratio is 0.5 and
  // the step stays 1; at zoom 0.125 the step is 2, and the fully visible picture needs only 500 x
  // 250 reads.
  const double step = std::max(1.0, k / zoom);  // preview pixels per screen point
  const double px = std::floor(x0), py = std::floor(y0);
  // The caller takes no region to mean the whole preview, so this case goes the ordinary way
  // instead of being marked as a part.
  if (step == 1.0 && px == 0.0 && py == 0.0 && x1 >= static_cast<double>(w) &&
      y1 >= static_cast<double>(h))
    return std::nullopt;
  // Whole reads only, none past the picture's edge.
  const auto count = [&](double from, double to) {
    // Rounds up so that a partly covered last pixel is still read; fit then trims what would cross
    // the picture's edge.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil((to - from) / step)));
  };
  const auto fit = [&](double from, std::uint64_t n, std::uint64_t side) {
    // Rounds down: with side 1000, from 3 and step 2.5, count asks for 399 reads but only 398 fit,
    // ending at 998. At least one read is kept.
    return std::min(n, std::max<std::uint64_t>(1, static_cast<std::uint64_t>(
                                                      (static_cast<double>(side) - from) / step)));
  };
  return perspective::WarpRegion{fit(px, count(px, x1), w), fit(py, count(py, y1), h), px, py,
                                 step};
}

std::optional<PreviewUpload> preview_step(const app::PerspectiveSession& s, std::uint64_t document,
                                          Cache& c, const Spawn& spawn,
                                          const std::optional<perspective::WarpRegion>& part) {
  const std::uint64_t w = s.source_width, h = s.source_height;
  // Without a complete RGBA picture there is nothing to warp, and the cache is left as it was.
  if (w == 0 || h == 0 || !s.display || s.display->size() < w * h * 4) return std::nullopt;
  // The picture is compared by pointer, not by content. Replacing the cache also drops the
  // receiver, so a warp still running for the old session can't deliver here.
  if (c.source != s.display || c.document != document) {
    // Another session: nothing of the last one's is shown or awaited.
    c = Cache{};
    c.source = s.display;
    c.document = document;
  }
  const auto now = std::chrono::steady_clock::now();
  // The first frame has nothing wanted, so generations start at 1. That leaves a shown generation
  // of 0 to mean that no corrected picture has been on show yet.
  if (!c.wanted || !(*c.wanted == s.settings)) {
    c.wanted = s.settings;
    ++c.generation;
    c.changed = now;
  }
  std::optional<PreviewUpload> out;
  if (c.running) {
    // Doesn't wait: an unfinished warp leaves the status at neither case below and is looked at
    // again next frame.
    auto got = c.running->rx->try_recv();
    if (got.status == chan::Status::Message) {
      // Settings that moved on meanwhile still show, as the nearest picture there is, unless a
      // newer one is already up; the whole picture replaces a part of the same settings.
      const std::uint64_t g = got.value->generation;
      // With generation 4 on show and 7 wanted, an answer of 5 is still taken, so the preview
      // follows a long drag instead of freezing until it ends.
      if (g > c.shown_generation || (g == c.shown_generation && c.part_shown && !got.value->part)) {
        c.pixels = std::move(got.value->pixels);
        c.key = got.value->key;
        c.shown_generation = g;
        c.part_shown = got.value->part;
        out = PreviewUpload{c.pixels, c.part_shown};
      }
      c.running.reset();
    } else if (got.status == chan::Status::Disconnected) {
      // The thread ended without an answer. Freeing the slot lets a new warp start further down,
      // where the preview would otherwise wait for good.
      c.running.reset();
    }
  }
  // Settings that return to those on show, such as a slider dragged away and back, count as
  // current without a new warp. A warp still running for the values in between then has a lower
  // generation and is dropped on arrival.
  if (c.key && *c.key == s.settings) c.shown_generation = c.generation;
  const bool current = c.shown_generation == c.generation;
  if (current && !c.part_shown) return out;
  const auto m = preview_inverse(s.settings, w, h);
  if (!m) {
    // Recording the key and generation makes the next frame leave at the check above, so the plain
    // picture is uploaded once and not on every frame.
    c.key = s.settings;
    c.shown_generation = c.generation;
    c.part_shown.reset();
    return PreviewUpload{*s.display, std::nullopt};
  }
  // What to warp next: the view's part for settings that moved on while the pointer is held,
  // else the whole picture, after a part only once the settings held still or the pointer is
  // let go.
  const std::optional<perspective::WarpRegion> next = current ? std::nullopt : part;
  // The view's part is already right; the whole picture waits until the settings have rested. If
  // they last changed at 0 ms and the part came at 20 ms, the whole warp starts with the first
  // frame at 150 ms or later, or sooner if the button is released.
  if (current && part && now - c.changed < WHOLE_AFTER) {
    hooks::request_repaint();  // to look again when the moment has passed
    return out;
  }
  if (c.running) {
    // One warp at a time: the next starts when it answers; a whole picture's warp that a held
    // pointer's change has overtaken is left behind.
    if (!(next && !c.running->part)) return out;
    // Dropping the receiver doesn't stop the thread. It works to its end on its own copies and
    // shared picture, and only its answer is lost.
    c.running.reset();
  }
  // The buffer on its way to the texture this frame stays here; the warp then fills a new one.
  std::vector<std::uint8_t> buffer = out ? std::vector<std::uint8_t>{} : std::move(c.pixels);
  auto [tx, rx] = chan::make<PreviewAnswer>();
  // Held by pointer so that the work is still reachable here after a failed spawn, when the code
  // below takes back its buffer.
  auto work = std::make_shared<PreviewWork>(
      PreviewWork{std::move(tx), c.source, w, h, *m,
                  PreviewAnswer{c.generation, s.settings, std::move(buffer), next}});
  if (spawn && spawn("perspective", [work] { run_preview(*work); })) {
    c.running =
        Cache::Running{c.generation, std::make_shared<chan::Receiver<PreviewAnswer>>(std::move(rx)),
                       next.has_value()};
    ++c.started;
    // Until the first warp answers, the uncorrected picture.
    if (!out && c.shown_generation == 0) return PreviewUpload{*s.display, std::nullopt};
    return out;
  }
  // No thread: the whole warp runs here rather than leave the preview blank.
  PreviewAnswer& a = work->answer;
  // Always the whole picture, even if a part was asked for. The upload returned below replaces any
  // taken earlier in this call, which referred to the bytes overwritten here.
  a.pixels.resize(static_cast<std::size_t>(w * h * 4));
  perspective::warp_rgba8(*c.source, w, h, a.pixels, *m);
  c.pixels = std::move(a.pixels);
  c.key = s.settings;
  c.shown_generation = c.generation;
  c.part_shown.reset();
  return PreviewUpload{c.pixels, std::nullopt};
}

void draw(app::App& app, Cache& cache, ui::TextureStore* store, ImDrawList* dl, const View& view) {
  if (!app.active || !app.active->perspective || !store) {
    cache = {};
    return;
  }
  app::PerspectiveSession& s = *app.active->perspective;
  const auto& doc = app.active->doc.content;
  const float x0 = view.origin[0], y0 = view.origin[1];
  const float x1 = x0 + static_cast<float>(doc.width) * view.zoom;
  const float y1 = y0 + static_cast<float>(doc.height) * view.zoom;
  // What the warp leaves empty shows the canvas background.
  dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), IM_COL32(38, 38, 38, 255));
  const ImVec2 clip_lo = dl->GetClipRectMin(), clip_hi = dl->GetClipRectMax();
  // Only a held left button yields a part; without one, preview_step goes straight for the whole
  // picture.
  const std::optional<perspective::WarpRegion> part =
      ImGui::IsMouseDown(ImGuiMouseButton_Left)
          ? view_region(s.source_width, s.source_height, doc.width, doc.height, view,
                        {clip_lo.x, clip_lo.y, clip_hi.x, clip_hi.y})
          : std::nullopt;
  const ui::TextureOptions linear{ui::Filter::Linear, ui::Wrap::Clamp};
  // Most frames upload nothing and reuse the textures. The part and the whole have separate names,
  // so a small part doesn't overwrite the full-size picture.
  if (const auto up = preview_step(s, app.active->doc.id, cache, app.hooks.spawn, part)) {
    if (up->part)
      cache.part_texture = store->put("perspective-preview-part", up->part->width, up->part->height,
                                      up->pixels.data(), linear);
    else
      cache.texture = store->put("perspective-preview", s.source_width, s.source_height,
                                 up->pixels.data(), linear);
  }
  if (cache.part_shown && cache.part_texture) {
    // The part's rectangle: preview pixels to image pixels to points.
    const perspective::WarpRegion& p = *cache.part_shown;
    // With a 4000 wide image, a 1000 wide preview and zoom 0.5, one preview pixel covers 2 points.
    // A part at x 100, 300 reads wide with step 2, then spans 200 to 1400 points from the image's
    // left edge.
    const float to_points =
        static_cast<float>(doc.width) / static_cast<float>(s.source_width) * view.zoom;
    const auto at = [&](double v, float origin) {
      return origin + static_cast<float>(v) * to_points;
    };
    dl->AddImage(*cache.part_texture, ImVec2(at(p.x0, x0), at(p.y0, y0)),
                 ImVec2(at(p.x0 + static_cast<double>(p.width) * p.step, x0),
                        at(p.y0 + static_cast<double>(p.height) * p.step, y0)));
  } else if (cache.texture) {
    dl->AddImage(*cache.texture, ImVec2(x0, y0), ImVec2(x1, y1));
  }
  if (s.grid) {
    // One step from the longer side serves both directions, so the cells are square: 1200 x 600
    // points gives 11 vertical and 5 horizontal lines.
    const float step = std::max(x1 - x0, y1 - y0) / 12.0f;
    for (float x : grid_lines(x0, x1, step))
      dl->AddLine(ImVec2(x, y0), ImVec2(x, y1), IM_COL32(255, 255, 255, 46), 1.0f);
    for (float y : grid_lines(y0, y1, step))
      dl->AddLine(ImVec2(x0, y), ImVec2(x1, y), IM_COL32(255, 255, 255, 46), 1.0f);
  }
  std::vector<std::array<ImVec2, 2>> lines;
  for (std::size_t i = 0; i < s.guides.size(); ++i) {
    if (s.drag && s.drag->guide == i) continue;  // shown where it is being moved
    const auto a = guide_to_image(s.settings, doc.width, doc.height, s.guides[i], false);
    const auto b = guide_to_image(s.settings, doc.width, doc.height, s.guides[i], true);
    if (!a || !b) continue;
    lines.push_back({ImVec2(x0 + static_cast<float>((*a)[0]) * view.zoom,
                            y0 + static_cast<float>((*a)[1]) * view.zoom),
                     ImVec2(x0 + static_cast<float>((*b)[0]) * view.zoom,
                            y0 + static_cast<float>((*b)[1]) * view.zoom)});
  }
  // The dragged line is kept in corrected image pixels, so it needs only the view's origin and
  // zoom, not the correction.
  if (s.drag)
    lines.push_back(
        {ImVec2(x0 + s.drag->start[0] * view.zoom, y0 + s.drag->start[1] * view.zoom),
         ImVec2(x0 + s.drag->current[0] * view.zoom, y0 + s.drag->current[1] * view.zoom)});
  for (const auto& [a, b] : lines) {
    // The wider dark line underneath gives the coloured one a rim, so it stays visible on bright
    // and similarly coloured pictures.
    dl->AddLine(a, b, IM_COL32(0, 0, 0, 140), 3.0f);
    dl->AddLine(a, b, ACCENT, 1.5f);
    for (const ImVec2& p : {a, b}) {
      dl->AddCircleFilled(p, 5.5f, IM_COL32(0, 0, 0, 150));
      dl->AddCircleFilled(p, 4.0f, ACCENT);
    }
  }
}

bool canvas_input(app::App& app, const input::Event& e) {
  if (!app.active || !app.active->perspective) return false;
  if (e.hand || !e.mapped()) return false;
  app::PerspectiveSession& s = *app.active->perspective;
  const auto& doc = app.active->doc.content;
  const View view{{e.origin.x, e.origin.y}, e.zoom};
  // Computed once, from the guides as they stand when the event arrives; hovering, clicking and
  // pressing all pick from this list.
  const std::vector<GuideEnd> ends = guide_ends(s.guides, s.settings, doc.width, doc.height, view);
  const std::array<float, 2> pointer{e.pointer.x, e.pointer.y};
  const bool pointer_known = std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y);
  if (!s.drag && e.hovered && pointer_known) {
    if (end_under(ends, pointer))
      ui::set_cursor(ui::Cursor::Grab);
    else if (e.alt && guide_under(ends, pointer))
      ui::set_cursor(ui::Cursor::NotAllowed);
    else
      ui::set_cursor(ui::Cursor::Crosshair);
  }
  // Only a click removes: the release that ends an Alt drag is no click (it would remove the
  // guide under it while the drag puts its own back at a shifted place).
  if (e.clicked && !e.drag_stop && e.alt && pointer_known) {
    if (const auto g = guide_under(ends, pointer)) {
      s.guides.erase(s.guides.begin() + static_cast<std::ptrdiff_t>(*g));
      guides_changed(s);
    }
  }
  if (e.drag_start && std::isfinite(e.press.x) && std::isfinite(e.press.y)) {
    // Picks at the point where the button went down, since the pointer may have left the end's
    // reach by the time the movement counts as a drag.
    const std::array<float, 2> press{e.press.x, e.press.y};
    const auto p = to_image(view, press[0], press[1]);
    app::PerspectiveSession::Drag d;
    // The drag's points are pixels of the picture as corrected now. Keeping these settings lets
    // the release map them back through the same correction.
    d.settings = s.settings;
    d.start = d.current = p;
    if (const auto end = end_under(ends, press)) {
      d.guide = end->guide;
      d.end = end->end;
      // The flag is reversed on purpose: it fetches the end that is not held, which becomes the
      // fixed start while `current` follows the pointer.
      if (const auto other = guide_to_image(s.settings, doc.width, doc.height, s.guides[end->guide],
                                            end->end == 0))
        d.start = {static_cast<float>((*other)[0]), static_cast<float>((*other)[1])};
    }
    s.drag = d;
  }
  if (s.drag && e.dragging && pointer_known) {
    s.drag->current = to_image(view, pointer[0], pointer[1]);
    ui::set_cursor(ui::Cursor::Grabbing);
  }
  // The second condition also finishes a drag whose stop event never arrived here, so that it
  // can't stay attached to the pointer.
  if (s.drag && (e.drag_stop || (!e.down && !e.dragging))) {
    // Takes the drag out of the session before the list changes, so no stored index outlives the
    // edit.
    const app::PerspectiveSession::Drag d = *std::exchange(s.drag, std::nullopt);
    const float len = std::hypot(d.current[0] - d.start[0], d.current[1] - d.start[1]) * e.zoom;
    const auto a = image_to_guide_point(doc.width, doc.height, d.settings, d.start[0], d.start[1]);
    const auto b =
        image_to_guide_point(doc.width, doc.height, d.settings, d.current[0], d.current[1]);
    // The length is measured in screen points: 40 image pixels at zoom 0.25 are 10 points and too
    // short. A rejected drag of an existing end leaves its guide where it was.
    if (len >= MIN_GUIDE && a && b) {
      Guide g{(*a)[0], (*a)[1], (*b)[0], (*b)[1]};
      // When end 0 was dragged, the fixed start is end 1, so the two are swapped back to keep the
      // guide's stored direction.
      if (d.guide && d.end == 0) g = Guide{(*b)[0], (*b)[1], (*a)[0], (*a)[1]};
      // The guide may have gone during the drag, for example when the list was cleared; the line
      // is then added as a new guide.
      if (d.guide && *d.guide < s.guides.size()) {
        s.guides[*d.guide] = g;
      } else {
        if (s.guides.size() >= MAX_GUIDES) drop_oldest_guide(s.guides);
        s.guides.push_back(g);
      }
      guides_changed(s);
    }
  }
  return e.hovered || e.pressed || e.down || e.dragging || e.drag_stop || s.drag.has_value();
}

}  // namespace perspui
