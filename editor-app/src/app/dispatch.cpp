#include "app/dispatch.hpp"

#include <algorithm>
#include <utility>

#include "app/jobs.hpp"
#include "app/liquify.hpp"
#include "app/persp.hpp"
#include "app/state_helpers.hpp"
#include "document/convert.hpp"
#include "document/persp.hpp"
#include "raw/key.hpp"

namespace app {

namespace {

using C = Command;
using command::Family;
using Point = std::array<float, 2>;

}  // namespace

void App::brush_step(Command c) {
  if (c == C::BrushSmaller || c == C::BrushBigger) {
    // Liquify keeps its own range (2 to 3000, as its bar offers), so that a step never takes a
    // size the bar set back to the brush tools' top.
    const auto f =
        tool == Tool::Liquify ? settings::ToolField::LiquifySize : settings::ToolField::BrushSize;
    float& size = settings::tool_value(settings, f);
    size = settings::stepped(f, size, c == C::BrushBigger);
  } else {
    settings.brush.hardness = settings::stepped(settings::ToolField::BrushHardness,
                                                settings.brush.hardness, c == C::BrushHarder);
  }
}

void App::enter_full_screen(Ui& ui) {
  if (full_screen || !active) return;
  // The view takes the frames from the canvas, which would never see a held button come up: a
  // gesture under way ends here, and what the tools left pending goes in. A move left pending
  // kept Undo off, and the next drag dropped it.
  call(hooks.end_gestures, *this, ui);
  commit_pending_edits();
  full_screen = FullScreenView{zoom, pan, ui.time, ui.window_fullscreen};
  if (!ui.window_fullscreen) ui.fullscreen = true;
}

void App::leave_full_screen(Ui& ui) {
  if (!full_screen) return;
  zoom = full_screen->zoom;
  pan = full_screen->pan;
  if (!full_screen->window_was_fullscreen) ui.fullscreen = false;
  if (active) active->doc.view_dirty = true;
  full_screen.reset();
}

// ---- the dispatcher ----

namespace {

// The hand and zoom tools change the tool and leave the gesture in progress alone.
bool is_tool_change(Command c) {
  return command::family(c) == Family::Tool && c != C::ToolHand && c != C::ToolZoom;
}

}  // namespace

Tool next_tool(Command c, Tool current) {
  // Pressing a tool's command again steps through its family.
  switch (c) {
    case C::ToolLasso:
      return current == Tool::Lasso       ? Tool::PolyLasso
             : current == Tool::PolyLasso ? Tool::MagLasso
                                          : Tool::Lasso;
    case C::ToolHeal:
      return current == Tool::Heal    ? Tool::Patch
             : current == Tool::Patch ? Tool::Remove
                                      : Tool::Heal;
    case C::ToolBucket:
      return current == Tool::Bucket ? Tool::Gradient : Tool::Bucket;
    case C::ToolBrush:
      return current == Tool::Brush ? Tool::Mixer : Tool::Brush;
    case C::ToolDodge:
      return current == Tool::Dodge ? Tool::Burn : Tool::Dodge;
    default: {
      const auto t = command::tool_of(c);
      return t ? static_cast<Tool>(*t) : current;
    }
  }
}

void App::run_command(Ui& ui, Command c) {
  if (!command::valid(c)) return;
  // With these sessions open a refused command does nothing at all, not even say why.
  if (active && (active->filter || active->refine || active->fill || active->perspective) &&
      !command_allowed(c))
    return;
  if (is_tool_change(c)) {
    if (c == C::ToolLiquify && tool != Tool::Liquify) {
      const auto* l = active ? active->doc.content.active_layer() : nullptr;
      if (!l || !l->is_pixels()) return;
    }
    stroke_in_progress = false;
    pen_drag = false;
    if (active && c != C::ToolCrop) crop_frame = false;
    for (const auto& h : handlers.tool_changed) h(*this);
  }
  // A laid gradient is applied before any other command sees the document; looking at it
  // closer, measuring it, panning, the brush keys, the action search and choosing the gradient
  // tool again leave it live.
  constexpr Command KEEP_GRADIENT[] = {
      C::Rulers,      C::Guides,       C::ClearGuides,  C::RulerPixels,  C::RulerCentimetres,
      C::RulerInches, C::ToolGradient, C::ToolHand,     C::ToolZoom,     C::ZoomIn,
      C::ZoomOut,     C::ZoomFit,      C::Zoom100,      C::BrushSmaller, C::BrushBigger,
      C::BrushSofter, C::BrushHarder,  C::SearchActions};
  if (std::ranges::find(KEEP_GRADIENT, c) == std::end(KEEP_GRADIENT)) commit_gradient();
  // Another tool ends the pending edits that belong to the tool left (Hand and Zoom only look);
  // the liquify session stays while the Liquify tool is chosen again.
  if (is_tool_change(c) && active) {
    const std::uint64_t px = active->doc.content.width * active->doc.content.height;
    if (active->transform) commit_transform();
    commit_move();
    if (c != C::ToolLiquify) commit_liquify(px > INLINE_PIXELS);
  }
  if (!command_enabled(c)) return;
  for (const auto& h : handlers.commands)
    if (h(*this, ui, c)) return;
  (void)carry_out(ui, c);
}

bool App::carry_out(Ui& ui, Command c) {
  bool done = false;
  switch (command::family(c)) {
    case Family::File:
      done = run_file_command(ui, c);
      break;
    case Family::EditView:
      done = run_edit_view_command(ui, c);
      break;
    case Family::Tool:
      if (c == C::ToolMarquee && tool == Tool::Marquee)
        settings.marquee_ellipse = !settings.marquee_ellipse;
      tool = next_tool(c, tool);
      done = true;
      break;
    case Family::Layer:
      done = run_layer_command(ui, c);
      break;
    case Family::Selection:
      done = run_selection_command(ui, c);
      break;
    case Family::Image:
      done = run_image_command(ui, c);
      break;
    case Family::Develop:
      // The develop panels' commands are theirs, asked above.
      break;
  }
  return done;
}

bool App::run_file_command(Ui& ui, Command c) {
  switch (c) {
    case C::Quit:
      request_quit(ui);
      return true;
    case C::Save:
    case C::SaveAs:
      if (hooks.save) hooks.save(*this, ui, c == C::SaveAs);
      return true;
    case C::CloseTab:
      if (!active)
        request_quit(ui);
      else
        close_tab(active_tab, false);
      return true;
    case C::OpenPhoto:
      // An already open file opens again as a new tab.
      if (hooks.open_file_dialog)
        for (fs::path& p : hooks.open_file_dialog(*this, "open.photo"))
          open_requests.push_back(OpenRequest{std::move(p), OpenTarget::Open, 0, false});
      return true;
    case C::PlaceImage: {
      if (!active || !hooks.open_file_dialog) return true;
      // The id goes with the requests, so they reach this document even after a tab switch.
      const std::uint64_t id = active->doc.id;
      for (fs::path& p : hooks.open_file_dialog(*this, "place.image"))
        open_requests.push_back(OpenRequest{std::move(p), OpenTarget::PlaceInto, id, false});
      return true;
    }
    case C::ExportAs:
      // The export reads the whole document: the pending edits go in, never their previews.
      commit_pending_edits();
      call(hooks.start_export, *this, ui);
      return true;
    case C::ExportNegative:
      call(hooks.export_negative, *this, ui);
      return true;
    case C::PsdDepth: {
      const bool sixteen = active && active->doc.psd_depth != document::PSD_DEPTH_UNSET
                               ? active->doc.psd_depth == document::PSD_DEPTH_16
                               : settings.psd_16bit;
      // A document without a depth of its own follows the setting: it is given the depth it had
      // before the setting flips, or the conversion below would find it already converted and be
      // refused, and its undo would bring back the flipped setting's depth.
      if (active && active->doc.psd_depth == document::PSD_DEPTH_UNSET)
        active->doc.psd_depth = sixteen ? document::PSD_DEPTH_16 : document::PSD_DEPTH_8;
      settings.psd_16bit = !sixteen;
      if (active) run_command(ui, sixteen ? C::Depth8 : C::Depth16);
      toast(ui, tr(sixteen ? "psd.depth.now8" : "psd.depth.now16"), false);
      return true;
    }
    case C::NextTab:
    case C::PreviousTab:
      // The library view offers the tab keys even when no tab is open: nothing to select then.
      if (tabs.empty()) return true;
      select_tab((active_tab + (c == C::NextTab ? 1 : tabs.size() - 1)) % tabs.size());
      return true;
    case C::ClearRecent:
      settings.recent.clear();
      return true;
    // The dialogs and windows below are refused through the awaiting table until they are drawn:
    // a flag that nothing draws would hold the program busy for good.
    case C::ToggleLibrary:
      library.shown = !library.shown;
      // Entering asks for the catalogue list at once when the catalogue changed meanwhile; what
      // the tools left pending is committed first, as the library's actions read the documents.
      if (library.shown) {
        call(hooks.end_gestures, *this, ui);
        commit_pending_edits();
        library.reload = true;
      }
      return true;
    case C::Settings:
      dialogs.settings_page = SettingsPage::General;
      return true;
    case C::About:
      dialogs.settings_page = SettingsPage::About;
      return true;
    case C::Language:
      settings.lang = settings.lang == settings::Lang::Es ? settings::Lang::En : settings::Lang::Es;
      return true;
    case C::Sample:
      jobs::open_sample(*this);
      return true;
    default:
      return false;
  }
}

void App::step_history(document::Document& doc, void (*step)(document::Document&)) {
  const std::uint64_t w = doc.content.width, h = doc.content.height;
  step(doc);
  if (active && &active->doc == &doc) active->drop_stale_channel_view();
  // A step that gives the image another size (image or canvas size, crop, rotation) is shown
  // fitted, as the operation itself was: the old view would show it off its place and scale.
  if (doc.content.width != w || doc.content.height != h) fit_requested = true;
}

bool App::run_edit_view_command(Ui& ui, Command c) {
  document::Document* doc = active ? &active->doc : nullptr;
  switch (c) {
    case C::Undo:
      if (!active) {
        history_moved();
        return true;
      }
      // The liquify and refine-edge sessions take back their own last stroke; while any of
      // these sessions (or the fill's, whose panel takes undo first) is open the document's
      // history waits for it to be applied or cancelled.
      if (active->liquify) {
        undo_liquify_stroke(*active);
      } else if (active->refine) {
        // Refine edge's undo takes back its last stroke, and with none left still computes the
        // preview again; the document waits for Apply.
        AreaStrokes& a = active->refine->areas;
        if (!a.strokes.empty()) a.strokes.pop_back();
        ++a.counter;
      } else if (!active->fill) {
        step_history(*doc, document::undo);
        history_moved();
        // A gesture going on past an undo is an edit of the state undone to: its own step, or
        // the redo list stayed and a save's state was taken for the edited one.
        gesture_step_taken = false;
      }
      return true;
    case C::Redo:
      if (doc) step_history(*doc, document::redo);
      history_moved();
      gesture_step_taken = false;
      return true;
    case C::Cut:
    case C::Copy:
    case C::CopyMerged:
      copy(ui, c == C::CopyMerged, c == C::Cut);
      return true;
    case C::Paste:
      paste(ui);
      return true;
    case C::GamutWarning:
      active->gamut_warning = !active->gamut_warning;
      doc->view_dirty = true;
      return true;
    case C::Rulers:
      settings.rulers = !settings.rulers;
      return true;
    case C::Guides:
      settings.guides_hidden = !settings.guides_hidden;
      return true;
    case C::ClearGuides:
      active->guides = {};
      return true;
    case C::RulerPixels:
      settings.ruler_unit = settings::rulers::Unit::Px;
      return true;
    case C::RulerCentimetres:
      settings.ruler_unit = settings::rulers::Unit::Cm;
      return true;
    case C::RulerInches:
      settings.ruler_unit = settings::rulers::Unit::In;
      return true;
    case C::LayersPanel:
      settings.layers_folded = !settings.layers_folded;
      return true;
    case C::SidePanel:
      settings.side_hidden = !settings.side_hidden;
      return true;
    case C::FullScreenView:
      enter_full_screen(ui);
      return true;
    case C::ZoomIn:
    case C::ZoomOut:
    case C::Zoom100:
      call(hooks.zoom, *this, c);
      return true;
    case C::ZoomFit:
      fit_requested = true;
      return true;
    case C::SwapColors:
      std::swap(foreground, background);
      return true;
    case C::DefaultColors:
      foreground = {0.0f, 0.0f, 0.0f};
      background = {1.0f, 1.0f, 1.0f};
      return true;
    case C::BrushSmaller:
    case C::BrushBigger:
    case C::BrushSofter:
    case C::BrushHarder:
      brush_step(c);
      return true;
    default:
      return false;
  }
}

bool App::run_layer_command(Ui& ui, Command c) {
  document::Document& doc = active->doc;
  const auto layer_step = [&](std::string_view label, auto&& op) {
    push_history(label);
    op(doc);
  };
  if (c == C::ViewComposite || channel_index(c)) {
    const auto i = channel_index(c);
    active->viewed_channel =
        i ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*i)) : std::nullopt;
    active->alpha_channel_viewed = false;
    active->layer_mask_viewed = false;
    doc.view_dirty = true;
    // Paint goes to the channel's pixels, but a layer that has none (an adjustment, a group)
    // keeps its mask: the stroke was refused as though the layer had no mask.
    doc.editing_mask = false;
    document::force_edit_target(doc);
    return true;
  }
  switch (c) {
    case C::NewAdjustmentLayer: {
      const std::string name = new_layer_name("layer.adjust.name");
      layer_step("layer.new.adjustment",
                 [&](document::Document& d) { document::new_adjustment_layer(d, name); });
      return true;
    }
    case C::NewLayer: {
      const std::string name = new_layer_name("layer.new.name");
      layer_step("layer.new", [&](document::Document& d) { document::new_layer(d, name); });
      doc.editing_mask = false;
      return true;
    }
    case C::DuplicateLayer: {
      if (duplicate_copies_selection())
        layer_via_copy();
      else
        duplicate_layer(document::selected_layer_ids(doc));
      return true;
    }
    case C::GroupLayers:
    case C::NewGroup: {
      const auto groups =
          std::ranges::count_if(doc.content.layers, [](const auto& l) { return l.is_group(); });
      const std::string name = text::tr_fmt(lang(), "layer.group.name", groups + 1);
      if (c == C::GroupLayers) {
        const auto ids = document::selected_layer_ids(doc);
        layer_step("cmd.group",
                   [&](document::Document& d) { document::group_selected(d, ids, name); });
      } else {
        layer_step("cmd.group.new", [&](document::Document& d) { document::new_group(d, name); });
      }
      doc.selected_ids.clear();
      return true;
    }
    case C::Ungroup:
      layer_step("cmd.ungroup", document::ungroup);
      doc.selected_ids.clear();
      return true;
    case C::ClippingMask:
      layer_step("cmd.clip", document::toggle_clip);
      return true;
    case C::DeleteLayer:
      delete_layer(document::selected_layer_ids(doc));
      return true;
    case C::DuplicateToNewDocument:
      duplicate_layer_to(ui, false, 0);
      return true;
    case C::AddMask:
      layer_step("layer.add.mask", document::add_mask);
      doc.editing_mask = true;
      return true;
    case C::ToggleMask:
      layer_step("layer.toggle.mask", document::toggle_mask);
      return true;
    case C::LayerUp:
      layer_step("layer.up", [](document::Document& d) { document::move_layer(d, true); });
      return true;
    case C::LayerDown:
      layer_step("layer.down", [](document::Document& d) { document::move_layer(d, false); });
      return true;
    case C::FlipLayerH:
    case C::FlipLayerV:
      flip_layer(ui, c == C::FlipLayerH);
      return true;
    case C::ResetAdjustments: {
      push_history("h.reset");
      auto& a = std::get<adjust::Adjustments>(doc.content.active_layer()->content);
      auto scan = std::move(a.scan);
      a = adjust::Adjustments{};
      a.scan = std::move(scan);
      document::refresh_reduced(doc);
      doc.changed = true;
      return true;
    }
    default:
      return false;
  }
}

