#include "panels/handlers.hpp"

#include "app/state.hpp"
#include "dialogs/filterdlg.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/levelsui/input.hpp"
#include "panels/maskui/mod.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/scanui.hpp"

namespace handlers {

namespace {

using app::App;
using app::Ui;
using command::Command;

// The develop panels own the develop family's commands but the App's eyedropper; none of them
// claims a command of another family.
bool develop_command(App& app, Ui& ui, Command c) {
  using C = Command;
  if (command::family(c) != command::Family::Develop) return false;
  if (c == C::LinearMask || c == C::RadialMask || c == C::BrushMask || c == C::MaskOverlay) {
    maskui::run_command(app, static_cast<std::uint8_t>(c));
    return true;
  }
  if (c == C::AutoWhiteBalance) {
    rawui::auto_white_balance(app, ui);
    return true;
  }
  return gradeui::run_command(app, ui, c) || levelsui::run_command(app, ui, c);
}

bool scan_command(App& app, Ui& ui, Command c) {
  if (c != Command::ScanConvert) return false;
  scanui::convert_film(app, ui);
  return true;
}

}  // namespace

void register_all(app::Handlers& h) {
  // The filter dialog's commands come before every other.
  h.commands.emplace_back(filterdlg::run_command);
  h.commands.emplace_back(develop_command);
  h.commands.emplace_back(scan_command);
  h.polls.emplace_back(scanui::poll_measure);
  h.polls.emplace_back([](App& app, Ui& ui) { rawui::poll_white_balance(app, ui); });
  h.edit_keys.emplace_back(gradeui::polygon_keys);
  // An armed levels or curves eyedropper takes Escape before anything else; the qualifier's pick
  // and then the masks after the App's own picks.
  h.escape_before_picks.emplace_back(levelsui::escape);
  h.escape.emplace_back(gradeui::escape);
  h.escape.emplace_back(maskui::escape);
  h.reduced_view.emplace_back(gradeui::matte_shown);
  // Does a freshly opened image look like a film negative?
  h.opened.emplace_back(scanui::hint_worker);
}

}  // namespace handlers
