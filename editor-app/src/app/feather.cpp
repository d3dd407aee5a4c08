// The feather dialog's life in the App: opening it on the selection, its preview worker kept
// current once a frame, applying it as one history step and closing it.
#include <memory>
#include <utility>

#include "app/state.hpp"
#include "select/feather.hpp"

namespace app {

std::optional<std::string_view> App::open_feather_dialog() {
  if (!active) return std::nullopt;
  document::Document& d = active->doc;
  if (!d.selection) return "feather.no.selection";
  const std::uint64_t w = d.content.width, h = d.content.height;
  // The settings keep the width as a share of the longer side, and their own copy of the sides.
  const auto remembered_side =
      static_cast<selection::FeatherSide>(static_cast<std::uint8_t>(settings.feather.side));
  const auto remembered_width =
      static_cast<float>(settings::featherui::start_width(settings.feather, w, h));
  feather::Start start = feather::start(*d.selection, remembered_width, remembered_side, w, h);
  const feather::Geometry g = feather::geometry(w, h);
  FeatherSession s;
  s.plane = std::make_shared<const std::vector<float>>(
      selection::coverage_at_scale(start.part, g.width, g.height, g.scale));
  s.part = std::move(start.part);
  s.plane_width = g.width;
  s.plane_height = g.height;
  s.scale = g.scale;
  s.slider_top = g.slider_top;
  s.width = start.width;
  s.side = start.side;
  // Reopening replaces the dialog; a worker of the old one answers into a dropped receiver.
  active->feather = std::move(s);
  return std::nullopt;
}

void App::feather_selection() {
  if (!active || !active->feather) return;
  const FeatherSession& s = *active->feather;
  selection::SelectionPart part = s.part;
  const float width = feather::clamp_width(s.width, s.slider_top);
  const selection::FeatherSide side = s.side;
  // Recorded even when the selection comes out the same: the user asked for a step.
  push_history("h.select.feather");
  active->feather.reset();
  document::Document& d = active->doc;
  document::set_selection(d, selection::feather_selection(std::move(part), width, side));
  settings::featherui::remember(settings.feather, width,
                                static_cast<settings::featherui::Side>(
                                    std::min<std::uint8_t>(static_cast<std::uint8_t>(side), 2)),
                                d.content.width, d.content.height);
}

void App::close_feather_dialog() {
  if (active) active->feather.reset();
}

void App::feather_preview(Ui& ui) {
  if (!active || !active->feather) return;
  FeatherSession& s = *active->feather;
  constexpr double REPAINT_MS = 20.0;
  if (s.rx) {
    auto got = s.rx->try_recv();
    if (got.status == chan::Status::Empty) {
      ui.repaint_after(REPAINT_MS);
      return;
    }
    s.rx.reset();
    const auto ran = std::exchange(s.requested, std::nullopt);
    if (got.status == chan::Status::Message && ran) {
      // A result of older settings is shown under its own key; the next start catches up.
      s.overlay = std::move(got.value->overlay);
      s.outline = std::move(got.value->outline);
      s.installed = ran;
      ++s.overlay_revision;
    } else {
      // The worker ended without answering: not again until the settings change.
      s.failed = ran;
    }
  }
  const FeatherSession::Key k = s.key();
  if ((s.installed && *s.installed == k) || (s.failed && *s.failed == k)) return;
  auto [tx, rx] = chan::make<feather::Result>();
  auto input = std::make_shared<feather::JobInput>();
  input->reply = std::move(tx);
  input->coverage = s.plane;
  input->width = s.plane_width;
  input->height = s.plane_height;
  input->radius = k.width;
  input->scale = s.scale;
  input->side = k.side;
  std::function<void()> body = [input] { feather::job(std::move(*input)); };
  s.rx = std::make_unique<chan::Receiver<feather::Result>>(std::move(rx));
  s.requested = k;
  if (!hooks.spawn || !hooks.spawn("feather", std::move(body))) {
    // Logged by the spawner; kept as failed so that the log gets one line, not one a frame.
    input.reset();
    s.rx.reset();
    s.requested.reset();
    s.failed = k;
    return;
  }
  s.failed.reset();
  ui.repaint_after(REPAINT_MS);
}

}  // namespace app