bool App::run_selection_command(Ui& ui, Command c) {
  // Selecting photos belongs to the library browser.
  if (library.shown) return false;
  document::Document& doc = active->doc;
  switch (c) {
    case C::SelectAll: {
      const auto fw = static_cast<float>(doc.content.width),
                 fh = static_cast<float>(doc.content.height);
      set_selection(document::SelectionPart{selection::rectangle(0, 0, fw, fh), false});
      return true;
    }
    case C::Deselect:
      set_selection(std::nullopt);
      return true;
    case C::InvertSelection: {
      push_history("h.select.invert");
      document::SelectionPart part = *doc.selection;
      part.inverted = !part.inverted;
      document::set_selection(doc, std::move(part));
      return true;
    }
    case C::DeleteSelected:
      if (active->viewed_channel && !doc.editing_mask) return delete_channel_in_selection();
      push_history("h.delete");
      delete_in_selection();
      return true;
    case C::CropToSelection: {
      const auto r = selection_rect(doc);
      if (!r || r->empty()) return true;
      const float x0 = static_cast<float>(r->x0), y0 = static_cast<float>(r->y0);
      geometric_step(
          ui, "h.crop",
          [r = *r](document::DocumentContent& cn) { return document::crop_layers(cn, r), true; },
          [=](Point p) {
            return Point{p[0] - x0, p[1] - y0};
          });
      return true;
    }
    case C::CancelRefine:
      if (active->refine) active->session_preview = false;
      active->refine.reset();
      return true;
    case C::CancelContentFill:
      active->fill.reset();
      return true;
    case C::FeatherSelection:
      if (const auto refusal = open_feather_dialog()) toast(ui, tr(*refusal), true);
      return true;
    case C::ApplyFeather:
      feather_selection();
      return true;
    case C::CancelFeather:
      close_feather_dialog();
      return true;
    case C::CancelPerspective:
      active->perspective.reset();
      active->session_preview = false;
      return true;
    case C::Perspective:
      commit_pending_edits();
      open_perspective(*this);
      return true;
    case C::ApplyPerspective: {
      auto plan = take_perspective(*active);
      if (!plan) return true;
      const perspective::Homography paths = plan->paths;
      geometric_step(
          ui, "h.perspective",
          [p = std::move(*plan)](document::DocumentContent& cn) {
            document::apply_perspective(cn, p.settings, p.mode, p.guides);
            return true;
          },
          [paths](Point pt) {
            // A point the new correction sends behind the horizon stays where it was.
            const auto q = perspective::map_point(paths, pt[0], pt[1]);
            return q ? Point{static_cast<float>((*q)[0]), static_cast<float>((*q)[1])} : pt;
          });
      return true;
    }
    case C::PathToSelection:
      path_selection(ui);
      return true;
    case C::DeletePaths:
      push_history("h.path.delete");
      doc.pen_paths.clear();
      return true;
    case C::ResetCrop:
      crop_frame = false;
      return true;
    case C::ApplyCrop:
      apply_crop(ui);
      return true;
    default:
      return false;
  }
}

