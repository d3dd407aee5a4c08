/*
 * Holds the fixed data of the commands (label, icon, family, keyboard shortcut, tool number) and
 * answers lookups on it. The tables are written by hand in reading order, and constexpr functions
 * turn the rows and the family lists into arrays indexed by command value, while shortcuts and
 * tools are found by a linear search. Static assertions tie the tables to COUNT, so a command
 * added without a row, an icon or a place in a family stops the build. One value below COUNT, GAP,
 * belongs to no command, and the code that walks or checks values has to step over it. Apart from
 * the list that chord_order builds on its first call, nothing is computed at run time or changes.
 */
#include "app/commands.hpp"

#include "shell/icons.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace command {
namespace {

using C = Command;

// The table's chords by their modifiers. `cmd` is the primary modifier (`Chord::command`, Ctrl on
// Linux); `ctrl` is Ctrl itself, which only the tab switches need.
constexpr Chord bare(std::uint8_t k) {
  // Designated initialisers leave the fields not named at their defaults, so each helper states
  // only the modifiers it sets. C++ requires the designators in the order the fields are declared,
  // which the longer helpers below have to follow too.
  return {.key = k};
}
constexpr Chord cmd(std::uint8_t k) {
  return {.command = true, .key = k};
}
constexpr Chord cmd_shift(std::uint8_t k) {
  return {.shift = true, .command = true, .key = k};
}
constexpr Chord cmd_alt(std::uint8_t k) {
  return {.alt = true, .command = true, .key = k};
}
constexpr Chord cmd_alt_shift(std::uint8_t k) {
  return {.alt = true, .shift = true, .command = true, .key = k};
}
constexpr Chord ctrl(std::uint8_t k) {
  // Sets `ctrl` and leaves `command` alone, so this chord differs from cmd(k) as a value even
  // where both stand for the same physical key.
  return {.ctrl = true, .key = k};
}
constexpr Chord ctrl_shift(std::uint8_t k) {
  return {.ctrl = true, .shift = true, .key = k};
}
constexpr Chord alt(std::uint8_t k) {
  return {.alt = true, .key = k};
}
constexpr Chord shift(std::uint8_t k) {
  return {.shift = true, .key = k};
}

// Read by shortcut(), which takes the first row of a command, so a second row for the same command
// would have no effect. No two rows here share a chord; keep it so when adding one, as nothing
// checks it at compile time. The order of the rows does not matter to chord_order, which sorts by
// display order and modifiers. LayersPanel is here with a bare F7, so its key is reported by
// shortcut() and not by plain_key().
constexpr std::pair<Command, Chord> CHORDS[] = {
    {C::OpenPhoto, cmd(key::letter('O'))},
    {C::Save, cmd(key::letter('S'))},
    {C::SaveAs, cmd_shift(key::letter('S'))},
    {C::Quit, cmd(key::letter('Q'))},
    {C::ExportAs, cmd_alt_shift(key::letter('W'))},
    {C::CloseTab, cmd(key::letter('W'))},
    {C::NextTab, ctrl(key::Tab)},
    {C::PreviousTab, ctrl_shift(key::Tab)},
    {C::Undo, cmd(key::letter('Z'))},
    {C::Cut, cmd(key::letter('X'))},
    {C::Copy, cmd(key::letter('C'))},
    {C::CopyMerged, cmd_shift(key::letter('C'))},
    {C::Paste, cmd(key::letter('V'))},
    {C::GamutWarning, cmd_shift(key::letter('Y'))},
    {C::Rulers, cmd(key::letter('R'))},
    {C::Guides, cmd(key::Semicolon)},
    {C::Redo, cmd_shift(key::letter('Z'))},
    {C::NewLayerDialog, cmd_shift(key::letter('N'))},
    {C::NewLayer, cmd_alt_shift(key::letter('N'))},
    {C::DuplicateLayer, cmd(key::letter('J'))},
    {C::GroupLayers, cmd(key::letter('G'))},
    {C::ViewComposite, cmd(key::digit(2))},
    {C::ViewChannel1, cmd(key::digit(3))},
    {C::ViewChannel2, cmd(key::digit(4))},
    {C::ViewChannel3, cmd(key::digit(5))},
    {C::ViewChannel4, cmd(key::digit(6))},
    {C::Ungroup, cmd_shift(key::letter('G'))},
    {C::ClippingMask, cmd_alt(key::letter('G'))},
    {C::FreeTransform, cmd(key::letter('T'))},
    {C::SelectAll, cmd(key::letter('A'))},
    {C::Deselect, cmd(key::letter('D'))},
    {C::InvertSelection, cmd_shift(key::letter('I'))},
    {C::ImageSize, cmd_alt(key::letter('I'))},
    {C::ColorGrading, cmd_alt(key::letter('E'))},
    {C::GradeNode, alt(key::letter('S'))},
    {C::GradeMatte, shift(key::letter('H'))},
    {C::RefineEdge, cmd_alt(key::letter('R'))},
    {C::FeatherSelection, shift(key::f(6))},
    {C::LayersPanel, bare(key::f(7))},
    {C::WhiteBalancePick, shift(key::letter('W'))},
    {C::AutoWhiteBalance, cmd_shift(key::letter('U'))},
    {C::LinearMask, shift(key::letter('M'))},
    {C::RadialMask, shift(key::letter('R'))},
    {C::BrushMask, shift(key::letter('K'))},
    {C::MaskOverlay, shift(key::letter('O'))},
    {C::Perspective, cmd_shift(key::letter('T'))},
    {C::ToolLiquify, cmd_shift(key::letter('X'))},
    {C::PathToSelection, cmd(key::Enter)},
    {C::Invert, cmd(key::letter('I'))},
    {C::CopyDevelop, cmd_alt(key::letter('C'))},
    {C::PasteDevelop, cmd_alt(key::letter('V'))},
    {C::ToggleLibrary, cmd_shift(key::letter('L'))},
    {C::LibraryFolder, cmd_alt(key::letter('O'))},
    {C::RepeatFilter, cmd_alt(key::letter('F'))},
    {C::ZoomIn, cmd(key::Equals)},
    {C::ZoomOut, cmd(key::Minus)},
    {C::ZoomFit, cmd(key::digit(0))},
    {C::Zoom100, cmd(key::digit(1))},
    {C::Settings, cmd(key::Comma)},
    {C::SearchActions, cmd(key::letter('K'))},
};

// Keys pressed without a modifier, read by plain_key(). A key may appear here and in CHORDS with
// modifiers: S alone is ToolClone, with the primary modifier Save, with Alt GradeNode. Each key
// has one row here, and none of these commands also has a chord. The curly brackets are listed as
// keys of their own, beside the square ones.
constexpr std::pair<Command, std::uint8_t> PLAIN_KEYS[] = {
    {C::CompareBefore, key::Backslash},
    {C::CompareSplit, key::letter('Y')},
    {C::SidePanel, key::Tab},
    {C::FullScreenView, key::letter('F')},
    {C::ToolMove, key::letter('V')},
    {C::ToolMarquee, key::letter('M')},
    {C::ToolLasso, key::letter('L')},
    {C::ToolCrop, key::letter('C')},
    {C::ToolHeal, key::letter('J')},
    {C::ToolBucket, key::letter('G')},
    {C::ToolPen, key::letter('P')},
    {C::ToolQuickSelect, key::letter('W')},
    {C::ToolClone, key::letter('S')},
    {C::ToolHand, key::letter('H')},
    {C::ToolZoom, key::letter('Z')},
    {C::ToolBrush, key::letter('B')},
    {C::ToolEraser, key::letter('E')},
    {C::ToolDodge, key::letter('O')},
    {C::ToolEyedropper, key::letter('I')},
    {C::SwapColors, key::letter('X')},
    {C::DefaultColors, key::letter('D')},
    {C::BrushSmaller, key::OpenBracket},
    {C::BrushBigger, key::CloseBracket},
    {C::BrushSofter, key::OpenCurly},
    {C::BrushHarder, key::CloseCurly},
};

// The order in which display_order() lists the commands, independent of their values and of the
// order of ROWS. It also decides which of two chords with equally many Alt and Shift modifiers
// comes first in chord_order(). SearchActions is left out, and chord_order() adds it separately.
constexpr Command DISPLAY_ORDER[] = {
    C::OpenPhoto,
    C::PlaceImage,
    C::Merge,
    C::Save,
    C::SaveAs,
    C::Quit,
    C::ExportAs,
    C::PsdDepth,
    C::CloseTab,
    C::NextTab,
    C::PreviousTab,
    C::Undo,
    C::Cut,
    C::Copy,
    C::CopyMerged,
    C::Paste,
    C::ClearRecent,
    C::GamutWarning,
    C::Rulers,
    C::Guides,
    C::ClearGuides,
    C::RulerPixels,
    C::RulerCentimetres,
    C::RulerInches,
    C::Redo,
    C::NewAdjustmentLayer,
    C::NewLayerDialog,
    C::NewLayer,
    C::DuplicateLayer,
    C::DuplicateToNewDocument,
    C::GroupLayers,
    C::Ungroup,
    C::ClippingMask,
    C::NewGroup,
    C::RadialAdjustment,
    C::LinearAdjustment,
    C::AddMask,
    C::ToggleMask,
    C::LayerUp,
    C::LayerDown,
    C::DeleteLayer,
    C::ResetAdjustments,
    C::FreeTransform,
    C::ApplyTransform,
    C::CancelTransform,
    C::SelectAll,
    C::Deselect,
    C::InvertSelection,
    C::DeleteSelected,
    C::CropToSelection,
    C::ImageSize,
    C::CanvasSize,
    C::ColorGrading,
    C::GradeNode,
    C::GradeLut,
    C::GradeQualifier,
    C::GradeMatte,
    C::LevelsBlack,
    C::LevelsGray,
    C::LevelsWhite,
    C::AutoLevels,
    C::CurvesPoint,
    C::WindowCircle,
    C::WindowRect,
    C::WindowLinear,
    C::WindowPolygon,
    C::WindowFromSelection,
    C::RefineEdge,
    C::ApplyRefine,
    C::CancelRefine,
    C::ContentFill,
    C::ApplyContentFill,
    C::CancelContentFill,
    C::FeatherSelection,
    C::ApplyFeather,
    C::CancelFeather,
    C::CompareBefore,
    C::CompareSplit,
    C::LayersPanel,
    C::SidePanel,
    C::FullScreenView,
    C::WhiteBalancePick,
    C::AutoWhiteBalance,
    C::LinearMask,
    C::RadialMask,
    C::BrushMask,
    C::MaskOverlay,
    C::RawProcess,
    C::RawToImage,
    C::RawBw,
    C::RawDuplicateBw,
    C::ExportNegative,
    C::BwFromPhoto,
    C::BwFamilies,
    C::BwZonesFromPhoto,
    C::BwZoneMap,
    C::Perspective,
    C::ApplyPerspective,
    C::CancelPerspective,
    C::SaveChannel,
    C::LoadChannel,
    C::DeleteChannel,
    C::ViewComposite,
    C::ViewChannel1,
    C::ViewChannel2,
    C::ViewChannel3,
    C::ViewChannel4,
    C::RotateCw,
    C::RotateCcw,
    C::Rotate180,
    C::FlipImageH,
    C::FlipImageV,
    C::FlipLayerH,
    C::FlipLayerV,
    C::ToolMove,
    C::ToolMarquee,
    C::ToolLasso,
    C::ToolPolyLasso,
    C::ToolMagLasso,
    C::ToolQuickSelect,
    C::ToolMagicWand,
    C::ToolPen,
    C::PathToSelection,
    C::DeletePaths,
    C::ToolCrop,
    C::ApplyCrop,
    C::ResetCrop,
    C::Straighten,
    C::ToolHeal,
    C::ToolPatch,
    C::ToolRemove,
    C::ToolClone,
    C::ToolLiquify,
    C::ApplyLiquify,
    C::CancelLiquify,
    C::ResetLiquify,
    C::ApplyImage,
    C::Invert,
    C::ScanConvert,
    C::ScanBake,
    C::ScanRemove,
    C::Flatten,
    C::ConvertProfile,
    C::AssignProfile,
    C::ModeRgb,
    C::ModeGray,
    C::ModeLab,
    C::ModeCmyk,
    C::Depth8,
    C::Depth16,
    C::RepeatFilter,
    C::FilterGaussian,
    C::FilterMotion,
    C::FilterHighPass,
    C::FilterUnsharp,
    C::FilterNoise,
    C::FilterMedian,
    C::FilterMinimum,
    C::FilterMaximum,
    C::FilterDefringe,
    C::SaveDevelopPreset,
    C::SaveEditPreset,
    C::CopyDevelop,
    C::PasteDevelop,
    C::PasteDevelopAll,
    C::ToggleLibrary,
    C::LibraryFolder,
    C::ApplyFilter,
    C::CancelFilter,
    C::ToolBrush,
    C::ToolMixer,
    C::ToolEraser,
    C::ToolBucket,
    C::ToolGradient,
    C::ToolDodge,
    C::ToolBurn,
    C::ToolEyedropper,
    C::ToolHand,
    C::ToolZoom,
    C::ZoomFit,
    C::Zoom100,
    C::ZoomIn,
    C::ZoomOut,
    C::SwapColors,
    C::DefaultColors,
    C::BrushSmaller,
    C::BrushBigger,
    C::BrushSofter,
    C::BrushHarder,
    C::Language,
    C::Settings,
    C::About,
    C::CheckUpdates,
    C::Sample,
};
// The count is written by hand, so a command added to or dropped from the list needs this number
// changed too. The 194 entries and SearchActions make 195, which is COUNT - 1.
static_assert(std::size(DISPLAY_ORDER) == 194);

// One row per command: its label (a key of the UI texts) and its icon (the icon font's name for
// it). Related commands share an icon: the channel views, the apply commands of transform,
// liquify and filter, and the cancel commands with close tab. The buttons that show a command
// elsewhere (title bar, crop and transform bars, colour swatches) use the same glyphs, so a
// command looks the same wherever it is offered.
struct Row {
  // The key of the row: make_entries stores the other two fields under this command's value, so
  // rows may stand in any order.
  Command command;
  std::string_view label;
  // Resolved to a code point at compile time by make_entries; a name that icons::lookup does not
  // know stops the build.
  std::string_view icon;
};
// clang-format off
constexpr Row ROWS[] = {
    {C::OpenPhoto, "open.photo", "folder-open"},
    {C::PlaceImage, "place.image", "stack-plus"},
    {C::Merge, "cmd.merge", "panorama"},
    {C::Save, "save", "floppy-disk"},
    {C::SaveAs, "save.as", "floppy-disk-back"},
    {C::Quit, "quit", "sign-out"},
    {C::PsdDepth, "psd.depth.to8", "file"},
    {C::ExportAs, "export.as", "export"},
    {C::CloseTab, "tab.close", "x"},
    {C::NextTab, "tab.next", "arrow-line-right"},
    {C::PreviousTab, "tab.prev", "arrow-line-left"},
    {C::Undo, "undo", "arrow-u-up-left"},
    {C::Cut, "cmd.cut", "scissors"},
    {C::Copy, "cmd.copy", "copy"},
    {C::CopyMerged, "cmd.copy.merged", "files"},
    {C::Paste, "cmd.paste", "clipboard"},
    {C::ClearRecent, "cmd.recent.clear", "broom"},
    {C::GamutWarning, "cmd.gamut.warning", "warning"},
    {C::Rulers, "cmd.rulers", "ruler"},
    {C::Guides, "cmd.guides", "crosshair-simple"},
    {C::ClearGuides, "cmd.guides.clear", "x-square"},
    {C::RulerPixels, "cmd.ruler.px", "grid-four"},
    {C::RulerCentimetres, "cmd.ruler.cm", "compass-tool"},
    {C::RulerInches, "cmd.ruler.in", "pencil-ruler"},
    {C::Redo, "redo", "arrow-u-up-right"},
    {C::NewLayerDialog, "layer.new.dialog", "rows-plus-top"},
    {C::NewAdjustmentLayer, "layer.new.adjustment", "sliders-horizontal"},
    {C::NewLayer, "layer.new", "plus-square"},
    {C::DuplicateLayer, "layer.duplicate", "cards"},
    {C::DuplicateToNewDocument, "layer.dup.new.doc.cmd", "copy-simple"},
    {C::GroupLayers, "cmd.group", "folder-simple-plus"},
    {C::SaveChannel, "cmd.channel.save", "selection-background"},
    {C::LoadChannel, "cmd.channel.load", "selection-plus"},
    {C::DeleteChannel, "cmd.channel.delete", "trash-simple"},
    {C::ViewComposite, "cmd.channel.rgb", "circles-four"},
    {C::ViewChannel1, "cmd.channel.red", "circles-four"},
    {C::ViewChannel2, "cmd.channel.green", "circles-four"},
    {C::ViewChannel3, "cmd.channel.blue", "circles-four"},
    {C::ViewChannel4, "cmd.channel.4", "circles-four"},
    {C::Ungroup, "cmd.ungroup", "folder-simple-minus"},
    {C::ClippingMask, "cmd.clip", "arrow-elbow-left-down"},
    {C::NewGroup, "cmd.group.new", "folder-simple"},
    {C::RadialAdjustment, "cmd.radial", "circle-notch"},
    {C::LinearAdjustment, "cmd.linear", "square-half-bottom"},
    {C::DeleteLayer, "layer.delete", "trash"},
    {C::AddMask, "layer.add.mask", "circle-half"},
    {C::ToggleMask, "layer.toggle.mask", "toggle-left"},
    {C::LayerUp, "layer.up", "arrow-up"},
    {C::LayerDown, "layer.down", "arrow-down"},
    {C::FreeTransform, "cmd.transform", "bounding-box"},
    {C::ApplyTransform, "cmd.transform.apply", "check"},
    {C::CancelTransform, "cmd.transform.cancel", "x"},
    {C::SelectAll, "cmd.select.all", "selection-all"},
    {C::Deselect, "cmd.deselect", "selection-slash"},
    {C::InvertSelection, "cmd.select.invert", "selection-inverse"},
    {C::DeleteSelected, "cmd.select.delete", "backspace"},
    {C::CropToSelection, "cmd.crop.selection", "crop"},
    {C::ImageSize, "cmd.image.size", "resize"},
    {C::CanvasSize, "cmd.canvas.size", "frame-corners"},
    {C::ColorGrading, "cmd.grade", "film-slate"},
    {C::GradeNode, "cmd.grade.node", "plus"},
    {C::GradeLut, "cmd.grade.lut", "cube"},
    {C::GradeQualifier, "cmd.grade.qualifier", "eyedropper-sample"},
    {C::GradeMatte, "cmd.grade.matte", "eye"},
    {C::LevelsBlack, "cmd.levels.black", "eyedropper-sample"},
    {C::LevelsGray, "cmd.levels.gray", "eyedropper-sample"},
    {C::LevelsWhite, "cmd.levels.white", "eyedropper-sample"},
    {C::AutoLevels, "cmd.levels.auto", "chart-bar"},
    {C::CurvesPoint, "cmd.curves.point", "eyedropper-sample"},
    {C::WindowCircle, "cmd.window.circle", "circle"},
    {C::WindowRect, "cmd.window.rect", "rectangle"},
    {C::WindowLinear, "cmd.window.linear", "line-segment"},
    {C::WindowPolygon, "cmd.window.polygon", "pentagon"},
    {C::WindowFromSelection, "cmd.window.selection", "selection-foreground"},
    {C::RefineEdge, "cmd.refine", "feather"},
    {C::ApplyRefine, "refine.apply", "check-circle"},
    {C::CancelRefine, "cmd.refine.cancel", "x"},
    {C::ContentFill, "cmd.content.fill", "paint-roller"},
    {C::ApplyContentFill, "cmd.content.fill.apply", "check-square"},
    {C::CancelContentFill, "cmd.content.fill.cancel", "x"},
    {C::FeatherSelection, "cmd.select.feather", "drop-simple"},
    {C::ApplyFeather, "cmd.feather.apply", "check-square-offset"},
    {C::CancelFeather, "cmd.feather.cancel", "x"},
    {C::CompareBefore, "cmd.compare.before", "clock-counter-clockwise"},
    {C::CompareSplit, "cmd.compare.split", "square-split-horizontal"},
    {C::LayersPanel, "cmd.layers.panel", "stack"},
    {C::SidePanel, "cmd.side.hide", "sidebar-simple"},
    {C::FullScreenView, "cmd.fullscreen", "corners-out"},
    {C::WhiteBalancePick, "cmd.raw.wb.pick", "eyedropper"},
    {C::AutoWhiteBalance, "cmd.raw.wb.auto", "thermometer"},
    {C::LinearMask, "cmd.mask.linear", "drop-half-bottom"},
    {C::RadialMask, "cmd.mask.radial", "circle-dashed"},
    {C::BrushMask, "cmd.mask.brush", "paint-brush-broad"},
    {C::MaskOverlay, "cmd.mask.overlay", "eyes"},
    {C::Perspective, "cmd.perspective", "perspective"},
    {C::ApplyPerspective, "persp.apply", "checks"},
    {C::CancelPerspective, "cmd.perspective.cancel", "x"},
    {C::RotateCw, "cmd.rotate.cw", "arrow-clockwise"},
    {C::RotateCcw, "cmd.rotate.ccw", "arrow-counter-clockwise"},
    {C::Rotate180, "cmd.rotate.180", "arrows-clockwise"},
    {C::FlipImageH, "cmd.flip.image.h", "arrows-horizontal"},
    {C::FlipImageV, "cmd.flip.image.v", "arrows-vertical"},
    {C::FlipLayerH, "cmd.flip.layer.h", "flip-horizontal"},
    {C::FlipLayerV, "cmd.flip.layer.v", "flip-vertical"},
    {C::ToolMove, "tool.move", "arrows-out-cardinal"},
    {C::ToolMarquee, "tool.marquee", "selection"},
    {C::ToolLasso, "tool.lasso", "lasso"},
    {C::ToolPolyLasso, "tool.polylasso", "polygon"},
    {C::ToolMagLasso, "tool.maglasso", "magnet"},
    {C::ToolCrop, "tool.crop", "crop"},
    {C::ToolHeal, "tool.heal", "bandaids"},
    {C::ToolPatch, "tool.patch", "needle"},
    {C::ToolRemove, "tool.remove", "sparkle"},
    {C::ToolBucket, "tool.bucket", "paint-bucket"},
    {C::ToolGradient, "tool.gradient", "gradient"},
    {C::ToolPen, "tool.pen", "pen-nib"},
    {C::ToolQuickSelect, "tool.quick", "scribble-loop"},
    {C::ToolMagicWand, "tool.wand", "magic-wand"},
    {C::ToolLiquify, "tool.liquify", "waves"},
    {C::PathToSelection, "cmd.path.select", "bezier-curve"},
    {C::DeletePaths, "cmd.path.delete", "pencil-simple-slash"},
    {C::ApplyLiquify, "cmd.liquify.apply", "check"},
    {C::CancelLiquify, "cmd.liquify.cancel", "x"},
    {C::ResetLiquify, "cmd.liquify.reset", "arrow-arc-left"},
    {C::ApplyImage, "cmd.apply.image", "intersect"},
    {C::Invert, "cmd.invert", "circle-half-tilt"},
    {C::ScanConvert, "cmd.scan.convert", "film-strip"},
    {C::ScanBake, "cmd.scan.bake", "film-reel"},
    {C::ScanRemove, "cmd.scan.remove", "x-circle"},
    {C::Flatten, "cmd.flatten", "stack-simple"},
    {C::ConvertProfile, "cmd.profile.convert", "swatches"},
    {C::AssignProfile, "cmd.profile.assign", "palette"},
    {C::ModeRgb, "cmd.mode.rgb", "circles-three"},
    {C::ModeGray, "cmd.mode.gray", "drop-half"},
    {C::ModeLab, "cmd.mode.lab", "sphere"},
    {C::ModeCmyk, "cmd.mode.cmyk", "printer"},
    {C::Depth8, "cmd.mode.8", "number-circle-eight"},
    {C::Depth16, "cmd.mode.16", "hash"},
    {C::FilterGaussian, "cmd.filter.gaussian", "drop"},
    {C::FilterMotion, "cmd.filter.motion", "wind"},
    {C::FilterHighPass, "cmd.filter.highpass", "wave-sine"},
    {C::FilterUnsharp, "cmd.filter.unsharp", "star-four"},
    {C::FilterNoise, "cmd.filter.noise", "grains"},
    {C::FilterMedian, "cmd.filter.median", "funnel"},
    {C::FilterMinimum, "cmd.filter.minimum", "arrows-in"},
    {C::FilterMaximum, "cmd.filter.maximum", "arrows-out"},
    {C::FilterDefringe, "cmd.filter.defringe", "rainbow"},
    {C::SaveDevelopPreset, "cmd.preset.save.develop", "bookmark-simple"},
    {C::SaveEditPreset, "cmd.preset.save.edit", "bookmark"},
    {C::RawProcess, "cmd.raw.process", "aperture"},
    {C::RawToImage, "cmd.raw.image.layer", "image"},
    {C::RawBw, "cmd.raw.bw", "yin-yang"},
    {C::RawDuplicateBw, "cmd.raw.duplicate.bw", "images"},
    {C::ExportNegative, "cmd.raw.export.negative", "file-arrow-up"},
    {C::BwFromPhoto, "cmd.raw.bw.photo", "target"},
    {C::BwFamilies, "cmd.raw.bw.families", "chart-pie-slice"},
    {C::BwZonesFromPhoto, "cmd.raw.bw.zones.photo", "crosshair"},
    {C::BwZoneMap, "cmd.raw.bw.zone.map", "map-trifold"},
    {C::CopyDevelop, "cmd.develop.copy", "sliders"},
    {C::PasteDevelop, "cmd.develop.paste", "clipboard-text"},
    {C::PasteDevelopAll, "cmd.develop.paste.all", "tabs"},
    {C::ToggleLibrary, "cmd.lib.toggle", "squares-four"},
    {C::LibraryFolder, "cmd.lib.folder", "folder-plus"},
    {C::RepeatFilter, "cmd.filter.repeat", "repeat"},
    {C::ApplyFilter, "cmd.filter.apply", "check"},
    {C::CancelFilter, "cmd.filter.cancel", "x"},
    {C::ToolClone, "tool.clone", "stamp"},
    {C::ApplyCrop, "cmd.crop.apply", "check-fat"},
    {C::ResetCrop, "cmd.crop.reset", "arrow-bend-up-left"},
    {C::Straighten, "cmd.straighten", "angle"},
    {C::ToolHand, "tool.hand", "hand"},
    {C::ToolZoom, "tool.zoom", "binoculars"},
    {C::ToolBrush, "tool.brush", "paint-brush"},
    {C::ToolMixer, "tool.mixer", "paint-brush-household"},
    {C::ToolEraser, "tool.eraser", "eraser"},
    {C::ToolDodge, "tool.dodge", "sun"},
    {C::ToolBurn, "tool.burn", "flame"},
    {C::ToolEyedropper, "tool.eyedropper", "eyedropper"},
    {C::ZoomIn, "cmd.zoom.in", "magnifying-glass-plus"},
    {C::ZoomOut, "cmd.zoom.out", "magnifying-glass-minus"},
    {C::ZoomFit, "cmd.zoom.fit", "arrows-in-simple"},
    {C::Zoom100, "cmd.zoom.100", "percent"},
    {C::ResetAdjustments, "cmd.reset.adjust", "arrow-u-left-up"},
    {C::SwapColors, "cmd.swap.colors", "swap"},
    {C::DefaultColors, "cmd.default.colors", "square-half"},
    {C::BrushSmaller, "cmd.brush.smaller", "arrows-in-line-horizontal"},
    {C::BrushBigger, "cmd.brush.bigger", "arrows-out-line-horizontal"},
    {C::BrushSofter, "cmd.brush.softer", "cloud"},
    {C::BrushHarder, "cmd.brush.harder", "record"},
    {C::Language, "cmd.language", "translate"},
    {C::Settings, "cmd.settings", "gear-six"},
    {C::About, "cmd.about", "info"},
    {C::CheckUpdates, "cmd.updates.check", "download-simple"},
    {C::Sample, "cmd.sample", "image-square"},
    {C::SearchActions, "search.actions", "magnifying-glass"},
};
// clang-format on

// The value 192 names no command.
constexpr unsigned GAP = 192;

// Lists the commands in order of value with the gap closed: values 0 to 191 keep their index, and
// 193 lands at index 192. An index into this array is therefore not a command value, unlike one
// into ENTRIES or FAMILIES.
constexpr std::array<Command, COUNT - 1> make_all() {
  std::array<Command, COUNT - 1> out{};
  std::size_t n = 0;
  // GAP has to stay below COUNT. If it did not, the loop would write one element past the array,
  // which the compiler rejects in a constant expression.
  for (unsigned v = 0; v < COUNT; ++v)
    if (v != GAP) out[n++] = static_cast<Command>(v);
  return out;
}
constexpr std::array<Command, COUNT - 1> ALL = make_all();

// Counts the rows of each command and then compares the totals. The first part finds a missing or
// doubled row; the second finds a row whose value is not a command at all, such as the gap's.
constexpr bool one_row_per_command() {
  for (const Command c : ALL)
    if (std::count_if(std::begin(ROWS), std::end(ROWS),
                      [c](const Row& r) { return r.command == c; }) != 1)
      return false;
  return std::size(ROWS) == ALL.size();
}
static_assert(one_row_per_command(), "every command has exactly one row");

// The rows by command value for the lookups, the glyph as its UTF-8 bytes.
struct Entry {
  std::string_view label;
  // Three bytes of UTF-8 and a fourth that stays zero. In the entry of the gap all four are zero
  // and the label is empty.
  char glyph[4] = {};
};
// Turns the rows into an array indexed by command value, so that label_key() and icon() need no
// search. It has COUNT elements, including one for the gap that no row fills. If two rows had the
// same command the later would overwrite the earlier, which the assertion on ROWS rules out.
constexpr std::array<Entry, COUNT> make_entries() {
  std::array<Entry, COUNT> out{};
  for (const Row& row : ROWS) {
    Entry& e = out[value(row.command)];
    e.label = row.label;
    const char32_t g = icons::lookup(row.icon);
    // A name the icon table lacks leaves the glyph empty, which the check below refuses.
    if (g == 0) continue;
    // The three-byte form of UTF-8: the lead byte carries the top four bits of the code point, and
    // the next two bytes carry six bits each. U+E1A0 becomes EE 86 A0. This form is right for code
    // points from U+0800 to U+FFFF, so the icons have to lie in that range; a larger one would
    // need four bytes and a longer view in icon().
    e.glyph[0] = static_cast<char>(0xE0 | (g >> 12));
    e.glyph[1] = static_cast<char>(0x80 | ((g >> 6) & 0x3F));
    e.glyph[2] = static_cast<char>(0x80 | (g & 0x3F));
  }
  return out;
}
constexpr std::array<Entry, COUNT> ENTRIES = make_entries();
// Looking at the first byte is enough, since an encoded glyph starts with at least 0xE0. The walk
// goes over ALL, so the empty entry of the gap does not make the check fail.
constexpr bool every_command_has_a_glyph() {
  for (const Command c : ALL)
    if (ENTRIES[value(c)].glyph[0] == 0) return false;
  return true;
}
static_assert(every_command_has_a_glyph(), "every command names an icon of icons::TABLE");

// The families, each listing its commands; every command is in exactly one.
// clang-format off
constexpr Command FILE_COMMANDS[] = {
    C::OpenPhoto, C::PlaceImage, C::Merge, C::Save, C::SaveAs, C::Quit, C::PsdDepth, C::ExportAs,
    C::CloseTab, C::NextTab, C::PreviousTab, C::ClearRecent, C::SaveDevelopPreset,
    C::SaveEditPreset, C::ExportNegative, C::CopyDevelop, C::PasteDevelop, C::PasteDevelopAll,
    C::ToggleLibrary, C::LibraryFolder, C::Language, C::Settings, C::About, C::CheckUpdates,
    C::Sample, C::SearchActions,
};
// Besides editing and zoom, this family has the panels, the comparison views, the colour swatch
// commands and the brush size and hardness steps; the brush itself is in the tool family.
constexpr Command EDIT_VIEW_COMMANDS[] = {
    C::Undo, C::Cut, C::Copy, C::CopyMerged, C::Paste, C::GamutWarning, C::Rulers, C::Guides,
    C::ClearGuides, C::RulerPixels, C::RulerCentimetres, C::RulerInches, C::Redo, C::CompareBefore,
    C::CompareSplit, C::LayersPanel, C::SidePanel, C::FullScreenView, C::ZoomIn, C::ZoomOut,
    C::ZoomFit, C::Zoom100, C::SwapColors, C::DefaultColors, C::BrushSmaller, C::BrushBigger,
    C::BrushSofter, C::BrushHarder,
};
// The same 24 commands as in TOOLS below. A new tool goes into both lists: this one gives it a
// family, the other the number that tool_of() returns.
constexpr Command TOOL_COMMANDS[] = {
    C::ToolMove, C::ToolMarquee, C::ToolLasso, C::ToolPolyLasso, C::ToolMagLasso, C::ToolCrop,
    C::ToolHeal, C::ToolPatch, C::ToolRemove, C::ToolBucket, C::ToolGradient, C::ToolPen,
    C::ToolQuickSelect, C::ToolMagicWand, C::ToolLiquify, C::ToolClone, C::ToolHand, C::ToolZoom,
    C::ToolBrush, C::ToolMixer, C::ToolEraser, C::ToolDodge, C::ToolBurn, C::ToolEyedropper,
};
// The channel commands count as layer commands here. Flipping the layer is in this list, while
// flipping the whole image is in IMAGE_COMMANDS.
constexpr Command LAYER_COMMANDS[] = {
    C::NewLayerDialog, C::NewAdjustmentLayer, C::NewLayer, C::DuplicateLayer,
    C::DuplicateToNewDocument, C::GroupLayers, C::SaveChannel, C::LoadChannel, C::DeleteChannel,
    C::ViewComposite, C::ViewChannel1, C::ViewChannel2, C::ViewChannel3, C::ViewChannel4,
    C::Ungroup, C::ClippingMask, C::NewGroup, C::RadialAdjustment, C::LinearAdjustment,
    C::DeleteLayer, C::AddMask, C::ToggleMask, C::LayerUp, C::LayerDown, C::FlipLayerH,
    C::FlipLayerV, C::ResetAdjustments,
};
// The commands that apply, cancel or reset liquify and crop are here, although ToolLiquify and
// ToolCrop, which select those tools, are in TOOL_COMMANDS. Free transform and perspective have
// their start commands here as well.
constexpr Command SELECTION_COMMANDS[] = {
    C::FreeTransform, C::ApplyTransform, C::CancelTransform, C::SelectAll, C::Deselect,
    C::InvertSelection, C::DeleteSelected, C::CropToSelection, C::RefineEdge, C::ApplyRefine,
    C::CancelRefine, C::ContentFill, C::ApplyContentFill, C::CancelContentFill, C::FeatherSelection,
    C::ApplyFeather, C::CancelFeather, C::Perspective, C::ApplyPerspective, C::CancelPerspective,
    C::PathToSelection, C::DeletePaths, C::ApplyLiquify, C::CancelLiquify, C::ResetLiquify,
    C::ApplyCrop, C::ResetCrop, C::Straighten,
};
// Includes the filters along with the commands that repeat, apply or cancel one.
constexpr Command IMAGE_COMMANDS[] = {
    C::ImageSize, C::CanvasSize, C::RotateCw, C::RotateCcw, C::Rotate180, C::FlipImageH,
    C::FlipImageV, C::ApplyImage, C::Invert, C::ScanConvert, C::ScanBake, C::ScanRemove, C::Flatten,
    C::ConvertProfile, C::AssignProfile, C::ModeRgb, C::ModeGray, C::ModeLab, C::ModeCmyk,
    C::Depth8, C::Depth16, C::FilterGaussian, C::FilterMotion, C::FilterHighPass, C::FilterUnsharp,
    C::FilterNoise, C::FilterMedian, C::FilterMinimum, C::FilterMaximum, C::FilterDefringe,
    C::RepeatFilter, C::ApplyFilter, C::CancelFilter,
};
// Grading, levels and curves picks, windows, masks and RAW work. ExportNegative and the commands
// that copy and paste develop settings are in FILE_COMMANDS instead.
constexpr Command DEVELOP_COMMANDS[] = {
    C::ColorGrading, C::GradeNode, C::GradeLut, C::GradeQualifier, C::GradeMatte, C::LevelsBlack,
    C::LevelsGray, C::LevelsWhite, C::AutoLevels, C::CurvesPoint, C::WindowCircle, C::WindowRect,
    C::WindowLinear, C::WindowPolygon, C::WindowFromSelection, C::WhiteBalancePick,
    C::AutoWhiteBalance, C::LinearMask, C::RadialMask, C::BrushMask, C::MaskOverlay, C::RawProcess,
    C::RawToImage, C::RawBw, C::RawDuplicateBw, C::BwFromPhoto, C::BwFamilies, C::BwZonesFromPhoto,
    C::BwZoneMap,
};
// clang-format on

constexpr std::array<Family, COUNT> make_families() {
  // Value-initialised, so an element that no list writes, such as the gap's, holds the Family with
  // the value zero.
  std::array<Family, COUNT> out{};
  // Writes the family at each command's value. A command in two lists would end with the family of
  // the later call, so moving one to another family means taking it out of its old list as well.
  const auto put = [&](std::span<const Command> list, Family f) {
    for (const Command c : list) out[value(c)] = f;
  };
  put(FILE_COMMANDS, Family::File);
  put(EDIT_VIEW_COMMANDS, Family::EditView);
  put(TOOL_COMMANDS, Family::Tool);
  put(LAYER_COMMANDS, Family::Layer);
  put(SELECTION_COMMANDS, Family::Selection);
  put(IMAGE_COMMANDS, Family::Image);
  put(DEVELOP_COMMANDS, Family::Develop);
  return out;
}
constexpr std::array<Family, COUNT> FAMILIES = make_families();
// The lists have 26, 28, 24, 27, 28, 33 and 29 entries, 195 together. A new command raises COUNT,
// so the build stops until the command is put in a list. What is compared is the total only, not
// which commands make it up.
static_assert(std::size(FILE_COMMANDS) + std::size(EDIT_VIEW_COMMANDS) + std::size(TOOL_COMMANDS) +
                  std::size(LAYER_COMMANDS) + std::size(SELECTION_COMMANDS) +
                  std::size(IMAGE_COMMANDS) + std::size(DEVELOP_COMMANDS) ==
              COUNT - 1);

// The number of each tool, returned unchanged by tool_of(). The numbers run from 0 to 23 and each
// is used once, but the rows are not in number order: ToolCrop, with 8, comes before
// ToolQuickSelect, with 5.
constexpr std::pair<Command, std::uint8_t> TOOLS[] = {
    {C::ToolMove, 0},        {C::ToolMarquee, 1},   {C::ToolLasso, 2},     {C::ToolPolyLasso, 3},
    {C::ToolMagLasso, 4},    {C::ToolCrop, 8},      {C::ToolHeal, 14},     {C::ToolPatch, 15},
    {C::ToolRemove, 16},     {C::ToolBucket, 17},   {C::ToolGradient, 18}, {C::ToolPen, 7},
    {C::ToolQuickSelect, 5}, {C::ToolMagicWand, 6}, {C::ToolLiquify, 20},  {C::ToolClone, 19},
    {C::ToolHand, 22},       {C::ToolZoom, 23},     {C::ToolBrush, 9},     {C::ToolMixer, 10},
    {C::ToolEraser, 11},     {C::ToolDodge, 12},    {C::ToolBurn, 13},     {C::ToolEyedropper, 21},
};

// The lookup shared by CHORDS, PLAIN_KEYS and TOOLS: a walk from the front that ends at the first
// match. The table is taken by reference to an array, so its length is deduced, and the pointer
// returned points into the table itself. Null means that the command has no row.
template <class T, std::size_t N>
constexpr const T* find_in(const std::pair<Command, T> (&table)[N], Command c) {
  // The binding has to be a reference: with a copy, the address returned would be that of a loop
  // variable that no longer exists.
  for (const auto& [id, v] : table)
    if (id == c) return &v;
  return nullptr;
}

// The sort key of chord_order(), from 0 to 2. Ctrl and the primary modifier are not counted:
// Ctrl+Tab gives 0, Ctrl+Shift+Tab gives 1, and ExportAs with both Alt and Shift gives 2. A
// command without a chord gives 0 as well.
int alt_shift_count(Command c) {
  const auto ch = shortcut(c);
  return ch ? int(ch->alt) + int(ch->shift) : 0;
}

}  // namespace

