#include "panels/handlers.hpp"
#include "panels/channels.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "app/state.hpp"
#include "app/updates.hpp"
#include "canvas/compare.hpp"
#include "dialogs/contentfill.hpp"
#include "dialogs/develop_copy.hpp"
#include "dialogs/filterdlg.hpp"
#include "dialogs/imagesize.hpp"
#include "dialogs/mergeui.hpp"
#include "dialogs/newlayer.hpp"
#include "dialogs/presets_ui.hpp"
#include "dialogs/profile_dialog.hpp"
#include "dialogs/refine.hpp"
#include "library/state.hpp"
#include "library/topbar.hpp"
#include "panels/bwui/mod.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/gradeui/windows.hpp"
#include "panels/levelsui/input.hpp"
#include "panels/maskui/mod.hpp"
#include "panels/rawui/convert.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/scanui.hpp"
#include "tools/crop.hpp"
#include "tools/lasso.hpp"
#include "tools/liquify.hpp"
#include "tools/quicksel.hpp"
#include "tools/stroke.hpp"
#include "tools/transform.hpp"
#include "tools/wand.hpp"

namespace handlers {

namespace {

using app::App;
using app::Ui;
using command::Command;

// The develop panels own the develop family's commands; none of them claims a command of another
// family.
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
  if (c == C::WhiteBalancePick) {
    rawui::start_wb_pick(app);
    return true;
  }
  switch (c) {
    case C::RawProcess:
      rawui::update_process(app);
      return true;
    case C::RawToImage:
      rawui::convert_to_image_start(app, ui);
      return true;
    case C::RawBw:
      rawui::develop_black_and_white(app);
      return true;
    case C::RawDuplicateBw:
      rawui::duplicate_black_and_white(app);
      return true;
    case C::BwFromPhoto:
      bwui::toggle_pick_mix(app);
      return true;
    case C::BwFamilies:
      bwui::toggle_families(app);
      return true;
    case C::BwZonesFromPhoto:
      bwui::toggle_pick_zones(app);
      return true;
    case C::BwZoneMap:
      bwui::toggle_zone_map(app);
      return true;
    default:
      break;
  }
  return gradeui::run_command(app, ui, c) || levelsui::run_command(app, ui, c);
}

// The radial and linear adjustment layers are made by the grading window's shape masks.
bool shape_layer_command(App& app, Ui&, Command c) {
  if (c != Command::RadialAdjustment && c != Command::LinearAdjustment) return false;
  gradeui::new_shape_layer(app, c == Command::RadialAdjustment);
  return true;
}

// The brush keys size the RAW mask brush while it paints a local mask; otherwise the App sizes
// the painting brush.
bool mask_brush_command(App& app, Ui&, Command c) {
  return maskui::brush_step(app, c);
}

bool scan_command(App& app, Ui& ui, Command c) {
  switch (c) {
    case Command::ScanConvert:
      scanui::convert_film(app, ui);
      return true;
    case Command::ScanBake:
      scanui::bake(app, ui);
      return true;
    case Command::ScanRemove:
      scanui::remove_conversion(app);
      return true;
    default:
      return false;
  }
}

// The last marquee or lasso release's selection, made on a thread of its own, goes in once it
// has come, and is waited for in a frame with keys or menu commands: they are told whether they
// apply by the selection, and read and change it. So is a released quick-selection stroke's or
// wand gesture's, whose last round may still be away.
void settle_release(App& app, Ui& ui) {
  const bool asked = !ui.keys.empty() || !app.queued_commands.empty();
  lasso::settle(app, asked);
  if (!asked) return;
  quicksel::finish_released(app);
  wand::finish_released(app);
}

}  // namespace

void register_all(app::Handlers& h) {
  // The filter dialog's commands come before every other.
  h.commands.emplace_back(filterdlg::run_command);
  h.commands.emplace_back(develop_command);
  h.commands.emplace_back(scan_command);
  h.commands.emplace_back(shape_layer_command);
  h.commands.emplace_back(mask_brush_command);
  h.commands.emplace_back(library_ui::folder_command);
  h.commands.emplace_back(channels::run_command);
  h.commands.emplace_back(canvas::run_compare_command);
  refine::wire(h);
  h.commands.emplace_back(imagesize::run_command);
  h.commands.emplace_back(newlayer::run_command);
  h.commands.emplace_back(profile_dialog::run_command);
  h.commands.emplace_back(presets::run_command);
  h.commands.emplace_back(develop_copy::run_command);
  h.commands.emplace_back(crop::run_command);
  h.commands.emplace_back(contentfill::run_command);
  h.commands.emplace_back(tools::transform_command);
  h.commands.emplace_back(tools::liquify_command);
  h.commands.emplace_back(updates::run_command);
  h.commands.emplace_back(mergeui::run_command);
  h.commands.emplace_back(library_ui::run_command);
  h.polls.emplace_back(settle_release);
  h.polls.emplace_back(scanui::poll_measure);
  h.polls.emplace_back([](App& app, Ui& ui) { rawui::poll_white_balance(app, ui); });
  h.polls.emplace_back(contentfill::poll);
  h.polls.emplace_back(mergeui::poll);
  h.polls.emplace_back(library_ui::poll_job);
  h.sessions.emplace_back(tools::step_transform_preview);
  h.edit_keys.emplace_back(gradeui::polygon_keys);
  h.edit_keys.emplace_back(lasso::edit_keys);
  // An armed levels or curves eyedropper takes Escape before anything else, then the
  // qualifier's pick; then the masks (a mask being renamed keeps Escape to its field, a mask
  // being drawn or shown lets go), and only then the film pick and the raw eyedroppers.
  h.escape.emplace_back(levelsui::escape);
  h.escape.emplace_back(gradeui::escape);
  h.escape.emplace_back(maskui::escape);
  h.escape.emplace_back(scanui::end_pick);
  h.escape.emplace_back(rawui::end_picks);
  h.escape.emplace_back(crop::escape);
  h.reduced_view.emplace_back(gradeui::matte_shown);
  // The question about a RAW layer whose file is missing is modal, and so is the dialog of the
  // development settings to copy: over its backdrop no key reaches the tools, the view or the
  // tabs (a tab changed under it left Copy with no photo to copy from).
  h.modal.emplace_back(rawui::convert_prompt_open);
  h.modal.emplace_back(develop_copy::dialog_open);
  // Does a freshly opened image look like a film negative?
  h.opened.emplace_back(scanui::hint_worker);
  h.tool_changed.emplace_back(lasso::drop_path);
  // A stroke goes on only with the tool and the document it started with.
  h.tool_changed.emplace_back(tools::drop_stroke);
  h.gesture.emplace_back([](const App& app) { return lasso::state(app).session.has_value(); });
  // A path being drawn, the canvas pickers and a drag on the photo belong to the document they
  // were started on: a drag held over Ctrl+Tab went on editing the new tab's mask or window with
  // the old one's shape.
  h.tab_changed.emplace_back([](App& app) {
    // A panel control held over the switch (a slider being dragged) lets go: it would go on
    // giving its value, which the next document's panel took for an edit of its own.
    if (ImGui::GetCurrentContext()) ImGui::ClearActiveID();
    lasso::drop_path(app);
    gradeui::state(app).polygon_window.reset();
    gradeui::state(app).polygon_double = false;
    gradeui::state(app).window_drag.reset();
    maskui::drop_document_state(app);
    bwui::state(app).photo_drag = {};
    bwui::state(app).photo_press = {};
    tools::drop_stroke(app);
    levelsui::escape(app);
    scanui::end_pick(app);
    rawui::end_picks(app);
  });
}

}  // namespace handlers
