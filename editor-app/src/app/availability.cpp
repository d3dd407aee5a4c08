#include "app/availability.hpp"

#include <algorithm>

#include "app/state_helpers.hpp"
#include "filters/record.hpp"

namespace app {

namespace {

using C = Command;
using command::Family;

}  // namespace

RawFacts raw_facts(const document::RawSource& raw) {
  RawFacts f;
  const develop::Develop& d = raw.develop;
  f.bw = d.bw.has_value();
  f.process = d.process;
  f.look = static_cast<std::uint8_t>(d.look);
  f.noise_luma = d.noise_luma;
  f.noise_color = d.noise_color;
  // A file without colour data (a monochrome sensor's linear DNG) has no colour to mix.
  f.monochrome = raw.shot.no_color;
  f.scan = raw.scan_attached;
  f.decodable = raw.decode && (raw.decode->image || raw.decode->source_readable) && !raw.missing;
  return f;
}

// ---- command availability ----

bool App::command_enabled(Command c) const {
  return command_allowed(c);
}

namespace {

// What the per-command rules read, gathered once per question.
struct Facts {
  const OpenDocument* od = nullptr;
  bool doc = false;
  const document::Layer* layer = nullptr;  // the active layer, when one is in range
  bool mask_edit = false, raw_locked = false, pixel_target = false, edit_target = false,
       sel = false;
  bool adjustment = false, sixteen = false;
  std::uint8_t mode = document::MODE_RGB;
  std::optional<RawFacts> raw;  // the active layer's RAW source
  bool raw_open = false;        // DOC, mask editing off, a RAW source