std::optional<Command> from_value(unsigned v) {
  // The range check and the gap together accept exactly the values listed in ALL. The test comes
  // before the cast, so a number read from elsewhere never becomes a Command that has no row.
  if (v >= COUNT || v == GAP) return std::nullopt;
  return static_cast<Command>(v);
}

// A Command can hold a number without a name after a cast, so the lookups that index ENTRIES ask
// here first.
bool valid(Command c) {
  return from_value(value(c)).has_value();
}

// A view of a constant array that lives as long as the program, so callers may keep it.
std::span<const Command> all() {
  return ALL;
}

Family family(Command c) {
  // A value of COUNT or more is read as index 0, which keeps the index inside the array, so the
  // caller gets the family of value 0 and no sign of an error. The gap passes the test and gives
  // the zero Family. Callers that need to tell should ask valid() first.
  return FAMILIES[value(c) < COUNT ? value(c) : 0];
}

std::string_view label_key(Command c) {
  // The result is a key for the UI texts and not the text itself; it is empty for a value that is
  // no command.
  return valid(c) ? ENTRIES[value(c)].label : std::string_view{};
}

std::string_view icon(Command c) {
  if (!valid(c)) return {};
  // The length is given as 3 because the glyph is a fixed number of bytes; the zero after them is
  // not part of the view. The view points into ENTRIES and stays valid.
  return std::string_view(ENTRIES[value(c)].glyph, 3);
}