bool App::run_image_command(Ui& ui, Command c) {
  document::Document& doc = active->doc;
  const float fw = static_cast<float>(doc.content.width),
              fh = static_cast<float>(doc.content.height);
  if (const auto target = target_mode(c)) {
    change_mode(ui, c, *target);
    return true;
  }
  switch (c) {
    case C::RotateCw:
    case C::RotateCcw: {
      const bool cw = c == C::RotateCw;
      geometric_step(
          ui, command::label_key(c),
          [cw](document::DocumentContent& cn) { return document::remap_layers(cn, cw), true; },
          [=](Point p) {
            return cw ? Point{fh - p[1], p[0]} : Point{p[1], fw - p[0]};
          });
      return true;
    }
    case C::Rotate180:
      geometric_step(
          ui, "cmd.rotate.180",
          [](document::DocumentContent& cn) {
            document::remap_layers(cn, true);
            document::remap_layers(cn, true);
            return true;
          },
          [=](Point p) {
            return Point{fw - p[0], fh - p[1]};
          });
      return true;
    case C::FlipImageH:
    case C::FlipImageV: {
      const bool h = c == C::FlipImageH;
      geometric_step(
          ui, command::label_key(c),
          [h](document::DocumentContent& cn) { return document::flip(cn, h), true; },
          [=](Point p) {
            return h ? Point{fw - p[0], p[1]} : Point{p[0], fh - p[1]};
          });
      return true;
    }
    case C::Invert:
      invert(ui);
      return true;
    case C::Flatten:
      flatten(ui);
      return true;
    case C::Depth8:
      push_history("cmd.mode.8");
      image_operation(
          ui, "op.mode", false,
          [](document::DocumentContent& cn) { return document::to_8bit(cn), true; },
          [](App&, OpenDocument* od, bool) {
            if (od) od->doc.psd_depth = document::PSD_DEPTH_8;
          });
      return true;
    case C::Depth16:
      push_history("cmd.mode.16");
      doc.psd_depth = document::PSD_DEPTH_16;
      return true;
    default:
      return false;
  }
}

bool App::raw_layers_pending(const Ui& ui) {
  if (!active) return false;
  const document::DocumentContent& c = active->doc.content;
  for (const document::Layer& l : c.layers) {
    const auto* px = l.pixels();
    if (!px || !l.raw || !l.scan || !l.scan_shown || l.raw->key == document::NO_DEVELOP_KEY)
      continue;
    if (l.raw->key != raw::settings_key(l.raw->develop, l.raw->geometry, c.mode, c.space,
                                        px->width(), px->height())) {
      toast(ui, tr("scan.raw.developing"), false);
      return true;
    }
  }
  return false;
}

}  // namespace app