  bool bw_export_ready() const { return raw_open && raw->bw && !raw->scan && raw->decodable; }
};

// The view commands every session but the filter dialog leaves available.
constexpr Command VIEW_COMMANDS[] = {C::ToolHand, C::ToolZoom, C::ZoomIn,  C::ZoomOut,
                                     C::ZoomFit,  C::Zoom100,  C::Language};
// What stays available while free transform is open.
constexpr Command TRANSFORM_COMMANDS[] = {
    C::Save,     C::SaveAs,   C::ApplyTransform, C::CancelTransform, C::SidePanel,
    C::ToolHand, C::ToolZoom, C::ZoomIn,         C::ZoomOut,         C::ZoomFit,
    C::Zoom100,  C::Language, C::SearchActions};

// What stays available while a stroke is painted, besides the tools (a tool other than the Hand
// and the Zoom ends it): the view and the interface around the canvas, the brush keys, the
// colours and the tabs.
constexpr Command STROKE_COMMANDS[] = {
    C::ZoomIn,         C::ZoomOut,       C::ZoomFit,       C::Zoom100,          C::Language,
    C::Rulers,         C::Guides,        C::RulerPixels,   C::RulerCentimetres, C::RulerInches,
    C::GamutWarning,   C::CompareBefore, C::CompareSplit,  C::LayersPanel,      C::SidePanel,
    C::FullScreenView, C::SwapColors,    C::DefaultColors, C::BrushSmaller,     C::BrushBigger,
    C::BrushSofter,    C::BrushHarder,   C::NextTab,       C::PreviousTab,      C::CloseTab};

bool listed(Command c, std::span<const Command> list) {
  return std::ranges::find(list, c) != list.end();
}

}  // namespace

// The channel a channel-view command shows, by index; none for the composite and other commands.
std::optional<std::size_t> channel_index(Command c) {
  switch (c) {
    case C::ViewChannel1:
      return 0;
    case C::ViewChannel2:
      return 1;
    case C::ViewChannel3:
      return 2;
    case C::ViewChannel4:
      return 3;
    default:
      return std::nullopt;
  }
}

// The colour mode a mode command converts to; none for other commands.
std::optional<color::ColorMode> target_mode(Command c) {
  switch (c) {
    case C::ModeRgb:
      return color::ColorMode::Rgb;
    case C::ModeGray:
      return color::ColorMode::Gray;
    case C::ModeLab:
      return color::ColorMode::Lab;
    case C::ModeCmyk:
      return color::ColorMode::Cmyk;
    default:
      return std::nullopt;
  }
}

namespace {

// Commands that are available only inside their own session (rules for free transform and the
// other sessions open them).
bool session_only(Command c) {
  switch (c) {
    case C::ApplyTransform:
    case C::CancelTransform:
    case C::ApplyRefine:
    case C::CancelRefine:
    case C::ApplyContentFill:
    case C::CancelContentFill:
    case C::ApplyFeather:
    case C::CancelFeather:
    case C::ApplyPerspective:
    case C::CancelPerspective:
    case C::ApplyLiquify:
    case C::CancelLiquify:
    case C::ResetLiquify:
    case C::ApplyFilter:
    case C::CancelFilter:
      return true;
    default:
      return false;
  }
}

// A RAW layer whose film-scan flag is off, looked for in one document: active layer first.
bool has_unscanned_raw(const OpenDocument& d) {
  const auto ok = [&](const document::Layer& l) { return l.raw && !raw_facts(*l.raw).scan; };
  if (const auto* a = d.doc.content.active_layer(); a && ok(*a)) return true;
  return std::ranges::any_of(d.doc.content.layers, ok);
}

bool any_doc_unscanned_raw(const App& app) {
  if (app.active && has_unscanned_raw(*app.active)) return true;
  return std::ranges::any_of(app.tabs,
                             [&](const TabEntry& t) { return t.doc && has_unscanned_raw(*t.doc); });
}

bool allowed_in_library(const App& app, Command c) {
  switch (c) {
    case C::OpenPhoto:
    case C::Merge:
    case C::NextTab:
    case C::PreviousTab:
    case C::ToggleLibrary:
    case C::Language:
    case C::Settings:
    case C::About:
    case C::CheckUpdates:
    case C::Sample:
    case C::SearchActions:
      return true;
    case C::ClearRecent:
      return !app.settings.recent.empty();
    case C::SelectAll:
    case C::Deselect:
      return !app.text_focus;
    case C::CopyDevelop:
      return app.library.focused_photo;
    case C::PasteDevelop:
      return app.develop_clipboard && (app.library.selected_photos || app.library.focused_photo) &&
             !app.library.worker_running;
    case C::PasteDevelopAll:
      return app.develop_clipboard && any_doc_unscanned_raw(app);
    case C::LibraryFolder:
      return !app.library.worker_running;
    default:
      return false;
  }
}

std::optional<bool> decided_by_session(const OpenDocument& od, Command c);

// The commands decided before the tool sessions are looked at; none continues with them.
std::optional<bool> decided_before_sessions(const App& app, const Facts& f, Command c) {
  const bool transform_open = f.od && f.od->transform;
  switch (c) {
    case C::Cut:
      // A cut is a copy and then a delete of the selection: where a session refuses the delete
      // (liquify, content-aware fill), a cut only copied while it said nothing.
      return f.sel && !app.text_focus && f.pixel_target && !transform_open &&
             decided_by_session(*f.od, C::DeleteSelected).value_or(true);
    case C::Copy:
      return !app.text_focus && f.pixel_target && !transform_open;
    case C::CopyMerged:
      return f.doc && !app.text_focus && !transform_open;
    case C::Paste:
      if (transform_open || app.text_focus) return false;
      return !f.doc || !f.od->has_open_session();
    case C::ClearRecent:
      return !app.settings.recent.empty();
    case C::Rulers:
    case C::Guides:
    case C::RulerPixels:
    case C::RulerCentimetres:
    case C::RulerInches:
      return f.doc;
    case C::ClearGuides:
      return f.doc && !f.od->guides.list.empty();
    case C::ToggleLibrary:
      return true;
    case C::LibraryFolder:
      return !app.library.worker_running;
    default:
      return std::nullopt;
  }
}

// The open tool session of the document that decides; none when no session is open.
std::optional<bool> decided_by_session(const OpenDocument& od, Command c) {
  const auto view_or = [&](std::initializer_list<Command> own) {
    return listed(c, own) || listed(c, VIEW_COMMANDS);
  };
  if (od.liquify) {
    // Mid-stroke, the stroke's record already holds the field from before it: a stroke taken
    // back or a restore under it would come back inside its rectangle when it is undone, torn
    // at the rectangle's edge.
    if (od.liquify->stroking && (c == C::Undo || c == C::ResetLiquify)) return false;
    if (c == C::Undo) return !od.liquify->undo.empty();
    return view_or({C::SidePanel, C::ApplyLiquify, C::CancelLiquify, C::ResetLiquify,
                    C::SearchActions, C::Save, C::SaveAs, C::ExportAs, C::CloseTab});
  }
  if (od.perspective) return view_or({C::ApplyPerspective, C::CancelPerspective});
  if (od.feather) return view_or({C::ApplyFeather, C::CancelFeather});
  if (od.refine)
    return view_or({C::ApplyRefine, C::CancelRefine, C::Undo, C::BrushSmaller, C::BrushBigger});
  if (od.fill)
    return view_or(
        {C::ApplyContentFill, C::CancelContentFill, C::Undo, C::BrushSmaller, C::BrushBigger});
  if (od.filter)
    return listed(
        c, std::initializer_list<Command>{C::ApplyFilter, C::CancelFilter, C::ZoomIn, C::ZoomOut,
                                          C::ZoomFit, C::Zoom100, C::Language});
  return std::nullopt;
}

bool allowed_file(const App& app, const Facts& f, Command c) {
  switch (c) {
    case C::OpenPhoto:
    case C::Quit:
    case C::Language:
    case C::Sample:
    case C::SearchActions:
      return true;
    case C::Merge:
      return !app.merge_running;
    case C::NextTab:
    case C::PreviousTab:
      return app.tabs.size() >= 2;
    case C::SaveDevelopPreset:
      return f.raw.has_value();
    case C::SaveEditPreset:
      return f.adjustment;
    case C::ExportNegative:
      // One file is written at a time: a save or another export holds the slot as well.
      return !app.file_job && f.bw_export_ready();
    case C::CopyDevelop:
      return f.doc && has_unscanned_raw(*f.od);
    case C::PasteDevelop:
      return app.develop_clipboard && f.doc && has_unscanned_raw(*f.od);
    case C::PasteDevelopAll:
      return app.develop_clipboard && any_doc_unscanned_raw(app);
    default:
      return f.doc;
  }
}

bool allowed_edit_view(const App& app, const Facts& f, Command c) {
  const auto undo_ready = [&] {
    return !app.stroke_in_progress && !app.pen_drag && f.doc && !app.layer_drag && !f.od->move;
  };
  switch (c) {
    case C::SwapColors:
    case C::DefaultColors:
    case C::BrushSmaller:
    case C::BrushBigger:
    case C::BrushSofter:
    case C::BrushHarder:
      return true;
    case C::Undo:
      return undo_ready() && !f.od->doc.history.entries.empty();
    case C::Redo:
      return undo_ready() && !f.od->doc.history.redo.empty();
    case C::CompareBefore:
    case C::CompareSplit:
      return f.raw_open;
    default:
      return f.doc;
  }
}

bool allowed_tool(const App& app, const Facts& f, Command c) {
  if (c == C::ToolLiquify) return f.pixel_target || app.tool == Tool::Liquify;
  return f.doc;
}

bool allowed_layer(const Facts& f, Command c) {
  const document::Layer* layer = f.layer;
  if (const auto i = channel_index(c)) return f.doc && channel_count(f.mode) > *i;
  switch (c) {
    case C::SaveChannel:
      return f.sel;
    case C::DeleteChannel:
      return f.doc && f.od->alpha_channel_viewed;
    case C::Ungroup:
      return layer && layer->is_group();
    case C::ClippingMask:
      return f.doc && layer &&
             (layer->clipped || (!layer->is_group() && f.od->doc.content.active != 0));
    case C::DeleteLayer:
      return f.doc && f.od->doc.content.layers.size() > 1;
    case C::AddMask:
      return layer && !layer->mask;
    case C::ToggleMask:
      return layer && layer->mask.has_value();
    case C::LayerUp:
    case C::LayerDown: {
      if (!f.doc) return false;
      const auto& content = f.od->doc.content;
      const auto t = document::step_target(content, c == C::LayerUp);
      if (!t) return false;
      const auto target = content.index_of(t->target_id);
      if (!target) return false;
      const std::uint64_t ids[] = {t->active_id};
      for (const auto& r : document::selected_roots(content.layers, ids))
        if (*target >= r.start && *target < r.end) return false;
      return true;
    }
    case C::FlipLayerH:
    case C::FlipLayerV:
      return layer && layer->is_pixels();
    case C::ResetAdjustments: {
      const auto* a = layer ? std::get_if<adjust::Adjustments>(&layer->content) : nullptr;
      if (!a) return false;
      adjust::Adjustments cur = *a, def{};
      cur.scan.reset();  // the film-scan part is not compared
      def.scan.reset();
      return !(cur == def);
    }
    default:
      return f.doc;
  }
}

bool allowed_selection(const App& app, const Facts& f, Command c) {
  if (session_only(c)) return false;
  switch (c) {
    case C::Deselect:
    case C::InvertSelection:
    case C::CropToSelection:
    case C::RefineEdge:
    case C::ContentFill:
    case C::FeatherSelection:
      return f.sel;
    case C::FreeTransform:
      return f.pixel_target;
    case C::DeleteSelected:
      return f.sel && f.layer && !f.raw_locked &&
             (f.layer->is_pixels() || f.layer->mask.has_value());
    case C::PathToSelection:
    case C::DeletePaths:
      return f.od && std::ranges::any_of(f.od->doc.pen_paths,
                                         [](const auto& p) { return !p.points.empty(); });
    case C::ApplyCrop:
    case C::ResetCrop:
      return f.doc && app.tool == Tool::Crop;
    default:
      return f.doc;
  }
}

bool allowed_image(const App& app, const Facts& f, Command c) {
  if (session_only(c)) return false;
  if (const auto m = target_mode(c)) return f.doc && f.mode != static_cast<std::uint8_t>(*m);
  switch (c) {
    case C::ApplyImage:
    case C::FilterGaussian:
    case C::FilterMotion:
    case C::FilterHighPass:
    case C::FilterUnsharp:
    case C::FilterNoise:
    case C::FilterMedian:
    case C::FilterMinimum:
    case C::FilterMaximum:
      return f.edit_target;
    case C::ScanConvert:
      if (!f.doc) return false;
      if (f.mode == document::MODE_GRAY) return f.pixel_target;
      if (f.mode == document::MODE_CMYK) return false;
      return f.layer && f.layer->is_pixels();
    case C::ScanBake:
    case C::ScanRemove:
      return f.layer && f.layer->scan.has_value();
    case C::Flatten: {
      if (!f.doc) return false;
      const auto& ls = f.od->doc.content.layers;
      if (ls.size() > 1) return true;
      return ls.size() == 1 && (ls[0].mask || ls[0].opacity < 1.0f || !ls[0].visible);
    }
    case C::Depth8:
      return f.doc && f.sixteen;
    case C::Depth16:
      return f.doc && !f.sixteen;
    case C::FilterDefringe:
      return f.edit_target && f.mode == document::MODE_RGB;
    case C::RepeatFilter:
      // Repeating Remove Color Fringes is held to the filter's own rule: it reads RGB only.
      if (app.last_filter_key == filters::text_key(filters::FilterKind::Defringe))
        return f.edit_target && f.mode == document::MODE_RGB;
      return f.edit_target && app.last_filter_key.has_value();
    default:
      return f.doc;
  }
}

bool allowed_develop(const Facts& f, Command c) {
  const auto& raw = f.raw;
  switch (c) {
    // The grading window shows for RGB and Lab documents only: elsewhere its switch would do
    // nothing that can be seen.
    case C::ColorGrading:
    case C::GradeNode:
    case C::GradeLut:
    case C::GradeQualifier:
    case C::GradeMatte:
      return f.doc && (f.mode == document::MODE_RGB || f.mode == document::MODE_LAB);
    case C::LevelsBlack:
    case C::LevelsWhite:
    case C::AutoLevels:
      return f.adjustment && f.mode != document::MODE_CMYK;
    case C::LevelsGray:
      return f.adjustment && f.mode == document::MODE_RGB;
    case C::CurvesPoint:
      return f.adjustment;
    case C::WindowFromSelection:
      return f.sel;
    case C::RawToImage:
      return f.raw_open;
    case C::WhiteBalancePick:
    case C::AutoWhiteBalance:
      return f.raw_open && !raw->scan;
    case C::LinearMask:
    case C::RadialMask:
    case C::BrushMask:
    case C::MaskOverlay:
      return f.raw_open && !raw->scan && raw->decodable;
    case C::RawProcess:
      return f.raw_open &&
             (raw->process <= 1 || (raw->process == 3 && !raw->bw && raw->look != 5 &&
                                    (raw->noise_luma > 0.0f || raw->noise_color > 0.0f)));
    case C::RawBw:
      return f.raw_open && !raw->scan && raw->decodable && (!raw->monochrome || !raw->bw);
    case C::RawDuplicateBw:
      return raw && !raw->bw && !raw->scan;
    case C::BwFromPhoto:
    case C::BwFamilies:
      return f.bw_export_ready() && !raw->monochrome;
    case C::BwZonesFromPhoto:
    case C::BwZoneMap:
      return f.bw_export_ready();
    default:
      return f.doc;
  }
}

}  // namespace

bool App::command_allowed(Command c) const {
  if (!command::valid(c)) return false;
  if (c == C::Quit) return true;
  if (any_modal()) return false;
  if (library.shown) return allowed_in_library(*this, c);
  // A stroke owns its layer until the release. A command that changed the document or opened a
  // session under it took the layer as it was, and the dabs that followed painted into what
  // that command's undo or cancel then threw away.
  if (stroke_in_progress && command::family(c) != Family::Tool && !listed(c, STROKE_COMMANDS))
    return false;

  Facts f;
  f.od = active ? &*active : nullptr;
  f.doc = f.od != nullptr;
  f.layer = f.od ? f.od->doc.content.active_layer() : nullptr;
  f.mask_edit = f.od && f.od->doc.editing_mask;
  f.raw_locked = f.layer && f.layer->raw && !f.mask_edit;
  f.pixel_target = f.layer && f.layer->is_pixels() && !f.raw_locked;
  f.sel = f.od && f.od->doc.selection.has_value();

  // The filter dialog leaves only its own commands and the view's: a copy would take the
  // preview the layer shows, which is not applied yet.
  if (f.od && f.od->filter) return decided_by_session(*f.od, c).value_or(false);

  // Closing the tab quits without a document and is refused during free transform; otherwise
  // the other sessions decide as for every command.
  const bool close_tab = c == C::CloseTab;
  if (close_tab) {
    if (!f.doc) return true;
    if (f.od->transform) return false;
  } else if (const auto early = decided_before_sessions(*this, f, c)) {
    return *early;
  }

  if (!close_tab && f.od && f.od->transform) return listed(c, TRANSFORM_COMMANDS);
  if (f.od)
    if (const auto by_session = decided_by_session(*f.od, c)) return *by_session;

  f.mode = f.od ? f.od->doc.content.mode : document::MODE_RGB;
  f.adjustment = f.layer && f.layer->is_adjustment();
  f.edit_target = f.layer && (f.mask_edit ? f.layer->mask.has_value()
                                          : (f.layer->is_pixels() && !f.layer->raw));
  f.sixteen = f.od && (f.od->doc.psd_depth == document::PSD_DEPTH_UNSET
                           ? settings.psd_16bit
                           : f.od->doc.psd_depth == document::PSD_DEPTH_16);
  if (f.layer && f.layer->raw) f.raw = raw_facts(*f.layer->raw);
  f.raw_open = f.doc && !f.mask_edit && f.raw;

  switch (command::family(c)) {
    case Family::File:
      return allowed_file(*this, f, c);
    case Family::EditView:
      return allowed_edit_view(*this, f, c);
    case Family::Tool:
      return allowed_tool(*this, f, c);
    case Family::Layer:
      return allowed_layer(f, c);
    case Family::Selection:
      return allowed_selection(*this, f, c);
    case Family::Image:
      return allowed_image(*this, f, c);
    case Family::Develop:
      return allowed_develop(f, c);
  }
  return false;
}

}  // namespace app