// None does not mean that the command has no key: ToolMove, for instance, has only a plain one,
// which plain_key() returns.
std::optional<Chord> shortcut(Command c) {
  if (const Chord* ch = find_in(CHORDS, c)) return *ch;
  return std::nullopt;
}

// Answers for PLAIN_KEYS only, so LayersPanel with its bare F7 gives none here.
std::optional<std::uint8_t> plain_key(Command c) {
  if (const std::uint8_t* k = find_in(PLAIN_KEYS, c)) return *k;
  return std::nullopt;
}

std::span<const Command> display_order() {
  return DISPLAY_ORDER;
}

// The commands that have a chord, those with more Alt and Shift modifiers first. Code that tries
// the chords in this order meets Ctrl+Alt+Shift+N (NewLayer) before Ctrl+Shift+N (NewLayerDialog),
// and Ctrl+Shift+S before Ctrl+S, so the fuller chord gets its turn before one that uses part of
// its modifiers.
std::span<const Command> chord_order() {
  // Built on the first call and kept for the rest of the run; the language guarantees a single
  // initialisation even when threads call at the same time. The span returned refers to this
  // vector, which is not changed afterwards.
  static const std::vector<Command> order = [] {
    std::vector<Command> all(std::begin(DISPLAY_ORDER), std::end(DISPLAY_ORDER));
    // Has a chord but no place in DISPLAY_ORDER; without this line its shortcut would be missing
    // from the result.
    all.push_back(C::SearchActions);
    // Commands without a chord go before the sort, so the zero that alt_shift_count gives them
    // never mixes them with real chords.
    std::erase_if(all, [](Command c) { return !shortcut(c); });
    // The sort must be stable to keep display order among equals. The list begins with ExportAs
    // and NewLayer, which have both modifiers, then SaveAs, the first with one; SearchActions,
    // added last and with neither, stays at the end.
    std::stable_sort(all.begin(), all.end(),
                     [](Command a, Command b) { return alt_shift_count(a) > alt_shift_count(b); });
    return all;
  }();
  return order;
}

// None for a command that is not in TOOLS. Number 0 is a real tool, ToolMove, so test whether
// there is a value and not whether it is zero.
std::optional<std::uint8_t> tool_of(Command c) {
  if (const std::uint8_t* t = find_in(TOOLS, c)) return *t;
  return std::nullopt;
}

}  // namespace command
